// The two-node RabbitMQ cluster of the tests (rabbit_cluster.h), and what RabbitMQ 3.10's MQTT
// plugin does to clients in it: what the gateway, varno-line and the line page have to live
// with when their broker is such a cluster. Each case asserts what the real cluster does.
//
//   test_rabbit_harness DIR   the cluster running in DIR (varno-test-rabbit start DIR)
//   test_rabbit_harness       a cluster of its own in a temporary folder
//
// Exit 77 (a skip) without rabbitmq-server; where CI is set, a failure.
#include "mqtt_client.h"
#include "rabbit_cluster.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace mqtt_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

RabbitCluster* cluster = nullptr;
constexpr int A = 0, B = 1;

// The topics of a run: other groups sharing the cluster cannot cross them.
std::string topic(const std::string& rest) {
    static const std::string prefix = "varno/harness-" + std::to_string(getpid()) + "/";
    return prefix + rest;
}

Client::Options v311(std::string clientId = {}, bool persistent = false) {
    Client::Options o;
    o.protocolVersion = 4;
    o.clientId = std::move(clientId);
    o.persistentSession = persistent;
    return o;
}

// ---- a bare TCP peer, for bytes libmosquitto will not send or show --------------------------

class Raw {
  public:
    explicit Raw(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(std::uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Raw() { close(); }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    bool ok() const { return fd_ >= 0; }
    bool send(const std::string& bytes) {
        return fd_ >= 0 &&
               ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Reads until `count` bytes came, the peer closed (closed() then true) or the time ran out.
    std::string read(std::size_t count, int timeoutMs) {
        std::string out;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (fd_ >= 0 && out.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) != 1) break;
            char buf[512];
            const ssize_t n = ::recv(fd_, buf, std::min(sizeof buf, count - out.size()), 0);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            out.append(buf, std::size_t(n));
        }
        return out;
    }
    // Reads up to the end of an HTTP response's header.
    std::string readHttpHead(int timeoutMs) {
        std::string out;
        while (out.find("\r\n\r\n") == std::string::npos) {
            const std::string c = read(1, timeoutMs);
            if (c.empty()) break;
            out += c;
        }
        return out;
    }
    bool closed() const { return closed_; }
    // Gone without DISCONNECT, as a client whose machine lost its power or network.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
    bool closed_ = false;
};

std::string u16(std::size_t v) {
    return {char((v >> 8) & 0xff), char(v & 0xff)};
}

std::string str(const std::string& s) {
    return u16(s.size()) + s;
}

std::string remainingLength(std::size_t n) {
    std::string out;
    do {
        unsigned char b = n % 128;
        n /= 128;
        if (n) b |= 0x80;
        out += char(b);
    } while (n);
    return out;
}

struct Will {
    std::string topic, payload;
    int qos = 1;
};

// CONNECT of MQTT 3.1.1 (level 4) or 5: keepalive 30 s, an optional will.
std::string connectPacket(int level, const std::string& clientId,
                          const std::optional<Will>& will = {}, bool cleanSession = true) {
    unsigned char flags = cleanSession ? 0x02 : 0x00;
    if (will) flags |= 0x04 | (will->qos << 3);
    std::string body = str("MQTT") + char(level) + char(flags) + u16(30);
    if (level == 5) body += '\0'; // no properties
    body += str(clientId);
    if (will) {
        if (level == 5) body += '\0'; // no will properties
        body += str(will->topic) + str(will->payload);
    }
    return std::string(1, '\x10') + remainingLength(body.size()) + body;
}

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "(nothing)" : out;
}

