// The panel: its picture (changed rectangles, host/serve/frames.h), the
// overlays drawn over it at the screen's resolution, the mouse and the
// keyboard on it (in Run mode; placement.js has them in Place mode).
import { $, page, view, keepView, on, emit, send, api, toPanel, shownNumber } from './page.js';

const picture = $('picture'), overlay = $('overlay');
const pictureContext = picture.getContext('2d', { willReadFrequently: true });
const overlayContext = overlay.getContext('2d');

// ---- the picture ----

export function onFrame(buffer) {
  const v = new DataView(buffer);
  if (buffer.byteLength < 24 || v.getUint32(0, true) !== 0x31464247) return;
  const width = v.getUint16(16, true), height = v.getUint16(18, true), count = v.getUint16(20, true);
  if (picture.width !== width || picture.height !== height) {
    picture.width = width;
    picture.height = height;
    layout();
  }
  let at = 24;
  for (let i = 0; i < count; ++i) {
    const x = v.getUint16(at, true), y = v.getUint16(at + 2, true), w = v.getUint16(at + 4, true), h = v.getUint16(at + 6, true);
    at += 8;
    pictureContext.putImageData(new ImageData(new Uint8ClampedArray(buffer, at, w * h * 4), w, h), x, y);
    at += w * h * 4;
  }
  page.pictureUpdate = v.getUint32(4, true);
  page.frames += 1;
  emit('frame');
}

// ---- zoom and layout ----

// The zoom that fits the picture in the width the page gives it (and, on a
// tall enough window, its height), never more than 1:1... unless the window is wider.
function fitZoom() {
  const room = $('viewport').clientWidth || $('stage').clientWidth;
  return picture.width > 1 ? Math.max(0.1, room / picture.width) : 1;
}

export function layout() {
  page.zoom = view.zoom === 'fit' ? fitZoom() : Number(view.zoom);
  const z = page.zoom, ratio = window.devicePixelRatio || 1;
  const w = Math.round(picture.width * z), h = Math.round(picture.height * z);
  picture.style.width = w + 'px';
  picture.style.height = h + 'px';
  picture.classList.toggle('pixelated', Number.isInteger(z) && z >= 2);
  // The overlays at the screen's own resolution, drawn in page pixels.
  overlay.style.width = w + 'px';
  overlay.style.height = h + 'px';
  overlay.width = Math.round(w * ratio);
  overlay.height = Math.round(h * ratio);
  placeKeys();
  drawOverlays();
}

// A panel pixel to a page pixel of the frame.
export const zoomed = (x, y) => [x * page.zoom, y * page.zoom];
// Where a mouse event is, in panel pixels.
export function panelPixel(event) {
  const r = picture.getBoundingClientRect();
  return [Math.floor((event.clientX - r.left) / page.zoom), Math.floor((event.clientY - r.top) / page.zoom)];
}

// ---- the overlays ----

let flashing = { names: [], until: 0 };
let hoveredArea = null;  // {gauge, area}: its label drawn in full

// The box of element `e` of gauge `g` as it stands now, in gauge pixels: a
// needle's turned about its pivot to where it points (its bitmap points
// right at rest), a slider's where it has moved; four corners.
function elementCorners(g, index) {
  const e = g.elements[index];
  const [l, t, w, h] = e.box;
  let corners = [[l, t], [l + w, t], [l + w, t + h], [l, t + h]];
  const now = (page.shown[page.panel.gauges.indexOf(g)] || []).find((s) => s.i === index);
  if (now && now.at) corners = [[now.at[0], now.at[1]], [now.at[0] + w, now.at[1]], [now.at[0] + w, now.at[1] + h], [now.at[0], now.at[1] + h]];
  if (now && e.pivot && now.d !== undefined) {
    const a = (now.d - 90) * Math.PI / 180, c = Math.cos(a), s = Math.sin(a);
    const [px, py] = e.pivot;
    corners = corners.map(([x, y]) => [px + (x - px) * c - (y - py) * s, py + (x - px) * s + (y - py) * c]);
  }
  return corners;
}

