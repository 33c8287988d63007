// The page of gaugebench serve: the panel's picture as the host draws it,
// sent as changed rectangles over a WebSocket (layout in host/serve/frames.h),
// and the controls, log and overlays around it. Messages are JSON objects
// (host/serve/messages.h); the server answers each and sends "state" at
// every host update.
'use strict';

const $ = (id) => document.getElementById(id);
const picture = $('picture'), overlay = $('overlay');
const pictureContext = picture.getContext('2d', { willReadFrequently: true });
const overlayContext = overlay.getContext('2d');

// What the page knows; window.gaugebench lets tests look at it.
const page = {
  panel: null,          // the last "panel" message
  values: {},
  controls: [],
  frames: 0,            // pictures received
  update: -1,           // host update of the last picture
  hover: null,          // the last "hover" answer
  lastClick: null,      // the last "clicked" answer
  lastError: null,      // the last "error" answer
  errors: 0,            // "error" answers so far
  reloads: [],          // "reloaded" messages
  labels: [],           // the overlays' labels as drawn: text and box
  zoom: 1,
  connected: false,
  stopped: false,
};
window.gaugebench = page;

let socket = null;
function send(message) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
}

// ---- the connection ----

function connect() {
  const url = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws';
  socket = new WebSocket(url);
  socket.binaryType = 'arraybuffer';
  socket.onopen = () => {
    page.connected = true;
    setStatus('live', 'live');
    showCurtain(null);
  };
  socket.onclose = () => {
    page.connected = false;
    setStatus('lost', page.stopped ? 'stopped' : 'disconnected');
    showCurtain(page.stopped ? 'The server has stopped.' : 'No connection to gaugebench serve: the picture is not live. Trying again...');
    if (!page.stopped) setTimeout(connect, 2000);
  };
  socket.onmessage = (event) => {
    if (typeof event.data === 'string') onText(JSON.parse(event.data));
    else onFrame(event.data);
  };
}

function setStatus(kind, text) {
  const s = $('connection');
  s.className = 'status ' + kind;
  s.textContent = text;
}

function showCurtain(text) {
  const c = $('curtain');
  c.hidden = !text;
  c.textContent = text || '';
}

function onText(m) {
  switch (m.type) {
    case 'panel': return onPanel(m);
    case 'state': return onState(m);
    case 'history': return addLog(m.log);
    case 'hover': return onHover(m);
    case 'clicked': page.lastClick = m; return;
    case 'reloaded': return onReloaded(m);
    case 'error':
      page.lastError = m;
      page.errors += 1;
      addLog([{ time: null, kind: 'error', text: 'refused: ' + m.message }]);
      return;
  }
}

// ---- the picture ----

function onFrame(buffer) {
  const view = new DataView(buffer);
  if (buffer.byteLength < 24 || view.getUint32(0, true) !== 0x31464247) return;
  const update = view.getUint32(4, true);
  const width = view.getUint16(16, true), height = view.getUint16(18, true);
  const count = view.getUint16(20, true);
  if (picture.width !== width || picture.height !== height) {
    picture.width = width;
    picture.height = height;
    layout();
  }
  let at = 24;
  for (let i = 0; i < count; ++i) {
    const x = view.getUint16(at, true), y = view.getUint16(at + 2, true);
    const w = view.getUint16(at + 4, true), h = view.getUint16(at + 6, true);
    at += 8;
    const bytes = new Uint8ClampedArray(buffer, at, w * h * 4);
    pictureContext.putImageData(new ImageData(bytes, w, h), x, y);
    at += w * h * 4;
  }
  page.update = update;
  page.frames += 1;
  framesThisSecond += 1;
}

let framesThisSecond = 0;
setInterval(() => {
  $('fps').textContent = page.connected ? framesThisSecond + ' pictures/s' : '';
  framesThisSecond = 0;
}, 1000);

function layout() {
  const z = page.zoom;
  picture.style.width = picture.width * z + 'px';
  picture.style.height = picture.height * z + 'px';
  overlay.width = picture.width * z;
  overlay.height = picture.height * z;
  drawOverlays();
}

