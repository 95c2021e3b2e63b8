// The live-view benchmark: the demo camera's H.264 at 704x480 25 fps and 1920x1080 30 fps,
// shown in N views of one page by corvane-host and headless Chromium (web/grid.html), next to
// the browser's own player (a page of N <video> elements fed the same stream through Media
// Source Extensions) and to decode-only clients (`ffmpeg -i URL -f null -`, GStreamer's
// `rtspsrc ! decodebin ! fakesink`).
//
//   node bench/view/view_bench.mjs [--seconds 15] [--warmup 4] [--streams 704,1080,mpeg4,jpeg] [--views 1,4,9]
//                                  [--clients ours,mse,ffmpeg,gstreamer] [--repeat 1] [--screenshots DIR]
//
// Every view is its own RTSP session of the same camera mount. With --repeat N every client
// runs N times (the clients taking turns, so that a busy spell of the machine does not fall on
// one client only); the table and the view lines give the median of each figure, and a
// view-run line gives each run's CPU. Prints a table and, per stream, views and client:
//   view,<stream>,<views>,<client>,<shown/s per view, min over views>,<cpu s/s per view>,<latency p50 ms>,<latency p95 ms>
//   view-part,<stream>,<views>,<client>,<process>,<cpu s/s per view>    (ours: host and browser)
//   view-ratio,<stream>,<views>,<cpu per view of ours / of mse>
//   view-start,<stream>,<views>,<client>,<connect to first picture ms>,<first key frame's arrival to first picture ms>
//   view-run,<stream>,<views>,<client>,<run>,<cpu s/s per view>
//   view-first,<stream>,<views>,ours,<run>,<host: key frame's arrival to handed to the sender ms>,<to sent>,<to acknowledged>,
//              <page, from the first unit with media (ms): initialisation segment ahead>,<its append>,<that append's end>,
//              <the unit's fragment appended>,<its end>,<play()>,<the first frame>,<the host's word to show a key frame that came ahead>
//     (the slowest view's first picture; negative: before the unit; `-`: not done, e.g. no play() needed)
//
// ours: web/grid.html as it is, one control per view; ours-webgl: the same page made to use
// WebGL2 also where it runs in software. mse: a page of N <video> elements, each fed by a
// remuxer of its own (the RTSP stream copied into fragmented MP4, one fragment per picture)
// through a small HTTP server of this script; the page keeps each video near its live edge.
// CPU: ours, corvane-host and every process of the Chromium this script started; mse, the
// Chromium processes only (the remuxers are the camera's side); ffmpeg and gstreamer, N
// processes. Read from /proc at the start and the end of a window of --seconds after --warmup
// seconds; while it runs the script runs nothing in the pages (no animation-frame or timer
// loop of its own). Shown: ours, the pictures the page acknowledged (it acknowledges a
// picture once it is drawn); mse, getVideoPlaybackQuality()'s frames less the dropped ones.
// Latency (ours): from the unit's arrival at the stream receiver to the page's
// acknowledgement, both on the host's steady clock, over the pictures of every view.
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const top = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const { chromium } = await import(join(top, 'tests/web/node_modules/playwright-core/index.mjs'));
const bin = join(process.env.CORVANE_BINARY_DIR || join(top, 'build/release'), 'bin');
const CLK_TCK = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;

const options = {seconds: 15, warmup: 4, streams: '704,1080', views: '1', clients: 'ours,mse,ffmpeg,gstreamer', repeat: 1,
                 screenshots: ''};
