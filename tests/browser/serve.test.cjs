// gaugebench serve in a real browser: Debian's chromium, driven headless by
// playwright-core, on a copy of the twin panel whose files the test may
// replace. Run by run.sh (from ctest), which sets the environment:
//   GAUGEBENCH   the gaugebench wrapper     PANEL_DIR   panels/twin
//   GAUGES_DIR   the built modules          OUT_DIR     where pictures go
//   CHROMIUM     the browser                SCREENSHOT  optional copy of the README picture
//   FIXTURES_DIR the misbehaving test modules
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const env = (name) => {
  const v = process.env[name];
  if (!v) throw new Error(name + ' is not set (run this through tests/browser/run.sh)');
  return v;
};
const gaugebench = env('GAUGEBENCH'), panelDir = env('PANEL_DIR'), gaugesDir = env('GAUGES_DIR'), outDir = env('OUT_DIR');
const fixturesDir = env('FIXTURES_DIR');
const modules = ['zemap2', 'zerpm1', 'zeffl2', 'zelfuel', 'zerfuel', 'zemags', 'ovtrim'];

let top, work, server, serverErr = '', url, browser, page;

// A panel folder of our own, panels/twin under a fresh folder: the panel
// file, its background and the modules beside it, where the panel looks for
// them first. serve runs in that fresh folder and is given panels/twin/panel.cfg,
// as the README has it, so that the page names it so.
function makePanelCopy() {
  top = fs.mkdtempSync(path.join(os.tmpdir(), 'gaugebench-browser-'));
  const dir = path.join(top, 'panels', 'twin');
  fs.mkdirSync(dir, { recursive: true });
  fs.copyFileSync(path.join(panelDir, 'panel.cfg'), path.join(dir, 'panel.cfg'));
  fs.copyFileSync(path.join(panelDir, 'background.bmp'), path.join(dir, 'background.bmp'));
  for (const m of modules) fs.copyFileSync(path.join(gaugesDir, m + '.gau'), path.join(dir, m + '.gau'));
  return dir;
}

// Replaces a file the way a build does: written beside it, then renamed over it.
function replaceFile(target, bytes) {
  fs.writeFileSync(target + '.new', bytes);
  fs.renameSync(target + '.new', target);
}

// The PNG `gaugebench panel` writes for a state.
function panelPicture(name, sets) {
  const out = path.join(work, name + '.png');
  execFileSync(gaugebench, ['panel', path.join(work, 'panel.cfg'), '-o', out, ...sets.flatMap((s) => ['--set', s])],
    { stdio: ['ignore', 'ignore', 'inherit'] });
  return fs.readFileSync(out).toString('base64');
}

// Pixels of the page's picture that differ from a PNG (all of them compared),
// and how many of them lie in a box.
async function differences(pngBase64, box, on = page) {
  return on.evaluate(async ({ pngBase64, box }) => {
    const bytes = Uint8Array.from(atob(pngBase64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }),
      { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    const ref = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
    ref.drawImage(bitmap, 0, 0);
    const canvas = document.getElementById('picture');
    if (canvas.width !== bitmap.width || canvas.height !== bitmap.height) return { size: false };
    const a = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const b = ref.getImageData(0, 0, bitmap.width, bitmap.height).data;
    let all = 0, inBox = 0;
    for (let i = 0; i < a.length; i += 4) {
      if (a[i] === b[i] && a[i + 1] === b[i + 1] && a[i + 2] === b[i + 2] && a[i + 3] === b[i + 3]) continue;
      ++all;
      const x = (i / 4) % canvas.width, y = Math.floor(i / 4 / canvas.width);
      if (box && x >= box[0] && y >= box[1] && x < box[0] + box[2] && y < box[1] + box[3]) ++inBox;
    }
    return { size: true, all, inBox };
  }, { pngBase64, box });
}

// How long a wait for something the server does may take: generous, since
// make test runs this beside every other suite on a loaded machine; a wait
// ends as soon as what it waits for has happened.
const patience = 30000;

// Polls `probe` until `done` holds for what it returned, or fails with
// `what` and the last thing it returned.
async function until(probe, done, what) {
  const deadline = Date.now() + patience;
  for (;;) {
    const v = await probe();
    if (done(v)) return v;
    if (Date.now() > deadline) assert.fail(what(v));
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Waits until the page's picture equals the PNG (needles take a moment to settle).
async function waitForPicture(pngBase64, what) {
  await until(() => differences(pngBase64), (d) => d.size && d.all === 0,
    (d) => what + ': the page\'s picture differs from gaugebench panel\'s in ' + d.all + ' pixels');
}

// Waits until the server has written a line matching `pattern` on stderr:
// its answer on the socket may reach us before its log line on the pipe.
async function serverSaid(pattern) {
  await until(() => serverErr, (text) => pattern.test(text), () => 'serve never said ' + pattern + '; it said: ' + serverErr.slice(-2000));
}

const gauge = (name) => page.evaluate((n) => window.gaugebench.panel.gauges.find((g) => g.name === n), name);
const state = (key) => page.evaluate((k) => window.gaugebench[k], key);

// A gauge pixel's place on the screen, at the page's zoom.
async function screenPoint(g, gx, gy) {
  const r = await page.locator('#picture').boundingBox();
  const z = await state('zoom');
  return [r.x + (g.box[0] + gx * g.box[2] / g.background[0]) * z + 0.5, r.y + (g.box[1] + gy * g.box[3] / g.background[1]) * z + 0.5];
}

// The problems list as the page shows it, once it says what `pattern` looks
// for: a reload's "reloaded" and "panel" messages come before the state that
// lists its problems, so the list may still be the old one for a moment.
async function problemsText(pattern) {
  await page.waitForFunction((source) => new RegExp(source).test(document.getElementById('problems').innerText),
    pattern.source, { timeout: patience }).catch(() => {});
  return page.locator('#problems').innerText();
}

const logText = () => page.locator('#log').innerText();

// The page's own API, as a script drives it.
async function api(type, body) {
  const res = await fetch(url + 'api/' + type, { method: 'POST', body: body === undefined ? '' : JSON.stringify(body) });
  return { status: res.status, ...(await res.json()) };
}

// Waits for `n` more host updates, as the page's state says.
async function updates(n) {
  const u = await state('update');
  await page.waitForFunction((u0) => window.gaugebench.update >= u0, u + n, { timeout: patience });
}

// The variables as the page has them, as --set takes them.
async function settings() {
  return Object.entries(await state('values')).map(([name, v]) => name + '=' + v);
}

async function setZoom(z) {
  await page.locator('#zoom').selectOption(z);
  await page.waitForFunction((v) => Math.abs(window.gaugebench.zoom - Number(v)) < 1e-9 || v === 'fit', z);
}

// gaugebench serve on the panel copy, with more options: the process, once
// it has printed the page's address, and that address. What it says on
// stderr goes to `said`.
async function startServe(options, said) {
  const proc = spawn(gaugebench, ['serve', 'panels/twin/panel.cfg', '--port', '0', ...options], { cwd: top, stdio: ['ignore', 'pipe', 'pipe'] });
  let err = '';
  proc.stderr.on('data', (d) => { err += d; said(String(d)); });
  const address = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('serve printed no address in 60 s; stderr: ' + err)), 60000);
    proc.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/^(http:\/\/127\.0\.0\.1:\d+\/)$/m);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    proc.on('exit', (code) => reject(new Error('serve ended with ' + code + ': ' + err)));
  });
  return [proc, address];
}