std::string lower(std::string s) {
    for (auto& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

const std::string kConnackAccepted("\x20\x02\x00\x00", 4);

// A masked WebSocket binary frame (a client's frames are masked), payload under 126 bytes.
std::string wsBinaryFrame(const std::string& payload) {
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    std::string f;
    f += char(0x82);
    f += char(0x80 | payload.size());
    f.append(reinterpret_cast<const char*>(mask), 4);
    for (std::size_t i = 0; i < payload.size(); ++i)
        f += char(payload[i] ^ mask[i % 4]);
    return f;
}

std::string wsUpgrade(const std::string& path) {
    return "GET " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Protocol: mqtt\r\n\r\n";
}

// The TCP ports a process listens on, as "127.0.0.1:PORT" (IPv4) or "[v6]:PORT" (IPv6).
std::set<std::string> listening(pid_t pid) {
    std::set<std::string> sockets; // inodes
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = fs::read_symlink(e.path(), ec).string();
        if (target.rfind("socket:[", 0) == 0) sockets.insert(target.substr(8, target.size() - 9));
    }
    std::set<std::string> out;
    for (const bool v6 : {false, true}) {
        std::ifstream in(v6 ? "/proc/net/tcp6" : "/proc/net/tcp");
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
            f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >>
                inode;
            if (state != "0A" || !sockets.count(inode)) continue; // 0A: LISTEN
            const auto colon = local.find(':');
            const int port = std::stoi(local.substr(colon + 1), nullptr, 16);
            if (v6) {
                out.insert("[v6]:" + std::to_string(port));
            } else {
                const unsigned long a = std::stoul(local.substr(0, colon), nullptr, 16);
                out.insert(std::to_string(a & 0xff) + "." + std::to_string((a >> 8) & 0xff) + "." +
                           std::to_string((a >> 16) & 0xff) + "." + std::to_string(a >> 24) + ":" +
                           std::to_string(port));
            }
        }
    }
    return out;
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

} // namespace

// Each node listens on 127.0.0.1 only, on its MQTT, Web-MQTT and distribution ports, and on
// nothing else: no AMQP listener, no IPv6.
TEST(RabbitHarness, NodesListenOnLoopbackOnlyWithoutAmqp) {
    for (int node : {A, B}) {
        SCOPED_TRACE(cluster->nodeName(node));
        ASSERT_TRUE(cluster->running(node));
        auto on = [](int port) { return "127.0.0.1:" + std::to_string(port); };
        EXPECT_EQ(
            listening(cluster->pid(node)),
            (std::set<std::string>{on(cluster->mqttPort(node)), on(cluster->webMqttPort(node)),
                                   on(cluster->distPort(node))}));
    }
}

// Both directions across the nodes: a QoS 1 message published on one node reaches a
// subscriber on the other, as QoS 1 and not retained; the publisher's PUBACK says success.
TEST(RabbitHarness, Qos1MessageCrossesTheNodes) {
    for (const auto& [from, to] : {std::pair{A, B}, std::pair{B, A}}) {
        SCOPED_TRACE(cluster->nodeName(from) + " -> " + cluster->nodeName(to));
        Client sub(v311()), pub(v311());
        ASSERT_TRUE(sub.connect(cluster->mqttPort(to))) << sub.error();
        ASSERT_TRUE(sub.subscribe(topic("cross/#"), 1)) << sub.error();
        ASSERT_TRUE(pub.connect(cluster->mqttPort(from))) << pub.error();
        const std::string payload = "from " + cluster->nodeName(from);
        const auto r = pub.publish(topic("cross/x"), payload, 1);
        ASSERT_TRUE(r.accepted()) << r.error;
        EXPECT_EQ(r.reasonCode, 0);
        const auto m = sub.waitForMessage(topic("cross/#"), 5000);
        ASSERT_TRUE(m) << "nothing crossed to " << cluster->nodeName(to);
        EXPECT_EQ(m->topic, topic("cross/x"));
        EXPECT_EQ(m->payload, payload);
        EXPECT_EQ(m->qos, 1);
        EXPECT_FALSE(m->retained);
    }
}

