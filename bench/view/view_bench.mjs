// The live-view benchmark: the demo camera's H.264 at 704x480 25 fps and 1920x1080 30 fps,
// received and shown by corvane-host and headless Chromium (the demo page), and for comparison
// decoded by `ffmpeg -i URL -f null -` and by GStreamer's `rtspsrc ! decodebin ! fakesink`.
//
//   node bench/view/view_bench.mjs [--seconds 15] [--warmup 4] [--streams 704,1080]
//                                  [--clients ours,ours-webgl,ffmpeg,gstreamer] [--repeat 1]
//
// With --repeat N every client runs N times (the clients taking turns, so that a busy spell of
// the machine does not fall on one client only); the table and the view lines give the median
// of each figure, and a view-run line gives each run's CPU.
// Prints a table and, per client and stream, one line
//   view,<stream>,<client>,<pictures shown per s>,<cpu s per stream-second>,<latency p50 ms>,<latency p95 ms>
// and for our client the start-up times
//   view-start,<stream>,<client>,<connect to first picture ms>,<decode loop start to first picture ms>
//
// ours: the demo page as it is (WebGL2 where a GPU renders it, else the 2D way); ours-webgl:
// the same page made to use WebGL2 also where it runs in software, for comparison.
// Each client runs alone, one after the other, against the same camera; its CPU time is read
// from /proc over a window of --seconds after --warmup seconds (Chromium: every process of the
// browser this script started). Latency is the host's: from the unit's arrival at the stream
// receiver to the page's acknowledgement, sent right after the page drew the picture; both
// taken on the host's steady clock. "Shown" counts the animation frames of the page that
// brought a new picture (pictures replaced before the page was composed are not shown).
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const top = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const { chromium } = await import(join(top, 'tests/web/node_modules/playwright-core/index.mjs'));
const bin = join(process.env.CORVANE_BINARY_DIR || join(top, 'build/release'), 'bin');
const CLK_TCK = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;

const options = {seconds: 15, warmup: 4, streams: '704,1080', clients: 'ours,ours-webgl,ffmpeg,gstreamer', repeat: 1};
for (let i = 2; i < process.argv.length; i += 2) {
  const name = process.argv[i].replace(/^--/, '');
  if (!(name in options) || i + 1 >= process.argv.length) {
    console.error('usage: view_bench.mjs [--seconds N] [--warmup N] [--streams 704,1080] [--clients ours,ours-webgl,ffmpeg,gstreamer] [--repeat N]');
    process.exit(2);
  }
  options[name] = typeof options[name] === 'number' ? Number(process.argv[i + 1]) : process.argv[i + 1];
}

// The demo camera's encoder settings, at two sizes.
const h264 = (w, h, fps, kbps) =>
  `( videotestsrc is-live=true pattern=ball ! video/x-raw,width=${w},height=${h},framerate=${fps}/1 ! ` +
  `videoconvert ! video/x-raw,format=I420 ! x264enc tune=zerolatency speed-preset=ultrafast ` +
  `key-int-max=${fps} bitrate=${kbps} ! video/x-h264,profile=baseline ! ` +
  `rtph264pay name=pay0 pt=96 config-interval=-1 )`;
const STREAMS = {
  704: {name: '704x480@25', mount: '/v704', fps: 25, launch: h264(704, 480, 25, 1500)},
  1080: {name: '1920x1080@30', mount: '/v1080', fps: 30, launch: h264(1920, 1080, 30, 4000)},
};

const navigatorCores = () => readFileSync('/proc/cpuinfo', 'utf8').split('\n').filter((l) => l.startsWith('processor')).length;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function startReady(program, args, env) {
  return new Promise((done, fail) => {
    const child = spawn(program, args, {env: {...process.env, ...env}, stdio: ['ignore', 'pipe', 'pipe']});
    let out = '', err = '';
    const timer = setTimeout(() => { child.kill('SIGKILL'); fail(new Error(program + ' did not start: ' + err)); }, 15000);
    child.stdout.on('data', (d) => {
      out += d;
      const line = out.split('\n').find((l) => l.startsWith('READY '));
      if (line) { clearTimeout(timer); done({child, fields: line.trim().split(' ')}); }
    });
    child.stderr.on('data', (d) => { err += d; });
    child.on('exit', (code) => { clearTimeout(timer); fail(new Error(program + ' ended with ' + code + ': ' + err)); });
  });
}

