// The line page: every sensor under one topic prefix, found from the retained messages
// its gateway keeps on the broker, one tile each; the opened sensor in a panel beside.
// One store holds the connection and the data; the header, the grid, the opened sensor
// and the sign-in are views on it, redrawn on one beat.
import { Beat } from './beat.js';
import { Connection } from './connection.js';
import { DetailView } from './detail.js';
import { el } from './dom.js';
import { GridView } from './grid.js';
import { HeaderView } from './header.js';
import { LoginView } from './login.js';
import { CUT_WAIT_MS } from './model.js';
import { Store } from './store.js';

export function pageOptions(search, location) {
  const q = new URLSearchParams(search);
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const broker = q.get('broker') || `${scheme}//${location.host || '127.0.0.1:9001'}`;
  const prefix = (q.get('prefix') || 'varno').replace(/\/+$/, '') || 'varno';
  // Seconds a sensor may go without its status or meta before the page calls what it
  // received cut (the default suits a line of hundreds on a loaded broker).
  const cut = Number(q.get('cutwait'));
  const cutWaitMs = Number.isFinite(cut) && cut > 0 ? cut * 1000 : CUT_WAIT_MS;
  return { broker, prefix, cutWaitMs };
}

export function start() {
  const { broker, prefix, cutWaitMs } = pageOptions(location.search, location);
  const store = new Store({ prefix, cutWaitMs, openConnection: (handlers) => new Connection(broker, handlers) });
  const beat = new Beat();
  const views = {
    header: new HeaderView(store, beat, { broker }),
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
