// The gateway on several brokers and on brokers that speak only MQTT 3.1.1: the first
// broker that answers is taken, a lost one is left for the next with the buffered records
// delivered there in order, and an MQTT 5 CONNECT dropped without an answer is followed at
// once by a 3.1.1 one, remembered only once that connected.
#include "sim_gateway_fixture.h"

#include "mqtt/client.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace {

std::set<long long> seqsOf(const std::vector<mqtt_test::Message>& all) {
    std::set<long long> out;
    for (const auto& m : all) out.insert(jsonOf(m.payload)["seq"].toInteger());
    return out;
}

class GatewayFailover : public GatewayOnSim {};

TEST_F(GatewayFailover, ADeadFirstBrokerIsPassedAndALostOneLeftForTheNextWithNoRecordLost) {
    mqtt_test::Broker other;
    ASSERT_TRUE(other.start()) << other.error();
    mqtt_test::Client onOther;
    ASSERT_TRUE(onOther.connect(other.port()));
    ASSERT_TRUE(onOther.subscribe("varno/#"));
    // A port nobody listens on first: the gateway goes on to the fixture's broker.
    brokerArgs = {"--broker",
                  "mqtt://127.0.0.1:" + QString::number(mqtt_test::freePort()) + ",mqtt://127.0.0.1:" +
                      QString::number(broker.port()),
                  "--broker", QString::fromStdString(other.url())};
    start({});
    ASSERT_TRUE(sub.waitForCount(base + "live", 20, 10000));
    EXPECT_TRUE(onOther.messages(base + "live").empty()) << "one broker at a time";

    QElapsedTimer lost;
    broker.kill9();
    lost.start();
    // keepalive 5: the next broker within 2 x keepalive + 2 s, the records of the gap there.
    ASSERT_TRUE(onOther.waitForCount(base + "live", 1, 12000)) << gw->log();
    const qint64 ms = lost.elapsed();
    ASSERT_TRUE(onOther.waitForCount(base + "live", 30, 10000));
    const std::set<long long> a = seqsOf(sub.messages(base + "live"));
    const std::set<long long> b = seqsOf(onOther.messages(base + "live"));
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    std::set<long long> all = a;
    all.insert(b.begin(), b.end());
    EXPECT_EQ(*all.rbegin() - *all.begin() + 1, (long long)all.size())
        << "a gap between " << *a.rbegin() << " (first broker) and " << *b.begin() << " (next)";
    // The retained state follows the connection: online on the new broker.
    const auto st = onOther.waitForMessage(base + "status", 3000);
    ASSERT_TRUE(st);
    EXPECT_EQ(jsonOf(st->payload)["state"].toString(), "online");
    EXPECT_NE(gw->log().find("connected to 127.0.0.1:" + std::to_string(other.port())),
              std::string::npos)
        << gw->log();
    std::printf("# delivering through the next broker %lld ms after the first was killed\n",
                (long long)ms);
}

// A listener that reads each connection's CONNECT and answers as told: drops it, or
// accepts 3.1.1 with a CONNACK and then holds the connection until told to drop.
class FakeBroker {
  public:
    explicit FakeBroker(bool accept311) : accept311_(accept311) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(fd_, 8);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeBroker() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    int port() const { return port_; }
    std::vector<int> levels() const {
        std::lock_guard<std::mutex> l(m_);
        return levels_;
    }
    void dropHeld() { dropHeld_ = true; }

