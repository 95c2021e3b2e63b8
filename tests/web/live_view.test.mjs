// Live video of the demo camera in the demo page, over UDP, the HTTP tunnel and the automatic transport: the test
// pattern (a white ball on black) on the canvas in both draw modes, Freeze and Freeze again,
// Stop, and the camera's restart on the same port.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import * as h from './harness.mjs';

const ID_STOP = 0x8002, ID_FREEZE = 0x8003, ID_SNAPSHOT = 0x8004, ID_DRAW_YUV = 0x8005, ID_DRAW_RGB = 0x8006;
// Draw mode YUV reaches the page as the decoder's planes (I420) while no motion grid is drawn.
// The 2D way takes pictures as JPEG made by the host, for the browser's image decoder, in both draw modes.
const I420 = 1, JPEG = 2, BGRA32 = 64;
let camera, host, browser, config, pictures;

before(async () => {
  config = h.tempConfig();
  // The control's pictures folder, inside this test's own configuration.
  pictures = join(config, 'pictures');
  mkdirSync(pictures);
  writeFileSync(join(config, 'user-dirs.dirs'), `XDG_PICTURES_DIR="${pictures}"\n`);
  camera = await h.startCamera();
  host = await h.startHost({configHome: config});
  browser = await h.launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await camera?.stop();
  h.removeTemp(config);
});

// way: 'video' (the browser plays the H.264 units), 'webgl' (pictures drawn with WebGL2 also
// without a GPU) or 'pixels' (pictures, as the renderer chooses for this machine: a browser
// without Media Source Extensions).
async function connect(method, way = 'video', mount = '/h264') {
  const webgl = way === 'webgl';
  const page = await browser.newPage({viewport: {width: 900, height: 900}});
  if (way !== 'video') await page.addInitScript(() => { delete window.MediaSource; });
  await page.goto(`${host.url}&camera=${camera.port}`);
  await page.waitForFunction(() => document.getElementById('log').textContent.includes('control ready'));
  if (webgl) {
    // The WebGL way also without a GPU: made afresh at the first picture.
    await page.evaluate(() => { Corvane.Renderer.softwareWebGl = true; window.cam.renderer.gl = undefined; });
  }
  await page.selectOption('#method', String(method));
  await page.fill('#address', '127.0.0.1' + mount);
  await page.click('#connect');
  await page.waitForFunction(() => document.getElementById('log').textContent.includes('Connect: true'));
  return page;
}

// What the control shows, as a person sees it (a screenshot of its place on the page): the
// ball is the only bright thing (a radius of about 20 pixels at 704 x 480), everything else is
// black; a checksum tells pictures apart.
async function look(page) {
  const counts = await h.seen(page, '#view canvas', (data) => {
    let bright = 0, dark = 0, other = 0, sum = 0;
    for (let i = 0; i < data.length; i += 4) {
      const [r, g, b] = [data[i], data[i + 1], data[i + 2]];
      if (r > 200 && g > 200 && b > 200) ++bright;
      else if (r < 40 && g < 40 && b < 40) ++dark;
      else ++other;
      sum = (sum * 31 + r + g + b) >>> 0;
    }
    return {bright, dark, other, sum};
  });
  return {...counts, ...await page.evaluate(() => ({mode: window.cam.shownBy, layout: window.cam.renderer.layout}))};
}

const showsPattern = (v) => v.bright > 300 && v.bright < 4000 && v.dark > 0.97 * 704 * 480;

async function waitFor(page, what, ms) {
  const until = Date.now() + ms;
  for (;;) {
    const v = await look(page);
    if (what(v)) return v;
    if (Date.now() > until) return null;
    await page.waitForTimeout(100);
  }
}

// A menu command as a person chooses it: the host takes only items of the menu it showed.
async function command(page, id) {
  await h.openMenu(page, '#view canvas');
  if (id === ID_DRAW_YUV || id === ID_DRAW_RGB) await page.hover('ul.corvane-menu li.corvane-submenu');
  await page.locator(`ul.corvane-menu li[data-id="${id}"]`).click();
  await page.waitForSelector('ul.corvane-menu', {state: 'detached'});
}

// The H.264 units played by the browser over each method; pictures with the WebGL overlay
// whatever the machine, and with the way the renderer chooses for this machine (the 2D way
// where WebGL has no GPU).
// The camera's JPEG pictures as they are, decoded by the browser.
// (The control's Connect plays every method but 1 over the HTTP tunnel; the demo page's
// "automatic" sets the control's automatic transport, which plays the camera over UDP.)
for (const [name, method, way, mount] of [['UDP', 1, 'video'], ['automatic', 0, 'video'], ['HTTP', 3, 'video'],
                                          ['UDP', 1, 'webgl'], ['HTTP', 3, 'pixels'], ['UDP', 1, 'jpeg', '/jpeg']]) {
  test(`live view over ${name} (${way}): the pattern within 5 s in both draw modes, Freeze, Stop`, async () => {
    const page = await connect(method, way === 'jpeg' ? 'video' : way, mount);
    const expectedMode = way === 'video' ? 'video' : way === 'jpeg' ? '2d' : await page.evaluate((forced) => {
      const gl = Corvane.GlPicture.create();
      return gl && (forced || !gl.software) ? 'webgl2' : '2d';
    }, way === 'webgl');
    const pictures = way !== 'video' && way !== 'jpeg';
    // A page without a shader gets its pictures as JPEG, made by the host, for the browser's decoder.
    const [yuvLayout, rgbLayout] = expectedMode === '2d' ? [JPEG, JPEG] : [I420, BGRA32];
    await command(page, ID_DRAW_YUV);
    const yuv = await waitFor(page, (v) => showsPattern(v) && (!pictures || v.layout === yuvLayout), 5000);
    assert.ok(yuv, `the pattern in draw mode YUV: ${JSON.stringify(await look(page))}`);
    assert.equal(yuv.mode, expectedMode);
    await h.screenshot(page, `live-${name}-${way}-yuv`);

    await command(page, ID_DRAW_RGB);
    const rgb = await waitFor(page, (v) => showsPattern(v) && (!pictures || v.layout === rgbLayout), 3000);
    assert.ok(rgb, `the pattern in draw mode RGB: ${JSON.stringify(await look(page))}`);
    assert.equal(rgb.mode, expectedMode);
    await h.screenshot(page, `live-${name}-${way}-rgb`);

    await command(page, ID_FREEZE);
    await page.waitForTimeout(300);   // a picture already on its way may still land
    const frozen = await look(page);
    await page.waitForTimeout(1000);
    assert.equal((await look(page)).sum, frozen.sum, 'Freeze: the picture stays');
    await command(page, ID_FREEZE);
    assert.ok(await waitFor(page, (v) => v.sum !== frozen.sum && showsPattern(v), 4000), 'Freeze again: the ball moves');

    await command(page, ID_STOP);
    await page.waitForTimeout(300);
    const stopped = await look(page);
    await page.waitForTimeout(1000);
    assert.equal((await look(page)).sum, stopped.sum, 'Stop: no more pictures');
    await page.close();
  });
}