before(async () => {
  fs.mkdirSync(outDir, { recursive: true });
  work = makePanelCopy();
  [server, url] = await startServe([], (text) => { serverErr += text; });
  browser = await chromium.launch({ executablePath: env('CHROMIUM'), args: ['--no-sandbox'] });
  page = await browser.newPage({ viewport: { width: 1700, height: 900 } });
  page.on('pageerror', (e) => { serverErr += '\npage error: ' + e.message; });
  await page.goto(url);
  await page.waitForFunction(() => window.gaugebench.panel && window.gaugebench.controls.length > 0 && window.gaugebench.frames > 0);
  await setZoom('1');
});

after(async () => {
  // What serve said, for a failure's report (ctest shows it only then).
  console.log('serve stderr:\n' + serverErr);
  if (browser) await browser.close();
  if (server && server.exitCode === null) server.kill();
  if (top) fs.rmSync(top, { recursive: true, force: true });
});

test('the RPM control turns the needle, pixel for pixel as gaugebench panel draws it', async () => {
  const rpm = await gauge('zerpm1');
  const at0 = await differences(panelPicture('rpm2000', ['rpm=2000']), rpm.box);
  assert.ok(at0.size, 'the page shows the panel at its size');
  assert.ok(at0.inBox > 0, 'the needle at 0 RPM differs from the needle at 2000');
  await page.locator('.control[data-name="rpm"] input[type=range]').fill('2000');
  await page.waitForFunction(() => window.gaugebench.values.rpm === 2000);
  await waitForPicture(panelPicture('rpm2000', ['rpm=2000']), 'at 2000 RPM');
  assert.equal(await page.locator('.control[data-name="rpm"] input[type=number]').inputValue(), '2000');
  // A typed value out of range is refused beside its control, and sets nothing.
  await page.locator('.control[data-name="rpm"] input[type=number]').fill('9000');
  await page.locator('.control[data-name="rpm"] input[type=number]').press('Enter');
  await page.waitForFunction(() => /rpm takes 0 to 3500/.test(document.querySelector('.control[data-name="rpm"] .refused').innerText));
  assert.equal(await page.evaluate(() => window.gaugebench.values.rpm), 2000);
});

test('a click on a magneto switch is logged with its event by name and flips the switch', async () => {
  const mags = await gauge('zemags');
  const area = mags.areas.find((a) => a.area === 0);
  assert.ok(area && area.event, 'the first switch area sends an event');
  const [x, y] = await screenPoint(mags, area.box[0] + area.box[2] / 2, area.box[1] + area.box[3] / 2);
  const before = await page.evaluate(() => window.gaugebench.values.mag_left_engine_l);
  await page.mouse.click(x, y);
  await page.waitForFunction((b) => window.gaugebench.values.mag_left_engine_l === 1 - b, before);
  // The log entries may come in a later state message than the value's change.
  const sent = new RegExp('on zemags at \\(\\d+, \\d+\\): area 0: sent event ' + area.event);
  const event = new RegExp('event\\s+' + area.event + ' mag_left_engine_l_toggle from zemags area 0 = 0');
  const log = await until(logText, (l) => sent.test(l) && event.test(l), (l) => 'the log does not show the click: ' + l.slice(-1000));
  assert.match(log, sent);
  assert.match(log, event);
  await waitForPicture(panelPicture('mag', ['rpm=2000', 'mag_left_engine_l=' + (1 - before)]), 'with the switch flipped');
  // The switch is shown as a switch; a value between off and on is refused.
  const toggle = page.locator('.control[data-name="mag_left_engine_l"] input[role=switch]');
  assert.equal(await toggle.isChecked(), before === 0);
  const half = await api('set', { set: { mag_left_engine_l: 0.5 } });
  assert.equal(half.status, 400);
  assert.equal(half.error, 'set: mag_left_engine_l is a switch: 0 (off) or 1 (on)');
});

test('hovering the trim lamp shows its tooltip inside the view and the hand cursor', async () => {
  const trim = await gauge('ovtrim');
  const lamp = trim.elements.find((e) => e.kind === 'icon');
  const parent = trim.areas.find((a) => a.area < 0);
  assert.ok(lamp && parent && parent.tooltip, 'the trim gauge has a lamp and a tooltip');
  const [x, y] = await screenPoint(trim, lamp.box[0] + lamp.box[2] / 2, lamp.box[1] + lamp.box[3] / 2);
  await page.mouse.move(x, y);
  await page.waitForFunction(() => window.gaugebench.hover && window.gaugebench.hover.gauge === 'ovtrim');
  await page.waitForFunction(() => !document.getElementById('tip').hidden);
  assert.equal(await page.locator('#tip').innerText(), parent.tooltip);
  assert.equal(await page.locator('#picture').evaluate((c) => c.style.cursor), 'pointer');
  assert.match(await page.locator('#under-mouse').innerText(), /ovtrim at \(\d+, \d+\), area \d+/);
  // The trim gauge stands at the picture's right edge: its tooltip is kept whole inside the view.
  const tip = await page.locator('#tip').boundingBox(), view = await page.locator('#viewport').boundingBox();
  assert.ok(tip.x >= view.x && tip.x + tip.width <= view.x + view.width, `the tooltip ${JSON.stringify(tip)} lies inside ${JSON.stringify(view)}`);
  await page.mouse.move(0, 0);
});