// RabbitMQ 3.10 knows MQTT 3.1 and 3.1.1 only: an MQTT 5 CONNECT is answered by closing the
// connection, with no CONNACK at all (no reason code 0x84 to read). A client must fall back
// to 3.1.1 on a connection closed before any CONNACK.
TEST(RabbitHarness, Mqtt5ConnectIsDroppedWithoutConnack) {
    for (int node : {A, B}) {
        SCOPED_TRACE(cluster->nodeName(node));
        Raw v5(cluster->mqttPort(node));
        ASSERT_TRUE(v5.ok());
        ASSERT_TRUE(v5.send(connectPacket(5, "harness-v5")));
        const std::string reply = v5.read(4, 5000);
        EXPECT_EQ(hex(reply), "(nothing)");
        EXPECT_TRUE(v5.closed()) << "the connection stayed open";

        // The same CONNECT as 3.1.1 is accepted: CONNACK, no session present, code 0.
        Raw v4(cluster->mqttPort(node));
        ASSERT_TRUE(v4.send(connectPacket(4, "harness-v4")));
        EXPECT_EQ(hex(v4.read(4, 5000)), hex(kConnackAccepted));
        EXPECT_FALSE(v4.closed());
    }
    // libmosquitto speaking MQTT 5 sees the same: no CONNACK, so no reason code.
    Client v5client; // MQTT 5
    EXPECT_FALSE(v5client.connect(cluster->mqttPort(A), 3000));
    EXPECT_EQ(v5client.connackReason(), -1);
}

// Retained messages in 3.10 are kept per node (each node has its own store) and handed out
// only to a subscription whose filter is exactly the message's topic: not to `varno/#` nor
// `.../+` on the node it was published on, and to nothing at all on the other node.
TEST(RabbitHarness, RetainedMessageOnlyForExactTopicOnItsOwnNode) {
    const std::string t = topic("retained/s1/status");
    {
        Client pub(v311());
        ASSERT_TRUE(pub.connect(cluster->mqttPort(A))) << pub.error();
        ASSERT_TRUE(pub.publish(t, R"({"state":"online"})", 1, true).accepted());
    }
    struct Case {
        int node;
        std::string filter;
        bool delivered;
    };
    const std::vector<Case> cases = {
        {A, t, true},  {A, "varno/#", false}, {A, topic("retained/+/status"), false},
        {B, t, false}, {B, "varno/#", false},
    };
    std::vector<std::unique_ptr<Client>> subs;
    for (const auto& c : cases) {
        subs.push_back(std::make_unique<Client>(v311()));
        ASSERT_TRUE(subs.back()->connect(cluster->mqttPort(c.node))) << subs.back()->error();
        ASSERT_TRUE(subs.back()->subscribe(c.filter, 1)) << subs.back()->error();
    }
    // The one delivery comes at once; the others are given two seconds to show up.
    ASSERT_TRUE(subs[0]->waitForMessage(t, 5000));
    std::this_thread::sleep_for(2s);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cluster->nodeName(cases[i].node) + " " + cases[i].filter);
        const auto got = subs[i]->messages(t);
        if (cases[i].delivered) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_TRUE(got[0].retained);
            EXPECT_EQ(got[0].payload, R"({"state":"online"})");
        } else {
            EXPECT_TRUE(got.empty()) << "retained message delivered";
        }
    }
    // An empty retained message clears it on its node.
    Client pub(v311());
    ASSERT_TRUE(pub.connect(cluster->mqttPort(A)));
    ASSERT_TRUE(pub.publish(t, "", 1, true).accepted());
    Client late(v311());
    ASSERT_TRUE(late.connect(cluster->mqttPort(A)));
    ASSERT_TRUE(late.subscribe(t, 1));
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(late.messages(t).empty());
}

// The Web-MQTT listener of each node takes a WebSocket upgrade on /ws with the subprotocol
// mqtt, and MQTT 3.1.1 in binary frames over it; other paths are 404.
TEST(RabbitHarness, WebMqttTakesWebSocketOnWs) {
    for (int node : {A, B}) {
        SCOPED_TRACE(cluster->wsUrl(node));
        Raw ws(cluster->webMqttPort(node));
        ASSERT_TRUE(ws.ok());
        ASSERT_TRUE(ws.send(wsUpgrade("/ws")));
        const std::string head = lower(ws.readHttpHead(5000));
        EXPECT_EQ(head.rfind("http/1.1 101 ", 0), 0u) << head;
        // RFC 6455's own example key and its answer.
        EXPECT_NE(head.find("sec-websocket-accept: s3pplmbitxaq9kygzzhzrbk+xoo=\r\n"),
                  std::string::npos)
            << head;
        EXPECT_NE(head.find("sec-websocket-protocol: mqtt\r\n"), std::string::npos) << head;

        ASSERT_TRUE(ws.send(wsBinaryFrame(connectPacket(4, "harness-ws"))));
        // An unmasked binary frame of four bytes: the CONNACK.
        EXPECT_EQ(hex(ws.read(6, 5000)), hex(std::string("\x82\x04", 2) + kConnackAccepted));

        Raw other(cluster->webMqttPort(node));
        ASSERT_TRUE(other.send(wsUpgrade("/mqtt")));
        EXPECT_EQ(other.readHttpHead(5000).rfind("HTTP/1.1 404 ", 0), 0u);
    }
}