for (let i = 2; i < process.argv.length; i += 2) {
  const name = process.argv[i].replace(/^--/, '');
  if (!(name in options) || i + 1 >= process.argv.length) {
    console.error('usage: view_bench.mjs [--seconds N] [--warmup N] [--streams 704,1080,mpeg4,jpeg] [--views 1,4,9]\n' +
                  '                      [--clients ours,ours-webgl,mse,ffmpeg,gstreamer] [--repeat N] [--screenshots DIR]');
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
// MPEG-4 Visual (which no browser plays: pictures from the host) and JPEG (the browser's image
// decoder) at the small size.
const testPattern = (w, h, fps) =>
  `videotestsrc is-live=true pattern=ball ! video/x-raw,width=${w},height=${h},framerate=${fps}/1 ! ` +
  `videoconvert ! video/x-raw,format=I420`;
const STREAMS = {
  704: {name: '704x480@25', mount: '/v704', fps: 25, launch: h264(704, 480, 25, 1500)},
  1080: {name: '1920x1080@30', mount: '/v1080', fps: 30, launch: h264(1920, 1080, 30, 4000)},
  // The camera's own /mpeg4 mount, which sends a clip made beforehand in a loop (an MPEG-4
  // encoder in a live pipeline fails when the server prepares the media a second time).
  mpeg4: {name: 'mpeg4-704@25', mount: '/mpeg4', fps: 25, h264: false,
          clip: ['-f', 'lavfi', '-i', 'testsrc2=size=704x480:rate=25', '-t', '10', '-c:v', 'mpeg4',
                 '-b:v', '1500k', '-g', '25', '-f', 'm4v']},
  jpeg: {name: 'jpeg-704@25', mount: '/vjpeg', fps: 25, h264: false,
         launch: `( ${testPattern(704, 480, 25)} ! jpegenc quality=80 ! rtpjpegpay name=pay0 pt=26 )`},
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

// The same split by Chromium's process kind (--type=renderer, gpu-process, utility; the browser
// process has none): where a page's cost lies.
function processKind(pid) {
  try {
    const m = /--type=([a-z-]+)/.exec(readFileSync(`/proc/${pid}/cmdline`, 'utf8').replace(/\0/g, ' '));
    return m ? m[1] : 'browser';
  } catch {
    return 'gone';
  }
}
function cpuByKind(before, after, divisor) {
  const kinds = {};
  for (const [pid, s] of after) {
    const kind = processKind(pid);
    kinds[kind] = (kinds[kind] || 0) + (s - (before.get(pid) || 0)) / divisor;
  }
  return kinds;
}
const kindsText = (k) => (k ? Object.entries(k).sort().map(([n, v]) => `${n} ${v.toFixed(3)}`).join(', ') : '');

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

function mergeHistograms(a, b) {
  const m = new Map(a);
  for (const [ms, c] of b) m.set(ms, (m.get(ms) || 0) + c);
  return [...m.entries()].sort((x, y) => x[0] - y[0]);
}

function histogramBetween(before, after) {
  const m = new Map(before.map(([ms, c]) => [ms, c]));
  return after.map(([ms, c]) => [ms, c - (m.get(ms) || 0)]).filter(([, c]) => c > 0);
}

const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
                       '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic',
                       '--autoplay-policy=no-user-gesture-required'];
const launchChromium = () => chromium.launch({executablePath: process.env.CORVANE_CHROMIUM || '/usr/bin/chromium',
                                              args: CHROMIUM_ARGS});

// A page of `views` views of 704x480 (the grid's columns: ceil(sqrt(views))), each shown at
// its own size: both pages lay them out alike.
const CELL = {width: 704, height: 480, gap: 4};
function viewport(views) {
  const cols = Math.ceil(Math.sqrt(views)), rows = Math.ceil(views / cols);
  return {width: cols * (CELL.width + CELL.gap) + 40, height: rows * (CELL.height + CELL.gap) + 60};
}

// Polls `probe` (before any measuring window) until it answers true, at most `ms`.
async function until(probe, ms, what) {
  const deadline = performance.now() + ms;
  for (;;) {
    const r = await probe();
    if (r.ok) return r;
    if (performance.now() > deadline) throw new Error(what + ': ' + JSON.stringify(r.why ?? r));
    await sleep(100);
  }
}

async function screenshot(page, stream, views, client) {
  if (!options.screenshots) return;
  mkdirSync(options.screenshots, {recursive: true});
  const file = join(options.screenshots, `${stream.mount.slice(1)}-${views}-${client}.png`);
  await page.screenshot({path: file});
  console.error('screenshot: ' + file);
}

// The slowest view's first picture, stage by stage (ms): on the host's clock from its key
// frame's arrival, on the page's from the unit's arrival there.
function firstStages(stats, times) {
  let slowest = -1, worst = -Infinity;
  stats.forEach((s, i) => {
    if (s.firstDrawnMs != null && s.firstArrivalMs != null && s.firstDrawnMs - s.firstArrivalMs > worst) {
      worst = s.firstDrawnMs - s.firstArrivalMs;
      slowest = i;
    }
  });
  if (slowest < 0) return null;
  const s = stats[slowest], t = times[slowest];
  const since = (at, from) => (at == null || from == null ? null : at - from);
  const host = [since(s.firstPresentedMs, s.firstArrivalMs), since(s.firstSentMs, s.firstPresentedMs),
                since(s.firstDrawnMs, s.firstSentMs)];
  const page = t ? [since(t.prepared, t.unit), since(t.initAppend, t.unit), since(t.initAppended, t.unit),
                    since(t.append, t.unit), since(t.appended, t.unit), since(t.play, t.unit), since(t.frame, t.unit),
                    since(t.show, t.unit)]
    : [null, null, null, null, null, null, null, null];
  return [...host, ...page];
}

async function ours(ctx, stream, views, url, way = null) {
  const browser = await launchChromium();
  try {
    const page = await browser.newPage({viewport: viewport(views)});
    const gridUrl = new URL(ctx.host.url);
    gridUrl.pathname = '/grid.html';
    gridUrl.searchParams.set('n', String(views));
    gridUrl.searchParams.set('mount', stream.mount);
    gridUrl.searchParams.set('camera', String(ctx.cameraPort));
    gridUrl.searchParams.set('width', String(CELL.width));
    gridUrl.searchParams.set('height', String(CELL.height));
    gridUrl.searchParams.set('connect', '0');
    await page.goto(gridUrl.href);
    await page.waitForFunction(() => window.grid !== undefined);
    const connected = await page.evaluate(async (way) => {
      await window.grid.ready;
      if (way === 'webgl' && Corvane.Renderer) {
        // The WebGL overlay also where WebGL has no GPU: made afresh at the first picture.
        Corvane.Renderer.softwareWebGl = true;
        for (const v of window.grid.views) if (v.control && v.control.renderer) v.control.renderer.gl = undefined;
      }
      const ok = await window.grid.connect();
      return {ok: ok.every(Boolean), errors: window.grid.views.map((v) => v.error || v.state)};
    }, way);
    if (!connected.ok) throw new Error('Connect refused: ' + connected.errors.join(', '));
    // Every view's first picture (polled here, before the window).
    const first = await until(() => page.evaluate(async () => {
      const stats = await Promise.all(window.grid.views.map((v) => v.control.pictureStats()));
      return {ok: stats.every((s) => s.acknowledged > 0), why: stats.map((s) => s.acknowledged),
              stats, times: window.grid.views.map((v) => (v.control.player && v.control.player.firstTimes) || null),
              connectToFirst: window.grid.views.map((v) => {
                // The picture drawn on the canvas, or the unit shown in the control's video.
                const c = v.control, at = c.player && c.player.firstShownAt != null ? c.player.firstShownAt
                  : c.renderer && c.renderer.firstDrawnAt != null ? c.renderer.firstDrawnAt : null;
                return at === null ? null : at - v.connectAt;
              })};
    }), 20000, 'pictures acknowledged per view');
    await sleep(options.warmup * 1000);

    // Counters at the window's start and end only.
    const read = async () => {
      const p = await page.evaluate(async () => ({
        at: performance.now(), stats: await Promise.all(window.grid.views.map((v) => v.control.pictureStats())),
        mode: window.grid.views[0].control.renderer ? window.grid.views[0].control.renderer.mode : null}));
      return {page: p, host: cpuOf([ctx.host.child.pid]), browser: cpuOf(chromiumProcesses(process.pid)), t: performance.now()};
    };
    const a = await read();
    await sleep(options.seconds * 1000);
    const b = await read();
    await screenshot(page, stream, views, 'ours' + (way ? '-' + way : ''));
    const wall = (b.t - a.t) / 1000;
    const pageSeconds = (b.page.at - a.page.at) / 1000;
    const perView = (field) => b.page.stats.map((s, i) => (s[field] - a.page.stats[i][field]) / pageSeconds);
    const acked = perView('acknowledged');
    let hist = [];
    b.page.stats.forEach((s, i) => { hist = mergeHistograms(hist, histogramBetween(a.page.stats[i].latencyMs, s.latencyMs)); });
    const host = cpuBetween(a.host, b.host) / wall / views, browserCpu = cpuBetween(a.browser, b.browser) / wall / views;
    const max = (v) => v.reduce((m, x) => (x === null ? m : m === null ? x : Math.max(m, x)), null);
    return [{client: 'ours' + (way ? '-' + way : ''), shown: Math.min(...acked), cpu: host + browserCpu,
             p50: percentile(hist, 0.5), p95: percentile(hist, 0.95),
             parts: {host, browser: browserCpu},
             extra: {kinds: cpuByKind(a.browser, b.browser, wall * views), shownMax: Math.max(...acked), presented: Math.min(...perView('presented')), sent: Math.min(...perView('sent')),
                     mode: b.page.mode, connectToFirst: max(first.connectToFirst),
                     // The first picture waits for the camera's next key frame; from that
                     // frame's arrival at the host to its picture drawn.
                     keyToFirst: max(first.stats.map((s) => (s.firstDrawnMs != null && s.firstArrivalMs != null
                       ? s.firstDrawnMs - s.firstArrivalMs : null))),
                     stages: firstStages(first.stats, first.times)}}];
  } finally {
    await browser.close();
  }
}

// The reference: N <video> elements playing the camera's stream as fragmented MP4 through
// Media Source Extensions. This script serves the page and one stream per video, each made by
// its own remuxer (GStreamer: rtspsrc, depayloader, mp4mux) from an RTSP session of the camera,
// started when the page asks.
const MSE_PAGE = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>MSE reference</title><link rel="icon" href="data:,">
<style>
  body { font: 14px sans-serif; margin: 8px; background: #222; color: #ddd; }
  nav { margin-bottom: 8px; height: 18px; }
  #grid { display: grid; gap: ${CELL.gap}px; grid-template-columns: repeat(var(--cols), minmax(0, ${CELL.width}px)); }
  video { display: block; width: 100%; height: auto; aspect-ratio: ${CELL.width} / ${CELL.height}; object-fit: fill; background: #000; }
</style></head><body><nav>MSE reference</nav><div id="grid"></div>
<script>
'use strict';
const params = new URLSearchParams(location.search);
const count = Number(params.get('n')) || 1;
const mount = params.get('mount');
// Each view's stream from a port of its own: a browser opens at most six connections to one
// host and port, so a seventh view would never get its stream.
const ports = (params.get('ports') || '').split(',').filter(Boolean);
const grid = document.getElementById('grid');
grid.style.setProperty('--cols', String(Math.ceil(Math.sqrt(count))));
const concat = (parts) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { out.set(p, at); at += p.length; }
  return out;
};
// The codec string from the avcC box of the init segment: avc1.PPCCLL.
function avcCodec(bytes) {
  for (let i = 4; i + 8 <= bytes.length; ++i) {
    if (bytes[i] === 0x61 && bytes[i + 1] === 0x76 && bytes[i + 2] === 0x63 && bytes[i + 3] === 0x43) {
      const size = (bytes[i - 4] << 24 | bytes[i - 3] << 16 | bytes[i - 2] << 8 | bytes[i - 1]) >>> 0;
      if (bytes.length < i - 4 + size || i + 8 > bytes.length) return null;
      const hex = (b) => b.toString(16).padStart(2, '0');
      return 'avc1.' + hex(bytes[i + 5]) + hex(bytes[i + 6]) + hex(bytes[i + 7]);
    }
  }
  return null;
}
// Near the live edge: a video more than 0.5 s behind what it has is moved to 0.1 s before the
// end; what lies 10 s behind is removed. Runs when an append ends (no timer).
function follow(view, sb) {
  const v = view.video, b = sb.buffered;
  if (b.length === 0) return;
  const start = b.start(b.length - 1), end = b.end(b.length - 1);
  if (end - v.currentTime > 0.5 || v.currentTime < start) { v.currentTime = Math.max(start, end - 0.1); view.seeks++; }
  if (!sb.updating && v.currentTime - b.start(0) > 20) sb.remove(0, v.currentTime - 10);
}
async function play(view, i) {
  view.startAt = performance.now();
  view.video.requestVideoFrameCallback(() => { view.firstAt = performance.now(); });
  const source = new MediaSource();
  view.video.src = URL.createObjectURL(source);
  await new Promise((r) => source.addEventListener('sourceopen', r, {once: true}));
  const base = ports[i] ? 'http://127.0.0.1:' + ports[i] : '';
  const response = await fetch(base + '/stream?i=' + i + '&mount=' + encodeURIComponent(mount));
  const reader = response.body.getReader();
  let sb = null, head = [];
  const queue = [];
  const pump = () => {
    if (!sb || sb.updating || queue.length === 0) return;
    sb.appendBuffer(queue.length === 1 ? queue.shift() : concat(queue.splice(0)));
  };
  for (;;) {
    const {value, done} = await reader.read();
    if (done) break;
    if (!sb) {
      head.push(value);
      const bytes = concat(head);
      head = [bytes];
      const codec = avcCodec(bytes);
      if (!codec) continue;
      view.codec = codec;
      view.dataAt = performance.now();
      sb = source.addSourceBuffer('video/mp4; codecs="' + codec + '"');
      sb.addEventListener('updateend', () => { follow(view, sb); pump(); });
      queue.push(bytes);
      view.video.play().catch((e) => { view.error = 'play: ' + e.message; });
    } else {
      queue.push(value);
    }
    pump();
  }
  view.ended = true;
}
window.views = [];
for (let i = 0; i < count; ++i) {
  const video = document.createElement('video');
  video.muted = true; video.autoplay = true; video.playsInline = true;
  video.width = ${CELL.width}; video.height = ${CELL.height};
  grid.appendChild(video);
  const view = {video, seeks: 0, error: null, codec: null, ended: false};
  window.views.push(view);
  play(view, i).catch((e) => { view.error = e.message; });
}
</script></body></html>`;

async function startMseServer(ctx) {
  const remuxers = new Set();
  const handler = (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/mse.html') {
      res.writeHead(200, {'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store'});
      res.end(MSE_PAGE);
      return;
    }
    if (url.pathname !== '/stream') { res.writeHead(404); res.end(); return; }
    const mount = url.searchParams.get('mount') || '/';
    const stream = Object.values(STREAMS).find((s) => s.mount === mount);
    // One fragment per picture (fragment-duration 1 ms), the jitter buffer at 0 ms and the
    // pictures' times from their RTP times alone (buffer-mode=none): times taken from the
    // arrival make a picture overlap its predecessor by a fraction of a millisecond, and the
    // SourceBuffer then drops the predecessor and what refers to it. The
    // depayloader gathers each picture's units up to the RTP marker bit, so a picture of
    // several slices stays one sample. (ffmpeg's `-c copy` from RTSP would not do: its parser
    // splits a key frame where the sender repeats SPS and PPS before the second slice, and
    // Chromium then shows the first slice's part of the picture broken, green, until the
    // next key frame.)
    const child = spawn('gst-launch-1.0', ['-q', 'rtspsrc', `location=rtsp://127.0.0.1:${ctx.cameraPort}${mount}`,
      'protocols=udp', 'latency=0', 'buffer-mode=none', '!', 'rtph264depay', '!', 'h264parse', '!',
      'video/x-h264,stream-format=avc,alignment=au', '!', 'mp4mux', 'fragment-duration=1', 'streamable=true', '!',
      'fdsink', 'fd=1'],
      {stdio: ['ignore', 'pipe', 'pipe']});
    remuxers.add(child);
    child.stderr.on('data', (d) => { if (stream) stream.remuxErrors = (stream.remuxErrors || '') + d; });
    child.on('exit', () => { remuxers.delete(child); res.end(); });
    req.socket.setNoDelay(true);
    res.writeHead(200, {'Content-Type': 'video/mp4', 'Cache-Control': 'no-store', 'Access-Control-Allow-Origin': '*'});
    child.stdout.on('data', (d) => res.write(d));
    res.on('close', () => stop(child));
  };
  const listen = () => new Promise((done) => {
    const s = createServer(handler);
    s.listen(0, '127.0.0.1', () => done(s));
  });
  const server = await listen();
  const streamServers = [];
  return {
    server, remuxers, port: server.address().port,
    // Ports for n views' streams, one each (made when first needed, kept for later runs).
    streamPorts: async (n) => {
      while (streamServers.length < n) streamServers.push(await listen());
      return streamServers.slice(0, n).map((s) => s.address().port).join(',');
    },
    close: async () => {
      await Promise.all([...remuxers].map(stop));
      for (const s of [server, ...streamServers]) { s.closeAllConnections?.(); s.close(); }
    }};
}