test('overlays draw the areas, the boxes where the needles point, the points and the readings', async () => {
  const inked = () => page.evaluate(() => {
    const c = document.getElementById('overlay');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 3; i < d.length; i += 4) if (d[i]) ++n;
    return n;
  });
  assert.equal(await inked(), 0);
  const counts = [];
  for (const id of ['show-areas', 'show-elements', 'show-needles', 'show-readings']) {
    await page.locator('#' + id).check();
    counts.push(await inked());
    await page.locator('#' + id).uncheck();
  }
  for (const n of counts) assert.ok(n > 0, 'each overlay draws something: ' + counts);

  // Every label legible: none covers another or leaves the picture; each of
  // the magneto switches, side by side, shows at least its number; and any
  // label with no room on the picture is listed under it.
  await page.locator('#show-areas').check();
  const labels = await state('labels'), hidden = await state('hiddenLabels');
  const areas = await page.evaluate(() => window.gaugebench.panel.gauges.reduce((n, g) => n + g.areas.length, 0));
  assert.equal(labels.length + hidden.length, areas, 'every area has its label, on the picture or under it');
  const listed = await page.locator('#hidden-labels').innerText().catch(() => '');
  for (const l of hidden) assert.ok(listed.includes(l.text), l.text + ' is listed under the picture');
  const [w, h] = await page.evaluate(() => [parseFloat(overlay.style.width), parseFloat(overlay.style.height)]);
  const meet = (a, b) => a[0] < b[0] + b[2] && b[0] < a[0] + a[2] && a[1] < b[1] + b[3] && b[1] < a[1] + a[3];
  for (const [i, l] of labels.entries()) {
    assert.ok(l.box[0] >= 0 && l.box[1] >= 0 && l.box[0] + l.box[2] <= w && l.box[1] + l.box[3] <= h, 'inside the picture: ' + l.text);
    for (const m of labels.slice(i + 1)) assert.ok(!meet(l.box, m.box), `"${l.text}" and "${m.text}" overlap`);
  }
  const mags = await gauge('zemags');
  const switches = mags.areas.filter((a) => a.area >= 0);
  assert.ok(switches.length >= 4);
  for (const a of switches)
    assert.ok(labels.some((l) => l.text === String(a.area) || l.text.startsWith('area ' + a.area + ' ')), 'switch ' + a.area + ' is labelled');
  // The area under the mouse shows its label in full.
  const a = switches[1];
  const [x, y] = await screenPoint(mags, a.box[0] + a.box[2] / 2, a.box[1] + a.box[3] / 2);
  await page.mouse.move(x, y);
  await page.waitForFunction((full) => window.gaugebench.labels.some((l) => l.hovered && l.text === full), 'area ' + a.area + ' ' + a.event);
  await page.mouse.move(0, 0);
  await page.waitForFunction(() => !window.gaugebench.labels.some((l) => l.hovered));
  await page.locator('#show-areas').uncheck();

  // A needle's box is drawn where it points: it turns with the needle.
  await page.locator('#show-elements').check();
  const box = () => page.evaluate(() => {
    const c = document.getElementById('overlay');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let sum = 0;
    for (let i = 3; i < d.length; i += 4) if (d[i]) sum += i;
    return sum;
  });
  const at2000 = await box();
  await api('set', { set: { rpm: 500 } });
  await until(box, (v) => v !== at2000, () => 'the needle boxes did not move with the needle');
  await api('set', { set: { rpm: 2000 } });
  await page.locator('#show-elements').uncheck();

  // At a screen of two device pixels to a page pixel, the overlays are drawn at that resolution.
  const sharp = await browser.newPage({ viewport: { width: 1400, height: 800 }, deviceScaleFactor: 2 });
  await sharp.goto(url);
  await sharp.waitForFunction(() => window.gaugebench.panel && window.gaugebench.frames > 0);
  const sizes = await sharp.evaluate(() => [overlay.width, parseFloat(overlay.style.width), window.devicePixelRatio]);
  assert.equal(sizes[2], 2);
  assert.equal(sizes[0], Math.round(sizes[1] * 2), 'the overlay canvas has a pixel for each device pixel');
  await sharp.close();
});

test('the panel from the keyboard: Tab reaches a switch, Enter clicks it, its tooltip shows', async () => {
  const before = await page.evaluate(() => window.gaugebench.values.mag_right_engine_r);
  await page.locator('#show-readings').focus();
  // Tab on, through the checkboxes, to the first of the panel's areas, then to the one wanted.
  let focused = '';
  for (let i = 0; i < 40 && !/^zemags.*area 3/.test(focused); ++i) {
    await page.keyboard.press('Tab');
    focused = await page.evaluate(() => document.activeElement.getAttribute('aria-label') || '');
  }
  assert.match(focused, /^zemags \(Magnetos\), area 3: sends 0x1018E$/);
  assert.deepEqual(await state('focusArea'), { gauge: 'zemags', area: 3 });
  await page.waitForFunction(() => !document.getElementById('tip').hidden);
  await page.keyboard.press('Enter');
  await page.waitForFunction((b) => window.gaugebench.values.mag_right_engine_r === 1 - b, before);
  await page.keyboard.press('Space');
  await page.waitForFunction((b) => window.gaugebench.values.mag_right_engine_r === b, before);
  await page.locator('#show-readings').focus();
});