// The control's name for a snapshot taken at that time, in local time as the host has it.
function stamp(date) {
  const p = (n, w = 2) => String(n).padStart(w, '0');
  return `${date.getFullYear()}${p(date.getMonth() + 1)}${p(date.getDate())}-` +
         `${p(date.getHours())}${p(date.getMinutes())}${p(date.getSeconds())}`;
}

test('snapshot: the file is written with the next free name, announced to the page and fetched at the stream\'s size', async () => {
  const folder = join(pictures, 'ZodiduzAderu - Snapshot');
  const page = await connect(3);
  assert.ok(await waitFor(page, showsPattern, 5000), 'video first');
  // A directory of the name the snapshot would take counts as taken: "(1)" is next. The names
  // of the next minute are taken, so a machine busy with other builds still finds them.
  const now = Date.now();
  for (let s = 0; s < 60; ++s) mkdirSync(join(folder, stamp(new Date(now + s * 1000)) + '.jpg'));
  await page.evaluate(() => {
    window.snapshots = [];
    window.cam.addEventListener('snapshot', (e) => window.snapshots.push(e.detail));
  });
  await command(page, ID_SNAPSHOT);
  await command(page, ID_SNAPSHOT);
  try {
    await page.waitForFunction(() => window.snapshots.length === 2, null, {timeout: 30000});
  } catch (e) {
    // What was written, what was announced and what the view shows, to tell the failures apart.
    const files = readdirSync(folder).filter((f) => statSync(join(folder, f)).isFile());
    const seen = await page.evaluate(() => window.snapshots.map((s) => s.name));
    assert.fail(`two snapshots announced within 30 s: announced ${JSON.stringify(seen)}, ` +
                `files ${JSON.stringify(files)}, view ${JSON.stringify(await look(page))}`);
  }
  const shots = await page.evaluate(() => window.snapshots);
  for (const shot of shots) assert.match(shot.name, /^\d{8}-\d{6}\(\d+\)\.jpg$/);
  const [first, second] = shots.map((s) => s.name);
  if (first.slice(0, 15) === second.slice(0, 15)) {
    assert.equal(first.slice(15), '(1).jpg');
    assert.equal(second.slice(15), '(2).jpg');
  }
  for (const shot of shots) assert.ok(existsSync(join(folder, shot.name)), shot.name);

  const fetched = await page.evaluate(async (url) => {
    const ok = await fetch(url);
    const bytes = new Uint8Array(await ok.arrayBuffer());
    const noToken = await fetch(url.replace(/token=[^&]*/, 'token=x'));
    const traversal = await fetch(url.replace(/name=.*/, 'name=..%2F..%2Fuser-dirs.dirs'));
    return {status: ok.status, type: ok.headers.get('content-type'), bytes: Array.from(bytes),
            noToken: noToken.status, traversal: traversal.status};
  }, shots[0].url);
  assert.equal(fetched.status, 200);
  assert.equal(fetched.type, 'image/jpeg');
  assert.equal(fetched.noToken, 403);
  assert.equal(fetched.traversal, 404);
  const copy = join(config, 'fetched.jpg');
  writeFileSync(copy, Buffer.from(fetched.bytes));
  const size = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries',
                                        'stream=width,height', '-of', 'csv=p=0', copy]).toString().trim();
  assert.equal(size, '704,480');
  await page.close();
});

test('the camera killed and restarted on the same port: onReconnect again, video back within 3 s', async () => {
  const page = await connect(3);
  await page.waitForFunction(() => document.getElementById('log').textContent.includes('onReconnect'), null, {timeout: 15000});
  assert.ok(await waitFor(page, showsPattern, 5000), 'video before the restart');
  const reconnects = () => page.evaluate(() => document.getElementById('log').textContent.split('onReconnect').length - 1);
  const before = await reconnects();
  const port = camera.port;
  await camera.stop();
  await page.waitForTimeout(1500);
  camera = await h.startCamera({port});
  const back = Date.now();
  await page.waitForFunction((n) => document.getElementById('log').textContent.split('onReconnect').length - 1 > n,
                             before, {timeout: 10000});
  const first = await look(page);
  assert.ok(await waitFor(page, (v) => showsPattern(v) && v.sum !== first.sum, 3000 - (Date.now() - back)),
            'moving video within 3 s of the camera\'s return');
  await h.screenshot(page, 'live-after-restart');
  await page.close();
});