async function mse(ctx, stream, views) {
  const browser = await launchChromium();
  try {
    const page = await browser.newPage({viewport: viewport(views)});
    const ports = await ctx.mse.streamPorts(views);
    await page.goto(`http://127.0.0.1:${ctx.mse.port}/mse.html?n=${views}&mount=${encodeURIComponent(stream.mount)}&ports=${ports}`);
    await until(() => page.evaluate(() => {
      const counts = window.views.map((v) => v.video.getVideoPlaybackQuality().totalVideoFrames);
      const errors = window.views.map((v) => v.error).filter(Boolean);
      return {ok: errors.length === 0 && counts.every((c) => c > 0), why: errors.length ? errors : counts};
    }), 20000, 'frames per video').catch((e) => {
      throw new Error(e.message + (stream.remuxErrors ? '; remuxer: ' + stream.remuxErrors.trim().slice(-300) : ''));
    });
    // Each video's first frame: from its stream's start, and from the arrival of its first media
    // (the init segment with the first key frame's fragment) in the page.
    const starts = await until(() => page.evaluate(() => ({
      ok: window.views.every((v) => v.firstAt != null),
      why: window.views.map((v) => v.firstAt != null),
      connectToFirst: window.views.map((v) => v.firstAt - v.startAt),
      keyToFirst: window.views.map((v) => v.firstAt - v.dataAt)})), 5000, 'first frame times');
    const slowest = (v) => v.reduce((m, x) => Math.max(m, x), -Infinity);
    await sleep(options.warmup * 1000);

    const read = async () => {
      const p = await page.evaluate(() => ({at: performance.now(), views: window.views.map((v) => {
        const q = v.video.getVideoPlaybackQuality(), b = v.video.buffered;
        return {shown: q.totalVideoFrames - q.droppedVideoFrames, dropped: q.droppedVideoFrames, seeks: v.seeks,
                behind: b.length ? b.end(b.length - 1) - v.video.currentTime : null, codec: v.codec};
      })}));
      return {page: p, browser: cpuOf(chromiumProcesses(process.pid)), t: performance.now()};
    };
    const a = await read();
    await sleep(options.seconds * 1000);
    const b = await read();
    await screenshot(page, stream, views, 'mse');
    const wall = (b.t - a.t) / 1000, pageSeconds = (b.page.at - a.page.at) / 1000;
    const shown = b.page.views.map((v, i) => (v.shown - a.page.views[i].shown) / pageSeconds);
    const behind = b.page.views.map((v) => v.behind).filter((x) => x !== null);
    return [{client: 'mse', shown: Math.min(...shown), cpu: cpuBetween(a.browser, b.browser) / wall / views,
             p50: null, p95: null, parts: {browser: cpuBetween(a.browser, b.browser) / wall / views},
             extra: {kinds: cpuByKind(a.browser, b.browser, wall * views), shownMax: Math.max(...shown), codec: b.page.views[0].codec,
                     behindMs: behind.length ? Math.max(...behind) * 1000 : null,
                     seeks: b.page.views.reduce((n, v, i) => n + v.seeks - a.page.views[i].seeks, 0),
                     dropped: b.page.views.reduce((n, v, i) => n + v.dropped - a.page.views[i].dropped, 0),
                     connectToFirst: slowest(starts.connectToFirst), keyToFirst: slowest(starts.keyToFirst)}}];
  } finally {
    await browser.close();
  }
}

