// One tile per sensor: its state as colour and word, since when, the latest NORM and a
// small chart of NORM against the working threshold. A tile reads its sensor from the
// store and asks the store to open or remove it; the grid says whether it is on screen.
import { el, idNodes, setText } from './dom.js';
import { TileChart } from './charts.js';
import { recordLabel, sinceText } from './model.js';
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
    this.chartBox = el('div', { class: 'tile-chart', 'aria-hidden': 'true' });
    this.removeBtn = el('button', {
      type: 'button',
      class: 'tile-remove',
      title: 'Remove this sensor from the page (it comes back if its gateway does)',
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
        dataset: { sensor: id, state: '' },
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
    if (d.state !== st.word || d.kind !== st.kind || d.gone !== String(st.gone)) {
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
    this.removeBtn.hidden = !st.gone;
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
