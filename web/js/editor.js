// The opened sensor's parameter block as the gateway's meta describes it: one input per
// parameter (its label, range, unit, choices, and the power's percentage as meta's table
// gives it), filled from params or from a read's answer, checked before a write, and the
// writes the gateway allows.
import { el, setText, clear } from './dom.js';
import {
  allowedWrites, blockToWrite, checkValue, labelOf, metaParameters, paramValue, percentOf,
} from './model.js';
import { clockText, timeOf } from './text.js';

// Each write: its data-action, its button's text and the target it writes.
const WRITES = [
  { action: 'write-ram', text: 'Write RAM', target: 'ram' },
  { action: 'write-eeprom', text: 'Write EEPROM', target: 'eeprom' },
];

export class ParamEditor {
  // send(command, payload, onReply): the opened sensor's way to send a command and show
  // its answer; refused(command, text): to say that nothing was sent.
  constructor(store, id, { send, refused }) {
    this.store = store;
    this.id = id;
    this.send = send;
    this.refused = refused;
    this.inputs = new Map(); // parameter name -> {p, input, pct, row}
    this.builtFor = undefined; // the parameters (as JSON) the editor was built from
    this.paramsShown = undefined; // the params message the inputs were last filled from
    this.edited = new Set();
    this.valuesFrom = '';

    this.sourceEl = el('div', { class: 'params-source' });
    this.grid = el('div', { class: 'params-grid' });
    this.verify = el('input', { type: 'checkbox', checked: true, id: 'verify-write' });
    this.writeButtons = WRITES.map((w) =>
      el('button', { type: 'button', class: 'write', dataset: { action: w.action }, text: w.text, on: { click: () => this.write(w) } }),
    );
    this.allowEl = el('div', { class: 'allow-note' });
    this.checkEl = el('div', { class: 'input-check', role: 'alert', hidden: true });
    this.resetBtn = el('button', { type: 'button', class: 'quiet', text: 'Undo my changes', on: { click: () => this.fill(true) } });
    this.root = el(
      'section',
      { class: 'card' },
      el('h3', { text: 'Parameters' }),
      this.sourceEl,
      this.grid,
      this.checkEl,
      el(
        'div',
        { class: 'actions write-actions' },
        ...this.writeButtons,
        el('label', { class: 'check' }, this.verify, ' verify (read back)'),
        this.resetBtn,
      ),
      this.allowEl,
    );
  }

  get sensor() {
    return this.store.sensor(this.id);
  }

  // Built anew only when meta describes other parameters (a retained meta sent again on
  // reconnecting changes nothing), and filled from params when a new params message came:
  // what a read showed stays until then.
  update() {
    const s = this.sensor;
    if (this.builtFor !== parametersKey(s.meta)) this.build();
    else if (s.params !== this.paramsShown) this.fill(false);
    this.updateAllow();
  }

  build() {
    const s = this.sensor;
    this.builtFor = parametersKey(s.meta);
    this.inputs.clear();
    this.edited.clear();
    clear(this.grid);
    const ps = metaParameters(s.meta);
    if (!ps.length) {
      this.grid.append(
        el('p', { class: 'muted', text: s.meta ? 'The gateway describes no parameters.' : 'Waiting for the gateway to describe its parameters (meta)…' }),
      );
      this.fill(true);
      return;
    }
    for (const p of ps) this.grid.append(this.row(p));
    this.fill(true);
  }

  row(p) {
    const label = labelOf(p, p.name);
    const meaning = typeof p.meaning === 'string' ? p.meaning : '';
    const unit = typeof p.unit === 'string' ? p.unit : '';
    let input;
    if (Array.isArray(p.choices) && p.choices.length) {
      input = el('select', { dataset: { param: p.name }, title: meaning });
      for (const c of p.choices) {
        if (!c || !Number.isInteger(c.value)) continue;
        input.append(el('option', { value: String(c.value), text: `${c.value} · ${labelOf(c, String(c.value))}` }));
      }
      input.named = new Set(p.choices.map((c) => c && c.value));
    } else {
      input = el('input', {
        type: 'number', inputmode: 'numeric', step: '1', min: String(p.min), max: String(p.max),
        dataset: { param: p.name }, title: meaning,
      });
    }
    const pct = el('span', { class: 'pct', dataset: { percentOf: p.name } });
    const row = el(
      'div',
      { class: 'param', title: meaning },
      el('label', { class: 'param-name' }, el('span', { class: 'param-label', text: label }), el('span', { class: 'param-range', text: `${p.min}…${p.max}` })),
      input,
      el('span', { class: 'param-unit', text: unit }, pct),
    );
    input.setAttribute('aria-label', `${label} (${p.min} to ${p.max})`);
    input.addEventListener('input', () => {
      this.edited.add(p.name);
      row.classList.add('edited');
      showPercent(p, input, pct);
      row.classList.toggle('invalid', !!checkValue(p, input.value).error);
    });
    if (input.tagName === 'SELECT') input.addEventListener('change', () => input.dispatchEvent(new Event('input')));
    this.inputs.set(p.name, { p, input, pct, row });
    return row;
  }