// A command-line client, one process per view: CPU over the window (all of them) and pictures
// per second of each from the progress lines it prints (each line's arrival time taken here).
async function commandClient(ctx, views, program, args, countFrom) {
  const children = [];
  const allMarks = [];
  for (let v = 0; v < views; ++v) {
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
    children.push(child);
    allMarks.push(marks);
  }
  try {
    await sleep(options.warmup * 1000);
    const pids = children.map((c) => c.pid);
    const t1 = performance.now(), c1 = cpuOf(pids);
    await sleep(options.seconds * 1000);
    const t2 = performance.now(), c2 = cpuOf(pids);
    if (children.some((c) => c.exitCode !== null)) throw new Error(program + ' ended early');
    const rates = allMarks.map((marks) => {
      const inWindow = marks.filter(([t]) => t >= t1 && t <= t2);
      if (inWindow.length < 2) return null;
      const [ta, na] = inWindow[0], [tb, nb] = inWindow[inWindow.length - 1];
      return (nb - na) / ((tb - ta) / 1000);
    });
    const shown = rates.some((r) => r === null) ? null : Math.min(...rates);
    return {cpu: cpuBetween(c1, c2) / ((t2 - t1) / 1000) / views, shown};
  } finally {
    await Promise.all(children.map(stop));
  }
}