function stop(child) {
  return new Promise((done) => {
    if (!child || child.exitCode !== null || child.signalCode !== null) return done();
    child.removeAllListeners('exit');
    child.on('exit', () => done());
    child.kill('SIGTERM');
    setTimeout(() => { if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL'); }, 3000);
  });
}

// CPU seconds (user + system) of a process, all its threads; null when it is gone.
function cpuSeconds(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) / CLK_TCK;   // utime, stime
  } catch {
    return null;
  }
}

// Every process below `root` whose name is Chromium's: the browser this script started.
function chromiumProcesses(root) {
  const parent = new Map(), name = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      name.set(Number(entry), stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')));
      parent.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* ended meanwhile */ }
  }
  const below = (pid) => {
    for (let p = parent.get(pid); p; p = parent.get(p)) if (p === root) return true;
    return false;
  };
  return [...name.keys()].filter((pid) => below(pid) && /chrom/i.test(name.get(pid)));
}

function cpuOf(pids) {
  const m = new Map();
  for (const pid of pids) {
    const s = cpuSeconds(pid);
    if (s !== null) m.set(pid, s);
  }
  return m;
}

// CPU used between two readings; a process that appeared meanwhile counts from its start.
function cpuBetween(before, after) {
  let total = 0;
  for (const [pid, s] of after) total += s - (before.get(pid) || 0);
  return total;
}

// Percentile from a histogram of [ms, count] pairs.
function percentile(hist, p) {
  const total = hist.reduce((n, [, c]) => n + c, 0);
  if (total === 0) return null;
  const want = Math.ceil(total * p);
  let seen = 0;
  for (const [ms, c] of hist) {
    seen += c;
    if (seen >= want) return ms + 0.5;   // bucket ms holds [ms, ms + 1)
  }
  return hist[hist.length - 1][0];
}

function histogramBetween(before, after) {
  const m = new Map(before.map(([ms, c]) => [ms, c]));
  return after.map(([ms, c]) => [ms, c - (m.get(ms) || 0)]).filter(([, c]) => c > 0);
}

