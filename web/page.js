// What every part of the page shares: what the page knows (window.gaugebench,
// which tests read), the socket, the API, messages, and the view kept across
// a reload of the page.
export const $ = (id) => document.getElementById(id);

export const page = {
  panel: null,        // the last "panel" message
  values: {},         // each variable, in its control's unit
  controls: [],
  shown: [],          // what each gauge's elements show (state "shown")
  placement: null,    // where the gauges stand (state "placement")
  frames: 0,          // pictures received
  update: -1,         // host update of the last state
  pictureUpdate: -1,  // host update of the last picture
  time: 0,
  hover: null,        // the last "hover" answer
  lastClick: null,    // the last "clicked" answer
  lastError: null,    // the last refusal, of the socket or the API
  errors: 0,          // refusals so far
  reloads: [],        // "reloaded" messages
  labels: [],         // the overlays' labels as drawn: text and box (canvas pixels)
  hiddenLabels: [],   // those that had no room on the picture (listed under it)
  zoom: 1,            // as shown (Fit worked out)
  mode: 'run',        // 'run' or 'place'
  selected: null,     // the key of the gauge selected for placement
  focusArea: null,    // the area the keyboard is on: {gauge, area}
  connected: false,
  stopped: false,
  paused: false,
  busy: false,        // gauges busy in a module call, or no update for longer than the host's rate allows
  busyGauges: [],     // the gauges the host draws busy
  rateReached: null,
  layoutShifts: 0,    // the page's layout shift score, as the browser measures it
  shifted: [],        // the last elements that shifted, named
};
window.gaugebench = page;

// ---- the view, kept across a reload of the page ----

const viewKey = 'gaugebench.view';
export const view = Object.assign({ zoom: 'fit', areas: false, elements: false, needles: false, readings: false,
  history: [] }, (() => { try { return JSON.parse(localStorage.getItem(viewKey)) || {}; } catch (e) { return {}; } })());
export function keepView() {
  try { localStorage.setItem(viewKey, JSON.stringify(view)); } catch (e) { /* private window */ }
}

// ---- telling the page's parts ----

const listeners = {};
export function on(type, f) { (listeners[type] = listeners[type] || []).push(f); }
export function emit(type, m) { for (const f of listeners[type] || []) f(m); }

// ---- messages that float over the page ----

export function toast(text, bad = false, seconds = 6) {
  const t = Object.assign(document.createElement('div'), { className: 'toast' + (bad ? ' bad' : ''), textContent: text });
  const box = $('toasts'), shown = () => [...box.children].filter((c) => !c.classList.contains('gone'));
  box.append(t);
  for (const old of shown().slice(0, -4)) old.classList.add('gone');
  setTimeout(() => {
    t.classList.add('gone');
    if (!shown().length || box.children.length > 12) box.replaceChildren(...shown());
  }, seconds * 1000);
}

// ---- talking to the server ----

let socket = null;
export function setSocket(s) { socket = s; }
// Over the socket: what goes often (the mouse) or is large (a scenario's text).
export function send(message) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
}

export function refused(message) {
  page.lastError = { message };
  page.errors += 1;
  emit('refused', message);
}

// POST /api/TYPE, as any script may: the answer, {"ok": false, "error"} when refused.
export async function api(type, body = {}) {
  let answer;
  try {
    const res = await fetch('/api/' + type, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    answer = await res.json();
  } catch (e) {
    answer = { ok: false, error: type + ': no answer from the server' };
  }
  if (!answer.ok && !answer.conflict) refused(answer.error);
  if (answer.ok && answer.type === 'clicked') page.lastClick = answer;
  return answer;
}

// Gauge pixels to panel pixels, for a gauge placed at box (x, y, w, h).
export function toPanel(g, px, py) {
  const [x, y, w, h] = g.box, [bw, bh] = g.background;
  return [x + px * w / bw, y + py * h / bh];
}

// Whether a key pressed there is the control's own (typing, a slider, a list).
export function typing(target) {
  return !!target.closest('textarea, select, input:not([type=checkbox]):not([type=radio]):not([type=button]):not([type=file])');
}

export function gaugeByKey(key) {
  return page.panel && page.panel.gauges.find((g) => g.placement && g.placement.key === key);
}

// A number as a dial shows it: whole from 100 up, else four figures.
export function shownNumber(v) {
  if (v === null || v === undefined || !Number.isFinite(v)) return String(v);
  return Math.abs(v) >= 100 ? v.toFixed(0) : Number(v.toPrecision(4)).toString();
}