// A client dropping its connection on a node that lives: its will reaches a subscriber on the
// other node. A node killed with its clients: their wills are gone with it, also after the
// node came back. A QoS 1 message published on the living node while the other is down is
// acknowledged (PUBACK 0) and lost for a subscriber whose queue lived on the dead node, even
// with a persistent session; and that subscriber, a persistent session's client id, cannot
// subscribe on the living node at all while its queue's node is down (the node drops the
// connection at SUBSCRIBE). After the restart the cluster carries messages both ways again.
TEST(RabbitHarness, NodeKilledTakesWillsAndQueuedMessagesAlong) {
    Client watcher(v311());
    ASSERT_TRUE(watcher.connect(cluster->mqttPort(B))) << watcher.error();
    ASSERT_TRUE(watcher.subscribe(topic("will/#"), 1)) << watcher.error();

    // The living node publishes a dropped client's will, across to node B.
    {
        Raw dropped(cluster->mqttPort(A));
        ASSERT_TRUE(
            dropped.send(connectPacket(4, "harness-dropped", Will{topic("will/dropped"), "gone"})));
        ASSERT_EQ(hex(dropped.read(4, 5000)), hex(kConnackAccepted));
        dropped.close();
    }
    const auto droppedWill = watcher.waitForMessage(topic("will/dropped"), 5000);
    ASSERT_TRUE(droppedWill) << "a will did not cross the nodes";
    EXPECT_EQ(droppedWill->payload, "gone");

    // Clients of node A when it is killed.
    Raw crashed(cluster->mqttPort(A));
    ASSERT_TRUE(
        crashed.send(connectPacket(4, "harness-crashed", Will{topic("will/crashed"), "gone"})));
    ASSERT_EQ(hex(crashed.read(4, 5000)), hex(kConnackAccepted));
    const std::string persistentId = "harness-persistent-" + std::to_string(getpid());
    auto persistent = std::make_unique<Client>(v311(persistentId, true));
    ASSERT_TRUE(persistent->connect(cluster->mqttPort(A))) << persistent->error();
    ASSERT_TRUE(persistent->subscribe(topic("after/#"), 1)) << persistent->error();
    Client clean(v311());
    ASSERT_TRUE(clean.connect(cluster->mqttPort(A))) << clean.error();
    ASSERT_TRUE(clean.subscribe(topic("after/#"), 1)) << clean.error();

    // Node B learns of the death at once (the kernel closes the dead node's connections)
    // and drops the dead node's transient queues; until then a publish routed to a queue
    // there would be nacked, and 3.10's MQTT plugin ends the publisher's connection on a nack
    // (see DISABLED_NodeFrozen... for that window made long).
    const std::string noticed =
        "transient queues from an old incarnation of node '" + cluster->nodeName(A) + "' deleted";
    const std::size_t noticedBefore = occurrences(cluster->log(B), noticed);
    cluster->kill9(A);
    ASSERT_FALSE(cluster->running(A));
    EXPECT_TRUE(persistent->waitConnected(false, 5000));
    ASSERT_TRUE(
        waitUntil([&] { return occurrences(cluster->log(B), noticed) > noticedBefore; }, 10000))
        << "node B did not notice node A's death";

    // Node B takes the QoS 1 message and acknowledges it: nobody can receive it.
    Client pub(v311());
    ASSERT_TRUE(pub.connect(cluster->mqttPort(B))) << pub.error();
    const auto r = pub.publish(topic("after/x"), "while A is down", 1);
    EXPECT_TRUE(r.accepted()) << r.error;
    EXPECT_EQ(r.reasonCode, 0);

    // The persistent session's client id on node B: CONNACK, then SUBSCRIBE ends the
    // connection (its queue's home node is down), without a SUBACK.
    {
        Raw again(cluster->mqttPort(B));
        ASSERT_TRUE(again.send(connectPacket(4, persistentId, {}, false)));
        EXPECT_EQ(hex(again.read(4, 5000)), hex(kConnackAccepted));
        const std::string filter = topic("after/#");
        const std::string body = u16(1) + str(filter) + char(1);
        ASSERT_TRUE(again.send(std::string(1, '\x82') + remainingLength(body.size()) + body));
        EXPECT_EQ(hex(again.read(5, 5000)), "(nothing)");
        EXPECT_TRUE(again.closed());
    }

    // A fresh client on node B works while node A is down.
    Client fresh(v311());
    ASSERT_TRUE(fresh.connect(cluster->mqttPort(B))) << fresh.error();
    ASSERT_TRUE(fresh.subscribe(topic("after/#"), 1)) << fresh.error();
    ASSERT_TRUE(pub.publish(topic("after/y"), "B alone", 1).accepted());
    EXPECT_TRUE(fresh.waitForMessage(topic("after/y"), 5000));

    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(cluster->restart(A)) << cluster->error();
    const auto restartMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - began)
                               .count();
    std::cout << "[ harness  ] " << cluster->nodeName(A) << " back in " << restartMs << " ms\n";
    RecordProperty("restart_ms", std::to_string(restartMs));

    // The persistent client reconnects to node A by itself; its session's queue survived
    // (SUBACK, no error) but the message published while the node was down is not in it.
    EXPECT_TRUE(persistent->waitConnected(true, 15000)) << persistent->error();
    EXPECT_TRUE(clean.waitConnected(true, 15000)) << clean.error();
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(persistent->messages(topic("after/x")).empty());
    EXPECT_TRUE(clean.messages(topic("after/x")).empty());
    EXPECT_TRUE(watcher.messages(topic("will/crashed")).empty())
        << "the will of a client of the killed node was published";

    // Node B's clients never noticed.
    EXPECT_EQ(watcher.disconnects(), 0);
    EXPECT_EQ(pub.disconnects(), 0);

    // Both ways again.
    ASSERT_TRUE(pub.publish(topic("after/z"), "after the restart", 1).accepted());
    const auto z = persistent->waitForMessage(topic("after/z"), 5000);
    ASSERT_TRUE(z) << "node B's message did not reach node A after the restart";
    EXPECT_EQ(z->payload, "after the restart");
    Client pubA(v311());
    ASSERT_TRUE(pubA.connect(cluster->mqttPort(A))) << pubA.error();
    ASSERT_TRUE(pubA.publish(topic("after/w"), "from A", 1).accepted());
    EXPECT_TRUE(fresh.waitForMessage(topic("after/w"), 5000));

    // The session ends: its durable queue must not stay behind in a shared cluster.
    persistent.reset();
    Client end(v311(persistentId, false));
    EXPECT_TRUE(end.connect(cluster->mqttPort(A))) << end.error();
}

