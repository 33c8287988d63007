// Scenarios, records and tests: a scenario file played on the panel; what
// has been done since the panel started, as a scenario to download (with
// what is expected at chosen moments, a test); and a test of the panel's
// folder run by gaugebench test, its pictures side by side.
import { $, page, on, send, api, toast } from './page.js';

// ---- playing a scenario ----

$('scenario-file').onchange = async (event) => {
  const file = event.target.files[0];
  if (!file) return;
  if (file.size > 512 * 1024) return toast(file.name + ' is larger than 512 KiB, more than a scenario takes here', true);
  send({ type: 'scenario', name: file.name, text: await file.text() });
};
$('scenario-play').onclick = () => api('play', { playing: !page.scenario || !page.scenario.playing });
$('scenario-position').oninput = (e) => { page.seeking = true; $('scenario-label').textContent = 'to update ' + e.target.value; };
$('scenario-position').onchange = (e) => {
  page.seeking = false;
  api('seek', { position: Number(e.target.value) });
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

// ---- the record ----

let expected = 0;
$('expect').onclick = async () => {
  const a = await api('expect', { picture: $('expect-picture').checked });
  if (!a.ok) return;
  expected += 1;
  $('record').download = 'session.test.json';
  toast('Expected here: ' + Object.keys(a.expect.readings || {}).length + ' readings' +
    (a.expect.picture ? ' and the picture ' + a.expect.picture : ''));
}
on('state', (m) => {
  if (m.scenario) showScenario(m.scenario);
  $('record-label').textContent = expected
    ? expected + ' expectation' + (expected > 1 ? 's' : '') + ': save it beside the panel file as NAME.test.json; gaugebench test --update writes its pictures the first time'
    : '';
});
on('log', (entries) => {
  // The recording starts again with the panel: what was expected goes with it.
  if (entries.some((e) => e.kind === 'reload' || e.kind === 'scenario')) {
    expected = 0;
    $('record').download = 'session.json';
  }
});

// ---- tests ----

async function listTests() {
  try {
    const t = await (await fetch('/api/tests.json')).json();
    const select = $('test-file'), was = select.value;
    select.textContent = '';
    for (const f of t.files) select.append(Object.assign(document.createElement('option'), { value: f, textContent: f }));
    if (was && t.files.includes(was)) select.value = was;
    $('test-run').disabled = !t.files.length || t.running;
    $('test-label').textContent = t.files.length ? '' : 'no *.test.json under the panel file\'s folder';
    if (t.last && !page.tested) showTested(t.last);
  } catch (e) { /* the next panel message asks again */ }
}
on('panel', listTests);
// Files written since the panel message: asked again as the list is opened.
$('test-file').onfocus = listTests;

$('test-run').onclick = async () => {
  const file = $('test-file').value;
  if (!file) return;
  const a = await api('test', { file });
  if (!a.ok) return;
  $('test-run').disabled = true;
  $('test-label').textContent = file + ': running...';
};

function showTested(m) {
  page.tested = m;
  $('test-run').disabled = false;
  $('test-label').textContent = '';
  const box = $('test-results');
  box.textContent = '';
  box.append(Object.assign(document.createElement('p'), {
    className: m.passed ? 'pass' : 'fail',
    textContent: (m.passed ? 'PASS ' : 'FAIL ') + m.file + ' (' + m.expectations + ' expectations, ' + m.seconds.toFixed(1) + ' s)' }));
  if (m.failures.length) {
    const ul = document.createElement('ul');
    for (const f of m.failures) ul.append(Object.assign(document.createElement('li'), { className: 'fail', textContent: f }));
    box.append(ul);
  }
  m.pictures.forEach((p, i) => {
    if (p.outcome === 'same') return;
    const row = Object.assign(document.createElement('div'), { className: 'pictures' });
    row.append(Object.assign(document.createElement('p'), { textContent: p.step + ': ' + p.golden + ' ' + p.outcome + (p.detail ? ': ' + p.detail : '') }));
    for (const [kind, title] of [['expected', 'expected'], ['actual', 'actual'], ['diff', 'difference']]) {
      if (!p[kind]) continue;
      const figure = document.createElement('figure'), src = '/api/test-picture/' + i + '/' + kind + '.png?' + Date.now();
      const link = Object.assign(document.createElement('a'), { href: src, target: '_blank', title: 'the ' + title + ' picture at full size' });
      link.append(Object.assign(document.createElement('img'), { src, alt: title + ' picture of ' + p.golden }));
      figure.append(link, Object.assign(document.createElement('figcaption'), { textContent: title }));
      row.append(figure);
    }
    box.append(row);
  });
}

on('tested', showTested);
