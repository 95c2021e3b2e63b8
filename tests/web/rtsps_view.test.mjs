// An RTSPS camera in the page: the control connects to rtsps:// addresses, a camera's own
// certificate is refused with its fingerprint (in GetLastConnectError and on the canvas) until
// the page trusts that fingerprint or turns verification off, and the transport that plays is
// reported (GetPlayingMethod, the property page), also when the automatic transport chose it.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import * as h from './harness.mjs';

let tlsCamera, plainCamera, host, browser, config, fingerprint;

before(async () => {
  config = h.tempConfig();
  // A certificate as cameras make them: self-signed, for the camera's address.
  const cert = join(config, 'camera.pem'), key = join(config, 'camera.key');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
                           '-days', '2', '-subj', '/CN=IPC', '-addext', 'subjectAltName=IP:127.0.0.1'],
               {stdio: 'ignore'});
  fingerprint = execFileSync('openssl', ['x509', '-noout', '-fingerprint', '-sha256', '-in', cert])
      .toString().trim().split('=')[1];
  tlsCamera = await h.startCamera({tls: {cert, key}});
  plainCamera = await h.startCamera();
  host = await h.startHost({configHome: config});
  browser = await h.launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await tlsCamera?.stop();
  await plainCamera?.stop();
  h.removeTemp(config);
});

async function openPage() {
  const page = await browser.newPage({viewport: {width: 900, height: 900}});
  await page.goto(host.url);
  await page.waitForFunction(() => document.getElementById('log').textContent.includes('control ready'));
  // The control draws nothing until it knows the draw size: the whole canvas.
  await page.evaluate(() => window.cam.SetDrawSize(window.cam.canvas.width, window.cam.canvas.height));
  return page;
}

const playing = (page) => page.evaluate(() => window.cam.GetPlayingMethod());
const lastError = (page) => page.evaluate(() => window.cam.GetLastConnectError());

async function until(what, ms, describe) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await what();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out: ' + (await describe()));
    await new Promise((r) => setTimeout(r, 200));
  }
}

// The canvas as a person sees it: the bright ball of the test pattern, and the amber text of
// a connect error.
function look(page) {
  return h.seen(page, '#view canvas', (data) => {
    let bright = 0, amber = 0;
    for (let i = 0; i < data.length; i += 4) {
      const [r, g, b] = [data[i], data[i + 1], data[i + 2]];
      if (r > 200 && g > 200 && b > 200) ++bright;
      else if (r > 180 && g > 120 && g < 230 && b < 90) ++amber;
    }
    return {bright, amber};
  });
}

async function properties(page) {
  await page.evaluate(() => window.cam.showProperties());
  await page.waitForSelector('dialog.corvane-dialog[data-kind="properties"]');
  const lines = await page.$$eval('dialog.corvane-dialog[data-kind="properties"] p', (ps) => ps.map((p) => p.textContent));
  await page.click('dialog.corvane-dialog[data-kind="properties"] button');
  return lines;
}

test('rtsps: a camera\'s own certificate is refused with its fingerprint, then trusted by it', async () => {
  const page = await openPage();
  const address = `rtsps://127.0.0.1:${tlsCamera.port}/h264`;
  assert.equal(await page.evaluate((a) => window.cam.Connect(a, 554, 1, '', ''), address), true);
  const refusal = await until(async () => { const e = await lastError(page); return e.includes('not trusted') && e; },
                              15000, () => lastError(page));
  assert.ok(refusal.includes(fingerprint), refusal);
  assert.ok(refusal.includes('SetTrustedFingerprint') && refusal.includes('SetVerifyCertificate'), refusal);
  assert.equal(await playing(page), 0);
  // The canvas says it under "Connecting...".
  const refused = await until(async () => { const v = await look(page); return v.amber > 200 && v; }, 5000,
                              async () => JSON.stringify(await look(page)));
  assert.equal(refused.bright, 0);
  await h.screenshot(page, 'rtsps-refused');
  assert.ok((await properties(page)).some((l) => l.startsWith('Last connect error: TLS:') && l.includes(fingerprint)));

  // Trusted by its fingerprint (as openssl prints it): the view plays over TCP in TLS.
  await page.evaluate((fp) => window.cam.SetTrustedFingerprint(fp), fingerprint);
  assert.equal(await page.evaluate((a) => window.cam.Connect(a, 554, 1, '', ''), address), true);
  await until(async () => (await playing(page)) === 2, 15000, () => lastError(page));
  assert.equal(await lastError(page), '');
  const shown = await until(async () => { const v = await look(page); return v.bright > 300 && v; }, 15000,
                            async () => JSON.stringify(await look(page)));
  assert.equal(shown.amber, 0);
  await h.screenshot(page, 'rtsps-playing');
  assert.deepEqual((await properties(page)).slice(1), ['Transport: TCP in TLS (RTSPS)']);
  await page.close();
});