  // The inputs from the latest values (params, or a read's answer); `all` also drops
  // the operator's changes.
  fill(all, values = null, from = null) {
    const s = this.sensor;
    const params = values ? { values } : s.params;
    if (all) this.edited.clear();
    if (!values) this.paramsShown = s.params;
    for (const { p, input, pct, row } of this.inputs.values()) {
      if (!all && this.edited.has(p.name)) continue;
      const v = paramValue(params, p);
      if (input.named && Number.isInteger(v) && !input.named.has(v)) {
        // A value the sensor holds that no choice names: shown, and written back as it is.
        input.named.add(v);
        input.append(el('option', { value: String(v), text: `${v} · (unnamed)` }));
      }
      input.value = v == null ? '' : String(v);
      row.classList.remove('edited', 'invalid');
      showPercent(p, input, pct);
    }
    if (from) this.valuesFrom = from;
    else if (s.params) {
      const src = typeof s.params.source === 'string' ? s.params.source.toUpperCase() : '?';
      this.valuesFrom = `Values in ${src}, as the gateway last read or wrote them at ${clockText(timeOf(s.params.time)) || '?'}.`;
    } else this.valuesFrom = 'No parameter block from the gateway yet.';
    setText(this.sourceEl, this.valuesFrom);
    if (all) this.hideCheck();
  }

  updateAllow() {
    const allowed = allowedWrites(this.sensor.meta);
    let note = '';
    if (allowed) {
      note = allowed.length
        ? `This gateway allows writes to ${allowed.map((t) => t.toUpperCase()).join(' and ')}.`
        : 'This gateway allows no writes (it was started without --allow-write); it will refuse them.';
    }
    for (const [i, w] of WRITES.entries()) {
      const b = this.writeButtons[i];
      const ok = !allowed || allowed.includes(w.target);
      b.classList.toggle('not-allowed', !ok);
      b.title = ok ? `Send these values to the sensor's ${w.target.toUpperCase()}` : `The gateway does not allow writes to ${w.target.toUpperCase()}`;
    }
    setText(this.allowEl, note);
  }

  showCheck(lines) {
    clear(this.checkEl);
    this.checkEl.append(el('strong', { text: 'Nothing was sent:' }), el('ul', {}, ...lines.map((l) => el('li', { text: l }))));
    this.checkEl.hidden = false;
  }

  hideCheck() {
    this.checkEl.hidden = true;
    clear(this.checkEl);
  }

  // Checks every value, then sends the block; a bad value is named and nothing is sent.
  write(w) {
    const entered = {};
    for (const [name, { input }] of this.inputs) entered[name] = input.value;
    const r = blockToWrite(this.sensor.meta, this.sensor.params, entered);
    if (r.errors) {
      this.showCheck(r.errors);
      this.refused('write', 'Nothing sent: a value is out of range (see the parameters).');
      return;
    }
    this.hideCheck();
    const payload = { to: w.target, values: r.values, verify: this.verify.checked, by: this.store.by() };
    this.send('write', payload, (reply) => {
      if (!reply || reply.ok !== true) return;
      this.edited.clear();
      for (const { row } of this.inputs.values()) row.classList.remove('edited');
    });
  }
}

function showPercent(p, input, pct) {
  const text = String(input.value).trim();
  const v = text === '' ? null : percentOf(p, Number(text));
  setText(pct, v == null ? '' : ` = ${v} %`);
}

function parametersKey(meta) {
  return JSON.stringify(metaParameters(meta));
}
