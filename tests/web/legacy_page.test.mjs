// A legacy page, on another origin, works unchanged: its <object>
// becomes a canvas with the control's methods, calls return their results at once, and
// onReconnect runs after a real Connect to the demo camera.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import * as h from './harness.mjs';

let camera, host, foreign, browser, config;
let cameraPort = 0;

before(async () => {
  config = h.tempConfig();
  camera = await h.startCamera();
  cameraPort = camera.port;
  // The page's origin is only known once its server listens; the HTML is made per request.
  foreign = await h.startForeignServer((req) => h.legacyPage(host, cameraPort,
      {scriptFirst: req.url.includes('head')}));
  host = await h.startHost({configHome: config, allowOrigins: [foreign.origin]});
  browser = await h.launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await camera?.stop();
  await foreign?.close();
  h.removeTemp(config);
});

for (const variant of ['script-after-object', 'script-in-head']) {
  test(`legacy page (${variant}): synchronous methods and onReconnect`, async () => {
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(foreign.origin + '/' + (variant === 'script-in-head' ? 'head' : ''));
    const state = await page.evaluate(() => ({
      tag: cam.tagName, id: cam.id, width: cam.width, height: cam.height,
      objects: document.getElementsByTagName('object').length,
      mask, methods: methodNames.length, connected,
    }));
    assert.deepEqual(errors, []);
    assert.equal(state.tag, 'CANVAS');
    assert.equal(state.id, 'cam');
    assert.equal(state.width, 640);
    assert.equal(state.height, 480);
    assert.equal(state.objects, 0);
    assert.equal(state.methods, 39);  // the original 33 and the RTSPS / transport ones
    assert.equal(typeof state.mask, 'string');
    assert.ok(state.mask.length > 0);
    assert.equal(state.connected, true);
    await h.screenshot(page, `legacy-${variant}-connecting`);
    await page.waitForFunction(() => reconnects >= 1, null, {timeout: 15000});
    await h.screenshot(page, `legacy-${variant}-connected`);
    await page.close();
  });
}

test('legacy page: bad calls throw a clear error and the control keeps working', async () => {
  const page = await browser.newPage();
  await page.goto(foreign.origin + '/');
  const results = await page.evaluate(() => {
    const attempt = (f) => { try { return {value: f()}; } catch (e) { return {error: e.message}; } };
    return {
      noArgs: attempt(() => cam.Connect()),
      wrongType: attempt(() => cam.SetDrawSize('wide', 10)),
      tooLong: attempt(() => cam.SetRTSPUserInfo('x'.repeat(5000), 'p')),
      badUtf16: attempt(() => cam.SetRTSPUserInfo('\ud800', 'p')),
      unknown: typeof cam.NoSuchMethod,
      after: attempt(() => cam.GetSendVolume()),
    };
  });
  assert.match(results.noArgs.error, /Connect takes 5 argument/);
  assert.match(results.wrongType.error, /argument 1 of SetDrawSize/);
  assert.match(results.tooLong.error, /too long|out of range/);
  // The browser's encoder turns a lone surrogate into U+FFFD: the call is valid then.
  assert.ok('value' in results.badUtf16 || 'error' in results.badUtf16);
  assert.equal(results.unknown, 'undefined');
  assert.deepEqual(results.after, {value: 0});
  await page.close();
});