test('rtsps: verification turned off plays; a wrong fingerprint is refused again', async () => {
  const page = await openPage();
  const address = `rtsps://127.0.0.1:${tlsCamera.port}/h264`;
  await page.evaluate(() => window.cam.SetTrustedFingerprint('00'.repeat(32)));
  await page.evaluate((a) => window.cam.Connect(a, 0, 3, '', ''), address);
  await until(async () => (await lastError(page)).includes(fingerprint), 15000, () => lastError(page));
  await page.evaluate(() => window.cam.SetVerifyCertificate(false));
  await page.evaluate((a) => window.cam.Connect(a, 0, 3, '', ''), address);
  // The HTTP choice of the page does not apply: RTSPS carries the media in its TLS connection.
  await until(async () => (await playing(page)) === 2, 15000, () => lastError(page));
  await page.close();
});

test('automatic transport: SetAutomaticTransport(true) plays and the page learns which method it chose', async () => {
  const page = await openPage();
  // Connect's method 0 is the HTTP tunnel, as pages have always used it.
  assert.equal(await page.evaluate((p) => window.cam.Connect('127.0.0.1/h264', p, 0, '', ''), plainCamera.port), true);
  await until(async () => (await playing(page)) === 3, 15000, () => lastError(page));
  assert.deepEqual((await properties(page)).slice(1), ['Transport: HTTP']);
  // The automatic transport is taken at the next start, here Connect with its method 0 again.
  await page.evaluate(() => window.cam.SetAutomaticTransport(true));
  assert.equal(await playing(page), 3);
  assert.equal(await page.evaluate((p) => window.cam.Connect('127.0.0.1/h264', p, 0, '', ''), plainCamera.port), true);
  // UDP works on the loopback: the first choice of the automatic transport.
  await until(async () => (await playing(page)) === 1, 15000, () => lastError(page));
  await until(async () => (await look(page)).bright > 300, 15000, async () => JSON.stringify(await look(page)));
  assert.deepEqual((await properties(page)).slice(1), ['Transport: UDP (chosen automatically)']);
  // Play starts the view with it too, whatever SetUseHttp says.
  await page.evaluate(() => window.cam.SetUseHttp(true));
  assert.equal(await page.evaluate((p) => window.cam.Play('127.0.0.1/h264', 0, p), plainCamera.port), true);
  await until(async () => (await playing(page)) === 1, 15000, () => lastError(page));
  assert.deepEqual((await properties(page)).slice(1), ['Transport: UDP (chosen automatically)']);
  // A plain view that fails says nothing on its canvas, as always.
  await page.evaluate(() => window.cam.SetAutomaticTransport(false));
  assert.equal(await page.evaluate(() => window.cam.Connect('127.0.0.1/h264', 9, 1, '', '')), true);
  await until(async () => (await lastError(page)) !== '', 15000, () => lastError(page));
  assert.equal(await playing(page), 0);
  assert.equal((await look(page)).amber, 0);
  await h.screenshot(page, 'plain-refused');
  await page.close();
});
