// The demo page moves a camera: clicks, the wheel and the PTZ buttons end as Pelco-D or Pelco-P
// frames at a fake PTZ port (a TCP listener on 127.0.0.1 in this test), and painting cells with the mouse
// while "mask" is ticked changes GetMDMask().
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import * as h from './harness.mjs';

let host, browser, config, ptz;

const endsWithStop = (f) => f.length >= 2 && f.at(-1).command2 === 0 && f.at(-1).command1 === 0;

// The page's camera address 3 is 3 on the wire in Pelco-D and 2 in Pelco-P (counted from 0).
const PROTOCOLS = [{name: 'Pelco-D', value: 0, letter: 'D', address: 3},
                   {name: 'Pelco-P', value: 1, letter: 'P', address: 2}];

function checkFrames(frames, command2, protocol = PROTOCOLS[0]) {
  for (const f of frames) {
    assert.equal(f.stray, undefined);
    assert.ok(f.checksumOk);
    assert.equal(f.protocol, protocol.letter);
    assert.equal(f.address, protocol.address);
  }
  const moves = frames.slice(0, -1);
  assert.ok(moves.length >= 1);
  for (const f of moves) assert.equal(f.command2, command2);
}

before(async () => {
  config = h.tempConfig();
  ptz = await h.startFakePtz();
  host = await h.startHost({configHome: config});
  browser = await h.launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await ptz?.close();
  h.removeTemp(config);
});

// The host runs the page's input before a call the page makes after it: the mask read right
// after the mouse is released shows the cells.
async function maskBecomes(page, text) {
  assert.equal(await page.evaluate(() => cam.GetMDMask()), text);
}

async function openDemo(protocol = PROTOCOLS[0]) {
  const page = await browser.newPage();
  await page.goto(host.url);
  await page.waitForFunction(() => window.cam !== undefined);
  await page.fill('#ptzPort', String(ptz.port));
  await page.selectOption('#ptzProtocol', String(protocol.value));
  await page.fill('#ptzDevice', '3');
  await page.click('#ptzApply');
  await page.waitForFunction(() => document.getElementById('log').textContent.includes('PTZ: '));
  const box = await page.locator('#view canvas').boundingBox();
  // Points in the picture area (320 x 240 until the page sets another draw size).
  const at = (x, y) => [box.x + x, box.y + y];
  return {page, at};
}

for (const protocol of PROTOCOLS) {
  test(`clicks, the wheel and the buttons move the camera and stop it (${protocol.name})`, async () => {
    const {page, at} = await openDemo(protocol);
    // Held on the top-centre region: up at once and every 250 ms, the stop 100 ms after release.
    await page.mouse.move(...at(160, 20));
    await page.mouse.down();
    await page.waitForTimeout(600);
    await page.mouse.up();
    let frames = await ptz.waitFor(endsWithStop);
    checkFrames(frames, 0x08, protocol);
    assert.ok(frames.length >= 3, JSON.stringify(frames));
    assert.equal(frames[0].tilt, 32);

    // One wheel notch away from the user: zoom in (tele), repeated once, then the stop.
    await page.mouse.move(...at(100, 100));
    await page.mouse.wheel(0, -100);
    frames = await ptz.waitFor(endsWithStop);
    checkFrames(frames, 0x20, protocol);

    // The page's own button: down while pressed, stop on release.
    await page.hover('#pad button[data-action="2"]');
    await page.mouse.down();
    await page.mouse.up();
    frames = await ptz.waitFor(endsWithStop);
    checkFrames(frames, 0x10, protocol);
    await page.close();
  });
}

test('painting cells with the mouse changes the mask', async () => {
  const {page, at} = await openDemo();
  await page.check('#mask');
  await page.mouse.move(...at(45, 35));    // column 1, row 1: cell 9
  await page.mouse.down();
  await page.mouse.move(...at(85, 35));    // cell 10
  await page.mouse.move(...at(125, 35));   // cell 11
  await page.mouse.up();
  await maskBecomes(page, 'e00');
  await h.screenshot(page, 'demo-mask-painted');
  // Clicking a marked cell clears it again.
  await page.mouse.click(...at(45, 35));
  await maskBecomes(page, 'c00');
  await page.close();
});