async function ours(ctx, stream, url, way = null) {
  const browser = await chromium.launch({executablePath: process.env.CORVANE_CHROMIUM || '/usr/bin/chromium',
                                         args: ['--no-sandbox', '--disable-gpu']});
  try {
    const page = await browser.newPage({viewport: {width: 900, height: 900}});
    await page.goto(ctx.host.url);
    await page.waitForFunction(() => window.cam !== undefined);
    const address = '127.0.0.1' + stream.mount;
    const connected = await page.evaluate(async ({address, port, way}) => {
      const cam = window.cam;
      if (way === 'webgl') {
        // The WebGL overlay also where WebGL has no GPU: made afresh at the first picture.
        Corvane.Renderer.softwareWebGl = true;
        cam.renderer.gl = undefined;
      }
      // Animation frames that brought a new picture: what the page composed and showed.
      window.bench = {frames: 0, shown: 0};
      let last = 0;
      const tick = () => {
        window.bench.frames++;
        if (cam.renderer.drawn !== last) { window.bench.shown++; last = cam.renderer.drawn; }
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      window.bench.connectAt = performance.now();
      const ok = await cam.Connect(address, port, 1, '', '');
      if (ok) await cam.SetDrawSize(cam.canvas.width, cam.canvas.height);
      return ok;
    }, {address, port: ctx.cameraPort, way});
    if (!connected) throw new Error('Connect refused');
    await page.waitForFunction(() => window.cam.renderer.firstDrawnAt !== null, null, {timeout: 15000});
    const start = await page.evaluate(async () => ({
      connectToFirst: window.cam.renderer.firstDrawnAt - window.bench.connectAt,
      host: await window.cam.pictureStats()}));
    await sleep(options.warmup * 1000);

    const read = () => page.evaluate(async () => ({
      at: performance.now(), drawn: window.cam.renderer.drawn, shown: window.bench.shown,
      frames: window.bench.frames, mode: window.cam.renderer.mode, host: await window.cam.pictureStats()}));
    const browserPids = () => chromiumProcesses(process.pid);
    const a = {page: await read(), host: cpuOf([ctx.host.child.pid]), browser: cpuOf(browserPids()), t: performance.now()};
    await sleep(options.seconds * 1000);
    const b = {page: await read(), host: cpuOf([ctx.host.child.pid]), browser: cpuOf(browserPids()), t: performance.now()};
    const wall = (b.t - a.t) / 1000;
    const pageSeconds = (b.page.at - a.page.at) / 1000;
    const hist = histogramBetween(a.page.host.latencyMs, b.page.host.latencyMs);
    const shown = (b.page.shown - a.page.shown) / pageSeconds;
    const drawn = (b.page.drawn - a.page.drawn) / pageSeconds;
    const acked = (b.page.host.acknowledged - a.page.host.acknowledged) / pageSeconds;
    const presented = (b.page.host.presented - a.page.host.presented) / pageSeconds;
    const p50 = percentile(hist, 0.5), p95 = percentile(hist, 0.95);
    const extra = {drawn, acked, presented, frames: (b.page.frames - a.page.frames) / pageSeconds, mode: b.page.mode,
                   connectToFirst: start.connectToFirst, firstSent: start.host.firstSentMs,
                   firstDrawn: start.host.firstDrawnMs};
    const suffix = way ? '-' + way : '';
    return [
      {client: 'corvane-host' + suffix, shown, cpu: cpuBetween(a.host, b.host) / wall, p50, p95, extra},
      {client: 'chromium' + suffix, shown, cpu: cpuBetween(a.browser, b.browser) / wall, p50, p95, extra},
    ];
  } finally {
    await browser.close();
  }
}

// A command-line client: its CPU over the window and its pictures per second from the
// progress lines it prints (each line's arrival time taken here).
async function commandClient(ctx, program, args, countFrom) {
  const child = spawn(program, args, {stdio: ['ignore', 'pipe', 'pipe']});
  const marks = [];   // [time, pictures so far]
  let count = 0, tail = '';
  const take = (d) => {
    tail += d;
    const lines = tail.split('\n');
    tail = lines.pop();
    for (const line of lines) {
      const n = countFrom(line, count);
      if (n !== count) { count = n; marks.push([performance.now(), count]); }
    }
  };
  child.stdout.on('data', take);
  child.stderr.on('data', take);
  try {
    await sleep(options.warmup * 1000);
    const t1 = performance.now(), c1 = cpuOf([child.pid]);
    await sleep(options.seconds * 1000);
    const t2 = performance.now(), c2 = cpuOf([child.pid]);
    if (child.exitCode !== null) throw new Error(program + ' ended early');
    const inWindow = marks.filter(([t]) => t >= t1 && t <= t2);
    let rate = null;
    if (inWindow.length >= 2) {
      const [ta, na] = inWindow[0], [tb, nb] = inWindow[inWindow.length - 1];
      rate = (nb - na) / ((tb - ta) / 1000);
    }
    return {cpu: cpuBetween(c1, c2) / ((t2 - t1) / 1000), shown: rate};
  } finally {
    await stop(child);
  }
}

async function ffmpegClient(ctx, stream, url) {
  const r = await commandClient(ctx, 'ffmpeg',
    ['-hide_banner', '-nostdin', '-loglevel', 'error', '-rtsp_transport', 'udp', '-i', url,
     '-f', 'null', '-', '-progress', 'pipe:1', '-stats_period', '0.1', '-nostats'],
    (line, n) => (line.startsWith('frame=') ? Number(line.slice(6)) : n));
  return [{client: 'ffmpeg', shown: r.shown, cpu: r.cpu, p50: null, p95: null}];
}

async function gstreamerClient(ctx, stream, url) {
  // -v prints fakesink's last-message once per buffer it takes: one line per picture.
  const r = await commandClient(ctx, 'gst-launch-1.0',
    ['-v', 'rtspsrc', `location=${url}`, 'protocols=udp', '!', 'decodebin', '!', 'fakesink', 'silent=false'],
    (line, n) => (line.includes('last-message = chain') ? n + 1 : n));
  return [{client: 'gstreamer', shown: r.shown, cpu: r.cpu, p50: null, p95: null}];
}

const CLIENTS = {ours, 'ours-webgl': (ctx, stream, url) => ours(ctx, stream, url, 'webgl'),
                 ffmpeg: ffmpegClient, gstreamer: gstreamerClient};

// One row per stream and client: the median of each figure over its runs (a failed run counts
// as missing); the start-up figures and page counts of the run with the median CPU.
function medians(runs) {
  const median = (values) => {
    const v = values.filter((x) => x !== null && x !== undefined).sort((a, b) => a - b);
    if (v.length === 0) return null;
    return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
  };
  const groups = new Map();
  for (const r of runs) {
    const key = r.stream.name + ' ' + r.client;
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(r);
  }
  return [...groups.values()].map((group) => {
    const byCpu = group.filter((r) => r.cpu !== null).sort((a, b) => a.cpu - b.cpu);
    const middle = byCpu[Math.floor((byCpu.length - 1) / 2)] || group[0];
    return {...middle, shown: median(group.map((r) => r.shown)), cpu: median(group.map((r) => r.cpu)),
            p50: median(group.map((r) => r.p50)), p95: median(group.map((r) => r.p95)),
            runs: group.map((r) => r.cpu)};
  });
}

const fmt = (v, digits) => (v === null || v === undefined ? '-' : Number(v).toFixed(digits));

async function main() {
  const work = mkdtempSync(join(tmpdir(), 'corvane-view-bench-'));
  const streams = options.streams.split(',').map((s) => STREAMS[s]).filter(Boolean);
  const mountArgs = streams.flatMap((s) => ['--mount', s.mount, s.launch]);
  const ctx = {};
  const loadBefore = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  let camera;
  try {
    camera = await startReady(join(bin, 'demo-camera'), ['--port', '0', ...mountArgs], {});
    ctx.cameraPort = Number(camera.fields[1]);
    const host = await startReady(join(bin, 'corvane-host'), ['--port', '0'],
                                  {XDG_CONFIG_HOME: work, VANTREL_LOG_ROOT: join(work, 'log')});
    ctx.host = {child: host.child, url: host.fields[2]};
    const runs = [];
    for (const stream of streams) {
      const url = `rtsp://127.0.0.1:${ctx.cameraPort}${stream.mount}`;
      for (let rep = 1; rep <= Math.max(1, options.repeat); ++rep) {
        for (const name of options.clients.split(',')) {
          const run = CLIENTS[name];
          if (!run) throw new Error('unknown client ' + name);
          try {
            for (const row of await run(ctx, stream, url)) runs.push({stream, rep, ...row});
          } catch (e) {
            console.error(`${stream.name} ${name}: ${e.message}`);
            runs.push({stream, rep, client: name, shown: null, cpu: null, p50: null, p95: null, failed: true});
          }
        }
      }
    }
    await stop(host.child);
    const rows = medians(runs);

    const loadAfter = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
    console.log(`\nlive view, ${options.seconds} s per client after ${options.warmup} s warm-up, ` +
                `${Math.max(1, options.repeat)} run(s) each (medians), ${new Date().toISOString()}; ` +
                `load average before ${loadBefore}, after ${loadAfter} (${navigatorCores()} cores)`);
    console.log('stream        client        shown/s  cpu s/s  lat p50  lat p95  (our page: drawn/s acked/s presented/s, frames/s, mode)');
    for (const r of rows) {
      const e = r.extra;
      console.log(`${r.stream.name.padEnd(13)} ${r.client.padEnd(13)} ${fmt(r.shown, 1).padStart(7)}  ${fmt(r.cpu, 3).padStart(7)}  ` +
                  `${fmt(r.p50, 1).padStart(7)}  ${fmt(r.p95, 1).padStart(7)}` +
                  (e && r.client.startsWith('chromium') ? `  (${fmt(e.drawn, 1)} ${fmt(e.acked, 1)} ${fmt(e.presented, 1)}, ${fmt(e.frames, 1)}, ${e.mode})` : ''));
    }
    for (const r of rows) {
      if (r.extra && r.client.startsWith('corvane-host')) {
        console.log(`${r.stream.name} ${r.client}: Connect to first picture ${fmt(r.extra.connectToFirst, 0)} ms; ` +
                    `decode loop start to first picture sent ${fmt(r.extra.firstSent, 1)} ms, drawn ${fmt(r.extra.firstDrawn, 1)} ms`);
      }
    }
    for (const r of rows) {
      console.log(`view,${r.stream.name},${r.client},${fmt(r.shown, 2)},${fmt(r.cpu, 4)},${fmt(r.p50, 1)},${fmt(r.p95, 1)}`);
    }
    for (const r of runs) {
      console.log(`view-run,${r.stream.name},${r.client},${r.rep},${fmt(r.cpu, 4)}`);
    }
    for (const r of rows) {
      if (r.extra && r.client.startsWith('corvane-host')) {
        console.log(`view-start,${r.stream.name},${r.client},${fmt(r.extra.connectToFirst, 0)},${fmt(r.extra.firstDrawn, 1)}`);
      }
    }
  } finally {
    await stop(camera?.child);
    rmSync(work, {recursive: true, force: true});
  }
}

await main();
