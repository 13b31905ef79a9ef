// The line on a two-node RabbitMQ cluster (MQTT 3.1.1 only, an MQTT 5 CONNECT dropped,
// retained messages served per node and to exact topics only): gateways given both nodes,
// varno-line on the other node, node A killed. The cluster is the group's own (started by
// the fixture rabbit_cluster into VARNO_RABBIT_DIR) and left whole.
#include "line_fixture.h"
#include "rabbit_cluster.h"

#include <QDir>
#include <QJsonArray>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

mqtt_test::Client::Options v311() {
    mqtt_test::Client::Options o;
    o.protocolVersion = 4; // what RabbitMQ 3.10 speaks
    return o;
}

class Cluster : public ::testing::Test {
  protected:
    static constexpr int N = 3;
    mqtt_test::RabbitCluster cluster;
    QTemporaryDir dir;
    QProcess sims[N];
    std::unique_ptr<GatewayProcess> gws[N];
    std::unique_ptr<mqtt_test::Client> onB;
    std::string prefix;

    void SetUp() override {
        std::string why;
        if (!mqtt_test::RabbitCluster::available(&why)) GTEST_SKIP() << why;
        const char* other = std::getenv("VARNO_RABBIT_DIR"); // a cluster of one's own, by hand
        ASSERT_TRUE(cluster.attach(other && *other ? other : VARNO_RABBIT_DIR)) << cluster.error();
        // Each test its own topics: retained messages of an earlier one stay on the nodes.
        prefix = "c" + std::to_string(::getpid());
        onB = std::make_unique<mqtt_test::Client>(v311());
        ASSERT_TRUE(onB->connect(cluster.mqttPort(1))) << onB->error();
        ASSERT_TRUE(onB->subscribe(prefix + "/#"));
    }
    void TearDown() override {
        for (auto& g : gws)
            if (g) g->terminate();
        for (QProcess& s : sims) {
            s.terminate();
            if (!s.waitForFinished(5000)) s.kill();
        }
    }
    std::string url(int node) const {
        return "mqtt://127.0.0.1:" + std::to_string(cluster.mqttPort(node));
    }
    std::string topic(int i, const char* leaf) const {
        return prefix + "/s" + std::to_string(i + 1) + "/" + leaf;
    }
    // Simulated sensors, each with a gateway given node A, then node B.
    void startLine() {
        for (int i = 0; i < N; ++i) {
            const QString link = dir.filePath(QString("sensor%1").arg(i));
            sims[i].start(VARNO_SENSOR_SIM_PATH, {"--link=" + link, "--seed", QString::number(i + 1)});
            ASSERT_TRUE(sims[i].waitForStarted(5000) && sims[i].waitForReadyRead(5000));
            gws[i] = std::make_unique<GatewayProcess>(dir.filePath(QString("gw%1.log").arg(i)));
            ASSERT_TRUE(gws[i]->start({"--port", link, "--sensor", QString("s%1").arg(i + 1),
                                       "--prefix", QString::fromStdString(prefix), "--broker",
                                       QString::fromStdString(url(0)), "--broker",
                                       QString::fromStdString(url(1)), "--keepalive", "5",
                                       "--allow-write", "ram"}));
        }
    }
    Ran line(const QStringList& args, int ms = 60000) {
        QProcess p;
        p.start(VARNO_LINE_PATH, QStringList{"--broker", QString::fromStdString(url(1)), "--prefix",
                                             QString::fromStdString(prefix)} +
                                     args);
        Ran r;
        if (!p.waitForFinished(ms)) return r;
        r.code = p.exitCode();
        r.out = p.readAllStandardOutput().toStdString();
        r.err = p.readAllStandardError().toStdString();
        return r;
    }
    std::string logs() const {
        std::string out;
        for (const auto& g : gws)
            if (g) out += g->log();
        return out;
    }
};

