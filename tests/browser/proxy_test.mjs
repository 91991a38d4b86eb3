// The Network group of the page, in Debian's chromium. Started by tests/browser_e2e_test.cpp, which
// runs the program (VNL_PORT) with its settings file at VNL_CONFIG and a real tinyproxy at
// VNL_PROXY asking for VNL_PROXY_USER and VNL_PROXY_PASSWORD. The OpenStreetMap site that the
// program's test fetches has a name only that proxy resolves, so a test that succeeds went through
// it. The steps share one program and run in order. Screenshots go to VNL_SHOTS.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { launchChromium, until } from './chromium.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const I18N = JSON.parse(fs.readFileSync(path.join(here, '../../web/i18n.json'), 'utf8'));
const AXE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const BASE = `http://127.0.0.1:${process.env.VNL_PORT}/`;
const SHOTS = process.env.VNL_SHOTS || os.tmpdir();
const CONFIG = process.env.VNL_CONFIG;
const PROXY = process.env.VNL_PROXY;
const USER = process.env.VNL_PROXY_USER;
const PASSWORD = process.env.VNL_PROXY_PASSWORD;
const en = I18N.en;

let ctx;
let profile;
let page;
const problems = [];

before(async () => {
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vnl-chromium-'));
  ctx = await launchChromium(profile, { locale: 'en-US', viewport: { width: 1400, height: 900 } });
  ctx.setDefaultTimeout(8000);
  page = ctx.pages()[0] || (await ctx.newPage());
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  page.on('dialog', (d) => {
    problems.push('dialog: ' + d.message());
    d.dismiss();
  });
  await load();
});

after(async () => {
  if (ctx) await ctx.close();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
});

// The page loaded, with the Network group open.
async function load() {
  await page.goto(BASE);
  await page.waitForFunction(() => document.getElementById('startBtnTop').textContent !== '');
  await page.evaluate(() => {
    document.getElementById('netBox').open = true;
  });
}

const text = (sel) => page.locator(sel).textContent();
const visible = (sel) => page.locator(sel).isVisible();
const value = (sel) => page.locator(sel).inputValue();
const focused = () => page.evaluate(() => document.activeElement && (document.activeElement.id || document.activeElement.tagName));
const radio = (mode) => page.locator(`input[name="proxyMode"][value="${mode}"]`);
const settings = () => JSON.parse(fs.readFileSync(CONFIG, 'utf8'));
const info = async () => (await (await page.request.get(BASE + 'api/info')).json()).config;

async function setLang(code) {
  await page.evaluate((c) => document.querySelector(`#langList li[data-lang="${c}"]`).click(), code);
  assert.equal(await text('#startBtnTop'), I18N[code].start);
}

// The message line once it shows a result (not the "testing" text); its class and text.
async function result() {
  await until(async () => /\b(ok|bad)\b/.test(await page.getAttribute('#proxyMsg', 'class')), 'the result line', 30000);
  return { kind: (await page.getAttribute('#proxyMsg', 'class')).includes('ok') ? 'ok' : 'bad', text: await text('#proxyMsg') };
}

// A text of the catalogue as a pattern: its placeholders stand for what the page put there.
function pattern(key, lang = 'en', params = {}) {
  const escaped = I18N[lang][key].replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  return new RegExp('^' + escaped.replace(/\\\{(\w+)\\\}/g, (_, name) => params[name] || '.+') + '$');
}

