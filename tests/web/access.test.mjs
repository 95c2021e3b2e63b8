// Who may reach the host: a page of a foreign origin that the host was not started to allow,
// and requests with a missing or wrong token, are refused (403) and logged without the token.
import assert from 'node:assert/strict';
import { request } from 'node:http';
import { after, before, test } from 'node:test';
import * as h from './harness.mjs';

let host, allowed, foreign, browser, config;

before(async () => {
  config = h.tempConfig();
  allowed = await h.startForeignServer((req) => h.legacyPage(host, 0));
  foreign = await h.startForeignServer((req) => h.legacyPage(host, 0));
  host = await h.startHost({configHome: config, allowOrigins: [allowed.origin]});
  browser = await h.launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await allowed?.close();
  await foreign?.close();
  h.removeTemp(config);
});

// A raw request with chosen headers; resolves with the status code.
function status(path, headers, method = 'POST', body = '{"op":"open"}') {
  return new Promise((done, fail) => {
    const req = request({host: '127.0.0.1', port: host.port, path, method, headers}, (res) => {
      res.resume();
      done(res.statusCode);
    });
    req.on('error', fail);
    if (method === 'POST') req.end(body); else req.end();
  });
}

const upgrade = {Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
                 'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ=='};

test('requests that reach a control need the token, an allowed origin and the loopback Host', async () => {
  const own = host.origin;
  const cases = [
    {name: 'api, right token', path: `/api?token=${host.token}`, origin: own, expected: 200},
    {name: 'api, allowed foreign origin', path: `/api?token=${host.token}`, origin: allowed.origin, expected: 200},
    {name: 'api, no token', path: '/api', origin: own, expected: 403},
    {name: 'api, wrong token', path: '/api?token=0123456789abcdef0123456789abcdef', origin: own, expected: 403},
    {name: 'api, token one character short', path: `/api?token=${host.token.slice(1)}`, origin: own, expected: 403},
    {name: 'api, foreign origin', path: `/api?token=${host.token}`, origin: foreign.origin, expected: 403},
    {name: 'api, no origin', path: `/api?token=${host.token}`, origin: null, expected: 403},
    {name: 'api, foreign Host', path: `/api?token=${host.token}`, origin: own, host: 'evil.example:' + host.port, expected: 403},
    {name: 'ws, no token', path: '/ws', origin: own, ws: true, expected: 403},
    {name: 'ws, wrong token', path: '/ws?token=x', origin: own, ws: true, expected: 403},
    {name: 'ws, foreign origin', path: `/ws?token=${host.token}`, origin: foreign.origin, ws: true, expected: 403},
    {name: 'ws, right token', path: `/ws?token=${host.token}`, origin: own, ws: true, expected: 101},
    {name: 'static, foreign origin', path: '/corvane.js', origin: foreign.origin, get: true, expected: 403},
    {name: 'static, no origin', path: '/corvane.js', origin: null, get: true, expected: 200},
    {name: 'static, outside web/', path: '/../CMakeLists.txt', origin: null, get: true, expected: 404},
    // An origin that merely starts with an allowed one is another origin.
    {name: 'api, own origin and a digit more', path: `/api?token=${host.token}`, origin: own + '0', expected: 403},
    {name: 'api, allowed origin and a digit more', path: `/api?token=${host.token}`, origin: allowed.origin + '0', expected: 403},
    {name: 'ws, own origin and a digit more', path: `/ws?token=${host.token}`, origin: own + '0', ws: true, expected: 403},
  ];
  for (const c of cases) {
    const headers = {Host: c.host || `127.0.0.1:${host.port}`};
    if (c.origin) headers.Origin = c.origin;
    if (c.ws) Object.assign(headers, upgrade);
    const got = await new Promise((done, fail) => {
      const req = request({host: '127.0.0.1', port: host.port, path: c.path,
                           method: c.ws || c.get ? 'GET' : 'POST', headers});
      req.on('response', (res) => { res.resume(); done(res.statusCode); });
      req.on('upgrade', (res, socket) => { socket.destroy(); done(res.statusCode); });
      req.on('error', fail);
      req.end(c.ws || c.get ? undefined : '{"op":"open"}');
    });
    assert.equal(got, c.expected, c.name);
  }
  assert.match(host.stderr(), /403 POST \/api origin="http:\/\/127\.0\.0\.1:\d+": wrong token/);
  assert.ok(!host.stderr().includes(host.token), 'the log never shows the token');
});

test('a page of a foreign origin gets no control; an allowed one does', async () => {
  for (const [site, works] of [[allowed, true], [foreign, false]]) {
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(site.origin + '/');
    const tag = await page.evaluate(() => document.getElementById('cam').tagName);
    assert.equal(tag, works ? 'CANVAS' : 'OBJECT', site.origin);
    if (!works) await h.screenshot(page, 'foreign-origin-refused');
    await page.close();
  }
});

test('a page opened with a wrong token gets no control', async () => {
  const page = await browser.newPage();
  await page.goto(`${host.origin}/demo.html?token=wrong`);
  await page.waitForFunction(() => document.getElementById('log').textContent.includes('no control'));
  await page.close();
});

test('oversized and malformed page messages get a clear error', async () => {
  const api = `/api?token=${host.token}`;
  const headers = {Host: `127.0.0.1:${host.port}`, Origin: host.origin};
  assert.equal(await status(api, headers, 'POST', 'x'.repeat(70 * 1024)), 413);
  const reply = await new Promise((done) => {
    const req = request({host: '127.0.0.1', port: host.port, path: api, method: 'POST', headers}, (res) => {
      let text = '';
      res.on('data', (d) => { text += d; });
      res.on('end', () => done(JSON.parse(text)));
    });
    req.end('{"op":"call","ctl":1,"method":"GetMDMask","args":[');
  });
  assert.equal(reply.ok, false);
  assert.match(reply.error, /expected/);
});