$('zoom').onchange = (e) => {
  page.zoom = Number(e.target.value);
  layout();
};

// ---- the panel and its overlays ----

function onPanel(m) {
  page.panel = m;
  $('target').textContent = m.target + ' (' + m.width + ' x ' + m.height + ', ' + m.rate + ' updates/s)';
  layout();
}

// Gauge pixels to zoomed panel pixels, for a gauge placed at box (x, y, w, h).
function mapper(g) {
  const [x, y, w, h] = g.box, [bw, bh] = g.background;
  const z = page.zoom;
  return (px, py) => [(x + px * w / bw) * z, (y + py * h / bh) * z];
}

let flashing = { names: [], until: 0 };

// The area under the mouse, as the host reports it: its gauge and area
// number (null for the gauge's own area); its label is drawn in full.
let hoveredArea = null;

function drawOverlays() {
  const c = overlayContext;
  c.clearRect(0, 0, overlay.width, overlay.height);
  if (!page.panel) return;
  c.lineWidth = 1;
  c.font = '11px system-ui, sans-serif';
  // Each label takes the first of its choices (a place and a text, the
  // shorter texts last) that lies inside the picture and covers no label
  // placed before it; one with no such choice is left out. Neighbouring
  // areas too small for their texts show their numbers, and the full text
  // when the mouse is over them.
  const placed = page.labels = [];
  const place = (choices, colour) => {
    for (const [text, x, y, within] of choices) {
      const box = labelBox(c, text, x, y);
      if (!insideCanvas(box) || (within && box[2] > within + 2) || placed.some((l) => overlaps(l.box, box))) continue;
      placed.push({ text, box });
      drawLabel(c, text, box, colour);
      return;
    }
  };
  let hovered = null;
  for (const g of page.panel.gauges) {
    const at = mapper(g);
    const rect = (b, colour, dash) => {
      const [x0, y0] = at(b[0], b[1]), [x1, y1] = at(b[0] + b[2], b[1] + b[3]);
      c.setLineDash(dash || []);
      c.strokeStyle = colour;
      c.strokeRect(Math.round(x0) + 0.5, Math.round(y0) + 0.5, Math.round(x1 - x0) - 1, Math.round(y1 - y0) - 1);
      return [x0, y0, x1 - x0];
    };
    if ($('show-elements').checked)
      for (const e of g.elements) {
        const [x, y] = rect(e.box, '#ffd24a', [4, 3]);
        place([[e.kind + ' ' + e.bitmap, x + 2, y + 12]], '#ffd24a');
      }
    if ($('show-areas').checked)
      for (const a of g.areas) {
        const colour = a.area < 0 ? '#5fb3f0' : '#ff5ec4';
        const [x, y, w] = rect(a.box, colour);
        const full = a.area < 0 ? g.name + ' ' + (a.tooltip || a.help_id) : 'area ' + a.area + (a.event ? ' ' + a.event : a.handler ? ' handler' : '');
        if (hoveredArea && hoveredArea.gauge === g.name && hoveredArea.area === (a.area < 0 ? null : a.area))
          hovered = { text: full, x: x + 2, y: y + (a.area < 0 ? -3 : 12), colour };
        if (a.area < 0) place([[full, x + 2, y - 3], [g.name, x + 2, y - 3], [g.name, x + 2, y + 12]], colour);
        else place([[full, x + 2, y + 12, w], [String(a.area), x + 2, y + 12, w]], colour);
      }
    if ($('show-needles').checked)
      for (const e of g.elements) {
        if (!e.pivot) continue;
        const [px, py] = at(e.pivot[0] + 0.5, e.pivot[1] + 0.5);
        c.setLineDash([]);
        c.strokeStyle = '#7bd88f';
        c.beginPath();
        c.arc(px, py, 4, 0, 2 * Math.PI);
        c.moveTo(px - 7, py); c.lineTo(px + 7, py);
        c.moveTo(px, py - 7); c.lineTo(px, py + 7);
        c.stroke();
        (e.points || []).forEach((p, i) => {
          const [qx, qy] = at(p[0] + 0.5, p[1] + 0.5);
          c.fillStyle = '#7bd88f';
          c.fillRect(qx - 2, qy - 2, 5, 5);
          place([[String(i), qx + 4, qy - 3]], '#7bd88f');
        });
      }
    if (performance.now() < flashing.until && flashing.names.includes(g.name)) {
      c.lineWidth = 3;
      rect([0, 0, g.background[0], g.background[1]], '#7bd88f');
      c.lineWidth = 1;
    }
  }
  // The area under the mouse: its full label over the others, kept inside the picture.
  if (hovered) {
    const box = labelBox(c, hovered.text, hovered.x, hovered.y);
    const dx = Math.min(0, overlay.width - (box[0] + box[2])) - Math.min(0, box[0]);
    const dy = Math.max(0, -box[1]);
    const over = [box[0] + dx, box[1] + dy, box[2], box[3]];
    placed.push({ text: hovered.text, box: over, hovered: true });
    drawLabel(c, hovered.text, over, hovered.colour);
  }
  c.setLineDash([]);
}