test('place a gauge: drag it, nudge it, undo, save; the panel file changes in that line only', async () => {
  const cfg = path.join(work, 'panel.cfg'), before = fs.readFileSync(cfg, 'latin1');
  await page.locator('#mode-place').click();
  await page.waitForFunction(() => window.gaugebench.mode === 'place' && !document.getElementById('placement').hidden);
  const mags = await gauge('zemags');
  const start = mags.placement;
  assert.equal(start.key, 'gauge05');
  // A drag of 30 by 20 page pixels at 1:1 on a panel of one design unit a
  // pixel, not snapped to the gauges it passes.
  await page.locator('#snap').uncheck();
  const [x, y] = await screenPoint(mags, 70, 10);
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 6; ++i) await page.mouse.move(x + 5 * i, y + (20 * i) / 6);
  await page.mouse.up();
  await page.waitForFunction((s) => {
    const g = window.gaugebench.placement.gauges.find((p) => p.key === 'gauge05');
    return g.x === s.x + 30 && g.y === s.y + 20;
  }, start);
  assert.equal(await state('selected'), 'gauge05');
  assert.match(await page.locator('#place-where').innerText(), new RegExp('at ' + (start.x + 30) + ', ' + (start.y + 20) + ' design units'));
  // The gauge runs where it went: a click on its first switch there flips it.
  await page.waitForFunction(() => window.gaugebench.panel.gauges.find((g) => g.name === 'zemags').box[0] === 1013);
  // A nudge, then undone.
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction((s) => window.gaugebench.placement.gauges.find((p) => p.key === 'gauge05').x === s.x + 31, start);
  await page.keyboard.press('Control+z');
  await page.waitForFunction((s) => window.gaugebench.placement.gauges.find((p) => p.key === 'gauge05').x === s.x + 30, start);
  assert.equal(await page.locator('#place-file').innerText(), 'panel.cfg: placement not saved');
  await page.locator('#save').click();
  await page.waitForFunction(() => !window.gaugebench.placement.edited);
  const after = fs.readFileSync(cfg, 'latin1');
  assert.equal(after, before.replace('gauge05=zemags!zemags,   983, 214     //', 'gauge05=zemags!zemags,  1013, 234     //'),
    'only the numbers of the gauge05 line changed');
  // What the panel file now places is what the page shows.
  await waitForPicture(panelPicture('moved', await settings()), 'the gauge where the panel file saved places it');
  // Snapping: dragged near the fuel gauges' left edge, it meets it, and the guide is drawn.
  await page.locator('#snap').check();
  const now = await gauge('zemags'), left = (await gauge('zelfuel')).placement.x;
  const [sx, sy] = await screenPoint(now, 70, 40);
  await page.mouse.move(sx, sy);
  await page.mouse.down();
  await page.mouse.move(sx - (now.placement.x - left) + 3, sy, { steps: 4 });
  await page.waitForFunction(() => (window.gaugebench.guides || []).length > 0);
  await page.mouse.up();
  await page.waitForFunction((l) => window.gaugebench.placement.gauges.find((p) => p.key === 'gauge05').x === l, left);
  await page.locator('#undo').click();
  await page.waitForFunction(() => !window.gaugebench.placement.edited);
  await page.locator('#mode-run').click();
});

test('pause stops the clock and counts no pictures, step runs one update, a scenario plays', async () => {
  await page.locator('#pause').click();
  await page.waitForFunction(() => window.gaugebench.paused);
  const u = await state('update'), frames = await state('frames');
  await page.waitForTimeout(1200);
  assert.equal(await state('update'), u);
  assert.equal(await state('frames'), frames, 'no empty pictures while paused');
  assert.equal(await page.locator('#fps').innerText(), '');
  await page.locator('#step').click();
  await page.waitForFunction((u0) => window.gaugebench.update === u0 + 1, u);
  await page.locator('#pause').click();
  await page.waitForFunction(() => !window.gaugebench.paused);

  // A scenario of another panel is refused, saying why.
  const other = path.join(top, 'other.json');
  fs.writeFileSync(other, JSON.stringify({ panel: '../elsewhere/panel.cfg', steps: [{ updates: 2 }] }));
  const errors = await state('errors');
  await page.locator('#scenario-file').setInputFiles(other);
  await page.waitForFunction((e) => window.gaugebench.errors > e, errors);
  assert.match((await state('lastError')).message, /other\.json plays .*elsewhere.panel\.cfg, not the panel shown \(panels\/twin\/panel\.cfg\)/);

  await page.locator('#scenario-file').setInputFiles(path.join(panelDir, 'demo.json'));
  await page.waitForFunction(() => window.gaugebench.scenario && window.gaugebench.scenario.total > 0);
  await page.locator('#scenario-play').click();
  await page.waitForFunction(() => window.gaugebench.scenario.playing && window.gaugebench.scenario.position > 20);
  await page.locator('#scenario-play').click();
  await page.waitForFunction(() => !window.gaugebench.scenario.playing);
  const stopped = await page.evaluate(() => window.gaugebench.scenario.position);
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => window.gaugebench.scenario.position), stopped);
  // Back to the start: the aircraft as it began, and our settings for the tests after.
  await api('seek', { position: 0 });
  await page.waitForFunction(() => window.gaugebench.scenario.position === 0);
  await page.locator('.control[data-name="rpm"] input[type=range]').fill('2000');
  await page.waitForFunction(() => window.gaugebench.values.rpm === 2000);
});

test('the session recorded plays in gaugebench run to the same picture', async () => {
  // What is done from here: values set, a switch clicked, a sweep.
  assert.equal((await api('set', { set: { manifold_inhg: 23.5, fuel_flow: 61 } })).ok, true);
  const mags = await gauge('zemags');
  await page.mouse.click(...(await screenPoint(mags, 52, 58)));
  await page.locator('.control[data-name="rpm"] input[type=checkbox]').check();
  await updates(50);
  await page.locator('.control[data-name="rpm"] input[type=checkbox]').uncheck();
  await api('set', { set: { rpm: 1234 } });
  await updates(20);
  // A moment to find again, for gaugebench test.
  const expected = await api('expect', { picture: false });
  assert.equal(expected.ok, true, expected.error);
  assert.ok(expected.expect.readings['zerpm1/needle1'] > 0);
  await page.locator('#pause').click();
  await page.waitForFunction(() => window.gaugebench.paused);
  await updates(0);
  const session = await (await fetch(url + 'api/session.json')).json();
  const file = path.join(work, 'recorded.test.json');
  fs.writeFileSync(file, JSON.stringify(session, null, 2));
  const out = path.join(top, 'recorded');
  const ran = spawnSync(gaugebench, ['run', file, '-o', out, '-q'], { encoding: 'utf8' });
  assert.equal(ran.status, 0, ran.stdout + ran.stderr);
  const played = fs.readFileSync(path.join(out, 'panel.png')).toString('base64');
  const d = await differences(played);
  assert.ok(d.size && d.all === 0, 'run\'s last picture is the page\'s: ' + d.all + ' pixels differ\n' + JSON.stringify(session).slice(0, 2000));
  assert.ok(session.steps.some((s) => s.ramp), 'a sweep leg is a ramp');
  // With its expectation, the recording is a test that passes.
  const tested = spawnSync(gaugebench, ['test', file, '-q'], { encoding: 'utf8' });
  assert.equal(tested.status, 0, tested.stdout + tested.stderr);
  await page.locator('#pause').click();
  await page.waitForFunction(() => !window.gaugebench.paused);
  await api('set', { set: { rpm: 2000 } });  // as the tests after take it
});

