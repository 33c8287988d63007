// Measures gaugebench serve with one page: `serve --bench SECONDS` on the
// twin panel, the page opened in chromium and a magneto switch clicked every
// 200 ms until the server prints its figures and stops. Run it with
//   sh tests/browser/run.sh build/browser bench [SECONDS]
'use strict';

const { spawn } = require('node:child_process');
const path = require('node:path');
const { chromium } = require('playwright-core');

const root = path.resolve(__dirname, '..', '..');
const seconds = process.argv[2] || '10';

(async () => {
  const server = spawn(path.join(root, 'build/bin/gaugebench'),
    ['serve', path.join(root, 'panels/twin/panel.cfg'), '--port', '0', '--bench', seconds], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  const url = await new Promise((resolve, reject) => {
    server.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/^(http:\/\/\S+\/)$/m);
      if (m) resolve(m[1]);
    });
    server.on('exit', (code) => reject(new Error('serve ended with ' + code)));
  });
  const ended = new Promise((resolve) => server.on('exit', resolve));
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args: ['--no-sandbox'] });
  const page = await browser.newPage({ viewport: { width: 1700, height: 900 } });
  await page.goto(url);
  await page.waitForFunction(() => window.gaugebench.panel && window.gaugebench.frames > 0);
  await page.locator('#zoom').selectOption('1');  // the panel's pixels, as the clicks below reckon them
  await page.waitForFunction(() => window.gaugebench.zoom === 1);
  const mags = await page.evaluate(() => window.gaugebench.panel.gauges.find((g) => g.name === 'zemags'));
  const area = mags.areas.find((a) => a.area === 0);
  const r = await page.locator('#picture').boundingBox();
  const x = r.x + mags.box[0] + (area.box[0] + area.box[2] / 2) * mags.box[2] / mags.background[0];
  const y = r.y + mags.box[1] + (area.box[1] + area.box[3] / 2) * mags.box[3] / mags.background[1];
  let running = true;
  ended.then(() => { running = false; });
  while (running) {
    await page.mouse.click(x, y).catch(() => {});
    await new Promise((res) => setTimeout(res, 200));
  }
  const received = await page.evaluate(() => window.gaugebench.frames).catch(() => null);
  await browser.close();
  process.stdout.write(out.split('\n').filter((l) => l.startsWith('bench:')).join('\n') + '\n');
  if (received !== null) console.log('page: ' + received + ' pictures received');
})().catch((e) => { console.error(e); process.exit(1); });