  private:
    void run() {
        while (!stop_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            unsigned char buf[256];
            // CONNECT: fixed header, remaining length, "\0\4MQTT", protocol level.
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n >= 9) {
                std::lock_guard<std::mutex> l(m_);
                levels_.push_back(buf[8]);
            }
            if (n >= 9 && buf[8] == 4 && accept311_) {
                const unsigned char connack[] = {0x20, 0x02, 0x00, 0x00};
                (void)!::send(c, connack, sizeof connack, MSG_NOSIGNAL);
                while (!stop_ && !dropHeld_) {
                    // Answers pings so that the connection stands until dropped.
                    timeval tv{0, 100000};
                    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                    const ssize_t r = ::recv(c, buf, sizeof buf, 0);
                    if (r == 0) break;
                    if (r > 0 && (buf[0] & 0xF0) == 0xC0) {
                        const unsigned char pong[] = {0xD0, 0x00};
                        (void)!::send(c, pong, sizeof pong, MSG_NOSIGNAL);
                    }
                }
                dropHeld_ = false;
            }
            ::close(c);
        }
    }
    bool accept311_;
    int fd_ = -1, port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false}, dropHeld_{false};
    mutable std::mutex m_;
    std::vector<int> levels_;
};

void spin(int ms, const std::function<bool()>& until = {}) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms && !(until && until())) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

mqtt::Settings to(int port, mqtt::Version v = mqtt::Version::Auto) {
    mqtt::Settings s;
    s.brokers = {mqtt::Endpoint{"127.0.0.1", port, false}};
    s.version = v;
    s.clientId = "failover-test";
    return s;
}

TEST(MqttVersion, ADroppedMqtt5ConnectIsFollowedAtOnceBy311RememberedOnceItConnected) {
    {
        // Drops everything: 5, then 3.1.1 at once, then 5 again (nothing learnt).
        FakeBroker dropper(false);
        mqtt::Client c(to(dropper.port()));
        c.start();
        spin(2500, [&] { return dropper.levels().size() >= 3; });
        c.stop();
        const std::vector<int> l = dropper.levels();
        ASSERT_GE(l.size(), 3u);
        EXPECT_EQ(l[0], 5);
        EXPECT_EQ(l[1], 4);
        EXPECT_EQ(l[2], 5) << "a broker that drops 3.1.1 too is not taken for a 3.1.1 one";
    }
    {
        // A 3.1.1-only broker: connected in 3.1.1, and after a lost connection asked in 3.1.1
        // straight away.
        FakeBroker old(true);
        mqtt::Client c(to(old.port()));
        c.start();
        spin(3000, [&] { return c.connected(); });
        ASSERT_TRUE(c.connected());
        EXPECT_FALSE(c.v5());
        old.dropHeld();
        spin(4000, [&] { return old.levels().size() >= 3; });
        c.stop();
        const std::vector<int> l = old.levels();
        ASSERT_GE(l.size(), 3u);
        EXPECT_EQ(l[0], 5);
        EXPECT_EQ(l[1], 4);
        EXPECT_EQ(l[2], 4);
    }
    {
        // Pinned to 5: never asks in 3.1.1.
        FakeBroker old(true);
        mqtt::Client c(to(old.port(), mqtt::Version::V5));
        c.start();
        spin(2000, [&] { return old.levels().size() >= 2; });
        c.stop();
        for (int level : old.levels()) EXPECT_EQ(level, 5);
        EXPECT_FALSE(c.connected());
        // Said in words that point at the way out.
        EXPECT_NE(c.lastError().find("speaks only MQTT 3.1.1"), std::string::npos) << c.lastError();
    }
}

