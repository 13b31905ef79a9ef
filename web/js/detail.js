// The opened sensor, in a panel beside the tiles: a large chart, the latest values, the
// commands with their answers, the jump buffer drawn against the threshold, the parameter
// block, and the writes audited since the page opened. The panel follows the store's
// opened sensor; everything it sends goes through the store.
import { el, idNodes, svg, setText, clear } from './dom.js';
import { CHART_FIELDS, DetailChart } from './charts.js';
import { ParamEditor } from './editor.js';
import { TeachCard } from './teach.js';
import { DETAIL_SECONDS } from './series.js';
import { auditChanges, recordLabel, recordRange, recordValues, sinceText } from './model.js';
import { clockText, replyText, timeOf, visibleId } from './text.js';

// Each command: its data-action, its button's text, the command and the payload it sends.
const ACTIONS = [
  { action: 'read-ram', text: 'Read RAM', command: 'read', payload: { from: 'ram' } },
  { action: 'read-eeprom', text: 'Read EEPROM', command: 'read', payload: { from: 'eeprom' } },
  { action: 'check', text: 'Line check', command: 'check', payload: {} },
  { action: 'jumpbuf', text: 'Jump buffer', command: 'jumpbuf', payload: {} },
];

export class DetailView {
  constructor(store, beat) {
    this.store = store;
    this.detail = null;
    this.root = el('div', { class: 'panel-wrap', hidden: true });
    store.on('opened', (id) => this.show(id));
    store.on('sensor', (id) => {
      if (this.detail && this.detail.id === id) this.detail.update();
    });
    store.on('states', () => this.detail?.update());
    beat.on((n) => {
      if (!this.detail) return;
      this.detail.draw();
      if (n % 4 === 0) this.detail.update(Date.now());
    });
    document.addEventListener('keydown', (ev) => {
      if (ev.key === 'Escape' && store.opened != null && store.asking == null) store.close();
    });
  }

  show(id) {
    if (this.detail) {
      this.detail.destroy();
      this.store.unfollow(this.detail.id, 'detail');
      this.detail = null;
    }
    if (id == null) {
      this.root.hidden = true;
      this.root.replaceChildren();
      document.body.classList.remove('has-detail');
      return;
    }
    this.store.follow(id, 'detail', DETAIL_SECONDS, CHART_FIELDS);
    this.detail = new Detail(this.store, id);
    this.root.replaceChildren(this.detail.root);
    this.root.hidden = false;
    document.body.classList.add('has-detail');
    this.detail.update();
    this.detail.draw();
    this.detail.closeBtn.focus({ preventScroll: true });
  }
}

class Detail {
  constructor(store, id) {
    this.store = store;
    this.id = id;
    this.closed = false;
    this.auditCount = -1;
    this.title = el('h2', { class: 'detail-id', title: visibleId(id) }, idNodes(id));
    this.stateEl = el('span', { class: 'state-word' });
    this.badge = el('span', { class: 'badge' }, el('span', { class: 'dot', 'aria-hidden': 'true' }), this.stateEl);
    this.infoEl = el('div', { class: 'detail-info' });
    this.closeBtn = el('button', { type: 'button', class: 'close', title: 'Close (Esc)', 'aria-label': 'Close', text: '×', on: { click: () => store.close() } });
    this.chartBox = el('div', { class: 'detail-chart' });
    this.latestEl = el('div', { class: 'latest' });
    this.buttons = ACTIONS.map((a) =>
      el('button', { type: 'button', dataset: { action: a.action }, text: a.text, on: { click: () => this.send(a.command, { ...a.payload }, (r) => this.answered(a.command, r)) } }),
    );
    this.replyEl = el('div', { class: 'reply', role: 'status', 'aria-live': 'polite', dataset: { reply: '' }, text: 'No command sent yet.' });
    this.jumpBox = el('div', { class: 'jumpbuf', hidden: true });
    this.editor = new ParamEditor(store, id, {
      send: (command, payload, onReply) => this.send(command, payload, onReply),
      refused: (command, text) => {
        setText(this.replyEl, text);
        this.replyEl.dataset.reply = command;
        this.replyEl.dataset.ok = 'false';
      },
    });
    this.teach = new TeachCard(store, id, (command, payload, onReply, waitMs) => this.send(command, payload, onReply, waitMs));
    this.auditList = el('ol', { class: 'audit-list' });
    this.root = el(
      'aside',
      { class: 'detail', dataset: { detail: id }, 'aria-label': `Sensor ${visibleId(id)}` },
      el('header', { class: 'detail-head' }, el('div', { class: 'detail-title' }, this.title, this.badge), this.closeBtn),
      this.infoEl,
      el('section', { class: 'card' }, this.chartBox, this.latestEl),
      el('section', { class: 'card' }, el('h3', { text: 'Commands' }), el('div', { class: 'actions' }, ...this.buttons), this.replyEl, this.jumpBox),
      this.teach.root,
      this.editor.root,
      el('section', { class: 'card' }, el('h3', { text: 'Writes seen since this page opened' }), this.auditList),
    );
    this.chart = null;
    this.resizer = new ResizeObserver(() => this.resizeChart());
    this.resizer.observe(this.chartBox);
  }