// A label's box on the overlay for text whose baseline starts at (x, y).
function labelBox(c, text, x, y) {
  return [x - 1, y - 10, c.measureText(text).width + 3, 13];
}
function insideCanvas(b) {
  return b[0] >= 0 && b[1] >= 0 && b[0] + b[2] <= overlay.width && b[1] + b[3] <= overlay.height;
}
function overlaps(a, b) {
  return a[0] < b[0] + b[2] && b[0] < a[0] + a[2] && a[1] < b[1] + b[3] && b[1] < a[1] + a[3];
}
function drawLabel(c, text, box, colour) {
  c.fillStyle = 'rgba(0,0,0,0.65)';
  c.fillRect(box[0], box[1], box[2], box[3]);
  c.fillStyle = colour;
  c.fillText(text, box[0] + 1, box[1] + 10);
}

for (const id of ['show-areas', 'show-elements', 'show-needles']) $(id).onchange = drawOverlays;

// ---- the state at every update ----

function onState(m) {
  $('clock').textContent = 'update ' + m.updates + ', ' + m.time.toFixed(2) + ' s' + (m.paused ? ' (paused)' : '');
  setPaused(m.paused);
  if (m.controls) buildControls(m.controls);
  page.values = m.values;
  for (const c of page.controls) showValue(c, m.values[c.variable.name]);
  if (m.problems) showProblems(m.problems);
  if (m.log) addLog(m.log);
  if (m.scenario) showScenario(m.scenario);
  if (performance.now() < flashing.until + 100) drawOverlays();
}

function setPaused(paused) {
  page.paused = paused;
  $('pause').textContent = paused ? 'Run' : 'Pause';
  $('pause').classList.toggle('on', paused);
  $('step').disabled = !paused;
}

$('pause').onclick = () => send({ type: 'pause', paused: !page.paused });
$('step').onclick = () => send({ type: 'step' });
$('stop').onclick = async () => {
  page.stopped = true;
  try { await fetch('/quit', { method: 'POST' }); } catch (e) { /* it has gone already */ }
};

// ---- the variables ----

