// The context menu shows the control's enabled and checked states; the draw mode chosen in it
// survives a restart of the host; the about box from the menu shows the module's version.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import * as h from './harness.mjs';

const PLAY = 0x8001, STOP = 0x8002, FREEZE = 0x8003, SNAPSHOT = 0x8004, YUV = 0x8005, RGB = 0x8006,
  ABOUT = 0x8000;

let camera, browser, config, site, currentHost;

before(async () => {
  config = h.tempConfig();
  camera = await h.startCamera();
  // A legacy page on a web server of its own ("/connect" connects at once).
  site = await h.startForeignServer((req) =>
    h.legacyPage(currentHost, req.url.includes('connect') ? camera.port : 0));
  browser = await h.launchBrowser();
});

after(async () => {
  await browser?.close();
  await camera?.stop();
  await site?.close();
  h.removeTemp(config);
});

async function startHost() {
  currentHost = await h.startHost({configHome: config, allowOrigins: [site.origin]});
  return currentHost;
}

async function openLegacy(host, connect) {
  const page = await browser.newPage();
  await page.goto(site.origin + (connect ? '/connect' : '/'));
  return page;
}

function states(items) {
  return Object.fromEntries(items.map((i) => [i.id, {enabled: i.enabled, checked: i.checked}]));
}

async function choose(page, id) {
  const item = page.locator(`ul.corvane-menu li[data-id="${id}"]`);
  if (id === YUV || id === RGB) await page.hover('ul.corvane-menu li.corvane-submenu');
  await item.click();
  await page.waitForSelector('ul.corvane-menu', {state: 'detached'});
}

test('menu states: idle, connected, frozen; draw mode kept across a host restart', async () => {
  let host = await startHost();
  let page = await openLegacy(host, false);
  let items = states(await h.openMenu(page, '#cam'));
  await h.screenshot(page, 'menu-idle');
  assert.deepEqual(items[PLAY], {enabled: true, checked: false});
  assert.deepEqual(items[STOP], {enabled: false, checked: false});
  assert.deepEqual(items[FREEZE], {enabled: false, checked: false});
  assert.deepEqual(items[SNAPSHOT], {enabled: false, checked: false});
  assert.deepEqual(items[YUV], {enabled: true, checked: true});
  assert.deepEqual(items[RGB], {enabled: true, checked: false});
  assert.deepEqual(items[ABOUT], {enabled: true, checked: false});
  await choose(page, RGB);
  items = states(await h.openMenu(page, '#cam'));
  assert.deepEqual([items[YUV].checked, items[RGB].checked], [false, true]);
  await page.keyboard.press('Escape');
  await page.close();
  await host.stop();

  host = await startHost();
  page = await openLegacy(host, true);
  await page.waitForFunction(() => reconnects >= 1, null, {timeout: 15000});
  items = states(await h.openMenu(page, '#cam'));
  assert.deepEqual([items[YUV].checked, items[RGB].checked], [false, true], 'draw mode after restart');
  assert.deepEqual(items[PLAY], {enabled: false, checked: false});
  assert.deepEqual(items[STOP], {enabled: true, checked: false});
  assert.deepEqual(items[FREEZE], {enabled: true, checked: false});
  assert.deepEqual(items[SNAPSHOT], {enabled: true, checked: false});
  await choose(page, FREEZE);
  items = states(await h.openMenu(page, '#cam'));
  await h.screenshot(page, 'menu-connected-frozen');
  assert.deepEqual(items[FREEZE], {enabled: true, checked: true});
  await page.keyboard.press('Escape');
  await page.close();
  await host.stop();
});

test('about box from the menu and from AboutBox()', async () => {
  const host = await startHost();
  const page = await openLegacy(host, false);
  await h.openMenu(page, '#cam');
  await choose(page, ABOUT);
  const dialog = page.locator('dialog.corvane-dialog[data-kind="about"]');
  await dialog.waitFor();
  await h.screenshot(page, 'about-from-menu');
  const texts = await dialog.locator('h1, p').allTextContents();
  assert.equal(texts[0], 'Vuvevid Adedivi');
  assert.ok(texts.some((t) => /^Vuvevid Adedivi, version \d+\.\d+\.\d+\.\d+$/.test(t)), texts.join('|'));
  await dialog.locator('button').click();
  await dialog.waitFor({state: 'detached'});

  // The scripted about box shows the template's own texts, without the version fill-in.
  await page.evaluate(() => cam.AboutBox());
  await dialog.waitFor();
  const scripted = await dialog.locator('h1, p').allTextContents();
  assert.ok(!scripted.some((t) => /version \d/.test(t)), scripted.join('|'));
  await dialog.locator('button').click();
  await page.close();
  await host.stop();
});