TEST_F(Cluster, GatewaysOnBothNodesAreSeenAndCommandedFromNodeB) {
    startLine();
    // Online, seen through node B, within 30 s: 3.1.1 after the dropped MQTT 5 CONNECT.
    for (int i = 0; i < N; ++i)
        ASSERT_TRUE(onB->waitForMessage(topic(i, "status"), 30000, [](const mqtt_test::Message& m) {
            return jsonOf(m.payload)["state"].toString() == "online";
        })) << logs();
    EXPECT_NE(logs().find("(MQTT 3.1.1)"), std::string::npos) << logs();

    // varno-line on node B finds the line through the hello (no retained message reaches
    // a wildcard there).
    const Ran st = line({"status", "--json"});
    ASSERT_EQ(st.code, 0) << st.out << st.err;
    const QJsonObject all = QJsonDocument::fromJson(QByteArray::fromStdString(st.out)).object();
    const QJsonArray sensors = all["sensors"].toArray();
    ASSERT_EQ(sensors.size(), N) << st.out;
    EXPECT_EQ(all["answered"].toInt(), N) << st.out;
    for (int i = 0; i < N; ++i) {
        EXPECT_EQ(sensors[i].toObject()["id"].toString(), QString("s%1").arg(i + 1)) << st.out;
        EXPECT_EQ(sensors[i].toObject()["state"].toString(), "online") << st.out;
    }

    // A changeover through node B: every sensor written and verified.
    const QString saved = dir.filePath("now.json");
    const Ran sv = line({"save", saved});
    ASSERT_EQ(sv.code, 0) << sv.out << sv.err;
    QFile f(saved);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QJsonObject rec = QJsonDocument::fromJson(f.readAll()).object();
    f.close();
    QJsonObject ss = rec["sensors"].toObject();
    ASSERT_EQ(ss.size(), N);
    for (const QString& k : ss.keys()) {
        QJsonObject one = ss[k].toObject();
        one["threshold"] = one["threshold"].toInt() == 120 ? 121 : 120;
        ss[k] = one;
    }
    rec["sensors"] = ss;
    rec["recipe"] = "cluster";
    const QString changed = dir.filePath("cluster.json");
    QFile g(changed);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    g.write(QJsonDocument(rec).toJson());
    g.close();
    const Ran ap = line({"apply", changed, "--to", "ram", "--by", "cluster-test"}, 90000);
    EXPECT_EQ(ap.code, 0) << ap.out << ap.err << logs();
    for (int i = 0; i < N; ++i)
        EXPECT_TRUE(onB->waitForMessage(topic(i, "audit"), 5000)) << "no audit from s" << i + 1;
}

TEST_F(Cluster, NodeAKilledEveryGatewayDeliversThroughNodeBWithoutAGap) {
    startLine();
    for (int i = 0; i < N; ++i)
        ASSERT_TRUE(onB->waitForCount(topic(i, "live"), 20, 30000)) << logs();
    long long last[N];
    for (int i = 0; i < N; ++i) {
        const std::vector<long long> before = seqs(*onB, topic(i, "live"));
        last[i] = *std::max_element(before.begin(), before.end());
    }
    cluster.kill9(0);
    const auto killed = std::chrono::steady_clock::now();
    double firstNew = 0; // until every gateway delivered a record made after the kill
    for (int i = 0; i < N; ++i) {
        const auto m = onB->waitForMessage(topic(i, "live"), 40000, [&](const mqtt_test::Message& m) {
            return jsonOf(m.payload)["seq"].toInteger() > last[i] + 5;
        });
        ASSERT_TRUE(m) << "s" << i + 1 << " did not deliver through node B\n" << logs();
        firstNew = std::max(firstNew, std::chrono::duration<double>(m->receivedSteady - killed).count());
    }
    // Every sensor's records through node B within 40 s, each seq without a gap.
    for (int i = 0; i < N; ++i) {
        const std::size_t before = onB->messages(topic(i, "live")).size();
        ASSERT_TRUE(onB->waitForCount(topic(i, "live"), before + 30, 40000))
            << "s" << i + 1 << " did not deliver through node B\n"
            << logs();
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    for (int i = 0; i < N; ++i) EXPECT_TRUE(continuous(seqs(*onB, topic(i, "live")))) << "s" << i + 1;
    std::printf("# every gateway delivering through node B %.1f s after node A was killed "
                "(30 records more each after %.1f s)\n",
                firstNew, s);
    // The cluster whole again for the tests after this one.
    ASSERT_TRUE(cluster.restart(0)) << cluster.error();
}

} // namespace