function buildControls(list) {
  const box = $('controls');
  box.textContent = '';
  page.controls = [];
  if (!list.length) box.innerHTML = '<p class="quiet">the gauges read no variables</p>';
  for (const variable of list) {
    const row = document.createElement('div');
    row.className = 'control';
    row.dataset.name = variable.name;
    row.innerHTML = '<span class="name"></span><input type="range"><input type="number"><label><input type="checkbox"> sweep</label>';
    row.querySelector('.name').title = variable.reads || '';
    row.querySelector('.name').append(variable.name + ' ', Object.assign(document.createElement('small'), {
      textContent: (variable.unit ? variable.unit + ', ' : '') + variable.min + ' to ' + variable.max + ' (token ' + variable.token + ')' }));
    const slider = row.querySelector('input[type=range]'), number = row.querySelector('input[type=number]');
    const sweep = row.querySelector('input[type=checkbox]');
    for (const input of [slider, number]) Object.assign(input, { min: variable.min, max: variable.max, step: variable.step });
    slider.setAttribute('aria-label', variable.name);
    number.setAttribute('aria-label', variable.name + ' value');
    sweep.setAttribute('aria-label', variable.name + ' sweep');
    sweep.checked = variable.sweep;
    const c = { variable, slider, number, sweep, editing: false };
    slider.oninput = () => { number.value = slider.value; setValue(c, slider.value); };
    slider.onpointerdown = () => { c.editing = true; };
    slider.onpointerup = () => { c.editing = false; };
    number.onfocus = () => { c.editing = true; };
    number.onblur = () => { c.editing = false; };
    number.onchange = () => setValue(c, number.value);
    sweep.onchange = () => send({ type: 'sweep', name: variable.name, on: sweep.checked });
    page.controls.push(c);
    box.append(row);
  }
}

function setValue(c, text) {
  const v = Number(text);
  if (text === '' || !Number.isFinite(v)) return;
  c.sweep.checked = false;
  send({ type: 'set', name: c.variable.name, value: v });
}

function showValue(c, v) {
  if (v === undefined || c.editing) return;
  c.slider.value = v;
  const shown = Math.abs(v) >= 100 ? v.toFixed(0) : Number(v.toPrecision(4)).toString();
  if (document.activeElement !== c.number) c.number.value = shown;
}

// ---- the mouse ----

let pending = null, asked = null;
function panelPixel(event) {
  const r = picture.getBoundingClientRect();
  return [Math.floor((event.clientX - r.left) / page.zoom), Math.floor((event.clientY - r.top) / page.zoom)];
}

picture.onmousemove = (event) => {
  pending = { xy: panelPixel(event), client: [event.clientX, event.clientY] };
  requestAnimationFrame(askHover);
};
picture.onmouseleave = () => {
  pending = null;
  asked = null;
  setHoveredArea(null);
  $('tip').hidden = true;
  $('under-mouse').innerHTML = '&nbsp;';
};
function askHover() {
  if (!pending) return;
  const [x, y] = pending.xy;
  placeTip();
  if (asked && asked[0] === x && asked[1] === y) return;
  asked = [x, y];
  send({ type: 'hover', x, y });
}
picture.onclick = (event) => {
  const [x, y] = panelPixel(event);
  send({ type: 'click', x, y });
};

function onHover(m) {
  page.hover = m;
  if (!pending || pending.xy[0] !== m.x || pending.xy[1] !== m.y) return;
  setHoveredArea(m.gauge === null ? null : { gauge: m.gauge, area: m.area });
  picture.style.cursor = m.cursor === 'hand' ? 'pointer' : 'default';
  const tip = $('tip');
  tip.textContent = m.tooltip || '';
  tip.hidden = !m.tooltip;
  placeTip();
  $('under-mouse').textContent = m.gauge === null
    ? '(' + m.x + ', ' + m.y + ') no gauge'
    : '(' + m.x + ', ' + m.y + ') ' + m.gauge + ' at (' + m.at[0] + ', ' + m.at[1] + ')' +
      (m.area !== null ? ', area ' + m.area : '') + (m.tooltip ? ', tooltip "' + m.tooltip + '"' : '') + ', cursor ' + m.cursor;
}

function setHoveredArea(h) {
  const same = JSON.stringify(h) === JSON.stringify(hoveredArea);
  hoveredArea = h;
  if (!same && $('show-areas').checked) drawOverlays();
}

function placeTip() {
  if (!pending) return;
  const r = $('frame').getBoundingClientRect();
  const tip = $('tip');
  tip.style.left = (pending.client[0] - r.left + 14) + 'px';
  tip.style.top = (pending.client[1] - r.top + 18) + 'px';
}

