// gaugebench serve in a real browser: Debian's chromium, driven headless by
// playwright-core, on a copy of the twin panel whose module files the test
// may replace. Run by run.sh (from ctest), which sets the environment:
//   GAUGEBENCH   the gaugebench wrapper     PANEL_DIR   panels/twin
//   GAUGES_DIR   the built modules          OUT_DIR     where pictures go
//   CHROMIUM     the browser                SCREENSHOT  optional copy of the README picture
//   FIXTURES_DIR the misbehaving test modules
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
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
async function differences(pngBase64, box) {
  return page.evaluate(async ({ pngBase64, box }) => {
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

// A gauge pixel's place on the screen (the picture at 1:1).
async function screenPoint(g, gx, gy) {
  const r = await page.locator('#picture').boundingBox();
  return [r.x + g.box[0] + gx * g.box[2] / g.background[0] + 0.5, r.y + g.box[1] + gy * g.box[3] / g.background[1] + 0.5];
}

// The problems list as the page shows it, once it says what `pattern` looks
// for: a reload's "reloaded" and "panel" messages come before the state that
// lists its problems, so the list may still be the old one for a moment.
async function problemsText(pattern) {
  await page.waitForFunction((source) => new RegExp(source).test(document.getElementById('problems').innerText),
    pattern.source, { timeout: patience }).catch(() => {});
  return page.locator('#problems').innerText();
}

async function logText() {
  return page.locator('#log').innerText();
}

before(async () => {
  fs.mkdirSync(outDir, { recursive: true });
  work = makePanelCopy();
  server = spawn(gaugebench, ['serve', 'panels/twin/panel.cfg', '--port', '0'], { cwd: top, stdio: ['ignore', 'pipe', 'pipe'] });
  server.stderr.on('data', (d) => { serverErr += d; });
  url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('serve printed no address in 60 s; stderr: ' + serverErr)), 60000);
    server.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/^(http:\/\/127\.0\.0\.1:\d+\/)$/m);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    server.on('exit', (code) => reject(new Error('serve ended with ' + code + ': ' + serverErr)));
  });
  browser = await chromium.launch({ executablePath: env('CHROMIUM'), args: ['--no-sandbox'] });
  page = await browser.newPage({ viewport: { width: 1700, height: 900 } });
  await page.goto(url);
  await page.waitForFunction(() => window.gaugebench.panel && window.gaugebench.controls.length > 0 && window.gaugebench.frames > 0);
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
});

test('a click on a magneto switch is logged with its event and flips the switch', async () => {
  const mags = await gauge('zemags');
  const area = mags.areas.find((a) => a.area === 0);
  assert.ok(area && area.event, 'the first switch area sends an event');
  const [x, y] = await screenPoint(mags, area.box[0] + area.box[2] / 2, area.box[1] + area.box[3] / 2);
  const before = await page.evaluate(() => window.gaugebench.values.mag_left_engine_l);
  await page.mouse.click(x, y);
  await page.waitForFunction((b) => window.gaugebench.values.mag_left_engine_l === 1 - b, before);
  // The log entries may come in a later state message than the value's change.
  const sent = new RegExp('on zemags at \\(\\d+, \\d+\\): area 0: sent event ' + area.event), event = new RegExp('event\\s+' + area.event + ' from zemags area 0 = 0');
  const log = await until(logText, (l) => sent.test(l) && event.test(l), (l) => 'the log does not show the click: ' + l.slice(-1000));
  assert.match(log, sent);
  assert.match(log, event);
  await waitForPicture(panelPicture('mag', ['rpm=2000', 'mag_left_engine_l=' + (1 - before)]), 'with the switch flipped');
});

test('hovering the trim lamp shows its tooltip and the hand cursor', async () => {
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
});

test('overlays draw the mouse areas, element boxes and needle points', async () => {
  const inked = () => page.evaluate(() => {
    const c = document.getElementById('overlay');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 3; i < d.length; i += 4) if (d[i]) ++n;
    return n;
  });
  assert.equal(await inked(), 0);
  const counts = [];
  for (const id of ['show-areas', 'show-elements', 'show-needles']) {
    await page.locator('#' + id).check();
    counts.push(await inked());
    await page.locator('#' + id).uncheck();
  }
  for (const n of counts) assert.ok(n > 0, 'each overlay draws something: ' + counts);

  // Every label legible: none covers another or leaves the picture, and
  // each of the magneto switches, side by side, shows at least its number.
  await page.locator('#show-areas').check();
  const labels = await page.evaluate(() => window.gaugebench.labels);
  const [w, h] = await page.evaluate(() => [overlay.width, overlay.height]);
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
});

test('pause stops the clock, step runs one update, a scenario plays', async () => {
  await page.locator('#pause').click();
  await page.waitForFunction(() => window.gaugebench.paused);
  const u = await page.evaluate(() => window.gaugebench.update);
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => window.gaugebench.update), u);
  await page.locator('#step').click();
  await page.waitForFunction((u0) => window.gaugebench.update === u0 + 1, u);
  await page.locator('#pause').click();
  await page.waitForFunction(() => !window.gaugebench.paused);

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
  await page.evaluate(() => socket.send(JSON.stringify({ type: 'seek', position: 0 })));
  await page.waitForFunction(() => window.gaugebench.scenario.position === 0);
  await page.locator('.control[data-name="rpm"] input[type=range]').fill('2000');
  await page.waitForFunction(() => window.gaugebench.values.rpm === 2000);
});

