// Place mode: a gauge dragged to move it, its corner dragged to size it
// (the height in proportion, unless Shift is held), arrow keys to nudge it
// by one design unit (Shift: ten), snapping to the other gauges' edges and
// centres (Alt: none); undo, redo, save, add and remove. The panel runs on
// while gauges move: each move goes to the server (POST /api/place) and
// comes back as the picture.
import { $, page, on, emit, api, gaugeByKey, toast, typing } from './page.js';
import { layout, drawOverlays, panelPixel, zoomed } from './panel.js';

const picture = $('picture');

// ---- the mode ----

function setMode(mode) {
  page.mode = mode;
  for (const [id, m] of [['mode-run', 'run'], ['mode-place', 'place']]) {
    $(id).classList.toggle('on', m === mode);
    $(id).setAttribute('aria-pressed', String(m === mode));
  }
  $('frame').classList.toggle('place', mode === 'place');
  $('placement').hidden = mode !== 'place' || !page.placement;
  picture.style.cursor = mode === 'place' ? 'move' : 'default';
  emit('mode', mode);
  showSelected();
}
$('mode-run').onclick = () => setMode('run');
$('mode-place').onclick = () => setMode('place');

// ---- where the gauges stand, in design units ----

const scale = () => (page.panel && page.panel.design ? page.panel.design.scale : [1, 1]);
const placed = (key) => page.placement && page.placement.gauges.find((g) => g.key === key);

// A gauge's box in design units: X, Y, and W and H as the panel file makes
// them (its background's size without W, the height in proportion without H).
function designBox(g) {
  const p = g.placement, [bw, bh] = g.background;
  const w = p.w !== null ? p.w : bw;
  const h = p.h !== null ? p.h : p.w !== null ? Math.max(1, Math.round(w * bh / bw)) : bh;
  return { x: p.x, y: p.y, w, h };
}

// Panel pixels of a box in design units.
const pixels = (b) => { const [sx, sy] = scale(); return [b.x * sx, b.y * sy, b.w * sx, b.h * sy]; };

function gaugeAt(px, py) {
  const list = page.panel ? page.panel.gauges.filter((g) => g.placement) : [];
  for (let i = list.length - 1; i >= 0; --i) {
    const [x, y, w, h] = list[i].box;
    if (px >= x && py >= y && px < x + w && py < y + h) return list[i];
  }
  return null;
}

// ---- dragging ----

let drag = null;      // {key, kind, start, from, box, id}
let guides = [];      // lines snapped to: {x} or {y}, design units
let gestures = 0;
const handle = 10;    // the sizing corner, page pixels

picture.addEventListener('pointerdown', (event) => {
  if (page.mode !== 'place' || event.button !== 0) return;
  const [px, py] = panelPixel(event);
  const g = gaugeAt(px, py);
  select(g ? g.placement.key : null);
  if (!g) return;
  // The keyboard goes on from the gauge picked: arrows nudge it.
  const key = [...$('keys').children].find((b) => b.dataset.id === g.placement.key);
  if (key) key.focus({ preventScroll: true });
  const [x, y, w, h] = g.box;
  const [cx, cy] = zoomed(x + w, y + h), r = picture.getBoundingClientRect();
  const corner = event.clientX - r.left > cx - handle && event.clientY - r.top > cy - handle;
  drag = { key: g.placement.key, kind: corner ? 'size' : 'move', start: designBox(g), from: [event.clientX, event.clientY],
    id: ++gestures, explicitHeight: g.placement.h !== null };
  drag.box = { ...drag.start };
  picture.setPointerCapture(event.pointerId);
  event.preventDefault();
});

picture.addEventListener('pointermove', (event) => {
  if (!drag) return;
  const [sx, sy] = scale();
  const dx = (event.clientX - drag.from[0]) / page.zoom / sx, dy = (event.clientY - drag.from[1]) / page.zoom / sy;
  const s = drag.start, b = drag.box;
  if (drag.kind === 'move') {
    b.x = Math.round(s.x + dx);
    b.y = Math.round(s.y + dy);
  } else {
    b.w = Math.max(1, Math.round(s.w + dx));
    b.h = event.shiftKey ? Math.max(1, Math.round(s.h + dy)) : Math.max(1, Math.round(b.w * s.h / s.w));
  }
  snap(b, drag.kind, event.altKey || !$('snap').checked, event.shiftKey);
  queuePlace(drag.key, b, drag.kind === 'size' && (event.shiftKey || drag.explicitHeight), drag.kind === 'size', drag.id);
  drawOverlays();
});

const endDrag = () => {
  if (!drag) return;
  drag = null;
  guides = page.guides = [];
  drawOverlays();
};
picture.addEventListener('pointerup', endDrag);
picture.addEventListener('pointercancel', endDrag);

