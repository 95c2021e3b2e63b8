// Processes and browser of the browser tests: the demo camera, corvane-host, a foreign web
// server, and headless Chromium (the Debian package) driven by playwright-core.
//
//   const camera = await startCamera({port});           // {port, stop()}
//   const host = await startHost({configHome, allowOrigins: [origin]});   // {port, token, url, stop()}
//   const browser = await launchBrowser();
//   await screenshot(page, 'legacy-connected');
//
// Everything listens on 127.0.0.1; each test ends only the processes it started, by their id.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { createServer as createTcpServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const binaryDir = process.env.CORVANE_BINARY_DIR || resolve(dirname(fileURLToPath(import.meta.url)), '../../build/release');
export const bin = join(binaryDir, 'bin');
export const screenshotDir = join(binaryDir, 'screenshots');
export const CLSID = 'FE4F5263-11D5-4724-95BA-A978983B6369';

// Starts a program and resolves once it printed its READY line.
function startReady(program, args, env) {
  return new Promise((resolveStart, reject) => {
    const child = spawn(program, args, {env: {...process.env, ...env}, stdio: ['ignore', 'pipe', 'pipe']});
    let out = '';
    let err = '';
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(program + ' did not start: ' + err)); }, 15000);
    child.stdout.on('data', (d) => {
      out += d;
      const line = out.split('\n').find((l) => l.startsWith('READY '));
      if (line) {
        clearTimeout(timer);
        resolveStart({child, fields: line.trim().split(' '), stderr: () => err});
      }
    });
    child.stderr.on('data', (d) => { err += d; });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(program + ' ended with ' + code + ': ' + err)); });
  });
}

function stopper(child) {
  return () => new Promise((done) => {
    if (child.exitCode !== null || child.signalCode !== null) return done();
    child.removeAllListeners('exit');
    child.on('exit', () => done());
    child.kill('SIGTERM');
  });
}

// port: 0 for any free one, or the port of a camera that was stopped (a camera's restart).
// tls: {cert, key} (PEM files) for an RTSPS camera.
export async function startCamera({port = 0, tls = null} = {}) {
  const args = ['--port', String(port)];
  if (tls) args.push('--tls-cert', tls.cert, '--tls-key', tls.key);
  const {child, fields} = await startReady(join(bin, 'demo-camera'), args, {});
  return {port: Number(fields[1]), stop: stopper(child)};
}

export async function startHost({configHome, allowOrigins = [], extraArgs = []} = {}) {
  const args = ['--port', '0', ...extraArgs];
  for (const origin of allowOrigins) args.push('--allow-origin', origin);
  const env = {XDG_CONFIG_HOME: configHome, VANTREL_LOG_ROOT: join(configHome, 'log')};
  const {child, fields, stderr} = await startReady(join(bin, 'corvane-host'), args, env);
  const url = fields[2];
  return {port: Number(fields[1]), url, token: new URL(url).searchParams.get('token'),
          origin: new URL(url).origin, stderr, stop: stopper(child), child};
}

export function tempConfig() {
  return mkdtempSync(join(tmpdir(), 'corvane-web-'));
}

export function removeTemp(dir) {
  rmSync(dir, {recursive: true, force: true});
}

// A web server of another origin (a camera's own pages): serves the given HTML at /.
export function startForeignServer(html) {
  return new Promise((done) => {
    const server = createServer((req, res) => {
      res.writeHead(200, {'Content-Type': 'text/html; charset=utf-8'});
      res.end(typeof html === 'function' ? html(req) : html);
    });
    server.listen(0, '127.0.0.1', () => {
      const port = server.address().port;
      done({origin: `http://127.0.0.1:${port}`, close: () => new Promise((c) => server.close(c))});
    });
  });
}

// A camera's PTZ port on 127.0.0.1 (any number of connections): the frames it received.
// Cuts the byte stream into frames of either protocol. Pelco-D: sync 0xFF, address, command 1,
// command 2, pan speed, tilt speed, checksum (bytes 1 to 5 added, modulo 256). Pelco-P: STX
// 0xA0, address, data 1, data 2, pan speed, tilt speed, ETX 0xAF, check byte (XOR of bytes 0
// to 6).
export function startFakePtz() {
  const frames = [];
  const waiters = [];
  const server = createTcpServer((socket) => {
    let pending = Buffer.alloc(0);
    socket.on('data', (data) => {
      pending = Buffer.concat([pending, data]);
      for (;;) {
        if (pending.length >= 7 && pending[0] === 0xff) {
          const f = pending.subarray(0, 7);
          frames.push({protocol: 'D', address: f[1], command1: f[2], command2: f[3], pan: f[4], tilt: f[5],
                       checksumOk: ((f[1] + f[2] + f[3] + f[4] + f[5]) & 0xff) === f[6]});
          pending = pending.subarray(7);
        } else if (pending.length >= 8 && pending[0] === 0xa0) {
          const f = pending.subarray(0, 8);
          frames.push({protocol: 'P', address: f[1], command1: f[2], command2: f[3], pan: f[4], tilt: f[5],
                       checksumOk: f[6] === 0xaf && f.subarray(0, 7).reduce((x, b) => x ^ b, 0) === f[7]});
          pending = pending.subarray(8);
        } else if (pending.length > 0 && pending[0] !== 0xff && pending[0] !== 0xa0) {
          pending = pending.subarray(1);
          frames.push({stray: true});
        } else {
          break;
        }
      }
      for (const w of waiters.splice(0)) w();
    });
  });
  // Resolves with the frames once `done(frames)` holds (or rejects after 5 s).
  const waitFor = (done) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('frames: ' + JSON.stringify(frames))), 5000);
    const check = () => {
      if (done(frames)) { clearTimeout(timer); resolve(frames.splice(0)); } else waiters.push(check);
    };
    check();
  });
  return new Promise((ready) => server.listen(0, '127.0.0.1', () => ready({
    port: server.address().port, waitFor, close: () => new Promise((c) => server.close(c)),
  })));
}

