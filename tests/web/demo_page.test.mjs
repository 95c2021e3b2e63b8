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
  assert.match(await page.textContent('#log'), /33 methods/);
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