async function ffmpegClient(ctx, stream, views, url) {
  const r = await commandClient(ctx, views, 'ffmpeg',
    ['-hide_banner', '-nostdin', '-loglevel', 'error', '-rtsp_transport', 'udp', '-i', url,
     '-f', 'null', '-', '-progress', 'pipe:1', '-stats_period', '0.1', '-nostats'],
    (line, n) => (line.startsWith('frame=') ? Number(line.slice(6)) : n));
  return [{client: 'ffmpeg', shown: r.shown, cpu: r.cpu, p50: null, p95: null}];
}

async function gstreamerClient(ctx, stream, views, url) {
  // -v prints fakesink's last-message once per buffer it takes: one line per picture.
  const r = await commandClient(ctx, views, 'gst-launch-1.0',
    ['-v', 'rtspsrc', `location=${url}`, 'protocols=udp', '!', 'decodebin', '!', 'fakesink', 'silent=false'],
    (line, n) => (line.includes('last-message = chain') ? n + 1 : n));
  return [{client: 'gstreamer', shown: r.shown, cpu: r.cpu, p50: null, p95: null}];
}

const CLIENTS = {ours, 'ours-webgl': (ctx, stream, views, url) => ours(ctx, stream, views, url, 'webgl'), mse,
                 ffmpeg: ffmpegClient, gstreamer: gstreamerClient};