test('a failing test run from the page shows its failures and its pictures side by side', async () => {
  // A golden of another state than the one the test reaches, and a wrong reading.
  fs.writeFileSync(path.join(work, 'golden.png'), Buffer.from(panelPicture('golden', ['rpm=3000']), 'base64'));
  fs.writeFileSync(path.join(work, 'wrong.test.json'), JSON.stringify({
    panel: 'panel.cfg',
    steps: [{ set: { rpm: 1500 }, updates: 30, expect: { readings: { zerpm1: 1600 }, picture: 'golden.png' } }],
  }));
  const listed = async () => { await page.locator('#test-file').focus(); return page.locator('#test-file option').allInnerTexts(); };
  await until(listed, (l) => l.includes('wrong.test.json'), (l) => 'the page lists ' + l);
  await page.locator('#test-file').selectOption('wrong.test.json');
  await page.locator('#test-run').click();
  await page.waitForFunction(() => window.gaugebench.tested && window.gaugebench.tested.file === 'wrong.test.json', null, { timeout: 60000 });
  const results = await page.locator('#test-results').innerText();
  assert.match(results, /^FAIL wrong\.test\.json/);
  assert.match(results, /readings\.zerpm1: reads 1500 RPM, expected 1600/);
  assert.match(results, /golden\.png differs/);
  assert.match(results, /; actual shown, diff shown/, 'the pictures are shown, not named where the host keeps them');
  // Expected, actual and diff, each a picture the browser decoded.
  const images = await page.locator('#test-results img').evaluateAll((all) => all.map((i) => [i.alt, i.naturalWidth]));
  await page.waitForFunction(() => [...document.querySelectorAll('#test-results img')].every((i) => i.complete && i.naturalWidth > 0));
  assert.deepEqual(images.map(([alt]) => alt.split(' ')[0]), ['expected', 'actual', 'difference']);
  // The test wrote nothing beside the panel file.
  assert.deepEqual(fs.readdirSync(work).filter((f) => /actual|diff|fault/.test(f)), []);
});

test('a module replaced on disk is reloaded; a wrong one is left out with a message, the rest running', async () => {
  const target = path.join(work, 'zerpm1.gau');
  const original = fs.readFileSync(target);
  const rpm = await gauge('zerpm1');
  const values = await page.evaluate(() => window.gaugebench.values);
  const mags = ['mag_left_engine_l', 'mag_left_engine_r', 'mag_right_engine_l', 'mag_right_engine_r'].map((n) => n + '=' + values[n]);
  const sets = ['rpm=2000', 'manifold_inhg=23.5', 'fuel_flow=61', ...mags];
  const plain = panelPicture('plain', sets);
  const reloads = () => page.evaluate(() => window.gaugebench.reloads.length);
  // Where the panel is on the page, which no message may move.
  const frame = await page.locator('#frame').boundingBox();
  const shifts = await state('layoutShifts');
  await page.evaluate(() => { window.gaugebench.shifted.length = 0; });

  let n = await reloads();
  let start = Date.now();
  replaceFile(target, fs.readFileSync(path.join(work, 'zeffl2.gau')));
  await page.waitForFunction((k) => window.gaugebench.reloads.length > k, n);
  const wrongMs = Date.now() - start;
  await page.waitForFunction(() => !window.gaugebench.panel.gauges.some((g) => g.name === 'zerpm1'));
  assert.match(await problemsText(/zerpm1\.gau.*holds gauge 'zeffl2', not 'zerpm1'/), /zerpm1\.gau.*holds gauge 'zeffl2', not 'zerpm1'/);
  assert.equal((await page.evaluate(() => window.gaugebench.panel.gauges.length)), modules.length - 1);
  assert.deepEqual(await page.locator('#frame').boundingBox(), frame, 'the panel stays where it was');
  assert.match(await page.locator('#toasts').innerText(), /Reloaded: reloaded after zerpm1\.gau changed; left out: zerpm1/);
  await updates(5);

  // A rebuild with a bug: the module loads and faults at its first update;
  // the guard stops it, the page says where, the panel goes on.
  n = await reloads();
  replaceFile(target, fs.readFileSync(path.join(fixturesDir, 'faulting_rpm.gau')));
  await page.waitForFunction((k) => window.gaugebench.reloads.length > k, n);
  await page.waitForFunction(() => /access violation/.test(document.getElementById('problems').innerText));
  assert.match(await page.locator('#problems').innerText(), /zerpm1\.gau: update: value callback of element \d+: access violation/);
  assert.doesNotMatch(await page.locator('#problems').innerText(), /gaugebench-serve-/, 'named as the user\'s file, not the copy');
  // Once the other needles have swung back from rest, only the crossed-out gauge differs.
  const crossed = await until(() => differences(plain, rpm.box), (d) => d.size && d.all === d.inBox,
    (d) => 'pixels outside the faulted gauge still differ: ' + (d.all - d.inBox));
  assert.ok(crossed.inBox > 1000, 'the faulted gauge is drawn crossed out: ' + crossed.inBox);
  await updates(5);

  n = await reloads();
  replaceFile(target, Buffer.from('not a module at all'));
  await page.waitForFunction((k) => window.gaugebench.reloads.length > k, n);
  assert.match(await problemsText(/zerpm1\.gau: .*not a Windows library/), /zerpm1\.gau: .*not a Windows library/);

  n = await reloads();
  start = Date.now();
  replaceFile(target, original);
  await page.waitForFunction((k) => window.gaugebench.reloads.length > k, n);
  const backMs = Date.now() - start;
  await page.waitForFunction(() => window.gaugebench.panel.gauges.some((g) => g.name === 'zerpm1'));
  assert.match(await page.locator('#toasts').innerText(), /Reloaded: reloaded after zerpm1\.gau changed; back: zerpm1/);
  assert.equal(await page.evaluate(() => window.gaugebench.values.rpm), 2000, 'values survive the reload');
  await waitForPicture(panelPicture('back', sets), 'after the module came back');
  assert.deepEqual(await page.locator('#frame').boundingBox(), frame, 'the panel stayed where it was through four reloads');
  const shifted = (await state('layoutShifts')) - shifts;
  console.log(`layout shift over four reloads: ${shifted.toFixed(4)}`);
  assert.ok(shifted < 0.001, 'nothing moved on the page as the messages came and went: ' + shifted + ' (' + (await state('shifted')).join(', ') + ')');

  // A panel file that no longer reads leaves the last good panel running.
  const cfg = path.join(work, 'panel.cfg'), good = fs.readFileSync(cfg);
  const at2500 = panelPicture('rpm2500', sets.map((s) => (s.startsWith('rpm=') ? 'rpm=2500' : s)));
  n = await reloads();
  replaceFile(cfg, Buffer.from('[Window00]\nfile=background.bmp\ngauge00=zerpm1!zerpm1, left, top\n'));
  await page.waitForFunction((k) => window.gaugebench.reloads.length > k, n);
  assert.equal(await page.evaluate(() => window.gaugebench.reloads.at(-1).ok), false);
  assert.match(await page.locator('#toasts').innerText(), /Reload failed: .*panel\.cfg:3: .*\(the panel goes on as it was\)/);
  await page.locator('.control[data-name="rpm"] input[type=range]').fill('2500');
  await waitForPicture(at2500, 'the last good panel, still running');
  n = await reloads();
  replaceFile(cfg, good);
  await page.waitForFunction((k) => window.gaugebench.reloads.length > k && window.gaugebench.reloads.at(-1).ok, n);
  await page.locator('.control[data-name="rpm"] input[type=range]').fill('2000');
  await page.waitForFunction(() => window.gaugebench.values.rpm === 2000);
  // A figure, not a pass mark: how soon depends on how loaded the machine
  // is (under make test's parallel suites, a reload's module loads wait on
  // Wine's server); that it comes at all is what the waits above check.
  console.log(`reload seen by the page ${wrongMs} ms and ${backMs} ms after the file was replaced`);
});