// Edges and centres within a few page pixels of another gauge's (or the
// window's) are moved onto them; the lines met are drawn as guides.
function snap(b, kind, off, free) {
  guides = [];
  if (off || !page.panel) return;
  const [sx, sy] = scale();
  const xs = [0], ys = [0];
  if (page.panel.design) xs.push(page.panel.design.width / 2, page.panel.design.width), ys.push(page.panel.design.height / 2, page.panel.design.height);
  for (const g of page.panel.gauges) {
    if (!g.placement || g.placement.key === drag.key) continue;
    const o = designBox(g);
    xs.push(o.x, o.x + o.w / 2, o.x + o.w);
    ys.push(o.y, o.y + o.h / 2, o.y + o.h);
  }
  // The nearest line to any of the box's `edges`, within reach.
  const nearest = (edges, lines, per) => {
    let best = null;
    for (const edge of edges)
      for (const line of lines) {
        const d = line - edge;
        if (Math.abs(d) * per * page.zoom <= 6 && (best === null || Math.abs(d) < Math.abs(best.d))) best = { d: Math.round(d), line };
      }
    return best;
  };
  if (kind === 'move') {
    const bx = nearest([b.x, b.x + b.w / 2, b.x + b.w], xs, sx), by = nearest([b.y, b.y + b.h / 2, b.y + b.h], ys, sy);
    if (bx) b.x += bx.d, guides.push({ x: bx.line });
    if (by) b.y += by.d, guides.push({ y: by.line });
  } else {
    const bx = nearest([b.x + b.w], xs, sx);
    if (bx) {
      b.w = Math.max(1, b.w + bx.d);
      if (!free) b.h = Math.max(1, Math.round(b.w * drag.start.h / drag.start.w));
      guides.push({ x: bx.line });
    }
    const by = free ? nearest([b.y + b.h], ys, sy) : null;
    if (by) b.h = Math.max(1, b.h + by.d), guides.push({ y: by.line });
  }
  page.guides = guides;
}

// One place request at a time; while one is on its way, the latest waits.
let inFlight = false, waiting = null;
function queuePlace(key, b, withHeight, withWidth, gesture) {
  const body = { gauge: key, x: b.x, y: b.y, gesture };
  if (withWidth) body.w = b.w;
  if (withHeight) body.h = b.h;
  waiting = body;
  if (!inFlight) sendWaiting();
}
async function sendWaiting() {
  if (!waiting) return;
  const body = waiting;
  waiting = null;
  inFlight = true;
  await api('place', body);
  inFlight = false;
  sendWaiting();
}

// ---- the keyboard: a button for each gauge; arrows nudge the selected ----

on('keys', (keys) => {
  for (const g of page.panel.gauges) {
    if (!g.placement) continue;
    const [x0, y0] = zoomed(g.box[0], g.box[1]), [x1, y1] = zoomed(g.box[0] + g.box[2], g.box[1] + g.box[3]);
    const b = Object.assign(document.createElement('button'), { tabIndex: 0 });
    b.dataset.id = g.placement.key;
    b.setAttribute('aria-label', g.placement.key + ' ' + g.name + ' at ' + g.placement.x + ', ' + g.placement.y +
      ' (arrow keys move it; Shift: by ten)');
    Object.assign(b.style, { left: x0 + 'px', top: y0 + 'px', width: (x1 - x0) + 'px', height: (y1 - y0) + 'px' });
    b.onfocus = () => select(g.placement.key);
    keys.append(b);
  }
  const again = page.selected && [...keys.children].find((b) => b.dataset.id === page.selected);
  if (again && document.activeElement === document.body) again.focus();
});

const arrows = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
document.addEventListener('keydown', (e) => {
  if (typing(e.target)) return;
  const ctrl = e.ctrlKey || e.metaKey;
  if (ctrl && e.key.toLowerCase() === 'z') {
    e.preventDefault();
    return api(e.shiftKey ? 'redo' : 'undo');
  }
  if (ctrl && e.key.toLowerCase() === 'y') return e.preventDefault(), api('redo');
  if (ctrl && e.key.toLowerCase() === 's' && page.placement) return e.preventDefault(), save();
  if (page.mode !== 'place' || !page.selected) return;
  const p = placed(page.selected);
  if (!p) return;
  if (arrows[e.key]) {
    e.preventDefault();
    const n = e.shiftKey ? 10 : 1, [dx, dy] = arrows[e.key];
    api('place', { gauge: p.key, x: p.x + dx * n, y: p.y + dy * n });
  } else if (e.key === 'Delete') {
    e.preventDefault();
    remove();
  }
});

// ---- the selected gauge and its fields ----

function select(key) {
  page.selected = key;
  showSelected();
  drawOverlays();
}

