// The page's one MQTT connection over websockets: its state, the account, the
// subscriptions the page wants, and connecting again by itself. It may be given several
// brokers (the nodes of a cluster): it uses the first that answers, and when the
// connection is lost tries the next, in turn. It speaks MQTT 5, or 3.1.1 to a broker that
// will not speak 5 (remembered for that broker while the page is open), or the version
// pinned by the address.
//
// Every attempt is a new client: nothing the page published on a lost connection is sent
// again by itself on the next one (a write the gateway may have run already is not
// repeated).
//
// The password is kept in this object only, in memory, for reconnecting: never in
// storage, a cookie or the address.
import { attemptEnd, nextAttempt, protocolFor, versionName } from './brokers.js';

export const RETRY_MS = 2000;

// The MQTT client over a websocket whose opening the connection is told of (so that a
// broker that closes the connection after the CONNECT is told from one never reached).
// `mqtt`: the MQTT.js module. Returns connect(url, options, opened) -> client.
export function webSocketClient(mqtt) {
  return (url, options, opened) =>
    mqtt.connect(url, {
      ...options,
      createWebsocket: (u, protocols) => {
        const ws = new WebSocket(u, protocols);
        ws.addEventListener('open', opened, { once: true });
        return ws;
      },
    });
}

export class Connection {
  // brokers: [ws://host:port[/path], ...]; handlers: onState(state, detail, link),
  // onMessage(topic, payload, packet), onAuthNeeded(reason), onConnect() (connected and
  // subscribed); mqtt: 'auto' | '5' | '3.1.1'; connect(url, options, opened) -> an
  // MQTT.js client (webSocketClient above, or a stand-in).
  constructor(brokers, handlers, { mqtt = 'auto', connect, retryMs = RETRY_MS } = {}) {
    this.brokers = Array.isArray(brokers) ? brokers : [brokers];
    this.h = handlers;
    this.mode = mqtt;
    this.connectClient = connect;
    this.retryMs = retryMs;
    this.username = '';
    this.password = '';
    this.client = null;
    this.attempt = null; // {url, level, opened, connected, refused, timedOut}
    this.index = 0; // the broker in use or being tried
    this.failed = 0; // attempts failed in a row
    this.fellBack = new Set(); // brokers that refused MQTT 5
    this.state = 'disconnected';
    this.link = null; // {url, mqtt} while connected
    this.wanted = new Map(); // topic filter -> QoS, what the page wants while connected
    this.pendingSub = new Set();
    this.pendingUnsub = new Set();
    this.flushTimer = 0;
    this.retryTimer = 0;
  }

  get url() {
    return this.brokers[this.index];
  }

  setState(state, detail = '') {
    this.state = state;
    this.h.onState(state, detail, this.link);
  }

  connect(username = this.username, password = this.password) {
    this.username = username;
    this.password = password;
    this.close();
    this.failed = 0;
    this.open();
  }

  // One attempt on the present broker.
  open() {
    clearTimeout(this.retryTimer);
    const url = this.url;
    const level = protocolFor(this.mode, this.fellBack.has(url));
    const a = { url, level, opened: false, connected: false, refused: null, timedOut: false };
    this.attempt = a;
    this.link = null;
    this.setState('connecting', `connecting to ${url} (MQTT ${versionName(level)})`);
    const options = {
      protocolVersion: level,
      clean: true,
      keepalive: 15,
      connectTimeout: 8000,
      reconnectPeriod: 0, // the page tries again itself, on this broker or the next
      resubscribe: false, // the page subscribes anew on every connect (below)
      clientId: 'varno-line-' + Math.random().toString(16).slice(2, 10),
    };
    if (this.username) {
      options.username = this.username;
      options.password = this.password;
    }
    const client = this.connectClient(url, options, () => {
      a.opened = true;
    });
    this.client = client;
    client.on('connect', () => {
      if (client !== this.client) return;
      a.connected = true;
      this.failed = 0;
      this.link = { url, mqtt: versionName(level) };
      this.setState('connected', `connected to ${url} (MQTT ${versionName(level)})`);
      this.pendingSub.clear();
      this.pendingUnsub.clear();
      // The page's hello goes out once the broker has its subscriptions, so that no answer
      // comes before them.
      this.subscribe([...this.wanted.keys()], () => {
        if (client === this.client && client.connected) this.h.onConnect();
      });
    });
    client.on('message', (topic, payload, packet) => {
      if (client === this.client) this.h.onMessage(topic, payload, packet);
    });
    client.on('error', (err) => {
      if (client !== this.client) return;
      if (err && typeof err.code === 'number' && !a.connected) a.refused = err.code;
      if (err && err.message === 'connack timeout') a.timedOut = true;
    });
    client.on('close', () => {
      if (client === this.client) this.ended(client, a);
    });
  }

