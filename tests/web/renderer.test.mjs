// The page's renderer alone: every layout the host sends, drawn with WebGL2 and with the 2D
// canvas, gives the same pixels at the draw size; a lost WebGL context falls back to the 2D way;
// headers that do not fit their bytes draw nothing.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as h from './harness.mjs';

const web = join(dirname(fileURLToPath(import.meta.url)), '../../web/corvane');
let browser;

before(async () => { browser = await h.launchBrowser(); });
after(async () => { await browser?.close(); });

async function rendererPage() {
  const page = await browser.newPage();
  await page.setContent('<canvas id="c" width="320" height="240"></canvas>');
  await page.addScriptTag({path: join(web, 'picture_gl.js')});
  await page.addScriptTag({path: join(web, 'renderer.js')});
  // These tests are about the WebGL way itself, also where WebGL runs without a GPU.
  await page.evaluate(() => { Corvane.Renderer.softwareWebGl = true; });
  return page;
}

// {name, header, bytes, samples: [[x, y, [r, g, b, a]]]}; a picture of 2 x 2 drawn at 200 x 100
// covers four quarters of 100 x 50.
const cases = [
  {name: 'BGRA', header: {layout: 64, width: 2, height: 2, stride: 8, drawWidth: 200, drawHeight: 100},
   bytes: [0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 0, 0, 0, 255],
   samples: [[10, 10, [255, 0, 0, 255]], [150, 10, [0, 255, 0, 255]], [10, 90, [0, 0, 255, 255]],
             [150, 90, [0, 0, 0, 255]], [250, 50, [0, 0, 0, 0]], [50, 150, [0, 0, 0, 0]]]},
  {name: 'YUY2 red and blue pairs (BT.601)', header: {layout: 8, width: 2, height: 2, stride: 4, drawWidth: 20, drawHeight: 20},
   bytes: [81, 90, 81, 240, 41, 240, 41, 110],
   samples: [[5, 5, [254, 0, 0, 255]], [15, 5, [254, 0, 0, 255]], [5, 15, [0, 0, 255, 255]]]},
  {name: 'YUY2 rows of 6 bytes (fetched byte by byte)', header: {layout: 8, width: 2, height: 1, stride: 6, drawWidth: 20, drawHeight: 10},
   bytes: [81, 90, 81, 240, 9, 9], samples: [[5, 5, [254, 0, 0, 255]], [15, 5, [254, 0, 0, 255]]]},
  {name: 'I420 red and blue pairs (BT.601)', header: {layout: 1, width: 4, height: 2, stride: 4, drawWidth: 40, drawHeight: 20},
   bytes: [81, 81, 41, 41, 81, 81, 41, 41, 90, 240, 240, 110],
   samples: [[5, 5, [254, 0, 0, 255]], [35, 5, [0, 0, 255, 255]], [15, 15, [254, 0, 0, 255]], [25, 15, [0, 0, 255, 255]]]},
  {name: 'I420 of odd sizes: the last column and row have chroma of their own', header: {layout: 1, width: 3, height: 3, stride: 3, drawWidth: 30, drawHeight: 30},
   bytes: [81, 81, 41, 81, 81, 41, 41, 41, 81, 90, 240, 240, 90, 240, 110, 110, 240],
   samples: [[5, 5, [254, 0, 0, 255]], [25, 5, [0, 0, 255, 255]], [5, 25, [0, 0, 255, 255]], [25, 25, [254, 0, 0, 255]]]},
  {name: 'I420 without its chroma planes: nothing drawn', header: {layout: 1, width: 2, height: 2, stride: 2, drawWidth: 20, drawHeight: 10},
   bytes: [81, 81, 81, 81, 90], samples: [[2, 2, [0, 0, 0, 0]]]},
  {name: 'BGR with padded rows', header: {layout: 512, width: 2, height: 1, stride: 8, drawWidth: 20, drawHeight: 10},
   bytes: [255, 0, 0, 0, 255, 0, 9, 9], samples: [[2, 2, [0, 0, 255, 255]], [15, 2, [0, 255, 0, 255]]]},
  {name: '5-6-5', header: {layout: 2048, width: 2, height: 1, stride: 4, drawWidth: 20, drawHeight: 10},
   bytes: [0x00, 0xf8, 0xe0, 0x07], samples: [[2, 2, [248, 0, 0, 255]], [15, 2, [0, 252, 0, 255]]]},
  {name: '5-5-5', header: {layout: 1024, width: 2, height: 1, stride: 4, drawWidth: 20, drawHeight: 10},
   bytes: [0x00, 0x7c, 0x1f, 0x00], samples: [[2, 2, [248, 0, 0, 255]], [15, 2, [0, 0, 248, 255]]]},
  {name: 'bytes shorter than the rows: nothing drawn', header: {layout: 64, width: 2, height: 2, stride: 8, drawWidth: 20, drawHeight: 10},
   bytes: [0, 0, 255, 255], samples: [[2, 2, [0, 0, 0, 0]]]},
  {name: 'stride narrower than the width: nothing drawn', header: {layout: 64, width: 4, height: 1, stride: 8, drawWidth: 20, drawHeight: 10},
   bytes: new Array(32).fill(255), samples: [[2, 2, [0, 0, 0, 0]]]},
  {name: 'unknown layout: nothing drawn', header: {layout: 3, width: 1, height: 1, stride: 4, drawWidth: 20, drawHeight: 10},
   bytes: [255, 255, 255, 255], samples: [[2, 2, [0, 0, 0, 0]]]},
];