export function drawOverlays() {
  const c = overlayContext;
  const ratio = overlay.width / Math.max(1, parseFloat(overlay.style.width) || 1);
  c.setTransform(ratio, 0, 0, ratio, 0, 0);
  c.clearRect(0, 0, overlay.width, overlay.height);
  page.labels = [];
  page.hiddenLabels = [];
  if (!page.panel) return showHiddenLabels();
  c.lineWidth = 1;
  c.font = '11px system-ui, sans-serif';
  const width = overlay.width / ratio, height = overlay.height / ratio;
  // Each label takes the first of its choices (a place and a text, shorter
  // texts last) inside the picture that covers no label placed before it;
  // one with no such choice is listed under the picture instead, so that
  // every label can be read.
  const place = (choices, colour) => {
    for (const [text, x, y, within] of choices) {
      const box = [x - 1, y - 10, c.measureText(text).width + 3, 13];
      const inside = box[0] >= 0 && box[1] >= 0 && box[0] + box[2] <= width && box[1] + box[3] <= height;
      if (!inside || (within && box[2] > within + 2) || page.labels.some((l) => meet(l.box, box))) continue;
      page.labels.push({ text, box });
      label(c, text, box, colour);
      return;
    }
    page.hiddenLabels.push({ text: choices[0][0], colour });
  };
  const at = (g, x, y) => zoomed(...toPanel(g, x, y));
  const rect = (g, b, colour, dash) => {
    const [x0, y0] = at(g, b[0], b[1]), [x1, y1] = at(g, b[0] + b[2], b[1] + b[3]);
    c.setLineDash(dash || []);
    c.strokeStyle = colour;
    c.strokeRect(Math.round(x0) + 0.5, Math.round(y0) + 0.5, Math.max(0, Math.round(x1 - x0) - 1), Math.max(0, Math.round(y1 - y0) - 1));
    return [x0, y0, x1 - x0];
  };
  let hovered = null;
  page.panel.gauges.forEach((g, gi) => {
    if ($('show-elements').checked)
      g.elements.forEach((e, i) => {
        const corners = elementCorners(g, i).map(([x, y]) => at(g, x, y));
        c.setLineDash([4, 3]);
        c.strokeStyle = '#ffd24a';
        c.beginPath();
        corners.forEach(([x, y], k) => (k ? c.lineTo(x, y) : c.moveTo(x, y)));
        c.closePath();
        c.stroke();
        const left = Math.min(...corners.map((p) => p[0])), top = Math.min(...corners.map((p) => p[1]));
        place([[e.name + ' ' + e.bitmap, left + 2, top + 12], [e.kind, left + 2, top + 12]], '#ffd24a');
      });
    if ($('show-areas').checked)
      for (const a of g.areas) {
        const colour = a.area < 0 ? '#5fb3f0' : '#ff5ec4';
        const [x, y, w] = rect(g, a.box, colour);
        const full = a.area < 0 ? g.name + ' ' + (a.tooltip || a.help_id) : 'area ' + a.area + (a.event ? ' ' + a.event : a.handler ? ' handler' : '');
        if (hoveredArea && hoveredArea.gauge === g.name && hoveredArea.area === (a.area < 0 ? null : a.area))
          hovered = { text: full, x: x + 2, y: y + (a.area < 0 ? -3 : 12), colour };
        if (a.area < 0) place([[full, x + 2, y - 3], [g.name, x + 2, y - 3], [full, x + 2, y + 12], [g.name, x + 2, y + 12]], colour);
        else place([[full, x + 2, y + 12, w], [String(a.area), x + 2, y + 12, w], [String(a.area), x + 2, y + 12]], colour);
      }
    if ($('show-needles').checked)
      for (const e of g.elements) {
        if (!e.pivot) continue;
        const [px, py] = at(g, e.pivot[0] + 0.5, e.pivot[1] + 0.5);
        c.setLineDash([]);
        c.strokeStyle = '#7bd88f';
        c.beginPath();
        c.arc(px, py, 4, 0, 2 * Math.PI);
        c.moveTo(px - 7, py); c.lineTo(px + 7, py);
        c.moveTo(px, py - 7); c.lineTo(px, py + 7);
        c.stroke();
        (e.points || []).forEach((p, i) => {
          const [qx, qy] = at(g, p[0] + 0.5, p[1] + 0.5);
          c.fillStyle = '#7bd88f';
          c.fillRect(qx - 2, qy - 2, 5, 5);
          place([[String(i), qx + 4, qy - 3], [String(i), qx - 10, qy - 3], [String(i), qx + 4, qy + 12]], '#7bd88f');
        });
      }
    if ($('show-readings').checked) drawReadings(c, g, gi, at);
    if (performance.now() < flashing.until && flashing.names.includes(g.name)) {
      c.lineWidth = 3;
      rect(g, [0, 0, g.background[0], g.background[1]], '#7bd88f');
      c.lineWidth = 1;
    }
  });
  // The area under the mouse, or the keyboard's: its full label over the others, kept inside the picture.
  if (hovered) {
    const box = [hovered.x - 1, hovered.y - 10, c.measureText(hovered.text).width + 3, 13];
    box[0] += Math.min(0, width - (box[0] + box[2])) - Math.min(0, box[0]);
    box[1] += Math.max(0, -box[1]);
    page.labels.push({ text: hovered.text, box, hovered: true });
    label(c, hovered.text, box, hovered.colour);
  }
  drawFocus(c, at);
  emit('overlay', { c, at, width, height });
  c.setLineDash([]);
  showHiddenLabels();
}