  // An attempt or a connection ended: ask for an account, or go on with the next try.
  ended(client, a) {
    const end = attemptEnd(a, this.mode);
    this.client = null;
    this.link = null;
    client.removeAllListeners('message');
    client.end(true);
    if (end === 'account') {
      this.setState('disconnected', 'the broker asks for an account');
      this.h.onAuthNeeded(this.username ? 'The broker refused this user name or password.' : 'The broker asks for an account.');
      return;
    }
    if (end === 'version') this.fellBack.add(a.url);
    else if (end !== 'lost') this.failed++;
    const next = nextAttempt({ index: this.index, count: this.brokers.length, failed: this.failed, end, retryMs: this.retryMs });
    const to = this.brokers[next.index];
    const also = to === a.url ? '' : `; trying ${to}`;
    const why = {
      lost: `no connection to ${a.url}`,
      version: `${a.url} does not speak MQTT 5; trying MQTT 3.1.1`,
      refused: `refused by ${a.url}: code ${a.refused}`,
      silent: a.timedOut
        ? `no answer from ${a.url}`
        : a.opened && a.level === 5
          ? `${a.url} closed the connection after the MQTT 5 CONNECT without an answer (a broker that speaks only MQTT 3.1.1 does that: mqtt=auto or mqtt=3.1.1)`
          : `${a.url} cannot be reached`,
    }[end];
    this.setState('disconnected', end === 'version' ? why : `${why}${also}; retrying`);
    this.index = next.index;
    this.retryTimer = setTimeout(() => this.open(), next.delayMs);
  }

  close() {
    clearTimeout(this.retryTimer);
    clearTimeout(this.flushTimer);
    this.flushTimer = 0;
    this.link = null;
    if (this.client) {
      const c = this.client;
      this.client = null;
      c.removeAllListeners('message');
      c.end(true);
    }
  }

  logout() {
    this.password = '';
    this.username = '';
  }

  get connected() {
    return this.client != null && this.client.connected;
  }

  // The page's subscriptions, as a set of filters it wants; changes go out together a
  // moment later (one SUBSCRIBE and one UNSUBSCRIBE for many tiles).
  // Live records come at QoS 0 (the next one is a tenth of a second away; no
  // acknowledgement per record), the rest at QoS 1.
  want(filter, qos = 1) {
    if (this.wanted.has(filter)) return;
    this.wanted.set(filter, qos);
    if (!this.pendingUnsub.delete(filter)) this.pendingSub.add(filter);
    this.scheduleFlush();
  }

  unwant(filter) {
    if (!this.wanted.delete(filter)) return;
    if (!this.pendingSub.delete(filter)) this.pendingUnsub.add(filter);
    this.scheduleFlush();
  }

  scheduleFlush() {
    if (this.flushTimer) return;
    this.flushTimer = setTimeout(() => {
      this.flushTimer = 0;
      if (!this.connected) return; // a connect subscribes to all that is wanted
      const sub = [...this.pendingSub];
      const unsub = [...this.pendingUnsub];
      this.pendingSub.clear();
      this.pendingUnsub.clear();
      if (sub.length) this.subscribe(sub);
      if (unsub.length) this.client.unsubscribe(unsub);
    }, 50);
  }

  // done() once the broker has answered the SUBSCRIBE (or at once when there is none).
  subscribe(filters, done = () => {}) {
    const map = {};
    for (const f of filters) if (this.wanted.has(f)) map[f] = { qos: this.wanted.get(f) };
    if (Object.keys(map).length) this.client.subscribe(map, () => done());
    else done();
  }

  // Publishes at QoS 1, not retained; done(error or null) once the broker took it (its
  // PUBACK). The error tells what is known: `sent: false` when nothing went out (not
  // connected); `code` when the broker refused it (an MQTT 5 PUBACK's reason: the
  // account may not publish there; under 3.1.1 a broker drops such a message without a
  // word); `lost: true` when the connection went before the PUBACK (it may or may not
  // have been delivered).
  publish(topic, object, done) {
    if (!this.connected) {
      done(Object.assign(new Error('not connected to the broker'), { sent: false }));
      return;
    }
    this.client.publish(topic, JSON.stringify(object), { qos: 1, retain: false }, (err) => {
      if (!err) done(null);
      else if (typeof err.code === 'number') done(err);
      else done(Object.assign(err, { lost: true }));
    });
  }
}