// One row per stream, views and client: the median of each figure over its runs (a failed run
// counts as missing); the start-up figures and page counts of the run with the median CPU.
const median = (values) => {
  const v = values.filter((x) => x !== null && x !== undefined).sort((a, b) => a - b);
  if (v.length === 0) return null;
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};

function medians(runs) {
  const groups = new Map();
  for (const r of runs) {
    const key = r.stream.name + ' ' + r.views + ' ' + r.client;
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(r);
  }
  return [...groups.values()].map((group) => {
    const byCpu = group.filter((r) => r.cpu !== null).sort((a, b) => a.cpu - b.cpu);
    const middle = byCpu[Math.floor((byCpu.length - 1) / 2)] || group[0];
    const parts = {};
    for (const part of Object.keys(middle.parts || {})) parts[part] = median(group.map((r) => r.parts?.[part]));
    // The start-up figures are medians too, not those of the run with the median CPU.
    const extra = middle.extra && middle.extra.keyToFirst !== undefined ? {...middle.extra,
      connectToFirst: median(group.map((r) => r.extra?.connectToFirst)),
      keyToFirst: median(group.map((r) => r.extra?.keyToFirst))} : middle.extra;
    return {...middle, extra, shown: median(group.map((r) => r.shown)), cpu: median(group.map((r) => r.cpu)),
            p50: median(group.map((r) => r.p50)), p95: median(group.map((r) => r.p95)), parts,
            runs: group.map((r) => r.cpu)};
  });
}