test('a proxy set on the page is saved, tested through the proxy, and kept across a reload without its password', async () => {
  assert.equal(await radio('system').isChecked(), true);
  assert.equal(await page.locator('#proxyURL').isDisabled(), true);
  await radio('manual').check();
  assert.equal(await page.locator('#proxyURL').isDisabled(), false);
  await page.fill('#proxyURL', PROXY);
  await page.fill('#proxyUser', USER);
  await page.fill('#proxyPassword', PASSWORD);
  await page.click('#proxyTest');
  const ok = await result();
  assert.equal(ok.kind, 'ok', ok.text);
  assert.match(ok.text, pattern('proxy_test_ok', 'en', { status: '200', ms: '[\\d,]+' }));

  // Saved before the test: in the file in the clear on Linux, readable by its owner only.
  const stored = settings();
  assert.deepEqual([stored.proxyMode, stored.proxyURL, stored.proxyUser, stored.proxyPassword], ['manual', PROXY, USER, PASSWORD]);
  assert.equal(fs.statSync(CONFIG).mode & 0o777, 0o600);
  assert.equal(stored.lang, 'en', 'the language goes along unchanged');
  const config = await info();
  assert.equal(config.proxyPasswordSet, true);
  assert.ok(!JSON.stringify(config).includes(PASSWORD));

  await load();
  assert.equal(await radio('manual').isChecked(), true);
  assert.equal(await value('#proxyURL'), PROXY);
  assert.equal(await value('#proxyUser'), USER);
  assert.equal(await value('#proxyPassword'), '', 'the stored password never comes back');
  assert.match(await page.getAttribute('#proxyPassword', 'placeholder'), /^\u2022+$/);
  assert.equal(await text('#proxyPwNote'), en.proxy_password_set);
  assert.equal(await visible('#proxyPwClear'), true);
  assert.ok(!(await page.content()).includes(PASSWORD));

  // The language change posts the settings without a mode: the proxy stays as it is.
  await setLang('de');
  assert.equal(await text('#proxyPwNote'), I18N.de.proxy_password_set);
  await setLang('en');
  // The page does not wait for the language's post: the file is read once it holds the change.
  const written = () => {
    try {
      return settings().lang === 'en';
    } catch (e) {
      return false; // caught while being rewritten
    }
  };
  await until(written, 'the language in the settings file');
  assert.deepEqual([settings().proxyMode, settings().proxyPassword], ['manual', PASSWORD]);
});

test('a wrong password, an address the program cannot use and one without a port: a clear answer, as text', async () => {
  // Saving without a password keeps the stored one; a new one replaces it.
  await page.fill('#proxyPassword', 'wrong-pw');
  await page.click('#proxyTest');
  let bad = await result();
  assert.equal(bad.kind, 'bad');
  assert.match(bad.text, pattern('proxy_test_fail'));
  assert.ok(bad.text.includes(new URL(PROXY).host), bad.text);
  assert.ok(!bad.text.includes('wrong-pw'), bad.text);
  assert.equal(settings().proxyPassword, 'wrong-pw');

  // Whatever the program's error quotes of the address stays text.
  await page.fill('#proxyURL', 'http://<b>x<i>:3128');
  await page.click('#proxyTest');
  bad = await result();
  const reply = await (await page.request.post(BASE + 'api/proxy-test')).json();
  assert.equal(reply.ok, false);
  assert.equal(bad.text, en.proxy_test_fail.replace('{err}', reply.error));
  assert.equal(await page.locator('#proxyMsg *').count(), 0);

  // Not an address of a proxy: refused in the page, nothing saved.
  const kept = settings().proxyURL;
  await page.fill('#proxyURL', 'proxy.example.com');
  await page.click('#proxySave');
  bad = await result();
  assert.deepEqual(bad, { kind: 'bad', text: en.proxy_need_url });
  assert.equal(await focused(), 'proxyURL');
  assert.equal(settings().proxyURL, kept);

  await page.fill('#proxyURL', PROXY);
  await page.fill('#proxyPassword', PASSWORD);
  await page.click('#proxySave');
  assert.deepEqual(await result(), { kind: 'ok', text: en.proxy_saved });
  assert.equal(settings().proxyPassword, PASSWORD);
});

test('the stored password is forgotten on request, and "none" no longer reaches the proxy-only site', async () => {
  await page.click('#proxyPwClear');
  assert.deepEqual(await result(), { kind: 'ok', text: en.proxy_saved });
  assert.equal(await visible('#proxyPwClear'), false);
  assert.equal(await visible('#proxyPwNote'), false);
  assert.equal(await focused(), 'proxyPassword');
  assert.equal(await page.getAttribute('#proxyPassword', 'placeholder'), '');
  assert.equal('proxyPassword' in settings(), false);
  assert.equal((await info()).proxyPasswordSet, undefined);
  assert.equal(settings().proxyUser, USER);

  // Without the password the proxy refuses; without the proxy the site's name does not resolve.
  await page.click('#proxyTest');
  assert.equal((await result()).kind, 'bad');
  await radio('none').check();
  assert.equal(await page.locator('#proxyUser').isDisabled(), true);
  await page.click('#proxyTest');
  assert.equal((await result()).kind, 'bad');
  assert.equal(settings().proxyMode, 'none');
  await load();
  assert.equal(await radio('none').isChecked(), true);
});

