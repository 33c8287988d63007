// The last minute of host time, as a graph of the variables and readings
// chosen: each line drawn over its own range (a variable's control range, a
// reading's lowest to highest), with its value now beside its name.
import { $, page, view, keepView, on, shownNumber } from './page.js';

const span = 60;       // seconds of host time shown
const colours = ['#5fb3f0', '#f0c05f', '#7bd88f', '#ff6b5e', '#c792ea', '#ff5ec4', '#89ddff', '#e4e6e8'];
const series = new Map();  // name -> {points: [[t, v]], low, high, kind}
let lastTime = -1;

// Every series the page can draw: the variables, then the elements' readings.
function names() {
  const out = page.controls.map((c) => ({ name: c.variable.name, unit: c.variable.unit, low: c.variable.min, high: c.variable.max }));
  if (page.panel)
    page.panel.gauges.forEach((g, gi) => {
      for (const s of page.shown[gi] || []) if (s.r !== undefined) out.push({ name: g.elements[s.i].name, unit: g.elements[s.i].unit });
    });
  return out;
}

function chosen() { return view.history.filter((n) => series.has(n) || names().some((x) => x.name === n)); }

// Until the page is told otherwise: the first variable and the first reading.
function firstChoice(all) {
  if (view.historyChosen) return;
  view.historyChosen = true;
  const variable = all.find((x) => x.low !== undefined), reading = all.find((x) => x.low === undefined);
  view.history = [variable, reading].filter(Boolean).map((x) => x.name);
}

function listSeries() {
  const box = $('history-series');
  const all = names();
  if (all.some((x) => x.low === undefined)) firstChoice(all);
  const want = new Set(view.history);
  const key = all.map((x) => x.name).join('|');
  if (box.dataset.key === key) return;
  box.dataset.key = key;
  box.textContent = '';
  for (const { name, unit } of all) {
    const label = document.createElement('label');
    const input = Object.assign(document.createElement('input'), { type: 'checkbox', checked: want.has(name) });
    input.onchange = () => {
      view.history = input.checked ? [...new Set([...view.history, name])] : view.history.filter((n) => n !== name);
      view.historyChosen = true;
      keepView();
      draw();
    };
    const swatch = document.createElement('i');
    label.append(input, swatch, name, Object.assign(document.createElement('span'), { className: 'quiet now' }));
    label.dataset.name = name;
    label.dataset.unit = unit && !page.controls.some((c) => c.variable.name === name && c.variable.switch) ? unit : '';
    box.append(label);
  }
}

function record(m) {
  if (m.time < lastTime) series.clear();  // the host clock started again
  lastTime = m.time;
  const add = (name, v, low, high) => {
    if (v === null || v === undefined || !Number.isFinite(v)) return;
    let s = series.get(name);
    if (!s) series.set(name, (s = { points: [], low, high }));
    s.points.push([m.time, v]);
    while (s.points.length && s.points[0][0] < m.time - span) s.points.shift();
  };
  for (const c of page.controls) add(c.variable.name, m.values[c.variable.name], c.variable.min, c.variable.max);
  if (page.panel)
    page.panel.gauges.forEach((g, gi) => {
      for (const s of (m.shown || [])[gi] || []) if (s.r !== undefined && s.r !== null) add(g.elements[s.i].name, s.r);
    });
}

function draw() {
  const canvas = $('history'), ratio = window.devicePixelRatio || 1;
  const w = canvas.clientWidth, h = canvas.clientHeight;
  if (canvas.width !== Math.round(w * ratio)) canvas.width = Math.round(w * ratio);
  if (canvas.height !== Math.round(h * ratio)) canvas.height = Math.round(h * ratio);
  const c = canvas.getContext('2d');
  c.setTransform(ratio, 0, 0, ratio, 0, 0);
  c.clearRect(0, 0, w, h);
  c.strokeStyle = '#2c3035';
  c.fillStyle = '#6b737b';
  c.font = '10px system-ui, sans-serif';
  for (let s = 0; s <= span; s += 10) {
    const x = w - (s / span) * w;
    c.beginPath(); c.moveTo(x + 0.5, 0); c.lineTo(x + 0.5, h); c.stroke();
    c.fillText(s ? '-' + s + ' s' : 'now', Math.min(x + 2, w - 22), h - 3);
  }
  const want = chosen();
  for (const label of $('history-series').children) {
    const i = want.indexOf(label.dataset.name);
    label.querySelector('i').style.background = i >= 0 ? colours[i % colours.length] : 'transparent';
    const s = series.get(label.dataset.name);
    label.querySelector('.now').textContent = s && s.points.length
      ? ' ' + shownNumber(s.points.at(-1)[1]) + (label.dataset.unit ? ' ' + label.dataset.unit : '') : '';
  }
  want.forEach((name, i) => {
    const s = series.get(name);
    if (!s || !s.points.length) return;
    let low = s.low, high = s.high;
    if (low === undefined) {
      low = Math.min(...s.points.map((p) => p[1]));
      high = Math.max(...s.points.map((p) => p[1]));
    }
    const range = high - low || 1;
    c.strokeStyle = colours[i % colours.length];
    c.lineWidth = 1.5;
    c.beginPath();
    s.points.forEach(([t, v], k) => {
      const x = w - ((lastTime - t) / span) * w, y = h - 12 - ((v - low) / range) * (h - 20);
      k ? c.lineTo(x, y) : c.moveTo(x, y);
    });
    c.stroke();
  });
}

let drawn = 0;
on('state', (m) => {
  record(m);
  listSeries();
  // A few times a second is enough for a minute's graph.
  if (performance.now() - drawn > 200) drawn = performance.now(), draw();
});
window.addEventListener('resize', draw);