export function launchBrowser() {
  return chromium.launch({executablePath: process.env.CORVANE_CHROMIUM || '/usr/bin/chromium',
                          args: ['--no-sandbox', '--disable-gpu']});
}

export async function screenshot(page, name) {
  mkdirSync(screenshotDir, {recursive: true});
  await page.screenshot({path: join(screenshotDir, name + '.png'), fullPage: true});
}

// What a person sees of an element's content box (border and padding left out): a screenshot
// of the composed page, decoded in the page, so that the pictures of the WebGL overlay count
// as well as the control's own 2D canvas. analyse(data, width, height, arg) runs in the page on the
// RGBA bytes and its result is returned; without it the bytes come back as an array.
export async function seen(page, selector, analyse, arg) {
  const clip = await page.$eval(selector, (e) => {
    const r = e.getBoundingClientRect();
    const s = getComputedStyle(e);
    const px = (v) => parseFloat(v) || 0;
    const x = r.left + px(s.borderLeftWidth) + px(s.paddingLeft);
    const y = r.top + px(s.borderTopWidth) + px(s.paddingTop);
    return {x: x + scrollX, y: y + scrollY,
            width: r.right - px(s.borderRightWidth) - px(s.paddingRight) - x,
            height: r.bottom - px(s.borderBottomWidth) - px(s.paddingBottom) - y};
  });
  const png = await page.screenshot({clip, fullPage: true});
  return page.evaluate(async ({b64, analyse, arg}) => {
    const image = new Image();
    image.src = 'data:image/png;base64,' + b64;
    await image.decode();
    const c = document.createElement('canvas');
    c.width = image.width;
    c.height = image.height;
    const context = c.getContext('2d', {willReadFrequently: true});
    context.drawImage(image, 0, 0);
    const data = context.getImageData(0, 0, c.width, c.height).data;
    if (!analyse) return {width: c.width, height: c.height, data: Array.from(data)};
    return (0, eval)('(' + analyse + ')')(data, c.width, c.height, arg);
  }, {b64: png.toString('base64'), analyse: analyse ? analyse.toString() : null, arg});
}

// The RGBA values of the given [x, y] points of what the page shows (see seen()); only they
// come back from the page, not the whole picture.
export async function pixelsAt(page, selector, points) {
  return seen(page, selector, (data, width, height, at) =>
    at.map(([x, y]) => Array.from(data.slice((y * width + x) * 4, (y * width + x) * 4 + 4))), points);
}

// Opens the context menu of a canvas and returns its items as the page shows them.
export async function openMenu(page, selector) {
  await page.click(selector, {button: 'right', position: {x: 40, y: 40}});
  await page.waitForSelector('ul.corvane-menu');
  return page.$$eval('ul.corvane-menu li[data-id]', (items) => items.map((li) => ({
    id: Number(li.dataset.id),
    label: li.firstChild.textContent,
    enabled: li.getAttribute('aria-disabled') === 'false',
    checked: li.getAttribute('aria-checked') === 'true',
  })));
}

export function legacyPage(host, cameraPort, {scriptFirst = false} = {}) {
  const script = `<script src="${host.origin}/corvane.js?token=${host.token}"></script>`;
  const object = `<object classid="clsid:${CLSID}" id="cam" width="640" height="480"></object>`;
  return `<!doctype html><html><head><title>legacy</title>
<script>
  var reconnects = 0;
  function onReconnect() { reconnects++; }
</script>
${scriptFirst ? script : ''}</head><body>
${object}
${scriptFirst ? '' : script}
<script>
  var mask = cam.GetMDMask();
  var methodNames = Object.getOwnPropertyNames(cam).filter(function (n) { return typeof cam[n] === 'function'; });
  cam.SetRTSPUserInfo("", "");
  var connected = ${cameraPort ? `cam.Connect("127.0.0.1/h264", ${cameraPort}, 1, "", "")` : 'null'};
</script>
</body></html>`;
}