// Each reading beside its element: a needle's past its tip, where it points.
function drawReadings(c, g, gi, at) {
  for (const s of page.shown[gi] || []) {
    if (s.r === undefined) continue;
    const e = g.elements[s.i];
    let text = shownNumber(s.r) + (e.unit && e.unit !== '%' ? ' ' + e.unit : e.unit || ''), x, y;
    if (e.kind === 'icon') {
      text = s.s ? 'on' : 'off';
      [x, y] = at(g, e.box[0] + e.box[2] / 2, e.box[1]);
    } else if (e.pivot && s.d !== undefined) {
      const reach = e.box[0] + e.box[2] - e.pivot[0] + 6, a = s.d * Math.PI / 180;
      [x, y] = at(g, e.pivot[0] + reach * Math.sin(a), e.pivot[1] - reach * Math.cos(a));
    } else {
      const corners = elementCorners(g, s.i);
      [x, y] = at(g, corners[1][0] + 2, corners[1][1] + e.box[3] / 2);
    }
    const w = c.measureText(text).width + 6;
    const [gx0, gy0] = at(g, 0, 0), [gx1, gy1] = at(g, g.background[0], g.background[1]);
    const box = [Math.min(Math.max(x - w / 2, gx0), gx1 - w), Math.min(Math.max(y - 7, gy0), gy1 - 14), w, 14];
    c.fillStyle = 'rgba(0,0,0,0.75)';
    c.fillRect(box[0], box[1], box[2], box[3]);
    c.fillStyle = '#fff';
    c.fillText(text, box[0] + 3, box[1] + 11);
  }
}

const meet = (a, b) => a[0] < b[0] + b[2] && b[0] < a[0] + a[2] && a[1] < b[1] + b[3] && b[1] < a[1] + a[3];
function label(c, text, box, colour) {
  c.fillStyle = 'rgba(0,0,0,0.65)';
  c.fillRect(box[0], box[1], box[2], box[3]);
  c.fillStyle = colour;
  c.fillText(text, box[0] + 1, box[1] + 10);
}

function showHiddenLabels() {
  const list = $('hidden-labels');
  list.hidden = page.hiddenLabels.length === 0;
  list.textContent = page.hiddenLabels.length ? 'No room on the picture for: ' : '';
  for (const l of page.hiddenLabels) list.append(Object.assign(document.createElement('span'), { textContent: l.text }));
}

function drawFocus(c, at) {
  const f = page.focusArea;
  if (!f || page.mode !== 'run') return;
  const g = page.panel.gauges.find((x) => x.name === f.gauge);
  const a = g && g.areas.find((x) => x.area === f.area);
  if (!a) return;
  const [x0, y0] = at(g, a.box[0], a.box[1]), [x1, y1] = at(g, a.box[0] + a.box[2], a.box[1] + a.box[3]);
  c.setLineDash([]);
  c.lineWidth = 2;
  c.strokeStyle = '#ffffff';
  c.strokeRect(x0 - 1, y0 - 1, x1 - x0 + 2, y1 - y0 + 2);
  c.lineWidth = 1;
}

for (const id of ['areas', 'elements', 'needles', 'readings']) {
  const box = $('show-' + id);
  box.checked = !!view[id];
  box.onchange = () => { view[id] = box.checked; keepView(); drawOverlays(); };
}

on('reloaded', (m) => {
  // The gauges whose module changed are outlined for a moment.
  const changed = m.changed.map((f) => f.toLowerCase().replace(/\.gau$/, ''));
  flashing = { names: [], until: performance.now() + 2000 };
  setTimeout(() => {
    if (page.panel) flashing.names = page.panel.gauges.filter((g) => changed.includes(g.name.toLowerCase())).map((g) => g.name);
    drawOverlays();
  }, 50);
  setTimeout(drawOverlays, 2100);
});

// ---- the mouse, in Run mode ----

let pending = null, asked = null;
picture.addEventListener('mousemove', (event) => {
  pending = { xy: panelPixel(event), client: [event.clientX, event.clientY] };
  requestAnimationFrame(askHover);
});
picture.addEventListener('mouseleave', () => {
  pending = null;
  asked = null;
  setHoveredArea(null);
  showTip(null);
  $('under-mouse').innerHTML = '&nbsp;';
});
function askHover() {
  if (!pending) return;
  const [x, y] = pending.xy;
  if (page.mode === 'run' && $('tip').textContent) showTip($('tip').textContent, pending.client);
  if (asked && asked[0] === x && asked[1] === y) return;
  asked = [x, y];
  send({ type: 'hover', x, y });
}
picture.addEventListener('click', (event) => {
  if (page.mode !== 'run') return;
  const [x, y] = panelPixel(event);
  api('click', { x, y });
});

