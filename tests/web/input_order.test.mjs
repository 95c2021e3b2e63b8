// A page's calls see the input the page sent before them: a click on a motion cell followed at
// once by GetMDMask() returns the new mask, every time, on a legacy page (synchronous calls over
// HTTP, input on the WebSocket) and on a modern page (Promises on the WebSocket).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import * as h from './harness.mjs';

let host, foreign, browser, config;
const ROUNDS = 200;

// A legacy page that clicks and reads in its very first script, while its socket is still
// opening, and whose own mouseup handler reads the mask as such pages do.
function legacyOrderPage() {
  return `<!doctype html><html><head><title>order</title></head><body>
<object classid="clsid:${h.CLSID}" id="cam" width="640" height="480"></object>
<script src="${host.origin}/corvane.js?token=${host.token}"></script>
<script>
  cam.DrawMotionCell(true);
  ${clickSource}
  click(cam, 45, 35);
  var early = cam.GetMDMask();
  click(cam, 45, 35);
  early += ' ' + cam.GetMDMask();
  var seen = [];
  document.addEventListener('mouseup', function () { seen.push(cam.GetMDMask()); });
</script>
</body></html>`;
}

// Button down and up on the canvas at a canvas point, as the browser delivers a click.
const clickSource = `function click(canvas, x, y) {
    var r = canvas.getBoundingClientRect();
    var at = {clientX: r.left + x, clientY: r.top + y, bubbles: true, button: 0};
    canvas.dispatchEvent(new MouseEvent('mousedown', Object.assign({buttons: 1}, at)));
    canvas.dispatchEvent(new MouseEvent('mouseup', Object.assign({buttons: 0}, at)));
  }`;

// Cell 9 (column 1, row 1 of the default 320 x 240 picture area) toggles with every click.
const expected = (n, first = 0) => Array.from({length: n}, (_, i) => ((first + i) % 2 === 0 ? '200' : '0'));

before(async () => {
  config = h.tempConfig();
  foreign = await h.startForeignServer(() => legacyOrderPage());
  host = await h.startHost({configHome: config, allowOrigins: [foreign.origin]});
  browser = await h.launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await foreign?.close();
  h.removeTemp(config);
});

test('legacy page: a synchronous GetMDMask right after a click returns the new mask', async () => {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(foreign.origin + '/');
  // Clicks made before the socket was open went first too.
  assert.equal(await page.evaluate(() => early), '200 0');
  await page.waitForFunction(() => cam.corvane.conn.socket.readyState === WebSocket.OPEN);

  // The tightest case: input on the socket, the call on HTTP, in one script task.
  const tight = await page.evaluate(`(() => {
    ${clickSource}
    var masks = [];
    for (var i = 0; i < ${ROUNDS}; i++) { click(cam, 45, 35); masks.push(cam.GetMDMask()); }
    return masks;
  })()`);
  assert.deepEqual(tight, expected(ROUNDS));

  // Real clicks, read by the page's own mouseup handler.
  const box = await page.locator('#cam').boundingBox();
  for (let i = 0; i < 20; ++i) await page.mouse.click(box.x + 45, box.y + 35);
  // The page's handler ran for the clicks of the loop as well.
  assert.deepEqual(await page.evaluate(() => seen), [...expected(ROUNDS), ...expected(20)]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('modern page: GetMDMask right after a click resolves to the new mask', async () => {
  const page = await browser.newPage();
  await page.goto(host.url);
  await page.waitForFunction(() => window.cam !== undefined);
  await page.check('#mask');
  const masks = await page.evaluate(`(async () => {
    ${clickSource}
    const masks = [];
    for (let i = 0; i < ${ROUNDS}; i++) { click(cam.canvas, 45, 35); masks.push(await cam.GetMDMask()); }
    // Several clicks before one read: the read still comes after all of them.
    for (let i = 0; i < 3; i++) click(cam.canvas, 45, 35);
    masks.push(await cam.GetMDMask());
    return masks;
  })()`);
  assert.deepEqual(masks, [...expected(ROUNDS), '200']);
  await page.close();
});
