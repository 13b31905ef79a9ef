// The line page: every sensor under one topic prefix, found from the messages its gateway
// keeps on the broker or sends to answer the page's hello, one tile each; the opened
// sensor in a panel beside. One store holds the connection and the data; the header, the
// grid, the opened sensor and the sign-in are views on it, redrawn on one beat.
import mqtt from 'mqtt';
import { Beat } from './beat.js';
import { brokerList, mqttMode } from './brokers.js';
import { Connection, webSocketClient } from './connection.js';
import { DetailView } from './detail.js';
import { el } from './dom.js';
import { GridView } from './grid.js';
import { HeaderView } from './header.js';
import { LoginView } from './login.js';
import { CUT_WAIT_MS } from './model.js';
import { Store } from './store.js';

// The address's parameters: `broker=` (more than once for the nodes of a cluster, tried
// in turn; the broker the page came from when none), `mqtt=5|3.1.1|auto`, `prefix=`,
// `cutwait=`.
export function pageOptions(search, location) {
  const q = new URLSearchParams(search);
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const brokers = brokerList(q.getAll('broker'), `${scheme}//${location.host || '127.0.0.1:9001'}`);
  const prefix = (q.get('prefix') || 'varno').replace(/\/+$/, '') || 'varno';
  // Seconds a sensor may go without its status or meta before the page calls what it
  // received cut (the default suits a line of hundreds on a loaded broker).
  const cut = Number(q.get('cutwait'));
  const cutWaitMs = Number.isFinite(cut) && cut > 0 ? cut * 1000 : CUT_WAIT_MS;
  return { brokers, mqtt: mqttMode(q.get('mqtt')), prefix, cutWaitMs };
}

export function start() {
  const { brokers, mqtt: version, prefix, cutWaitMs } = pageOptions(location.search, location);
  const connect = webSocketClient(mqtt);
  const store = new Store({ prefix, cutWaitMs, openConnection: (handlers) => new Connection(brokers, handlers, { mqtt: version, connect }) });
  const beat = new Beat();
  // Which sensors have been silent too long, judged once a second.
  beat.on((n) => {
    if (n % 4 === 0) store.sweep();
  });
  const views = {
    header: new HeaderView(store, beat, { broker: brokers.join(' ') }),
    grid: new GridView(store, beat),
    detail: new DetailView(store, beat),
    login: new LoginView(store),
  };
  document.body.replaceChildren(views.header.root, el('div', { class: 'body' }, views.grid.root, views.detail.root), views.login.root);
  store.start();
  // For a look from the browser's console (and the bench: its subscriptions).
  window.linePage = { store, views, conn: store.conn };
  return window.linePage;
}
