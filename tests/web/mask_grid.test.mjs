// The motion grid as the person sees it: with the demo camera playing and "mask" ticked, cells
// painted with the mouse carry their mark over the picture, cells not painted do not, and the
// grid lines are drawn, in both draw modes; a change shows at once also while the picture is
// frozen; read from screenshots of the page.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import * as h from './harness.mjs';

let camera, host, browser, config;

before(async () => {
  config = h.tempConfig();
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

// The demo page shows the camera's 704 x 480 pictures at a draw size of 704 x 480: a cell is
// 88 x 60 pixels. The mark of a cell is 11 x 6 pixels, 44 pixels right of the cell's corner
// and, by the picture's row length, 16 rows down in draw mode RGB (32-bit pixels) or 32 rows
// down in draw mode YUV (16-bit pixels). In RGB the grid is grey and the marks bright green;
// in YUV both are the colour of zeroed luma and colour difference, a dark green.
const MODES = [
  {name: 'YUV', yuv: true, markTop: 32,
   isMark: ([r, g, b]) => g > 60 && g > r + 40 && g > b + 40,
   // A vertical line is one pixel of a pair: only half of its colour difference is zeroed.
   isGrid: ([r, g, b]) => g > 20 && g > r + 15 && g > b + 15},
  {name: 'RGB', yuv: false, menu: 0x8006, markTop: 16,
   isMark: ([r, g, b]) => g > 200 && r < 60 && b < 60,
   isGrid: ([r, g, b]) => [r, g, b].every((v) => Math.abs(v - 167) < 24)},
];
const cellCorner = (cell) => ({x: (cell % 8) * 88, y: Math.floor(cell / 8) * 60});
const cellCentre = (cell) => ({x: cellCorner(cell).x + 44, y: cellCorner(cell).y + 30});
const markCentre = (mode, cell) => ({x: cellCorner(cell).x + 49, y: cellCorner(cell).y + mode.markTop + 3});

// Pixels of the canvas as they are on the screen (whatever layers draw them).
async function screenPixels(page, decoder, points) {
  const rect = await page.evaluate(() => {
    const c = window.cam.canvas;
    const r = c.getBoundingClientRect();
    return {x: r.left + c.clientLeft, y: r.top + c.clientTop, width: c.clientWidth, height: c.clientHeight};
  });
  const png = await page.screenshot({clip: rect});
  return decoder.evaluate(async ({b64, points}) => {
    const image = new Image();
    image.src = 'data:image/png;base64,' + b64;
    await image.decode();
    const canvas = new OffscreenCanvas(image.width, image.height);
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    return points.map(({x, y}) => Array.from(context.getImageData(x, y, 1, 1).data.slice(0, 3)));
  }, {b64: png.toString('base64'), points});
}

async function command(page, id) {
  await h.openMenu(page, '#view canvas');
  await page.hover('ul.corvane-menu li.corvane-submenu');
  await page.locator(`ul.corvane-menu li[data-id="${id}"]`).click();
  await page.waitForSelector('ul.corvane-menu', {state: 'detached'});
}

// The demo page playing the camera over the HTTP tunnel, and a page to decode screenshots in.
async function playing() {
  const page = await browser.newPage({viewport: {width: 900, height: 900}});
  const decoder = await browser.newPage();
  await page.goto(`${host.url}&camera=${camera.port}`);
  await page.waitForFunction(() => document.getElementById('log').textContent.includes('control ready'));
  await page.selectOption('#method', '3');
  await page.click('#connect');
  await page.waitForFunction(() => document.getElementById('log').textContent.includes('Connect: true'));
  return {page, decoder};
}

test('cells painted with the mouse are marked in the picture on the screen, others are not', async () => {
  const {page, decoder} = await playing();

  await page.check('#mask');
  const box = await page.locator('#view canvas').boundingBox();
  const at = (p) => [box.x + 1 + p.x, box.y + 1 + p.y];   // inside the canvas's 1-pixel border
  await page.mouse.click(...at(cellCentre(9)));            // cell 9 on
  await page.mouse.move(...at(cellCentre(18)));            // drag over cells 18, 19, 20
  await page.mouse.down();
  await page.mouse.move(...at(cellCentre(19)), {steps: 4});
  await page.mouse.move(...at(cellCentre(20)), {steps: 4});
  await page.mouse.up();
  assert.equal(await page.evaluate(() => window.cam.GetMDMask()), '1c0200');

  const painted = [9, 18, 19, 20];
  const unpainted = [0, 10, 17, 21, 63];
  const lines = [{x: 88, y: 30}, {x: 40, y: 60}, {x: 600, y: 420}];
  for (const mode of MODES) {
    if (mode.menu) await command(page, mode.menu);
    // The overlay of the new draw mode comes with the stream's next key frame.
    await page.waitForFunction((yuv) => window.cam.cells.message?.shown && window.cam.cells.message.yuv === yuv,
                               mode.yuv, {timeout: 5000});
    const points = [...painted, ...unpainted].map((cell) => markCentre(mode, cell));
    let pixels;
    const until = Date.now() + 5000;
    do {
      if (pixels) await page.waitForTimeout(100);
      pixels = await screenPixels(page, decoder, [...points, ...lines]);
    } while (!painted.every((_, i) => mode.isMark(pixels[i])) && Date.now() < until);
    await h.screenshot(page, `mask-grid-${mode.name}`);
    painted.forEach((cell, i) => assert.ok(mode.isMark(pixels[i]), `${mode.name}: cell ${cell} marked: ${pixels[i]}`));
    unpainted.forEach((cell, i) => {
      const p = pixels[painted.length + i];
      assert.ok(!mode.isMark(p), `${mode.name}: cell ${cell} not marked: ${p}`);
    });
    lines.forEach((point, i) => {
      const p = pixels[points.length + i];
      assert.ok(mode.isGrid(p), `${mode.name}: grid line at ${point.x},${point.y}: ${p}`);
    });
  }

  // Editing off: the overlay goes with it.
  await page.uncheck('#mask');
  const rgb = MODES[1];
  const points = [9, 18, 19, 20].map((cell) => markCentre(rgb, cell));
  let pixels;
  const off = Date.now() + 5000;
  do {
    await page.waitForTimeout(100);
    pixels = await screenPixels(page, decoder, points);
  } while (pixels.some(rgb.isMark) && Date.now() < off);
  assert.ok(!pixels.some(rgb.isMark), `no marks once editing is off: ${JSON.stringify(pixels)}`);
  await h.screenshot(page, 'mask-grid-off');
  await decoder.close();
  await page.close();
});

test('while frozen, a cell cleared loses its mark and the overlay switched off goes', async () => {
  const {page, decoder} = await playing();
  await page.check('#mask');
  await command(page, 0x8005);   // draw mode YUV (the first test left RGB)
  await page.waitForFunction(() => window.cam.cells.message?.shown && window.cam.cells.message.yuv, null, {timeout: 5000});
  const yuv = MODES[0];
  const box = await page.locator('#view canvas').boundingBox();
  const at = (p) => [box.x + 1 + p.x, box.y + 1 + p.y];
  await page.mouse.click(...at(cellCentre(9)));
  await page.mouse.click(...at(cellCentre(27)));
  const marks = [markCentre(yuv, 9), markCentre(yuv, 27)];
  const waitUntil = async (what) => {
    const until = Date.now() + 5000;
    let pixels;
    do {
      if (pixels) await page.waitForTimeout(100);
      pixels = await screenPixels(page, decoder, marks);
    } while (!what(pixels) && Date.now() < until);
    return pixels;
  };
  let pixels = await waitUntil((p) => p.every(yuv.isMark));
  assert.ok(pixels.every(yuv.isMark), `both cells marked: ${JSON.stringify(pixels)}`);

  await command(page, 0x8003);   // Freeze
  await page.mouse.click(...at(cellCentre(27)));  // cell 27 off while frozen
  pixels = await waitUntil((p) => yuv.isMark(p[0]) && !yuv.isMark(p[1]));
  assert.ok(yuv.isMark(pixels[0]) && !yuv.isMark(pixels[1]), `frozen: 9 marked, 27 cleared: ${JSON.stringify(pixels)}`);
  await h.screenshot(page, 'mask-grid-frozen-cell-cleared');
  await page.uncheck('#mask');
  pixels = await waitUntil((p) => !p.some(yuv.isMark));
  assert.ok(!pixels.some(yuv.isMark), `frozen: no marks once the overlay is off: ${JSON.stringify(pixels)}`);
  await h.screenshot(page, 'mask-grid-frozen-off');
  await decoder.close();
  await page.close();
});
