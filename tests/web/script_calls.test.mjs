// The control's `script` message calls page functions by name: only the ones the control is
// known to call (onReconnect, onSnapshot); any other name, eval and constructors included, is
// only announced as a `script` event.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import * as h from './harness.mjs';

let host, browser, config;

before(async () => {
  config = h.tempConfig();
  host = await h.startHost({configHome: config});
  browser = await h.launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  h.removeTemp(config);
});

test('a script message calls onReconnect and onSnapshot of the page, nothing else', async () => {
  const page = await browser.newPage();
  await page.goto(host.url);
  await page.waitForFunction(() => document.getElementById('log').textContent.includes('control ready'));
  const result = await page.evaluate(() => {
    const called = [];
    const events = [];
    window.onReconnect = (...args) => called.push(['onReconnect', ...args]);
    window.onSnapshot = (...args) => called.push(['onSnapshot', ...args]);
    window.planted = (...args) => called.push(['planted', ...args]);
    window.cam.addEventListener('script', (e) => events.push(e.detail.name));
    const messages = [
      {op: 'script', name: 'onReconnect', args: []},
      {op: 'script', name: 'onSnapshot', args: ['20260101-120000.jpg']},
      {op: 'script', name: 'planted', args: ['x']},
      {op: 'script', name: 'eval', args: ['window.evalRan = true']},
      {op: 'script', name: 'setTimeout', args: ['window.timerRan = true', 0]},
      {op: 'script', name: 'Function', args: ['window.functionRan = true']},
      {op: 'script', name: 'open', args: ['about:blank']},
      {op: 'script', name: 'constructor', args: []},
      {op: 'script', name: '__proto__', args: []},
      {op: 'script', name: 'onReconnect', args: {length: 5}},
    ];
    for (const m of messages) window.cam.handle(m);
    return new Promise((done) => setTimeout(() => done({
      called, events, evalRan: !!window.evalRan, timerRan: !!window.timerRan,
      functionRan: !!window.functionRan,
    }), 50));
  });
  assert.deepEqual(result.called, [['onReconnect'], ['onSnapshot', '20260101-120000.jpg'], ['onReconnect']]);
  assert.deepEqual(result.events, ['onReconnect', 'onSnapshot', 'planted', 'eval', 'setTimeout',
                                   'Function', 'open', 'constructor', '__proto__', 'onReconnect']);
  assert.equal(result.evalRan, false);
  assert.equal(result.timerRan, false);
  assert.equal(result.functionRan, false);
  await page.close();
});