test('a module replaced on disk is reloaded; a wrong one is left out with a message, the rest running', async () => {
  const target = path.join(work, 'zerpm1.gau');
  const original = fs.readFileSync(target);
  const rpm = await gauge('zerpm1');
  const magAtStart = await page.evaluate(() => window.gaugebench.values.mag_left_engine_l);
  const plain = panelPicture('plain', ['rpm=2000', 'mag_left_engine_l=' + magAtStart]);
  const reloads = () => page.evaluate(() => window.gaugebench.reloads.length);

  let n = await reloads();
  let start = Date.now();
  replaceFile(target, fs.readFileSync(path.join(work, 'zeffl2.gau')));
  await page.waitForFunction((k) => window.gaugebench.reloads.length > k, n);
  const wrongMs = Date.now() - start;
  await page.waitForFunction(() => !window.gaugebench.panel.gauges.some((g) => g.name === 'zerpm1'));
  assert.match(await problemsText(/zerpm1\.gau.*holds gauge 'zeffl2', not 'zerpm1'/), /zerpm1\.gau.*holds gauge 'zeffl2', not 'zerpm1'/);
  assert.equal((await page.evaluate(() => window.gaugebench.panel.gauges.length)), modules.length - 1);
  const u = await page.evaluate(() => window.gaugebench.update);
  await page.waitForFunction((u0) => window.gaugebench.update > u0 + 5, u);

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
  assert.equal(crossed.all, crossed.inBox, 'and nothing else differs');
  const u1 = await page.evaluate(() => window.gaugebench.update);
  await page.waitForFunction((u0) => window.gaugebench.update > u0 + 5, u1);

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
  assert.match(await page.locator('#banner').innerText(), /Reloaded: reloaded after zerpm1\.gau changed; back: zerpm1$/);
  assert.equal(await page.evaluate(() => window.gaugebench.values.rpm), 2000, 'values survive the reload');
  const mag = await page.evaluate(() => window.gaugebench.values.mag_left_engine_l);
  await waitForPicture(panelPicture('back', ['rpm=2000', 'mag_left_engine_l=' + mag]), 'after the module came back');

  // A panel file that no longer reads leaves the last good panel running.
  const cfg = path.join(work, 'panel.cfg'), good = fs.readFileSync(cfg);
  const at2500 = panelPicture('rpm2500', ['rpm=2500', 'mag_left_engine_l=' + mag]);
  n = await reloads();
  replaceFile(cfg, Buffer.from('[Window00]\nfile=background.bmp\ngauge00=zerpm1!zerpm1, left, top\n'));
  await page.waitForFunction((k) => window.gaugebench.reloads.length > k, n);
  assert.equal(await page.evaluate(() => window.gaugebench.reloads.at(-1).ok), false);
  assert.match(await page.locator('#banner').innerText(), /^Reload failed: .*panel\.cfg:3: .*\(the panel goes on as it was\)$/);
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

// Taken at a moment that shows the page at work: a panel that has just
// reloaded, two switches turned on by clicks in the log, the mouse areas
// shown and the mouse over a switch, its tooltip and label in full.
test('the README picture: the panel at work, its mouse areas shown', async () => {
  const mags = await gauge('zemags');
  const centre = (a) => screenPoint(mags, a.box[0] + a.box[2] / 2, a.box[1] + a.box[3] / 2);
  const clicks = async (n) => ((await logText()).match(new RegExp('on zemags at \\(\\d+, \\d+\\): area ' + n + ': sent event', 'g')) || []).length;
  for (const n of [1, 2]) {
    const before = await clicks(n);
    await page.mouse.click(...(await centre(mags.areas.find((a) => a.area === n))));
    await until(() => clicks(n), (k) => k > before, () => 'the click on switch ' + n + ' is not in the log');
  }
  const u = await page.evaluate(() => window.gaugebench.update);
  await page.waitForFunction((u0) => window.gaugebench.update > u0 + 2, u);
  await page.locator('#show-areas').check();
  const over = mags.areas.find((a) => a.area === 3);
  await page.mouse.move(...(await centre(over)));
  await page.waitForFunction((full) => window.gaugebench.labels.some((l) => l.hovered && l.text === full) &&
    !document.getElementById('tip').hidden, 'area 3 ' + over.event);
  // Down to the log's end, below the window's height.
  const log = await page.locator('#log').boundingBox();
  const shot = path.join(outDir, 'serve.png');
  await page.screenshot({ path: shot, fullPage: true, clip: { x: 0, y: 0, width: 1700, height: Math.ceil(log.y + log.height + 14) } });
  if (process.env.SCREENSHOT) fs.copyFileSync(shot, process.env.SCREENSHOT);
  await page.mouse.move(0, 0);
  await page.locator('#show-areas').uncheck();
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
  // Other sites' pages may not stop the server, nor names that could be pointed at it.
  const host = new URL(url).host;
  assert.match(await raw(`POST /quit HTTP/1.1\r\nHost: ${host}\r\nOrigin: http://example.test\r\nContent-Length: 0\r\n\r\n`), /^HTTP\/1\.1 403/);
  assert.match(await raw('GET / HTTP/1.1\r\nHost: rebound.example.test:80\r\nConnection: close\r\n\r\n'), /^HTTP\/1\.1 403/);

  const res = await fetch(url);
  assert.equal(res.status, 200);
  const u = await page.evaluate(() => window.gaugebench.update);
  await page.waitForFunction((u0) => window.gaugebench.update > u0 + 3, u);
  await serverSaid(/not JSON/);
  await serverSaid(/GET \/\.\.\/\.\.\/etc\/passwd: not served here/);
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