const fmt = (v, digits) => (v === null || v === undefined ? '-' : Number(v).toFixed(digits));

function extraText(r) {
  const e = r.extra;
  if (!e) return '';
  if (r.client.startsWith('ours')) {
    return `host ${fmt(r.parts.host, 3)} + browser ${fmt(r.parts.browser, 3)}; shown max ${fmt(e.shownMax, 1)}, ` +
           `presented ${fmt(e.presented, 1)}, sent ${fmt(e.sent, 1)}; mode ${e.mode ?? '-'}; ${kindsText(e.kinds)}`;
  }
  if (r.client === 'mse') {
    return `shown max ${fmt(e.shownMax, 1)}; ${e.codec}; behind live edge at end ${fmt(e.behindMs, 0)} ms (max); ` +
           `seeks ${e.seeks}, dropped ${e.dropped}; ${kindsText(e.kinds)}`;
  }
  return '';
}

async function main() {
  const work = mkdtempSync(join(tmpdir(), 'corvane-view-bench-'));
  const streams = options.streams.split(',').map((s) => STREAMS[s]).filter(Boolean);
  const viewCounts = String(options.views).split(',').map(Number).filter((n) => n >= 1 && n <= 16);
  const clients = options.clients.split(',');
  for (const name of clients) if (!CLIENTS[name]) throw new Error('unknown client ' + name);
  const mountArgs = streams.flatMap((s) => {
    if (!s.clip) return ['--mount', s.mount, s.launch];
    const file = join(work, 'clip.m4v');
    execFileSync('ffmpeg', ['-v', 'error', '-y', ...s.clip, file]);
    return ['--mpeg4-file', file];
  });
  const ctx = {};
  const loadBefore = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  let camera;
  try {
    camera = await startReady(join(bin, 'demo-camera'), ['--port', '0', ...mountArgs], {});
    ctx.cameraPort = Number(camera.fields[1]);
    if (clients.some((name) => name.startsWith('ours'))) {
      const host = await startReady(join(bin, 'corvane-host'), ['--port', '0'],
                                    {XDG_CONFIG_HOME: work, VANTREL_LOG_ROOT: join(work, 'log')});
      ctx.host = {child: host.child, url: host.fields[2]};
    }
    if (clients.includes('mse')) ctx.mse = await startMseServer(ctx);
    const runs = [];
    for (const stream of streams) {
      const url = `rtsp://127.0.0.1:${ctx.cameraPort}${stream.mount}`;
      for (const views of viewCounts) {
        for (let rep = 1; rep <= Math.max(1, options.repeat); ++rep) {
          for (const name of clients) {
            // The browser's player takes H.264 only.
            if (name === 'mse' && stream.h264 === false) continue;
            try {
              for (const row of await CLIENTS[name](ctx, stream, views, url)) runs.push({stream, views, rep, ...row});
            } catch (e) {
              console.error(`${stream.name} ${views} view(s) ${name}: ${e.message}`);
              runs.push({stream, views, rep, client: name, shown: null, cpu: null, p50: null, p95: null, failed: true});
            }
          }
        }
      }
    }
    if (ctx.mse) await ctx.mse.close();
    ctx.mse = null;
    await stop(ctx.host?.child);
    const rows = medians(runs);

    const loadAfter = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
    console.log(`\nlive view, ${options.seconds} s per client after ${options.warmup} s warm-up, ` +
                `${Math.max(1, options.repeat)} run(s) each (medians), ${new Date().toISOString()}; ` +
                `load average before ${loadBefore}, after ${loadAfter} (${navigatorCores()} cores)`);
    console.log('per view: shown/s is the lowest view\'s; cpu s/s is the client\'s whole CPU divided by the views');
    console.log('stream        views client       shown/s  cpu s/s  lat p50  lat p95  details');
    for (const r of rows) {
      console.log(`${r.stream.name.padEnd(13)} ${String(r.views).padStart(5)} ${r.client.padEnd(11)} ${fmt(r.shown, 1).padStart(8)}  ` +
                  `${fmt(r.cpu, 3).padStart(7)}  ${fmt(r.p50, 1).padStart(7)}  ${fmt(r.p95, 1).padStart(7)}  ${extraText(r)}`);
    }
    for (const r of rows) {
      const ref = rows.find((x) => x.client === 'mse' && x.stream === r.stream && x.views === r.views);
      if (r.client.startsWith('ours') && ref && r.cpu !== null && ref.cpu) {
        console.log(`${r.stream.name} ${r.views} view(s): CPU per view ${r.client} / mse = ${fmt(r.cpu / ref.cpu, 2)}`);
      }
    }
    for (const r of rows) {
      if (r.extra && r.extra.keyToFirst !== undefined) {
        console.log(`${r.stream.name} ${r.views} view(s) ${r.client}: Connect to first picture ${fmt(r.extra.connectToFirst, 0)} ms; ` +
                    `first key frame's arrival to its picture drawn ${fmt(r.extra.keyToFirst, 1)} ms (slowest view)`);
      }
    }
    for (const r of rows) {
      console.log(`view,${r.stream.name},${r.views},${r.client},${fmt(r.shown, 2)},${fmt(r.cpu, 4)},${fmt(r.p50, 1)},${fmt(r.p95, 1)}`);
    }
    for (const r of rows) {
      for (const [part, cpu] of Object.entries(r.parts || {})) {
        console.log(`view-part,${r.stream.name},${r.views},${r.client},${part},${fmt(cpu, 4)}`);
      }
    }
    for (const r of rows) {
      const ref = rows.find((x) => x.client === 'mse' && x.stream === r.stream && x.views === r.views);
      if (r.client === 'ours' && ref && r.cpu !== null && ref.cpu) {
        console.log(`view-ratio,${r.stream.name},${r.views},${fmt(r.cpu / ref.cpu, 3)}`);
      }
    }
    for (const r of rows) {
      if (r.extra && r.extra.keyToFirst !== undefined) {
        console.log(`view-start,${r.stream.name},${r.views},${r.client},${fmt(r.extra.connectToFirst, 0)},${fmt(r.extra.keyToFirst, 1)}`);
      }
    }
    for (const r of runs) {
      if (r.extra && r.extra.stages) {
        console.log(`view-first,${r.stream.name},${r.views},${r.client},${r.rep},${r.extra.stages.map((x) => fmt(x, 1)).join(',')}`);
      }
    }
    for (const r of runs) {
      console.log(`view-run,${r.stream.name},${r.views},${r.client},${r.rep},${fmt(r.cpu, 4)}`);
    }
  } finally {
    if (ctx.mse) await ctx.mse.close();
    await stop(ctx.host?.child);
    await stop(camera?.child);
    rmSync(work, {recursive: true, force: true});
  }
}

await main();