// start() empties only an empty folder or one of a cluster's: never a folder of anything
// else; attach() to a folder without a cluster says so.
TEST(RabbitHarness, StartLeavesAForeignFolderAlone) {
    char templ[] = "/tmp/varno-rabbit-foreign-XXXXXX";
    ASSERT_TRUE(mkdtemp(templ));
    const std::string dir = templ;
    std::ofstream(dir + "/keep.txt") << "mine";
    RabbitCluster other;
    EXPECT_FALSE(other.start(dir));
    EXPECT_NE(other.error().find("neither empty nor a cluster's folder"), std::string::npos)
        << other.error();
    EXPECT_TRUE(fs::exists(dir + "/keep.txt"));
    EXPECT_FALSE(other.running(A));
    EXPECT_FALSE(other.attach(dir));
    EXPECT_NE(other.error().find("no cluster in " + dir), std::string::npos) << other.error();
    fs::remove_all(dir);
}

// Not run by default (about 100 s, then a restart mends the cluster): node A hangs with its
// connections open, as a frozen machine or a cut network. Node B still takes connections, but
// a QoS 1 publish routed to a subscriber's queue on node A gets no PUBACK until node B gives
// node A up (net_ticktime, 60 to 75 s), and then node B's MQTT plugin ends the publisher's
// connection (the broker's negative confirm is not handled); a SUBSCRIBE on node B gets no
// SUBACK meanwhile. After thaw() the nodes stay apart (partition handling "ignore") until
// node A is restarted.
TEST(RabbitHarness, DISABLED_NodeFrozenHoldsPubackThenDropsThePublisher) {
    Client sub(v311());
    ASSERT_TRUE(sub.connect(cluster->mqttPort(A))) << sub.error();
    ASSERT_TRUE(sub.subscribe(topic("frozen/#"), 1)) << sub.error();
    cluster->freeze(A);
    const auto began = std::chrono::steady_clock::now();

    Client pub(v311()), late(v311());
    ASSERT_TRUE(pub.connect(cluster->mqttPort(B))) << pub.error();
    const auto r = pub.publish(topic("frozen/x"), "to a frozen node", 1, false, {}, 20000);
    EXPECT_FALSE(r.sent) << "PUBACK while node A hangs";
    ASSERT_TRUE(late.connect(cluster->mqttPort(B))) << late.error();
    EXPECT_FALSE(late.subscribe(topic("elsewhere/#"), 1, 5000));
    EXPECT_TRUE(pub.waitConnected(false, 90000)) << "node B kept the publisher";
    const auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began)
            .count();
    std::cout << "[ harness  ] publisher dropped after " << s << " s\n";
    EXPECT_GE(s, 40);

    cluster->thaw(A);
    ASSERT_TRUE(cluster->restart(A)) << cluster->error();
    Client sub2(v311()), pub2(v311());
    ASSERT_TRUE(sub2.connect(cluster->mqttPort(A)));
    ASSERT_TRUE(sub2.subscribe(topic("mended/#"), 1));
    ASSERT_TRUE(pub2.connect(cluster->mqttPort(B)));
    ASSERT_TRUE(pub2.publish(topic("mended/x"), "again", 1).accepted());
    EXPECT_TRUE(sub2.waitForMessage(topic("mended/#"), 5000)) << "still apart after the restart";
}

