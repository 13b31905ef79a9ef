// One tile per sensor: its state as colour and word, since when, the latest NORM and a
// small chart of NORM against the working threshold. A tile reads its sensor from the
// store and asks the store to open or remove it; the grid says whether it is on screen.
import { el, idNodes, setText } from './dom.js';
import { TileChart } from './charts.js';
import { recordLabel, reserveMeaning, reserveText, sinceText } from './model.js';
import { visibleId } from './text.js';

export class Tile {
  constructor(store, id) {
    this.store = store;
    this.id = id;
    this.chart = null;
    this.chartMeta = undefined;
    this.visible = false;
    this.drawn = false; // a live record has been shown
    // The name as shown: hidden characters as escapes; data-sensor keeps the real id.
    this.idEl = el('h2', { class: 'tile-id', title: visibleId(id) }, idNodes(id));
    this.stateEl = el('span', { class: 'state-word' });
    this.badge = el('span', { class: 'badge' }, el('span', { class: 'dot', 'aria-hidden': 'true' }), this.stateEl);
    this.portText = el('bdi');
    this.portEl = el('div', { class: 'tile-port' }, this.portText);
    this.normLabel = el('span', { class: 'norm-label', text: 'norm' });
    this.normEl = el('span', { class: 'norm-value', dataset: { field: 'norm' }, text: '–' });
    this.sinceEl = el('div', { class: 'tile-since' });
    // The switching reserve: a bar as long as its percent, and its word.
    this.reserveFill = el('span', { class: 'reserve-fill' });
    this.reserveBar = el('span', { class: 'reserve-bar', 'aria-hidden': 'true' }, this.reserveFill);
    this.reserveWord = el('span', { class: 'reserve-word', dataset: { field: 'reserve' }, text: 'unknown' });
    this.reserveEl = el('div', { class: 'tile-reserve' }, el('span', { class: 'reserve-label', text: 'reserve' }), this.reserveBar, this.reserveWord);
    this.chartBox = el('div', { class: 'tile-chart', 'aria-hidden': 'true' });
    this.removeBtn = el('button', {
      type: 'button',
      class: 'tile-remove',
      title: 'Remove this sensor from the page (it comes back when its gateway is heard from again)',
      text: 'Remove',
      on: {
        click: (ev) => {
          ev.stopPropagation();
          store.remove(id);
        },
      },
    });
    this.root = el(
      'article',
      {
        class: 'tile',
        tabindex: '0',
        role: 'button',
        dataset: { sensor: id, state: '', reserve: 'unknown' },
        on: {
          click: () => store.open(id),
          keydown: (ev) => {
            if (ev.key === 'Enter' || ev.key === ' ') {
              ev.preventDefault();
              store.open(id);
            }
          },
        },
      },
      el('header', { class: 'tile-head' }, this.idEl, this.badge),
      this.portEl,
      el('div', { class: 'tile-norm' }, this.normLabel, this.normEl),
      this.sinceEl,
      this.reserveEl,
      this.chartBox,
      el('div', { class: 'tile-foot' }, this.removeBtn),
    );
  }

  // The state, port and times, from the sensor's status (cheap: text only changes).
  update(now = Date.now()) {
    const s = this.store.sensor(this.id);
    if (!s) return;
    const st = this.store.stateOf(this.id);
    const d = this.root.dataset;
    if (d.state !== st.word || d.kind !== st.kind || d.gone !== String(st.gone) || this.badge.title !== st.meaning) {
      d.state = st.word;
      d.kind = st.kind;
      d.gone = String(st.gone);
      this.badge.title = st.meaning;
    }
    setText(this.stateEl, st.word);
    const status = s.status || {};
    const port = typeof status.port === 'string' ? status.port : s.meta && typeof s.meta.port === 'string' ? s.meta.port : '';
    setText(this.portText, port);
    if (this.portEl.title !== port) this.portEl.title = port;
    setText(this.normLabel, recordLabel(s.meta, 'norm'));
    setText(this.sinceEl, sinceText(s, st, now));
    this.removeBtn.hidden = !(st.gone || st.stale);
    this.showReserve(s);
  }

  showReserve(s) {
    const r = s.reserve;
    const d = this.root.dataset;
    if (d.reserve !== r.state) {
      d.reserve = r.state;
      this.reserveEl.title = reserveMeaning(s.meta, r.state);
    }
    setText(this.reserveWord, reserveText(r));
    // The bar's length through the CSSOM, as the charts set theirs (the content policy
    // refuses inline style attributes, not this).
    const pct = r.reserve == null ? 0 : Math.max(0, Math.min(100, r.reserve));
    this.reserveFill.style.width = `${pct}%`;
  }

  // The latest NORM and the chart, for a tile on screen.
  draw() {
    const s = this.store.sensor(this.id);
    const last = s && s.series && s.series.last;
    setText(this.normEl, last && Number.isFinite(last.norm) ? last.norm : '–');
    this.drawn = !!last;
    if (!this.visible || !s || !s.series) return;
    if (this.chart && this.chartMeta !== s.meta) this.dropChart();
    if (!this.chart) {
      this.chart = new TileChart(this.chartBox, s.meta, this.chartBox.clientWidth);
      this.chartMeta = s.meta;
    }
    this.chart.draw(s.series);
  }

  resize() {
    if (this.chart) this.chart.resize(this.chartBox.clientWidth);
  }

  dropChart() {
    if (this.chart) this.chart.destroy();
    this.chart = null;
  }
}