// Presses Tab until the element matching sel has the focus, and checks that the focus is visible.
async function tabTo(sel) {
  for (let i = 0; i < 120; i++) {
    if (await page.evaluate((s) => !!document.activeElement && document.activeElement.matches(s), sel)) {
      const ring = await page.evaluate(() => {
        const st = getComputedStyle(document.activeElement);
        return st.outlineStyle !== 'none' || st.boxShadow !== 'none';
      });
      assert.ok(ring, 'no visible focus on ' + sel);
      return;
    }
    await page.keyboard.press('Tab');
  }
  throw new Error('the keyboard does not reach ' + sel);
}

test('by keyboard alone: open the group, choose, fill in, save and test', async () => {
  await page.evaluate(() => {
    document.getElementById('netBox').open = false;
    document.activeElement.blur();
  });
  await tabTo('#netBox > summary');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.getElementById('netBox').open), true);
  await tabTo('input[name="proxyMode"]:checked');
  await page.keyboard.press('ArrowDown');
  assert.equal(await radio('manual').isChecked(), true);
  for (const [sel, typed] of [['#proxyURL', PROXY], ['#proxyUser', USER], ['#proxyPassword', PASSWORD]]) {
    await tabTo(sel);
    await page.keyboard.press('Control+A');
    await page.keyboard.type(typed);
  }
  await tabTo('#proxyTest');
  await page.keyboard.press('Enter');
  assert.equal((await result()).kind, 'ok');
  assert.equal(await focused(), 'proxyTest');
});

async function axeViolations(what) {
  if (!(await page.evaluate(() => !!window.axe))) await page.evaluate(AXE);
  const found = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}`);
  });
  assert.deepEqual(found, [], what);
}

// The group's parts that must lie inside the window, scrolled into view in the panel, and be what
// the window shows there; the panel never scrolls sideways.
const PARTS = ['#netBox > summary', 'input[name="proxyMode"][value="manual"]', '#proxyURL', '#proxyUser', '#proxyPassword',
  '#proxyPwNote', '#proxyPwClear', '#proxySave', '#proxyTest', '#proxyMsg'];

async function layoutFaults() {
  return page.evaluate((parts) => {
    const out = [];
    const panel = document.querySelector('.panel');
    if (panel.scrollWidth > panel.clientWidth + 1) out.push(`the panel is ${panel.scrollWidth - panel.clientWidth} px too wide`);
    const box = document.getElementById('netBox').getBoundingClientRect();
    for (const sel of parts) {
      const e = document.querySelector(sel);
      if (!e || !e.getClientRects().length) {
        out.push(sel + ' not shown');
        continue;
      }
      e.scrollIntoView({ block: 'nearest' });
      const r = e.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + Math.min(r.width / 2, 8), r.top + Math.min(r.height / 2, 8));
      if (r.left < box.left - 0.5 || r.right > box.right + 0.5) out.push(sel + ' outside its group');
      if (r.top < 0 || r.bottom > innerHeight + 0.5 || !hit || !(hit === e || e.contains(hit) || hit.contains(e))) {
        out.push(sel + ' outside the window or covered');
      }
    }
    return out;
  }, PARTS);
}

test('every language at 1400 × 900, 1366 × 768 and 820 px: the group fits; no serious accessibility fault in en, fr, de', async () => {
  // A saved password and a long message, the fullest state of the group.
  await page.fill('#proxyURL', 'proxy.example.com');
  await page.click('#proxySave');
  await result();
  for (const [width, height] of [[1400, 900], [1366, 768], [820, 900]]) {
    await page.setViewportSize({ width, height });
    for (const code of Object.keys(I18N)) {
      await setLang(code);
      assert.equal(await text('#proxyMsg'), I18N[code].proxy_need_url);
      assert.deepEqual(await layoutFaults(), [], `${code} at ${width} × ${height}`);
      if (['en', 'fr', 'de'].includes(code)) {
        await page.evaluate(() => document.getElementById('proxyMsg').scrollIntoView({ block: 'end' }));
        await page.screenshot({ path: path.join(SHOTS, `network-${width}x${height}-${code}.png`) });
        if (width !== 1366) await axeViolations(`${code} at ${width} px`);
      }
    }
  }
  await setLang('en');
  await page.setViewportSize({ width: 1400, height: 900 });
  assert.deepEqual(problems, []);
});
