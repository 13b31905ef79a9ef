// The page's commands to the gateways, each with an id of its own, and their answers
// matched to them by that id alone (MQTT 3.1.1 has no correlation data).

// A request id no other page or tab will use.
export function newRequestId(prefix = 'web') {
  const bytes = new Uint8Array(6);
  globalThis.crypto.getRandomValues(bytes);
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  newRequestId.counter = (newRequestId.counter || 0) + 1;
  return `${prefix}-${hex}-${newRequestId.counter}`;
}

export class Requests {
  // publish(topic, object, done(err)): the connection's.
  constructor(publish) {
    this.publish = publish;
    this.pending = new Map(); // request id -> {resolve, timer, command}
  }

  // Sends `payload` with an id on `topic`; resolves to the reply, or to {ok: false, error}
  // when it could not be sent or none came within `waitMs`. A command handed to the broker
  // on a connection lost before its PUBACK may or may not have reached the gateway: its
  // reply is waited for all the same, and without one it is unanswered, never done; it is
  // not sent again.
  send(topic, command, payload, waitMs) {
    return new Promise((resolve) => {
      const fail = (error) => resolve({ ok: false, command, error });
      const rid = newRequestId();
      const timer = setTimeout(() => {
        if (this.pending.delete(rid)) fail(`No answer from the gateway within ${waitMs / 1000} s: it may not have received it.`);
      }, waitMs);
      this.pending.set(rid, { resolve, timer, command });
      this.publish(topic, { ...payload, id: rid }, (err) => {
        if (!err || err.lost || !this.pending.delete(rid)) return;
        clearTimeout(timer);
        const why = err.code === 135 ? 'the broker does not let this account send commands (not authorised)' : err.message;
        fail(`Not sent: ${why}.`);
      });
    });
  }

  // A reply: the command it answers gets it (once).
  answer(body) {
    const p = typeof body.id === 'string' ? this.pending.get(body.id) : undefined;
    if (!p) return;
    this.pending.delete(body.id);
    clearTimeout(p.timer);
    p.resolve(body);
  }
}