  get sensor() {
    return this.store.sensor(this.id);
  }

  destroy() {
    this.closed = true;
    this.resizer.disconnect();
    if (this.chart) this.chart.destroy();
    this.chart = null;
  }

  chartSize() {
    const w = Math.max(200, this.chartBox.clientWidth);
    return [w, Math.round(Math.min(360, Math.max(200, w * 0.42)))];
  }

  resizeChart() {
    if (!this.chart) return;
    const [w, h] = this.chartSize();
    this.chart.resize(w, h);
  }

  // Everything that follows status, meta and params (text only; cheap to repeat).
  update(now = Date.now()) {
    const s = this.sensor;
    const st = this.store.stateOf(this.id);
    setText(this.stateEl, st.word);
    this.root.dataset.kind = st.kind;
    this.root.dataset.gone = String(st.gone);
    this.badge.title = st.meaning;
    const status = s.status || {};
    const meta = s.meta || {};
    const parts = [];
    const port = typeof status.port === 'string' ? status.port : typeof meta.port === 'string' ? meta.port : '';
    if (port) parts.push(`port ${port}`);
    const since = sinceText(s, st, now);
    if (since) parts.push(since);
    if (typeof meta.gateway === 'string') parts.push(`${meta.gateway} ${typeof meta.version === 'string' ? meta.version : ''}`.trim());
    if (Number.isFinite(status.dropped) && status.dropped > 0) parts.push(`${status.dropped} live records dropped`);
    setText(this.infoEl, parts.join(' · '));
    this.editor.update();
    this.teach.update();
    if (this.auditCount !== s.audits.length) this.renderAudits();
  }

  // The large chart and the latest values, on the page's redraw beat.
  draw() {
    const s = this.sensor;
    if (!s.series) return;
    if (this.chart && this.chartMeta !== s.meta) {
      this.chart.destroy();
      this.chart = null;
      clear(this.chartBox);
    }
    if (!this.chart) {
      const [w, h] = this.chartSize();
      this.chart = new DetailChart(this.chartBox, s.meta, w, h);
      this.chartMeta = s.meta;
    }
    this.chart.draw(s.series);
    const last = s.series.last;
    if (last) {
      const text = recordValues(s.meta)
        .filter((f) => f in last)
        .map((f) => `${recordLabel(s.meta, f)} ${last[f] == null ? '–' : last[f]}`)
        .join('   ');
      setText(this.latestEl, `${clockText(timeOf(last.time))}   ${text}`);
    }
  }

  // ---- commands ----

  // Sends a command through the store; its answer is shown under the buttons.
  send(command, payload, onReply, waitMs) {
    const r = this.replyEl;
    delete r.dataset.ok;
    r.dataset.reply = command;
    setText(r, `${command}: sent, waiting for the gateway…`);
    this.store.command(this.id, command, payload, waitMs).then((reply) => {
      if (this.closed) return;
      showReply(r, command, reply);
      if (onReply) onReply(reply);
    });
  }

  answered(command, reply) {
    if (!reply || reply.ok !== true) return;
    if (command === 'read' && Array.isArray(reply.values)) {
      const target = typeof reply.target === 'string' ? reply.target.toUpperCase() : '';
      this.editor.fill(true, reply.values, `Values read from ${target} at ${clockText(Date.now())}.`);
    } else if (command === 'jumpbuf' && Array.isArray(reply.values)) {
      this.drawJumpBuffer(reply.values, reply.trsh);
    }
  }

