// The host's faults and warnings, and the log of every key event, click and
// reload with its host time: an entry like the one before it (the automatic
// trim's event at every update) adds to that line's count, and a filter
// shows only what matches.
import { $, on } from './page.js';

function showProblems(list) {
  const ul = $('problems');
  ul.textContent = '';
  if (!list.length) ul.innerHTML = '<li class="quiet">none</li>';
  for (const p of list) ul.append(Object.assign(document.createElement('li'), { className: p.level, textContent: p.text }));
}

const stamp = (time) => (time === null || time === undefined ? '' : time.toFixed(2).padStart(8) + ' s ');

function matches(li) {
  const text = $('log-filter').value.trim().toLowerCase(), kind = $('log-kind').value;
  return (!kind || li.dataset.kind === kind || (kind === 'fault' && li.dataset.kind === 'error')) &&
    (!text || li.textContent.toLowerCase().includes(text));
}

function add(entries) {
  const ol = $('log');
  const follow = ol.scrollTop + ol.clientHeight >= ol.scrollHeight - 4;
  for (const e of entries) {
    // The same event from the same place folds into one line, whatever its value.
    const key = e.kind + '|' + e.text + (e.kind === 'event' ? '' : '|' + e.value);
    const last = ol.lastElementChild;
    const count = e.count || 1;
    if (last && last.dataset.key === key) {
      last.dataset.count = Number(last.dataset.count) + count;
      last.querySelector('.time').textContent = stamp(e.time);
      last.querySelector('.value').textContent = e.value !== undefined ? ' = ' + e.value : '';
      last.querySelector('.count').textContent = ' (x' + last.dataset.count + ')';
      continue;
    }
    const li = document.createElement('li');
    Object.assign(li.dataset, { kind: e.kind, key, count });
    li.append(Object.assign(document.createElement('span'), { className: 'time', textContent: stamp(e.time) }),
              Object.assign(document.createElement('span'), { className: 'kind kind-' + e.kind, textContent: e.kind.padEnd(8) }),
              ' ' + e.text,
              Object.assign(document.createElement('span'), { className: 'value', textContent: e.value !== undefined ? ' = ' + e.value : '' }),
              Object.assign(document.createElement('span'), { className: 'count', textContent: count > 1 ? ' (x' + count + ')' : '' }));
    li.hidden = !matches(li);
    ol.append(li);
  }
  while (ol.children.length > 500) ol.firstChild.remove();
  if (follow) ol.scrollTop = ol.scrollHeight;
}

function filter() {
  for (const li of $('log').children) li.hidden = !matches(li);
}
$('log-filter').oninput = filter;
$('log-kind').onchange = filter;
$('clear-log').onclick = () => { $('log').textContent = ''; };

on('log', add);
on('state', (m) => { if (m.problems) showProblems(m.problems); });