test('a gauge stuck in a module call: the page says the host is busy, then the fault', async () => {
  fs.copyFileSync(path.join(fixturesDir, 'endless_loop.gau'), path.join(work, 'stuck.gau'));
  const added = page.evaluate(async () => (await fetch('/api/add', { method: 'POST', body: JSON.stringify({ module: 'stuck', x: 20, y: 20 }) })).json());
  // The host draws it busy and goes on with the others: the page says which.
  // Those sharing its module process are busy with it at first, until it is
  // left that process to itself.
  await page.waitForFunction(() => window.gaugebench.busy, null, { timeout: patience });
  await page.waitForFunction(() => window.gaugebench.busyGauges.join() === 'endless_loop', null, { timeout: patience });
  assert.match(await page.locator('#connection').innerText(), /^busy: endless_loop in a module call that has not returned$/);
  assert.equal((await added).ok, true);
  await updates(5);  // the panel goes on meanwhile
  await page.waitForFunction(() => !window.gaugebench.busy);
  assert.match(await problemsText(/stuck\.gau: .*did not return/), /stuck\.gau: .*did not return/);
  assert.equal((await api('undo')).ok, true);
  await page.waitForFunction(() => !window.gaugebench.panel.gauges.some((g) => g.module.endsWith('stuck.gau')));
});

// Taken at a moment that shows the page at work: two switches turned on by
// clicks in the log, the readings and mouse areas shown, the mouse over a
// switch, its tooltip and label in full, the history graph drawing.
test('the README picture: the panel at work, its areas and readings shown', async () => {
  const mags = await gauge('zemags');
  const centre = (a) => screenPoint(mags, a.box[0] + a.box[2] / 2, a.box[1] + a.box[3] / 2);
  for (const n of [1, 2]) {
    const name = ['mag_left_engine_l', 'mag_left_engine_r', 'mag_right_engine_l', 'mag_right_engine_r'][n];
    if (await page.evaluate((v) => window.gaugebench.values[v], name)) continue;
    await page.mouse.click(...(await centre(mags.areas.find((a) => a.area === n))));
    await page.waitForFunction((v) => window.gaugebench.values[v] === 1, name);
  }
  await page.locator('.control[data-name="manifold_inhg"] input[type=checkbox]').check();
  await updates(40);
  // A page of its own, as a user opens it on a wide screen: no messages of
  // the tests before, the last test's pictures side by side.
  const wide = await browser.newPage({ viewport: { width: 1700, height: 1000 } });
  await wide.goto(url);
  await wide.waitForFunction(() => window.gaugebench.panel && window.gaugebench.frames > 0 && window.gaugebench.tested);
  await wide.locator('#zoom').selectOption('1');
  await wide.locator('#show-areas').check();
  await wide.locator('#show-readings').check();
  const over = mags.areas.find((a) => a.area === 3);
  const r = await wide.locator('#picture').boundingBox();
  await wide.mouse.move(r.x + mags.box[0] + (over.box[0] + over.box[2] / 2) * mags.box[2] / mags.background[0],
    r.y + mags.box[1] + (over.box[1] + over.box[3] / 2) * mags.box[3] / mags.background[1]);
  await wide.waitForFunction((full) => window.gaugebench.labels.some((l) => l.hovered && l.text === full) &&
    !document.getElementById('tip').hidden, 'area 3 ' + over.event);
  await wide.waitForFunction(() => [...document.querySelectorAll('#test-results img')].every((i) => i.complete && i.naturalWidth > 0));
  const pictures = await wide.locator('#test-results figure').evaluateAll((all) => all.map((f) => f.getBoundingClientRect().y));
  assert.ok(pictures.length === 3 && pictures.every((y) => y === pictures[0]), 'expected, actual and diff side by side: ' + pictures);
  const shot = path.join(outDir, 'serve.png');
  await wide.screenshot({ path: shot });
  if (process.env.SCREENSHOT) fs.copyFileSync(shot, process.env.SCREENSHOT);
  await wide.close();
  await page.locator('.control[data-name="manifold_inhg"] input[type=checkbox]').uncheck();
});