export function onHover(m) {
  page.hover = m;
  if (!pending || pending.xy[0] !== m.x || pending.xy[1] !== m.y) return;
  const run = page.mode === 'run';
  setHoveredArea(m.gauge === null ? null : { gauge: m.gauge, area: m.area });
  if (run) picture.style.cursor = m.cursor === 'hand' ? 'pointer' : 'default';
  showTip(run ? m.tooltip : null, pending.client);
  const d = page.panel && page.panel.design;
  const design = d ? ' = (' + Math.round(m.x / d.scale[0]) + ', ' + Math.round(m.y / d.scale[1]) + ') design units' : '';
  $('under-mouse').textContent = m.gauge === null
    ? '(' + m.x + ', ' + m.y + ')' + design + ': no gauge'
    : '(' + m.x + ', ' + m.y + ')' + design + ': ' + m.gauge + ' at (' + m.at[0] + ', ' + m.at[1] + ')' +
      (m.area !== null ? ', area ' + m.area : '') + (m.tooltip ? ', tooltip "' + m.tooltip + '"' : '') + ', cursor ' + m.cursor;
}

function setHoveredArea(h) {
  const same = JSON.stringify(h) === JSON.stringify(hoveredArea);
  hoveredArea = h;
  if (!same && $('show-areas').checked) drawOverlays();
}

// The tooltip near a point of the screen, kept inside what the page shows of the panel.
export function showTip(text, client) {
  const tip = $('tip');
  tip.textContent = text || '';
  tip.hidden = !text;
  if (!text) return;
  const frame = $('frame').getBoundingClientRect(), port = $('viewport').getBoundingClientRect();
  const right = Math.min(port.right, window.innerWidth), bottom = Math.min(port.bottom, window.innerHeight);
  let x = client[0] + 14, y = client[1] + 18;
  if (x + tip.offsetWidth > right) x = Math.max(port.left, client[0] - 8 - tip.offsetWidth);
  if (y + tip.offsetHeight > bottom) y = Math.max(port.top, client[1] - 8 - tip.offsetHeight);
  tip.style.left = (x - frame.left) + 'px';
  tip.style.top = (y - frame.top) + 'px';
}

// ---- the keyboard: one button for each clickable area ----

function placeKeys() {
  const keys = $('keys');
  const focused = document.activeElement && document.activeElement.parentElement === keys ? document.activeElement.dataset.id : null;
  keys.textContent = '';
  if (!page.panel) return;
  if (page.mode === 'place') return emit('keys', keys);
  for (const g of page.panel.gauges)
    for (const a of g.areas) {
      if (a.area < 0 || !a.clickable) continue;
      const [x0, y0] = zoomed(...toPanel(g, a.box[0], a.box[1])), [x1, y1] = zoomed(...toPanel(g, a.box[0] + a.box[2], a.box[1] + a.box[3]));
      const tooltip = (g.areas.find((p) => p.area < 0) || {}).tooltip;
      const b = Object.assign(document.createElement('button'), { tabIndex: 0 });
      b.dataset.id = g.name + '/' + a.area;
      b.setAttribute('aria-label', g.name + (tooltip ? ' (' + tooltip + ')' : '') + ', area ' + a.area +
        (a.event ? ': sends ' + a.event : a.handler ? ': calls its handler' : ''));
      Object.assign(b.style, { left: x0 + 'px', top: y0 + 'px', width: (x1 - x0) + 'px', height: (y1 - y0) + 'px' });
      b.onfocus = () => {
        page.focusArea = { gauge: g.name, area: a.area };
        drawOverlays();
        const r = b.getBoundingClientRect();
        showTip(tooltip, [r.left + r.width / 2, r.bottom - 10]);
      };
      b.onblur = () => { page.focusArea = null; showTip(null); drawOverlays(); };
      // Enter or space: a click at the middle of the area, in the gauge's pixels.
      b.onclick = () => api('click', { gauge: g.placement ? g.placement.key : g.name,
        x: Math.floor(a.box[0] + a.box[2] / 2), y: Math.floor(a.box[1] + a.box[3] / 2) });
      keys.append(b);
    }
  if (focused) {
    const again = [...keys.children].find((b) => b.dataset.id === focused);
    if (again) again.focus();
  }
}
on('panel', placeKeys);
on('mode', () => { layout(); });
