// The page of gaugebench serve: the panel's picture as the host draws it,
// sent as changed rectangles over a WebSocket (layout in host/serve/frames.h),
// with "state" at every host update; what the page does goes to the
// server's API (POST /api/TYPE, host/serve/messages.h), as a script's would.
// Its parts: panel.js (the picture, overlays, mouse and keys), placement.js,
// controls.js, history.js, log.js and studio.js (scenario, record, test).
import { $, page, view, keepView, on, emit, send, api, setSocket, toast, typing } from './page.js';
import { onFrame, layout, drawOverlays, onHover } from './panel.js';
import './placement.js';
import './controls.js';
import './history.js';
import './log.js';
import './studio.js';

// ---- the connection ----

function connect() {
  const url = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws';
  const socket = new WebSocket(url);
  setSocket(socket);
  window.socket = socket;  // for a test's hand-made messages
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
  s.textContent = s.title = text;
}

function showCurtain(text) {
  const c = $('curtain');
  c.hidden = !text;
  c.textContent = text || '';
}

function onText(m) {
  switch (m.type) {
    case 'panel':
      page.panel = m;
      $('target').textContent = m.target + ' (' + m.width + ' x ' + m.height + ', ' + m.rate + ' updates/s)';
      emit('panel', m);
      return layout();
    case 'state': return onState(m);
    case 'history': return emit('log', m.log);
    case 'hover': return onHover(m);
    case 'clicked': page.lastClick = m; return;
    case 'tested': return emit('tested', m);
    case 'reloaded': return onReloaded(m);
    case 'error':
      page.lastError = m;
      page.errors += 1;
      emit('refused', m.message);
      return;
  }
}

// ---- the state at every update ----

let lastState = performance.now();
function onState(m) {
  lastState = performance.now();
  page.update = m.updates;
  page.time = m.time;
  $('clock').textContent = 'update ' + m.updates + ', ' + m.time.toFixed(2) + ' s' + (m.paused ? ' (paused)' : '');
  setPaused(m.paused);
  page.values = m.values;
  if (m.shown) page.shown = m.shown;
  if (m.placement !== undefined) page.placement = m.placement;
  if (m.rate_reached !== undefined) page.rateReached = m.rate_reached;
  emit('state', m);
  if (m.log) emit('log', m.log);
  showRate();
  // Gauges whose module process is still in a call: the host draws them
  // busy and goes on with the others.
  const busy = page.busyGauges = m.busy || [];
  if (busy.length) {
    setBusy(true);
    $('connection').textContent = $('connection').title = 'busy: ' + busy.join(', ') + ' in a module call that has not returned';
  } else if (busyShown) {
    setBusy(false);
  }
  drawOverlays();
}

function setPaused(paused) {
  page.paused = paused;
  $('pause').textContent = paused ? 'Run' : 'Pause';
  $('pause').classList.toggle('on', paused);
  $('step').disabled = !paused;
}

// The rate the host keeps: said only when it is not the rate asked for.
function showRate() {
  const r = $('rate');
  const want = page.panel ? page.panel.rate : 0;
  if (page.paused || page.rateReached === null || !want) {
    r.textContent = '';
    return;
  }
  const held = page.rateReached >= want * 0.9;
  r.className = 'status' + (held ? '' : ' slow');
  r.textContent = held ? want + ' updates/s' : page.rateReached.toFixed(1) + ' of ' + want + ' updates/s';
  r.title = held ? 'The host keeps its rate' : 'The host does not keep the rate asked for: updates take longer than their period';
}

// No state for several periods while running: the server is held in a module call.
let busyShown = false;
function setBusy(busy) {
  busyShown = busy;
  page.busy = busy;
  if (page.connected) setStatus(busy ? 'busy' : 'live', busy ? 'busy' : 'live');
}
setInterval(() => {
  if (!page.connected || page.paused || !page.panel) return;
  const quiet = performance.now() - lastState;
  const allowed = Math.max(400, 4000 / page.panel.rate);
  if (quiet > allowed) {
    setBusy(true);
    $('connection').textContent = $('connection').title = 'busy: no update for ' + (quiet / 1000).toFixed(1) + ' s (a module call has not returned)';
  }
}, 200);

$('pause').onclick = () => api('pause', { paused: !page.paused });
$('step').onclick = () => api('step');
$('stop').onclick = async () => {
  page.stopped = true;
  try { await fetch('/quit', { method: 'POST' }); } catch (e) { /* it has gone already */ }
};

// ---- pictures per second: those that changed something ----

let framesThisSecond = 0;
on('frame', () => { framesThisSecond += 1; });
setInterval(() => {
  $('fps').textContent = page.connected && !page.paused ? framesThisSecond + ' pictures/s' : '';
  framesThisSecond = 0;
}, 1000);

// ---- zoom ----

const zooms = ['0.25', '0.5', '0.75', '1', '1.5', '2', '3', '4'];
function setZoom(z) {
  view.zoom = z;
  keepView();
  $('zoom').value = z;
  layout();
}
$('zoom').value = view.zoom;
$('zoom').onchange = (e) => setZoom(e.target.value);
function zoomBy(step) {
  const now = page.zoom;
  const list = zooms.map(Number);
  const next = step > 0 ? list.find((z) => z > now + 1e-9) : [...list].reverse().find((z) => z < now - 1e-9);
  if (next !== undefined) setZoom(String(next));
}
$('zoom-in').onclick = () => zoomBy(1);
$('zoom-out').onclick = () => zoomBy(-1);
window.addEventListener('resize', () => { if (view.zoom === 'fit') layout(); });
document.addEventListener('keydown', (e) => {
  if (typing(e.target)) return;
  if (e.key === '+' || e.key === '=') zoomBy(1);
  else if (e.key === '-') zoomBy(-1);
});

// ---- reloads ----

function onReloaded(m) {
  page.reloads.push(m);
  toast((m.ok ? 'Reloaded: ' : 'Reload failed: ') + m.message, !m.ok, 8);
  emit('reloaded', m);
}

// ---- refusals: said where they are seen, and in the log ----

on('refused', (message) => {
  toast('Refused: ' + message, true);
  emit('log', [{ time: null, kind: 'error', text: 'refused: ' + message }]);
});

// How much the page's layout shifts, as the browser measures it (a test reads it).
try {
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      if (e.hadRecentInput) continue;
      page.layoutShifts += e.value;
      // What moved, for whoever asks why.
      const named = (n) => !n ? '?' : (n.id ? '#' + n.id : n.nodeName.toLowerCase() + (n.className ? '.' + n.className : '')) +
        (n.parentElement && n.parentElement.id ? ' in #' + n.parentElement.id : '');
      page.shifted.push(e.value.toFixed(4) + ': ' + (e.sources || []).map((s) => named(s.node) +
        ' ' + JSON.stringify([s.previousRect.y, s.currentRect.y])).join(', '));
      page.shifted.splice(0, page.shifted.length - 20);
    }
  }).observe({ type: 'layout-shift', buffered: true });
} catch (e) { /* not measured in this browser */ }

connect();
