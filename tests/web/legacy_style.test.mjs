// A page written as pages for the control were: served from another origin, the script in
// <head>, two controls (one inside a form), reached as document.<name>, <form>.<name>,
// form.elements and document.all, sized by percentages and by style sheet rules, given numbers
// read from form fields and values of any type, both connected to the demo camera. Its checks
// are a table; then a press in one control released over the other must stop the first one's
// camera (a fake Pelco-D port) and send nothing to the other's.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import * as h from './harness.mjs';

let camera, host, foreign, browser, config, ptz;

function legacyStylePage() {
  return `<!doctype html>
<html><head><title>Two cameras</title>
<style>
  /* rules that name the element <object>: the canvas must lay out as the object did */
  object.short { height: 180px; }
  #box { width: 800px; }
</style>
<script src="${host.origin}/corvane.js?token=${host.token}"></script>
<script>
  var reconnects = 0;
  function onReconnect() { reconnects++; }
  var results = {};
  function attempt(f) { try { return {value: f()}; } catch (e) { return {error: e.message}; } }
  function start() {
    var f = document.form1;
    document.cam1.SetRTSPUserInfo("admin", 1234);
    results.connect1 = document.cam1.Connect("127.0.0.1/h264", f.port.value, f.method.value, "", "");
    results.connectA = f.camA.connect("127.0.0.1/h264", f.port.value, 1, null, undefined);
    document.all.cam1.SetDrawSize(document.all.cam1.width / 1, f.drawHeight.value);
    f.elements.camA.SetDrawSize(f.drawWidth.value / 1.5, 180 / 1.5);
    document.cam1.SetPtzPort(f.ptzPort.value);
    document.cam1.SetPTZInfo("127.0.0.1", 0, 1, 9600, 8, 0, 1);
    f.camA.SetPtzPort(f.ptzPort.value);
    f.camA.SetPTZInfo("127.0.0.1", "0", "2", 9600, 8, 0, 1);
    results.mask = attempt(function () { f.camA.SetMDMask(0); return f.camA.GetMDMask(); });
    results.maskCase = attempt(function () { cam1.setmdmask(10); return cam1.GETMDMASK(); });
    results.useHttp = attempt(function () { return document.cam1.SetUseHttp(undefined); });
    results.overflow = attempt(function () { return document.cam1.SetPtzPort(70000); });
    results.nan = attempt(function () { return document.cam1.SetDrawSize(parseInt("wide"), 10); });
    results.third = attempt(function () { return f.camA.SetPlayVolume(6000 / 7); });
  }
</script>
</head>
<body onload="start()">
<div id="box">
  <object classid="clsid:${h.CLSID}" id="cam1" width="100%" height="240"></object>
  <form name="form1" onsubmit="return false">
    <object classid="clsid:${h.CLSID}" name="camA" class="short" style="width:50%"></object>
    <input name="port" value="${camera.port}"> <input name="method" value="1">
    <input name="ptzPort" value="${ptz.port}">
    <input name="drawWidth" value="400"> <input name="drawHeight" value="240">
  </form>
</div>
</body></html>`;
}

before(async () => {
  config = h.tempConfig();
  camera = await h.startCamera();
  ptz = await h.startFakePtz();
  foreign = await h.startForeignServer(() => legacyStylePage());
  host = await h.startHost({configHome: config, allowOrigins: [foreign.origin]});
  browser = await h.launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await camera?.stop();
  await ptz?.close();
  await foreign?.close();
  h.removeTemp(config);
});

// Each check: what it is, an expression evaluated in the page, the value it must give.
const CHECKS = [
  ['document.<id> is the control', `document.cam1.tagName + ' ' + document.cam1.id`, 'CANVAS cam1'],
  ['window.<id> too', `window.cam1 === document.cam1`, true],
  ['document.all.<id>', `document.all.cam1 === document.cam1`, true],
  ['<form>.<name> is the control', `document.form1.camA.tagName + ' ' + document.form1.camA.getAttribute('name')`, 'CANVAS camA'],
  ['<form>.elements.<name>', `document.form1.elements.camA === document.form1.camA`, true],
  ['document.<name> of a control in a form', `document.camA === document.form1.camA`, true],
  ['document.all.<name>', `document.all.camA === document.form1.camA`, true],
  ['window.<name>', `window.camA === document.form1.camA`, true],
  ['a form field keeps its own name', `document.form1.port.tagName`, 'INPUT'],
  ['no <object> left', `document.getElementsByTagName('object').length`, 0],
  ['width="100%" of an 800-pixel box', `document.cam1.getBoundingClientRect().width`, 800],
  ['height="240"', `document.cam1.getBoundingClientRect().height`, 240],
  ['pixels follow the laid-out box', `document.cam1.width + 'x' + document.cam1.height`, '800x240'],
  ['style width:50% and an object rule of 180px', `document.form1.camA.width + 'x' + document.form1.camA.height`, '400x180'],
  ['its box', `(r => r.width + 'x' + r.height)(document.form1.camA.getBoundingClientRect())`, '400x180'],
  ['Connect with the form fields\' text', `results.connect1`, true],
  ['connect in lower case, null and undefined credentials', `results.connectA`, true],
  ['SetMDMask(0): the number as its text', `JSON.stringify(results.mask)`, '{"value":"0"}'],
  ['method names in any case', `JSON.stringify(results.maskCase)`, '{"value":"10"}'],
  ['undefined for a BOOL', `JSON.stringify(results.useHttp)`, '{}'],
  ['out of range: the overflow error', `/out of range/.test(results.overflow.error)`, true],
  ['NaN for a long: refused', `/argument 1 of SetDrawSize/.test(results.nan.error)`, true],
  ['6000 / 7 for a long: rounded', `JSON.stringify(results.third)`, '{"value":true}'],
  ['methods by their names', `typeof document.cam1.Connect + ' ' + typeof document.cam1.connect + ' ' + ('getmdmask' in document.cam1)`, 'function function true'],
  ['still a canvas', `document.cam1 instanceof HTMLCanvasElement && document.cam1 instanceof HTMLElement`, true],
];