// Draws one case with a new renderer (the one before it taken away) and reads the samples
// from what the page shows: the WebGL overlay where it draws, else the 2D canvas, whose
// transparent pixels show the white page.
async function drawCase(page, c, mode) {
  const drawnMode = await page.evaluate(({c, mode}) => {
    const canvas = document.getElementById('c');
    canvas.getContext('2d').clearRect(0, 0, canvas.width, canvas.height);
    if (window.r) window.r.dropGl();
    const r = window.r = new Corvane.Renderer(canvas);
    if (mode === '2d') r.gl = null;
    r.picture(c.header, new Uint8Array(c.bytes));
    return r.mode;
  }, {c, mode});
  return {mode: drawnMode, pixels: await h.pixelsAt(page, '#c', c.samples)};
}

const WHITE = [255, 255, 255, 255];

for (const mode of ['webgl2', '2d']) {
  test(`renderer (${mode}): each layout unpacked and scaled to the draw size at the origin`, async () => {
    const page = await rendererPage();
    for (const c of cases) {
      const result = await drawCase(page, c, mode);
      const drawn = c.samples.some(([, , rgba]) => rgba[3] !== 0);
      if (drawn) assert.equal(result.mode, mode, c.name);
      c.samples.forEach(([x, y, rgba], i) =>
        assert.deepEqual(result.pixels[i], rgba[3] === 0 ? WHITE : rgba, `${c.name} at ${x},${y}`));
    }
    await page.close();
  });
}

test('renderer: WebGL2 only where a GPU renders it, unless asked for', async () => {
  const page = await rendererPage();
  const result = await page.evaluate(() => {
    const software = Corvane.GlPicture.create().software;
    const red = {layout: 64, width: 1, height: 1, stride: 4, drawWidth: 10, drawHeight: 10};
    const modes = [];
    for (const asked of [false, true]) {
      Corvane.Renderer.softwareWebGl = asked;
      if (window.r) window.r.dropGl();
      const r = window.r = new Corvane.Renderer(document.getElementById('c'));
      r.picture(red, new Uint8Array([0, 0, 255, 255]));
      modes.push(r.mode);
    }
    return {software, modes};
  });
  assert.deepEqual(result.modes, [result.software ? '2d' : 'webgl2', 'webgl2']);
  await page.close();
});

test('renderer: a lost WebGL context falls back to the 2D canvas, and paint still shows', async () => {
  const page = await rendererPage();
  const result = await page.evaluate(() => {
    const canvas = document.getElementById('c');
    const ctx = canvas.getContext('2d');
    const r = new Corvane.Renderer(canvas);
    const red = {layout: 64, width: 1, height: 1, stride: 4, drawWidth: 10, drawHeight: 10};
    r.picture(red, new Uint8Array([0, 0, 255, 255]));
    const first = r.mode;
    const overlays = () => [...document.querySelectorAll('canvas.corvane-picture')].filter((o) => o.style.display !== 'none').length;
    const overlayShown = overlays();
    r.gl.gl.getExtension('WEBGL_lose_context').loseContext();
    r.picture({...red, drawWidth: 20}, new Uint8Array([255, 0, 0, 255]));
    const afterLoss = {mode: r.mode, pixel: Array.from(ctx.getImageData(15, 5, 1, 1).data)};
    r.release();
    r.paint({op: 'paint', ops: [{fill: [0, 0, 320, 240], color: '#000000'}, {text: 'Connecting...', x: 10, y: 10, color: '#ffffff'}]});
    let lit = 0;
    const text = ctx.getImageData(10, 10, 80, 14).data;
    for (let i = 0; i < text.length; i += 4) if (text[i] > 128) ++lit;
    return {first, overlayShown, overlaysAfter: overlays(), afterLoss, corner: Array.from(ctx.getImageData(300, 200, 1, 1).data), lit};
  });
  assert.equal(result.overlayShown, 1, 'the WebGL picture is shown on its overlay');
  assert.equal(result.overlaysAfter, 0, 'no overlay once the context is lost');
  // What the page shows now is the 2D canvas: the paint over the picture of the 2D way.
  assert.deepEqual((await h.pixelsAt(page, '#c', [[300, 200]]))[0], [0, 0, 0, 255]);
  assert.equal(result.first, 'webgl2');
  assert.equal(result.afterLoss.mode, '2d');
  assert.deepEqual(result.afterLoss.pixel, [0, 0, 255, 255]);
  assert.deepEqual(result.corner, [0, 0, 0, 255]);
  assert.ok(result.lit > 20, 'the text of the paint is drawn');
  await page.close();
});
