// Stand-ins in front of the tests' mosquitto that behave as a broker cluster's node does
// where mosquitto cannot: a websockets listener that drops an MQTT 5 CONNECT without a
// CONNACK and serves no retained message (as a node of some clusters does to a wildcard
// subscription), and a TCP relay that keeps a client's session alive on the broker while
// the client itself is stopped (so that the broker never publishes its will, as when the
// node holding the will has died). Both pass every MQTT packet whole, byte for byte.
import net from 'node:net';
import { freePort, requireModule } from './harness.mjs';

// Splits a byte stream into whole MQTT packets: onPacket(packet, headerLength).
export class Framer {
  constructor(onPacket) {
    this.buf = Buffer.alloc(0);
    this.onPacket = onPacket;
  }

  push(data) {
    this.buf = this.buf.length ? Buffer.concat([this.buf, data]) : Buffer.from(data);
    for (;;) {
      let len = 0;
      let mult = 1;
      let i = 1;
      let b;
      do {
        if (i >= this.buf.length) return;
        b = this.buf[i++];
        len += (b & 127) * mult;
        mult *= 128;
      } while (b & 128);
      if (this.buf.length < i + len) return;
      const packet = this.buf.subarray(0, i + len);
      this.buf = this.buf.subarray(i + len);
      this.onPacket(Buffer.from(packet), i);
    }
  }
}

// The protocol level of a CONNECT packet (4: 3.1.1, 5: MQTT 5).
function connectLevel(packet, h) {
  const nameLength = packet.readUInt16BE(h);
  return packet[h + 2 + nameLength];
}

// A websockets listener relaying to mosquitto's TCP listener `brokerPort`.
// refuseV5: an MQTT 5 CONNECT is answered by closing the websocket, no CONNACK.
// dropRetained: a PUBLISH flagged retained (one from the broker's store) is not passed on;
// the relay acknowledges it to the broker itself.
// Returns {url, port, levels (each CONNECT's protocol level), dropped (retained messages
// held back), close()}.
export async function wsNode(brokerPort, { refuseV5 = false, dropRetained = false } = {}) {
  const { WebSocketServer } = requireModule('ws');
  const port = await freePort();
  const node = { port, url: `ws://127.0.0.1:${port}`, levels: [], dropped: 0 };
  const wss = new WebSocketServer({
    host: '127.0.0.1', port, handleProtocols: (protocols) => (protocols.has('mqtt') ? 'mqtt' : false),
  });
  const sockets = new Set();
  wss.on('connection', (ws) => {
    let tcp = null;
    const fromBroker = new Framer((packet, h) => {
      if (dropRetained && packet[0] >> 4 === 3 && packet[0] & 1) {
        node.dropped++;
        const qos = (packet[0] >> 1) & 3;
        if (qos > 0) {
          const id = packet.readUInt16BE(h + 2 + packet.readUInt16BE(h));
          tcp.write(Buffer.from([qos === 1 ? 0x40 : 0x50, 2, id >> 8, id & 255]));
        }
        return;
      }
      if (ws.readyState === ws.OPEN) ws.send(packet);
    });
    const fromPage = new Framer((packet, h) => {
      if (!tcp) {
        const level = connectLevel(packet, h);
        node.levels.push(level);
        if (level === 5 && refuseV5) {
          ws.close();
          return;
        }
        tcp = net.connect(brokerPort, '127.0.0.1');
        sockets.add(tcp);
        tcp.on('data', (d) => fromBroker.push(d));
        tcp.on('close', () => {
          sockets.delete(tcp);
          ws.close();
        });
        tcp.on('error', () => {});
      }
      tcp.write(packet);
    });
    ws.on('message', (data) => fromPage.push(Buffer.from(data)));
    ws.on('close', () => tcp?.destroy());
    ws.on('error', () => {});
  });
  await new Promise((resolve) => wss.once('listening', resolve));
  node.close = () =>
    new Promise((resolve) => {
      for (const s of sockets) s.destroy();
      for (const c of wss.clients) c.terminate();
      wss.close(() => resolve());
    });
  return node;
}

// A TCP relay to `brokerPort` that, once the broker has accepted the client, sends a
// PINGREQ of its own every `everyMs` and keeps the PINGRESPs to itself: the broker takes
// the client for alive whatever the client does. Returns {url, port, close()}.
export async function keeper(brokerPort, everyMs = 1000) {
  const port = await freePort();
  const sockets = new Set();
  const server = net.createServer((client) => {
    const up = net.connect(brokerPort, '127.0.0.1');
    sockets.add(client);
    sockets.add(up);
    let owed = 0;
    let timer = 0;
    const fromClient = new Framer((packet) => up.write(packet));
    const fromBroker = new Framer((packet) => {
      if (packet[0] === 0xd0 && owed > 0) {
        owed--;
        return;
      }
      if (packet[0] >> 4 === 2 && !timer) {
        timer = setInterval(() => {
          owed++;
          up.write(Buffer.from([0xc0, 0]));
        }, everyMs);
      }
      client.write(packet);
    });
    client.on('data', (d) => fromClient.push(d));
    up.on('data', (d) => fromBroker.push(d));
    const end = () => {
      clearInterval(timer);
      client.destroy();
      up.destroy();
      sockets.delete(client);
      sockets.delete(up);
    };
    client.on('close', end);
    up.on('close', end);
    client.on('error', () => {});
    up.on('error', () => {});
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  return {
    port,
    url: `mqtt://127.0.0.1:${port}`,
    close: () =>
      new Promise((resolve) => {
        for (const s of sockets) s.destroy();
        server.close(() => resolve());
      }),
  };
}
