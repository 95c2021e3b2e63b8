// The demo page: its form connects the control to the demo camera through the modern
// interface (Promises and events), and the control's methods come from the host's table.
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

test('demo page: the form connects and onReconnect arrives as an event', async () => {
  const page = await browser.newPage();
  await page.goto(`${host.url}&camera=${camera.port}`);
  await page.waitForFunction(() => document.getElementById('log').textContent.includes('control ready'));
  assert.match(await page.textContent('#log'), /39 methods/);
  await page.click('#connect');
  await page.waitForFunction(() => document.getElementById('log').textContent.includes('Connect: true'));
  await h.screenshot(page, 'demo-connecting');
  await page.waitForFunction(() => document.getElementById('log').textContent.includes('onReconnect'),
                             null, {timeout: 15000});
  await h.screenshot(page, 'demo-playing');
  await page.close();
});

test('modern interface: methods as Promises, refusals as rejections, two controls on one page', async () => {
  const page = await browser.newPage();
  await page.goto(host.url);
  const result = await page.evaluate(async () => {
    const a = await Corvane.create(document.body, {width: 320, height: 240});
    const b = await Corvane.create(document.body, {width: 160, height: 120});
    await a.SetMDMask('1'.repeat(64));
    const maskA = await a.GetMDMask();
    const maskB = await b.GetMDMask();
    let refused = '';
    try { await a.SetDrawSize('wide'); } catch (e) { refused = e.message; }
    const volume = await b.GetSendVolume();
    await b.destroy();
    let afterDestroy = '';
    try { await b.GetSendVolume(); } catch (e) { afterDestroy = e.message; }
    return {maskA, maskB, refused, volume, afterDestroy, ids: [a.ctl, b.ctl]};
  });
  assert.notEqual(result.maskA, result.maskB);
  assert.match(result.refused, /SetDrawSize takes 2 argument/);
  assert.equal(result.volume, 0);
  assert.match(result.afterDestroy, /unknown control/);
  assert.notEqual(result.ids[0], result.ids[1]);
  await page.close();
});

test('pictures: a binary message is unpacked, scaled to the draw size and acknowledged', async () => {
  const page = await browser.newPage();
  const sent = [];
  // Before the page loads: the demo page opens its socket at once.
  page.on('websocket', (ws) => ws.on('framesent', (f) => sent.push(String(f.payload))));
  await page.goto(host.url);
  await page.evaluate(async () => {
    Corvane.Renderer.softwareWebGl = true;   // the WebGL overlay, also without a GPU
    const cam = window.testCam = await Corvane.create(document.body, {width: 320, height: 240});
    cam.canvas.id = 'c';
    const conn = [...Corvane.Connection.all.values()][0];
    // What the host sends for a 2 x 2 picture (layouts: 64 BGRA, 8 YUY2), drawn at 200 x 100.
    window.sendPicture = (layout, seq, rowBytes) => {
      const stride = rowBytes.length;
      const buffer = new ArrayBuffer(40 + stride * 2);
      const view = new DataView(buffer);
      view.setUint32(0, 0x31505643, true);
      [cam.ctl, seq, layout, 2, 2, stride, 200, 100, stride * 2].forEach((v, i) => view.setUint32(4 + 4 * i, v, true));
      new Uint8Array(buffer, 40).set([...rowBytes, ...rowBytes]);
      conn.picture(buffer);
    };
  });
  // Read from what the page shows (the WebGL overlay over the control's canvas).
  const sample = async (x, y) => (await h.pixelsAt(page, '#c', [[x, y]]))[0].slice(0, 3);
  await page.evaluate(() => window.sendPicture(64, 41, [0, 0, 255, 255, 0, 0, 255, 255]));   // red BGRA
  const pixels = {red: [await sample(150, 50), await sample(250, 50)]};
  await page.evaluate(() => window.sendPicture(8, 42, [81, 90, 81, 240]));                    // red YUY2 (BT.601)
  pixels.yuvRed = await sample(10, 10);
  assert.equal(await page.evaluate(() => window.testCam.renderer.mode), 'webgl2');
  // The socket's frames reach this process a little after the page sent them.
  const acked = (seq) => sent.some((t) => t.includes('"op":"ack"') && t.includes(`"seq":${seq}`));
  for (let i = 0; i < 100 && !(acked(41) && acked(42)); ++i) await new Promise((r) => setTimeout(r, 50));
  assert.ok(acked(41), 'picture 41 acknowledged');
  assert.ok(acked(42), 'picture 42 acknowledged');
  await page.close();
});

test('demo page: speaker, volume and push-to-talk reach the control', async () => {
  const page = await browser.newPage();
  await page.goto(`${host.url}&camera=${camera.port}`);
  await page.waitForFunction(() => document.getElementById('log').textContent.includes('control ready'));
  const logged = (text) => page.waitForFunction((t) => document.getElementById('log').textContent.includes(t), text);
  await page.check('#speaker');
  await logged('speaker on, volume');
  await page.$eval('#volume', (e) => { e.value = '6000'; e.dispatchEvent(new Event('change')); });
  await logged('\nvolume 6000');
  assert.equal(await page.evaluate(() => window.cam.IsInitPlayAudio()), true);
  await page.uncheck('#speaker');
  await logged('speaker off');
  const talk = await page.$('#talk');
  const box = await talk.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await logged('talk: true');
  assert.equal(await page.evaluate(() => window.cam.IsInitSendAudio()), true);
  await page.mouse.up();
  await logged('talk stopped');
  assert.equal(await page.evaluate(() => window.cam.IsInitSendAudio()), false);
  await page.close();
});