// Not run by default (two minutes): a node restarted with all its state, as a crashed
// machine coming back, opens its MQTT listener at once when it was a follower in the MQTT
// plugin's client-ID group, and only after about 100 s when it was that group's leader (the
// other node has no leader to answer it, and the plugin asks with a time limit of 100 s).
TEST(RabbitHarness, DISABLED_NodeBackAsCrashedWaits100sWhenItLedTheClientIds) {
    const int leader = cluster->clientIdLeader();
    ASSERT_NE(leader, -1) << "no leader of the MQTT client IDs";
    const int follower = 1 - leader;
    auto backIn = [](int node) {
        const auto began = std::chrono::steady_clock::now();
        cluster->kill9(node);
        EXPECT_TRUE(cluster->restart(node, RabbitCluster::Restart::AsCrashed, 200000))
            << cluster->error();
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::steady_clock::now() - began)
                           .count();
        std::cout << "[ harness  ] " << cluster->nodeName(node) << " back in " << s << " s\n";
        return s;
    };
    EXPECT_LT(backIn(follower), 30);
    EXPECT_EQ(cluster->clientIdLeader(), leader);
    EXPECT_GE(backIn(leader), 90);
    EXPECT_NE(cluster->clientIdLeader(), -1);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const char* ci = std::getenv("CI");
    const bool onCi = ci && *ci && lower(ci) != "0" && lower(ci) != "false";
    std::string why;
    if (!RabbitCluster::available(&why)) {
        std::printf("%s the RabbitMQ cluster's tests: %s\n", onCi ? "FAIL" : "SKIP", why.c_str());
        return onCi ? 1 : 77;
    }
    RabbitCluster c;
    if (argc > 1) {
        if (!c.attach(argv[1])) {
            std::fprintf(stderr, "%s\n", c.error().c_str());
            return 1;
        }
    } else {
        const auto began = std::chrono::steady_clock::now();
        if (!c.start()) {
            std::fprintf(stderr, "%s\n", c.error().c_str());
            return 1;
        }
        std::printf("[ harness  ] cluster up in %lld ms\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - began)
                                               .count()));
    }
    cluster = &c;
    return RUN_ALL_TESTS();
}