  // The jump buffer's values as bars, with a line at the working threshold.
  drawJumpBuffer(values, trsh) {
    const meta = this.sensor.meta;
    const nums = values.map((v) => (Number.isFinite(v) ? v : 0));
    // NORM's top as meta gives it, else room above the highest value and the threshold.
    const highest = Math.max(...nums, Number.isFinite(trsh) ? trsh : 0, 1);
    const range = recordRange(meta, 'norm');
    const top = range ? Math.max(range[1], highest) : Math.ceil((highest * 1.15) / 10) * 10;
    const W = 640;
    const H = 200;
    const padL = 34;
    const padB = 22;
    const ph = H - padB - 8;
    const bw = (W - padL - 8) / Math.max(1, nums.length);
    const y = (v) => 8 + ph - (v / top) * ph;
    const g = svg('svg', { viewBox: `0 0 ${W} ${H}`, class: 'jump-svg', role: 'img', 'aria-label': 'Jump buffer' });
    g.append(svg('line', { x1: padL, x2: W - 8, y1: y(0), y2: y(0), class: 'axis' }));
    g.append(svg('text', { x: padL - 6, y: y(top) + 4, class: 'tick', 'text-anchor': 'end' }, String(top)));
    g.append(svg('text', { x: padL - 6, y: y(0) + 4, class: 'tick', 'text-anchor': 'end' }, '0'));
    nums.forEach((v, i) => {
      const above = Number.isFinite(trsh) && v >= trsh;
      const x = padL + i * bw + bw * 0.15;
      g.append(
        svg('rect', { x, y: y(v), width: bw * 0.7, height: Math.max(0, y(0) - y(v)), class: above ? 'bar above' : 'bar', 'data-value': v },
          svg('title', {}, `${i + 1}: ${v}`)),
      );
      g.append(svg('text', { x: x + bw * 0.35, y: H - 6, class: 'tick', 'text-anchor': 'middle' }, String(i + 1)));
    });
    if (Number.isFinite(trsh)) {
      g.append(svg('line', { x1: padL, x2: W - 8, y1: y(trsh), y2: y(trsh), class: 'trsh-line' }));
      const ly = y(trsh) - 5 < 14 ? y(trsh) + 15 : y(trsh) - 5; // below the line near the top
      g.append(svg('text', { x: W - 10, y: ly, class: 'trsh-label', 'text-anchor': 'end' }, `${recordLabel(meta, 'trsh')} ${trsh}`));
    }
    clear(this.jumpBox);
    this.jumpBox.append(
      el('div', { class: 'jump-head', text: `Jump buffer at ${clockText(Date.now())}: ${nums.join(' ')}` + (Number.isFinite(trsh) ? '' : ' (no threshold known)') }),
      g,
    );
    this.jumpBox.hidden = false;
  }

  renderAudits() {
    const s = this.sensor;
    const audits = s.audits;
    this.auditCount = audits.length;
    clear(this.auditList);
    if (!audits.length) {
      this.auditList.append(el('li', { class: 'muted', text: 'None yet.' }));
      return;
    }
    for (const a of audits.slice().reverse()) {
      const when = clockText(timeOf(a.time)) || '?';
      const target = typeof a.target === 'string' ? a.target.toUpperCase() : '?';
      const by = a.by == null || a.by === '' ? 'someone' : String(a.by);
      const verify = a.verify == null ? '' : String(a.verify);
      // Without a read-back only what was sent is known, not what the sensor holds.
      const changed = auditChanges(s.meta, a);
      this.auditList.append(
        el(
          'li',
          { dataset: { audit: a.id == null ? '' : String(a.id), verify, readBack: String(changed.readBack), teach: String(!!a.teach) } },
          el('span', { class: 'audit-when', text: when }),
          el('span', { class: 'audit-what', text: `${by} ${a.teach ? 'taught and wrote' : 'wrote'} ${target}` }),
          el('span', { class: `audit-verify v-${/^[a-z -]+$/.test(verify) ? verify.replace(/ /g, '-') : 'other'}`, text: verify ? `verify: ${verify}` : '' }),
          el('span', { class: 'audit-changes', text: changed.text }),
        ),
      );
    }
  }
}

export function showReply(replyEl, command, reply) {
  replyEl.dataset.reply = command;
  replyEl.dataset.ok = reply && reply.ok === true ? 'true' : 'false';
  setText(replyEl, replyText(reply));
}