test('at 1000 pixels wide the whole panel fits, and zoom and overlays stay through a reload of the page', async () => {
  const narrow = await browser.newPage({ viewport: { width: 1000, height: 800 } });
  await narrow.goto(url);
  await narrow.waitForFunction(() => window.gaugebench.panel && window.gaugebench.frames > 0);
  await narrow.locator('#zoom').selectOption('fit');
  const fit = await narrow.locator('#picture').boundingBox();
  assert.ok(fit.x >= 0 && fit.x + fit.width <= 1000, 'the picture fits the window: ' + JSON.stringify(fit));
  assert.ok(fit.width > 900, 'and fills its width: ' + fit.width);
  const variables = await narrow.locator('aside').boundingBox();
  assert.ok(variables.y > fit.y + fit.height, 'the variables come under the panel');
  await narrow.screenshot({ path: path.join(outDir, 'serve-1000.png'), fullPage: false });
  await narrow.screenshot({ path: path.join(outDir, 'serve-1000-page.png'), fullPage: true });
  await narrow.locator('#zoom').selectOption('0.5');
  await narrow.locator('#show-needles').check();
  await narrow.reload();
  await narrow.waitForFunction(() => window.gaugebench.panel && window.gaugebench.frames > 0);
  assert.equal(await narrow.locator('#zoom').inputValue(), '0.5');
  assert.equal(await narrow.evaluate(() => window.gaugebench.zoom), 0.5);
  assert.equal(await narrow.locator('#show-needles').isChecked(), true);
  await narrow.close();
});

