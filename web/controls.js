// The variables the placed gauges read: a slider and a typed value in the
// unit its dial shows, or a switch for one that is on or off; a sweep box.
// A value refused is said beside its control.
import { $, page, on, api, shownNumber } from './page.js';

function build(list) {
  const box = $('controls');
  box.textContent = '';
  page.controls = [];
  if (!list.length) box.innerHTML = '<p class="quiet">the gauges read no variables</p>';
  for (const variable of list) {
    const row = document.createElement('div');
    row.className = 'control';
    row.dataset.name = variable.name;
    const name = Object.assign(document.createElement('span'), { className: 'name', title: variable.reads || '' });
    name.append(variable.name + ' ', Object.assign(document.createElement('small'), {
      textContent: variable.switch ? 'off or on (token ' + variable.token + ')'
        : (variable.unit ? variable.unit + ', ' : '') + variable.min + ' to ' + variable.max + ' (token ' + variable.token + ')' }));
    const refusal = Object.assign(document.createElement('span'), { className: 'refused' });
    const c = { variable, row, refusal, editing: false };
    if (variable.switch) {
      const label = Object.assign(document.createElement('label'), { className: 'switch' });
      c.toggle = Object.assign(document.createElement('input'), { type: 'checkbox' });
      c.toggle.setAttribute('role', 'switch');
      c.toggle.setAttribute('aria-label', variable.name);
      c.state = Object.assign(document.createElement('span'), { textContent: 'off' });
      c.toggle.onchange = () => setValue(c, c.toggle.checked ? 1 : 0);
      label.append(c.toggle, c.state);
      row.append(name, label, refusal);
    } else {
      c.slider = Object.assign(document.createElement('input'), { type: 'range', min: variable.min, max: variable.max, step: variable.step });
      c.number = Object.assign(document.createElement('input'), { type: 'number', min: variable.min, max: variable.max, step: variable.step });
      const sweepLabel = document.createElement('label');
      c.sweep = Object.assign(document.createElement('input'), { type: 'checkbox', checked: variable.sweep });
      sweepLabel.append(c.sweep, ' sweep');
      c.slider.setAttribute('aria-label', variable.name);
      c.number.setAttribute('aria-label', variable.name + ' value');
      c.sweep.setAttribute('aria-label', variable.name + ' sweep');
      c.slider.oninput = () => { c.number.value = c.slider.value; setValue(c, Number(c.slider.value)); };
      c.slider.onpointerdown = () => { c.editing = true; };
      c.slider.onpointerup = () => { c.editing = false; };
      c.number.onfocus = () => { c.editing = true; };
      c.number.onblur = () => { c.editing = false; };
      c.number.onchange = () => {
        const v = Number(c.number.value);
        if (c.number.value === '' || !Number.isFinite(v)) return refuse(c, 'not a number');
        setValue(c, v);
      };
      c.sweep.onchange = () => api('sweep', { name: variable.name, on: c.sweep.checked });
      row.append(name, c.slider, c.number, sweepLabel, refusal);
    }
    page.controls.push(c);
    box.append(row);
  }
}

function refuse(c, why) {
  c.refusal.textContent = why;
  if (c.number) c.number.classList.toggle('bad', !!why);
}

async function setValue(c, v) {
  const { min, max, name } = c.variable;
  if (v < min || v > max) return refuse(c, name + ' takes ' + min + ' to ' + max + (c.variable.unit ? ' (' + c.variable.unit + ')' : ''));
  if (c.sweep) c.sweep.checked = false;
  const answer = await api('set', { set: { [name]: v } });
  refuse(c, answer.ok ? '' : answer.error);
}

function show(c, v) {
  if (v === undefined) return;
  if (c.toggle) {
    c.toggle.checked = v !== 0;
    c.state.textContent = v !== 0 ? 'on' : 'off';
    return;
  }
  if (c.editing) return;
  c.slider.value = v;
  if (document.activeElement !== c.number) c.number.value = shownNumber(v);
}

on('state', (m) => {
  if (m.controls) build(m.controls);
  for (const c of page.controls) show(c, m.values[c.variable.name]);
});

$('reset').onclick = () => api('reset');