// A node that takes the connection and never answers it (hung) is left for the next after a
// few seconds whatever the keepalive, and is not taken for a 3.1.1 broker; a long list of
// dead brokers is gone through in one round at the first pause.
TEST(MqttBrokers, AHungNodeAndALongListOfDeadOnesDelayTheGoodOneBySecondsOnly) {
    mqtt_test::Broker good;
    ASSERT_TRUE(good.start()) << good.error();
    const int hung = ::socket(AF_INET, SOCK_STREAM, 0); // listens, never accepts nor answers
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(hung, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(hung, reinterpret_cast<sockaddr*>(&a), &len);
    ::listen(hung, 8);
    {
        mqtt::Settings s = to(ntohs(a.sin_port));
        s.keepalive = 600;
        s.brokers.push_back(mqtt::Endpoint{"127.0.0.1", good.port(), false});
        mqtt::Client c(s);
        QElapsedTimer t;
        t.start();
        c.start();
        spin(9000, [&] { return c.connected(); });
        ASSERT_TRUE(c.connected()) << "a hung first node held the client for the keepalive";
        EXPECT_LT(t.elapsed(), 7000);
        EXPECT_TRUE(c.v5()) << "its own time limit is no sign of a 3.1.1 broker";
        EXPECT_EQ(c.broker(), "127.0.0.1:" + std::to_string(good.port()));
    }
    {
        mqtt::Settings s = to(mqtt_test::freePort());
        for (int i = 0; i < 7; ++i)
            s.brokers.push_back(mqtt::Endpoint{"127.0.0.1", mqtt_test::freePort(), false});
        s.brokers.push_back(mqtt::Endpoint{"127.0.0.1", good.port(), false});
        mqtt::Client c(s);
        QElapsedTimer t;
        t.start();
        c.start();
        spin(9000, [&] { return c.connected(); });
        ASSERT_TRUE(c.connected());
        EXPECT_LT(t.elapsed(), 5500) << "eight dead brokers before the good one";
    }
    ::close(hung);
}

// A broker that takes the connection and the subscriptions and never acknowledges a
// message (a cluster node that stalls behind a frozen one): varno-line's status does not
// print an empty line as the truth.
TEST(LineOnAStallingBroker, AHelloNeverAcknowledgedWithNoSensorKnownIsNoEmptyLine) {
    const int srv = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(srv, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_EQ(::bind(srv, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(srv, reinterpret_cast<sockaddr*>(&a), &len);
    ::listen(srv, 4);
    std::atomic<bool> stop{false};
    std::thread fake([&] {
        const int c = ::accept(srv, nullptr, nullptr);
        if (c < 0) return;
        timeval tv{0, 100000};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string in;
        unsigned char buf[4096];
        while (!stop) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n == 0) break;
            if (n > 0) in.append(reinterpret_cast<char*>(buf), std::size_t(n));
            // Whole packets (remaining lengths under 128 here, one byte).
            while (in.size() >= 2 && in.size() >= std::size_t(2 + (unsigned char)in[1])) {
                const unsigned char type = (unsigned char)in[0] & 0xF0;
                const std::string p = in.substr(0, 2 + (unsigned char)in[1]);
                in.erase(0, p.size());
                if (type == 0x10) { // CONNECT (MQTT 5): accepted, no properties
                    const unsigned char ack[] = {0x20, 0x03, 0x00, 0x00, 0x00};
                    (void)!::send(c, ack, sizeof ack, MSG_NOSIGNAL);
                } else if (type == 0x80) { // SUBSCRIBE: granted QoS 1
                    const unsigned char ack[] = {0x90, 0x04, (unsigned char)p[2], (unsigned char)p[3], 0x00, 0x01};
                    (void)!::send(c, ack, sizeof ack, MSG_NOSIGNAL);
                } else if (type == 0xC0) { // PINGREQ
                    const unsigned char pong[] = {0xD0, 0x00};
                    (void)!::send(c, pong, sizeof pong, MSG_NOSIGNAL);
                } // a PUBLISH is never acknowledged
            }
        }
        ::close(c);
    });
    QProcess line;
    line.start(VARNO_LINE_PATH, {"status", "--broker", "mqtt://127.0.0.1:" + QString::number(ntohs(a.sin_port)),
                                 "--wait", "1"});
    ASSERT_TRUE(line.waitForFinished(20000));
    stop = true;
    ::shutdown(srv, SHUT_RDWR);
    ::close(srv);
    fake.join();
    const QString err = line.readAllStandardError() + line.readAllStandardOutput();
    EXPECT_NE(line.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains("did not acknowledge the line's hello")) << err.toStdString();
}

} // namespace
