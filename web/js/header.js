// The page's header: the prefix, the line's changeover, the note on a delivery the
// broker cut short, the count of sensors per state, asking the line's gateways, the
// connection (which broker, which MQTT version) and the account.
import { el, setText, clear } from './dom.js';
import { STALE, countsText } from './model.js';
import { changeoverText, clockText, cutNote } from './text.js';

// How long the hello button rests after a click: gateways answer several hellos within a
// second once.
const HELLO_REST_MS = 1000;
const HELLO_TITLE =
  'Ask every gateway on the line to send its status, description, parameters and reserve again. ' +
  'The page does so by itself on connecting; ask again when a sensor seems missing ' +
  '(a broker may keep no retained messages for this page).';

const CONNECTION_WORDS = { connected: 'connected', connecting: 'connecting…', disconnected: 'disconnected' };

export class HeaderView {
  constructor(store, beat, { broker }) {
    this.store = store;
    this.connEl = el('span', { class: 'conn-text' });
    // Where the page is connected: the broker's host and port and the MQTT version.
    this.whereEl = el('span', { class: 'conn-where' });
    this.connPill = el('div', { class: 'conn', role: 'status', title: broker }, el('span', { class: 'dot' }), this.connEl, this.whereEl);
    this.helloBtn = el('button', {
      type: 'button', class: 'quiet hello', dataset: { action: 'hello' }, text: 'Ask the gateways', title: HELLO_TITLE,
      on: { click: () => this.hello() },
    });
    this.countsEl = el('div', { class: 'counts' });
    // Sensors whose switching reserve is low or none.
    this.reserveCountEl = el('div', { class: 'reserve-count', title: 'sensors whose switching reserve is low or none', dataset: { count: 'reserve-low', n: '0' } });
    this.changeEl = el('div', { class: 'changeover', hidden: true });
    this.cutEl = el('div', { class: 'warning', role: 'status', dataset: { warning: 'cut' }, hidden: true });
    this.userEl = el('span', { class: 'user' });
    this.signOut = el('button', { type: 'button', class: 'quiet', hidden: true, text: 'Sign out', on: { click: () => store.logout() } });
    this.root = el(
      'header',
      { class: 'top' },
      el('div', { class: 'brand' }, el('span', { class: 'brand-name', text: 'VARNO' }), el('span', { class: 'brand-sub', text: `line · ${store.prefix}` })),
      this.changeEl,
      this.cutEl,
      el('div', { class: 'top-right' }, this.countsEl, this.reserveCountEl, this.helloBtn, this.connPill, this.userEl, this.signOut),
    );
    this.countsDue = false;

    store.on('connection', (c) => this.showConnection(c));
    store.on('user', (user) => this.showUser(user));
    store.on('changeover', () => this.showChangeover());
    store.on('shown', () => this.countLater());
    store.on('states', () => this.countLater());
    store.on('sensor', (id, what) => {
      if (what === 'status' || what === 'reserve' || what === 'liveness') this.countLater();
    });
    store.on('hello', (at) => {
      this.helloBtn.title = `${HELLO_TITLE}\nLast asked at ${clockText(at)}.`;
    });
    beat.on((n) => {
      if (n % 4) return;
      if (store.changeover) this.showChangeover();
      this.showCut(Date.now());
    });
    this.showConnection(store.connection);
  }

  showConnection({ state, detail, broker, mqtt }) {
    document.body.dataset.broker = state;
    setText(this.connEl, CONNECTION_WORDS[state] || state);
    setText(this.whereEl, broker ? `${hostOf(broker)} · MQTT ${mqtt}` : '');
    this.connPill.title = detail || '';
    this.connPill.dataset.state = state;
    this.connPill.dataset.url = broker || '';
    this.connPill.dataset.mqtt = mqtt || '';
    this.helloBtn.disabled = state !== 'connected';
    if (state !== 'connected') this.showCut(Date.now());
  }

  hello() {
    this.helloBtn.disabled = true;
    this.store.hello();
    setTimeout(() => {
      this.helloBtn.disabled = this.store.connection.state !== 'connected';
    }, HELLO_REST_MS);
  }

  showUser(user) {
    setText(this.userEl, user ? `signed in as ${user}` : '');
    this.signOut.hidden = !user;
  }

  // The count is made once for a burst of changes (a line's retained state comes at once).
  countLater() {
    if (this.countsDue) return;
    this.countsDue = true;
    queueMicrotask(() => {
      this.countsDue = false;
      const words = [];
      for (const s of this.store.shown()) words.push(this.store.stateOf(s.id).word);
      // A stale sensor is counted under its own word, after the gateways' words.
      const order = [...this.store.states.keys()];
      if (!order.includes(STALE)) order.push(STALE);
      setText(this.countsEl, countsText(words, order));
      const low = this.store.reserveLow();
      this.reserveCountEl.dataset.n = String(low);
      setText(this.reserveCountEl, `${low} reserve low`);
    });
  }

  // A note when tiles are still without their retained status or meta a while after
  // connecting: the broker drops what it queues for a client beyond its
  // max_queued_messages, silently, and a large line's retained state is more than that.
  showCut(now) {
    const missing = this.store.missing(now);
    const text = cutNote(missing, this.store.cutWaitMs);
    setText(this.cutEl, text);
    this.cutEl.dataset.missing = String(missing.ids.length);
    this.cutEl.hidden = !text;
  }

  showChangeover() {
    const c = this.store.changeover;
    if (!c) {
      this.changeEl.hidden = true;
      return;
    }
    clear(this.changeEl);
    // After a failed attempt the line holds the recipe before it: the header says so, what
    // was tried, and the sensors a failed setting back left changed.
    const t = changeoverText(c);
    this.changeEl.append(
      el('span', { class: 'changeover-label', text: 'Recipe' }),
      el('strong', { class: 'changeover-recipe', text: t.recipe }),
      el('span', { class: 'changeover-when', text: t.when }),
    );
    if (t.attempt) this.changeEl.append(el('span', { class: 'changeover-attempt', text: t.attempt }));
    if (c.result != null && c.result !== 'applied')
      this.changeEl.append(el('span', { class: 'changeover-result', text: String(c.result) }));
    if (t.left.length)
      this.changeEl.append(el('span', { class: 'changeover-left', dataset: { leftChanged: String(t.left.length) }, text: `left changed: ${t.left.join(', ')}` }));
    this.changeEl.title = t.failed.join('\n');
    this.changeEl.dataset.result = c.result == null ? '' : String(c.result);
    this.changeEl.hidden = false;
  }
}

// "broker-b:9001" from "ws://broker-b:9001/mqtt" (the address as given when it is none).
function hostOf(url) {
  try {
    return new URL(url).host || url;
  } catch {
    return url;
  }
}