async function evaluateChecks(page) {
  return page.evaluate((checks) => checks.map(([what, expression]) => {
    try { return (0, eval)(expression); } catch (e) { return 'threw ' + e.message; }
  }), CHECKS);
}

test('legacy-style page: named access, sizes, late-bound arguments, two live controls', async () => {
  const page = await browser.newPage({viewport: {width: 1000, height: 700}});
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(foreign.origin + '/');
  await page.waitForFunction(() => window.results && 'third' in window.results);
  await page.waitForFunction(() => document.cam1.width === 800);
  const values = await evaluateChecks(page);
  const failed = CHECKS.filter((c, i) => values[i] !== c[2]).map((c) => `${c[0]}: ${JSON.stringify(values[CHECKS.indexOf(c)])} (expected ${JSON.stringify(c[2])})`);
  assert.deepEqual(failed, []);
  assert.deepEqual(errors, []);
  await page.waitForFunction(() => reconnects >= 2, null, {timeout: 20000});
  await page.waitForTimeout(1500);  // pictures of both cameras on screen for the screenshot
  await h.screenshot(page, 'legacy-style-two-cameras');

  // The box narrows: the percentage follows, and so do the canvas's pixels.
  await page.evaluate(() => { document.getElementById('box').style.width = '600px'; });
  await page.waitForFunction(() => document.cam1.width === 600 && document.form1.camA.width === 300);
  assert.equal(await page.evaluate(() => document.cam1.height), 240);
  // Both keep showing the camera's moving ball (white on black) in their new boxes.
  for (const selector of ['#cam1', 'canvas[name=camA]']) {
    let white = 0;
    for (let i = 0; i < 20 && white === 0; ++i) {
      await page.waitForTimeout(250);
      white = await h.seen(page, selector, (data) => {
        let n = 0;
        for (let k = 0; k < data.length; k += 4) n += data[k] > 200 && data[k + 1] > 200 && data[k + 2] > 200;
        return n;
      });
    }
    assert.ok(white > 0, selector + ' shows no picture after the resize');
  }
  await h.screenshot(page, 'legacy-style-narrowed');
  await page.close();
});

const byAddress = (frames, address) => frames.filter((f) => f.address === address);

test('legacy-style page: a press in one control released over the other stops the first camera only', async () => {
  const page = await browser.newPage({viewport: {width: 1000, height: 700}});
  await page.goto(foreign.origin + '/');
  await page.waitForFunction(() => window.results && 'third' in window.results);
  await page.waitForFunction(() => document.cam1.width === 800);
  const one = await page.locator('#cam1').boundingBox();
  const a = await page.locator('canvas[name=camA]').boundingBox();
  for (const way of ['held', 'at once', 'same task']) {
    // Top-centre of cam1's picture: up. Released over camA after a while, at once, or in the
    // same task as the press (so before the host's answer to the press can have come back).
    await page.mouse.move(one.x + 400, one.y + 20);
    if (way === 'same task') {
      await page.evaluate(({x, y, ax, ay}) => {
        const options = (cx, cy, buttons) => ({bubbles: true, cancelable: true, clientX: cx, clientY: cy, button: 0, buttons});
        document.elementFromPoint(x, y).dispatchEvent(new MouseEvent('mousedown', options(x, y, 1)));
        document.elementFromPoint(ax, ay).dispatchEvent(new MouseEvent('mouseup', options(ax, ay, 0)));
      }, {x: one.x + 400, y: one.y + 20, ax: a.x + 60, ay: a.y + 60});
    } else {
      await page.mouse.down();
      if (way === 'held') await page.waitForTimeout(600);
      await page.mouse.move(a.x + 60, a.y + 60, {steps: 2});
      await page.mouse.up();
    }
    const frames = await ptz.waitFor((f) => byAddress(f, 1).some((x) => x.command1 === 0 && x.command2 === 0));
    const first = byAddress(frames, 1);
    assert.ok(first.length >= 2, way + ': ' + JSON.stringify(frames));
    assert.ok(first.slice(0, -1).every((f) => f.command2 === 0x08), JSON.stringify(first));
    assert.equal(first.at(-1).command2, 0);
    // Nothing more comes for camera 1, and camera 2 heard nothing at all.
    await page.waitForTimeout(800);
    const later = await ptz.waitFor(() => true);
    assert.deepEqual(byAddress(later, 1), []);
    assert.deepEqual(byAddress([...frames, ...later], 2), []);
  }
  // The middle button does nothing.
  await page.mouse.move(one.x + 400, one.y + 20);
  await page.mouse.down({button: 'middle'});
  await page.mouse.up({button: 'middle'});
  await page.waitForTimeout(500);
  assert.deepEqual(await ptz.waitFor(() => true), []);
  await page.close();
});