test('malformed requests and messages get an error answer and the server goes on', async () => {
  const bad = [
    ['{not json', /not JSON/],
    ['[1, 2]', /not a JSON object/],
    ['{"type": "fly"}', /unknown message type 'fly'/],
    ['{"type": "set", "name": "rpm", "value": 99999}', /rpm takes/],
    ['{"type": "set", "name": "nonsense", "value": 1}', /no variable 'nonsense'/],
    ['{"type": "click", "x": "left", "y": 3}', /"x" must be a number/],
    ['{"type": "hover", "x": 1e300, "y": 3}', /out of range/],
  ];
  for (const [text, expected] of bad) {
    const before = await page.evaluate(() => window.gaugebench.errors);
    await page.evaluate((t) => socket.send(t), text);
    await page.waitForFunction((b) => window.gaugebench.errors > b, before);
    assert.match(await page.evaluate(() => window.gaugebench.lastError.message), expected, text);
  }
  assert.equal(await page.evaluate(() => window.gaugebench.values.rpm), 2000, 'a refused value changes nothing');
  // The API: one plain line for each refusal, and the right status.
  const refusals = [
    ['set', '{"set": {"rpm": 1e999}}', 400, /^the body is not JSON$|must be finite/],
    ['set', '{"set": "rpm"}', 400, /^set: "set" must be an object of names and values$/],
    ['place', '{"gauge": "gauge05", "x": "far"}', 400, /^place: "x" must be a number$/],
    ['place', '{"type": "save"}', 400, /^the body's "type" is not place$/],
    ['launch', '{}', 404, /^no such request \(POST takes set, sweep,/],
    ['save', '[]', 400, /^the body is not a JSON object$/],
  ];
  for (const [type, body, status, error] of refusals) {
    const res = await fetch(url + 'api/' + type, { method: 'POST', body });
    const answer = await res.json();
    assert.equal(res.status, status, type + ' ' + body);
    assert.equal(answer.ok, false);
    assert.match(answer.error, error, type + ' ' + body);
  }

  const raw = (text) => new Promise((resolve) => {
    const port = Number(new URL(url).port);
    const s = net.connect(port, '127.0.0.1', () => s.end(text));
    let got = '';
    s.on('data', (d) => { got += d; });
    s.on('close', () => resolve(got));
    s.on('error', () => resolve(got));
  });
  assert.match(await raw('THIS IS NOT HTTP\r\n\r\n'), /^HTTP\/1\.1 400/);
  assert.match(await raw('GET /../../etc/passwd HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n'), /^HTTP\/1\.1 404/);
  assert.match(await raw('GET /quit HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n'), /^HTTP\/1\.1 405/);
  assert.match(await raw('GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: ' + 'y'.repeat(20000) + '\r\n\r\n'), /^HTTP\/1\.1 400/);
  // Other sites' pages may not stop the server or drive it, nor names that could be pointed at it.
  const host = new URL(url).host;
  assert.match(await raw(`POST /quit HTTP/1.1\r\nHost: ${host}\r\nOrigin: http://example.test\r\nContent-Length: 0\r\n\r\n`), /^HTTP\/1\.1 403/);
  const place = '{"gauge": "gauge05", "x": 1}';
  assert.match(await raw(`POST /api/place HTTP/1.1\r\nHost: ${host}\r\nOrigin: http://example.test\r\nContent-Length: ${place.length}\r\n\r\n${place}`), /^HTTP\/1\.1 403/);
  assert.match(await raw('GET / HTTP/1.1\r\nHost: rebound.example.test:80\r\nConnection: close\r\n\r\n'), /^HTTP\/1\.1 403/);
  assert.match(await raw(`POST /api/set HTTP/1.1\r\nHost: ${host}\r\nContent-Length: 40000\r\n\r\n` + '{'.repeat(40000)), /^HTTP\/1\.1 413/);

  const res = await fetch(url);
  assert.equal(res.status, 200);
  await updates(3);
  await serverSaid(/not JSON/);
  await serverSaid(/GET \/\.\.\/\.\.\/etc\/passwd: not served here/);
});

test('the log folds the trim\'s steady events, filters by text and kind; reset restores the defaults', async () => {
  // The automatic trim, engaged and given an input, sends its event at every update: one line, counted.
  const trim = await gauge('ovtrim'), gi = (await state('panel')).gauges.findIndex((g) => g.name === 'ovtrim');
  const lamp = trim.elements.findIndex((e) => e.kind === 'icon');
  const lit = () => page.evaluate(([g, i]) => (window.gaugebench.shown[g] || []).find((s) => s.i === i).s, [gi, lamp]);
  if (!(await lit())) {
    const e = trim.elements[lamp];
    await api('click', { gauge: 'ovtrim', x: Math.round(e.box[0] + e.box[2] / 2), y: Math.round(e.box[1] + e.box[3] / 2) });
    await until(lit, (s) => s === 1, () => 'the engage lamp did not light');
  }
  await api('set', { set: { autotrim_input_pct: 1 } });
  const folded = () => page.evaluate(() => [...document.querySelectorAll('#log li')]
    .filter((li) => / from ovtrim /.test(li.textContent)).map((li) => [Number(li.dataset.count), li.textContent]));
  const trimLines = await until(folded, (l) => l.length > 0 && l.at(-1)[0] >= 20, (l) => 'no folded trim line: ' + JSON.stringify(l.slice(-3)));
  assert.match(trimLines.at(-1)[1], /\(x\d+\)$/);
  const u = await state('update');
  await updates(10);
  const after = await folded();
  assert.equal(after.length, trimLines.length, 'ten updates later, still one line');
  assert.ok(after.at(-1)[0] >= trimLines.at(-1)[0] + 10 - 1, 'its count went on: ' + after.at(-1)[0] + ' after ' + u);

  const visible = () => page.evaluate(() => [...document.querySelectorAll('#log li')].filter((li) => !li.hidden)
    .map((li) => [li.dataset.kind, li.textContent]));
  await page.locator('#log-filter').fill('mag_right_engine_l_toggle');
  const matching = await visible();
  assert.ok(matching.length > 0 && matching.every(([, t]) => t.includes('mag_right_engine_l_toggle')), JSON.stringify(matching.slice(0, 3)));
  await page.locator('#log-filter').fill('');
  await page.locator('#log-kind').selectOption('reload');
  const reloads = await visible();
  assert.ok(reloads.length > 0 && reloads.every(([k]) => k === 'reload'), JSON.stringify(reloads.slice(0, 3)));
  await page.locator('#log-kind').selectOption('');

  // Reset: every variable back at its default, the panel as gaugebench panel draws it with none set.
  const controls = await state('controls');
  await api('set', { set: { rpm: 1234, manifold_inhg: 12 } });
  await page.waitForFunction(() => window.gaugebench.values.rpm === 1234);
  await page.locator('#reset').click();
  await until(() => state('values'), (v) => controls.every((c) => v[c.variable.name] === c.variable.start),
    (v) => 'not every variable is at its default: ' + JSON.stringify(v));
  // The dials as gaugebench panel draws them with nothing set (the trim
  // gauge keeps its own engage state and steps, which no variable resets).
  const defaults = panelPicture('defaults', []);
  for (const name of ['zerpm1', 'zemap2']) {
    const box = (await gauge(name)).box;
    await until(() => differences(defaults, box), (d) => d.size && d.inBox === 0, (d) => name + ' differs after reset in ' + d.inBox + ' pixels');
  }
  await api('set', { set: { rpm: 2000 } });
});

test('the rate shown is the rate reached', async () => {
  // Asked for far more updates than the host may give: the header says what it gets.
  const [fast, address] = await startServe(['--rate', '200'], () => {});
  try {
    const other = await browser.newPage({ viewport: { width: 1400, height: 800 } });
    await other.goto(address);
    await other.waitForFunction(() => window.gaugebench.rateReached !== null && window.gaugebench.frames > 0);
    await other.waitForTimeout(2500);  // the page's figure is over the last two seconds
    const stats = async () => (await fetch(address + 'stats')).json();
    const a = await stats(), t0 = Date.now();
    await other.waitForTimeout(2000);
    const b = await stats();
    const measured = (b.updates - a.updates) / ((Date.now() - t0) / 1000);
    const [reached, text] = await other.evaluate(() => [window.gaugebench.rateReached, document.getElementById('rate').textContent]);
    console.log(`--rate 200: ${measured.toFixed(1)} updates/s measured, the page says "${text}"`);
    assert.ok(Math.abs(reached - measured) < Math.max(5, 0.25 * measured), `the page has ${reached}, the host gave ${measured}`);
    // The words follow the page's own figure, which is over a window a little
    // before the test's: near 90 % of the rate the two may fall either side.
    if (reached < 180) assert.match(text, /^\d+(\.\d)? of 200 updates\/s$/);
    else assert.equal(text, '200 updates/s');
    await other.close();
  } finally {
    fast.kill();
  }
});

test('the figures of one page: pictures per second, click to picture', async () => {
  const mags = await gauge('zemags');
  const area = mags.areas.find((a) => a.area === 1);
  const [x, y] = await screenPoint(mags, area.box[0] + area.box[2] / 2, area.box[1] + area.box[3] / 2);
  const stats = async () => (await fetch(url + 'stats')).json();
  const first = await stats();
  const clicks = 10;
  let last;
  for (let i = 1; i <= clicks; ++i) {
    await page.mouse.click(x, y);
    last = await until(stats, (s) => s.clicks - first.clicks >= i, (s) => `click ${i} got no picture (${s.clicks - first.clicks} did)`);
  }
  console.log(`one page: ${last.frames_per_second.toFixed(1)} pictures/s over ${last.seconds.toFixed(1)} s; ` +
              `click to picture sent: median ${last.click_to_picture_ms.median.toFixed(1)} ms, ` +
              `max ${last.click_to_picture_ms.max.toFixed(1)} ms`);
  assert.equal(last.clicks - first.clicks, clicks, 'every click got one picture');
  assert.ok(last.frames_per_second > 0);
});

test('POST /quit ends the server cleanly', async () => {
  const ended = new Promise((resolve) => server.on('exit', (code) => resolve(code)));
  const res = await fetch(url + 'quit', { method: 'POST' });
  assert.equal(res.status, 200);
  assert.equal(await ended, 0, 'serve ended with: ' + serverErr.slice(-3000));
  await page.waitForFunction(() => !window.gaugebench.connected);
  assert.equal(await page.locator('#curtain').isVisible(), true);
});