// ---- problems, log, reloads ----

function showProblems(list) {
  const ul = $('problems');
  ul.textContent = '';
  if (!list.length) ul.innerHTML = '<li class="quiet">none</li>';
  for (const p of list) {
    const li = document.createElement('li');
    li.className = p.level;
    li.textContent = p.text;
    ul.append(li);
  }
}

// An entry like the one before it (the automatic trim's event at every
// update) adds to that line's count instead of a line of its own.
function addLog(entries) {
  const ol = $('log');
  const follow = ol.scrollTop + ol.clientHeight >= ol.scrollHeight - 4;
  for (const e of entries) {
    const key = e.kind + '|' + e.text + '|' + e.value;
    const last = ol.lastElementChild;
    if (last && last.dataset.key === key) {
      last.dataset.count = Number(last.dataset.count) + 1;
      last.querySelector('.time').textContent = stamp(e.time);
      last.querySelector('.count').textContent = ' (x' + last.dataset.count + ')';
      continue;
    }
    const li = document.createElement('li');
    li.dataset.kind = e.kind;
    li.dataset.key = key;
    li.dataset.count = 1;
    li.append(Object.assign(document.createElement('span'), { className: 'time', textContent: stamp(e.time) }),
              Object.assign(document.createElement('span'), { className: 'kind kind-' + e.kind, textContent: e.kind.padEnd(8) }),
              ' ' + e.text + (e.value !== undefined ? ' = ' + e.value : ''),
              Object.assign(document.createElement('span'), { className: 'count' }));
    ol.append(li);
  }
  while (ol.children.length > 500) ol.firstChild.remove();
  if (follow) ol.scrollTop = ol.scrollHeight;
}
function stamp(time) {
  return time === null || time === undefined ? '' : time.toFixed(2).padStart(8) + ' s ';
}
$('clear-log').onclick = () => { $('log').textContent = ''; };

let bannerTimer = 0;
function onReloaded(m) {
  page.reloads.push(m);
  const b = $('banner');
  b.hidden = false;
  b.className = m.ok ? '' : 'bad';
  b.textContent = (m.ok ? 'Reloaded: ' : 'Reload failed: ') + m.message;
  clearTimeout(bannerTimer);
  bannerTimer = setTimeout(() => { b.hidden = true; }, 8000);
  // The gauges whose module changed are outlined for a moment.
  const changed = m.changed.map((f) => f.toLowerCase().replace(/\.gau$/, ''));
  flashing = { names: [], until: performance.now() + 2000 };
  setTimeout(() => {
    if (page.panel) flashing.names = page.panel.gauges.filter((g) => changed.includes(g.name.toLowerCase())).map((g) => g.name);
    drawOverlays();
  }, 50);
  setTimeout(drawOverlays, 2100);
}

// ---- the scenario ----

$('scenario-file').onchange = async (event) => {
  const file = event.target.files[0];
  if (!file) return;
  if (file.size > 512 * 1024) {
    addLog([{ time: null, kind: 'error', text: file.name + ' is larger than 512 KiB' }]);
    return;
  }
  send({ type: 'scenario', name: file.name, text: await file.text() });
};
$('scenario-play').onclick = () => send({ type: 'play', playing: !page.scenario || !page.scenario.playing });
$('scenario-position').oninput = (event) => { page.seeking = true; $('scenario-label').textContent = 'to update ' + event.target.value; };
$('scenario-position').onchange = (event) => {
  page.seeking = false;
  send({ type: 'seek', position: Number(event.target.value) });
};

function showScenario(s) {
  page.scenario = s;
  $('scenario-play').disabled = false;
  $('scenario-play').textContent = s.playing ? 'Pause' : 'Play';
  const pos = $('scenario-position');
  pos.disabled = false;
  pos.max = s.total;
  if (!page.seeking) {
    pos.value = s.position;
    $('scenario-label').textContent = s.name + ': update ' + s.position + ' of ' + s.total;
  }
}

connect();