function showSelected() {
  const p = page.selected && placed(page.selected);
  const g = page.selected && gaugeByKey(page.selected);
  $('placement').hidden = page.mode !== 'place' || !page.placement;
  const pl = page.placement;
  for (const id of ['place-x', 'place-y', 'place-w', 'place-h', 'remove']) $(id).disabled = !p;
  $('undo').disabled = !pl || !pl.can_undo;
  $('redo').disabled = !pl || !pl.can_redo;
  $('save').disabled = !pl || (!pl.edited && !pl.disk_changed);
  $('save').classList.toggle('on', !!pl && pl.edited);
  $('revert').disabled = !pl || !pl.edited;
  $('place-file').textContent = pl ? pl.file + (pl.edited ? ': placement not saved' : ': as saved') +
    (pl.disk_changed ? '; the file has changed on disk' : '') : '';
  if (!p) {
    $('place-name').textContent = page.selected ? page.selected + ' is not shown' : 'no gauge selected: click one, or Tab to it';
    $('place-where').textContent = '';
    return;
  }
  $('place-name').textContent = p.key + ' ' + p.module + '!' + p.gauge;
  const fields = { 'place-x': p.x, 'place-y': p.y, 'place-w': p.w, 'place-h': p.h };
  for (const [id, v] of Object.entries(fields))
    if (document.activeElement !== $(id)) $(id).value = v === null ? '' : v;
  $('place-where').textContent = g ? 'at ' + p.x + ', ' + p.y + ' design units = ' + g.box[0] + ', ' + g.box[1] + ' px, ' +
    g.box[2] + ' x ' + g.box[3] + ' px' : '';
}

for (const id of ['place-x', 'place-y', 'place-w', 'place-h'])
  $(id).onchange = () => {
    const p = placed(page.selected);
    if (!p) return;
    const v = (f) => ($(f).value === '' ? null : Number($(f).value));
    const body = { gauge: p.key, x: v('place-x'), y: v('place-y') };
    if (id === 'place-w' || id === 'place-h') body.w = v('place-w');
    if (id === 'place-h' || (id === 'place-w' && p.h !== null)) body.h = v('place-h');
    api('place', body);
  };

async function save() {
  let a = await api('save');
  if (a.conflict && confirm(a.error + '.\n\nWrite the placement over it?')) a = await api('save', { force: true });
  if (a.ok) toast(a.message);
}
async function remove() {
  const p = placed(page.selected);
  if (!p) return;
  const a = await api('remove', { gauge: p.key });
  if (a.ok) select(null);
}
$('undo').onclick = () => api('undo');
$('redo').onclick = () => api('redo');
$('save').onclick = save;
$('remove').onclick = remove;
$('revert').onclick = () => confirm('Let go of the placement not saved and take the panel file as it is on disk?') && api('revert');
$('add').onclick = async () => {
  const module = $('add-module').value;
  if (!module) return;
  // Its top-left corner at the middle of what the page shows of the panel.
  const port = $('viewport'), [sx, sy] = scale();
  const x = Math.round((port.scrollLeft + port.clientWidth / 2) / page.zoom / sx);
  const y = Math.round((port.scrollTop + Math.min(port.clientHeight, picture.height * page.zoom) / 2) / page.zoom / sy);
  const a = await api('add', { module, x, y });
  if (a.ok && a.gauge) select(a.gauge.key);
};

on('panel', (m) => {
  const select = $('add-module'), was = select.value;
  select.textContent = '';
  for (const mod of m.modules || []) select.append(Object.assign(document.createElement('option'), { value: mod.name, textContent: mod.name, title: mod.path }));
  if (was) select.value = was;
  $('add').disabled = !(m.modules || []).length;
  $('mode-place').disabled = !m.design;
  if (!m.design && page.mode === 'place') setMode('run');
  showSelected();
});
on('state', (m) => { if (m.placement !== undefined) showSelected(); });

// ---- drawn over the picture in Place mode ----

on('overlay', ({ c, width, height }) => {
  if (page.mode !== 'place' || !page.panel) return;
  c.setLineDash([]);
  for (const g of page.panel.gauges) {
    if (!g.placement) continue;
    const chosen = g.placement.key === page.selected;
    let [x, y, w, h] = g.box;
    if (drag && drag.key === g.placement.key) [x, y, w, h] = pixels(drag.box);
    const [x0, y0] = zoomed(x, y), [x1, y1] = zoomed(x + w, y + h);
    c.lineWidth = chosen ? 2 : 1;
    c.strokeStyle = chosen ? '#5fb3f0' : 'rgba(255,255,255,0.45)';
    c.strokeRect(x0 + 0.5, y0 + 0.5, x1 - x0 - 1, y1 - y0 - 1);
    if (chosen) {
      c.fillStyle = '#5fb3f0';
      c.fillRect(x1 - handle, y1 - handle, handle, handle);
    }
  }
  const [sx, sy] = scale();
  c.strokeStyle = '#ff5ec4';
  c.lineWidth = 1;
  c.setLineDash([5, 4]);
  for (const gl of guides) {
    c.beginPath();
    if (gl.x !== undefined) c.moveTo(zoomed(gl.x * sx, 0)[0] + 0.5, 0), c.lineTo(zoomed(gl.x * sx, 0)[0] + 0.5, height);
    else c.moveTo(0, zoomed(0, gl.y * sy)[1] + 0.5), c.lineTo(width, zoomed(0, gl.y * sy)[1] + 0.5);
    c.stroke();
  }
  c.setLineDash([]);
  c.lineWidth = 1;
});
