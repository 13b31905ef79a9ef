// The gateway on the real simulator, judged by the simulator's own counts (--stats): the
// fixture the reserve's and cmd/teach's tests share.
#pragma once

#include "gateway_fixture.h"

#include <chrono>
#include <thread>

struct Counts {
    double time = -1;
    long long targets = 0, edges = 0, missed = 0, extra = 0;
};

// The simulator's last line of counts, or time -1 when none is there yet.
inline Counts countsIn(const QString& file) {
    QFile f(file);
    Counts c;
    if (!f.open(QIODevice::ReadOnly)) return c;
    const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
    const QJsonObject o = QJsonDocument::fromJson(lines.last()).object();
    if (o.isEmpty()) return c;
    c.time = o["time"].toDouble();
    c.targets = o["targets"].toInteger();
    c.edges = o["edges"].toInteger();
    c.missed = o["missed"].toInteger();
    c.extra = o["extra"].toInteger();
    return c;
}

// A real broker, the simulator counting into a stats file, and a gateway on it.
class GatewayOnSim : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    mqtt_test::Broker broker;
    QProcess sim;
    mqtt_test::Client sub;
    std::unique_ptr<GatewayProcess> gw;
    const std::string base = "varno/sim/";
    QStringList brokerArgs; // the gateway's --broker options; the fixture's broker when empty

    void SetUp() override {
        ASSERT_TRUE(broker.start()) << broker.error();
        ASSERT_TRUE(sub.connect(broker.port())) << sub.error();
        ASSERT_TRUE(sub.subscribe("varno/#"));
    }
    void TearDown() override {
        if (gw) gw->terminate();
        sim.terminate();
        if (!sim.waitForFinished(5000)) sim.kill();
    }
    QString stats() const { return dir.filePath("stats"); }
    void start(const QStringList& simArgs, const QStringList& gwArgs = {}) {
        sim.start(VARNO_SENSOR_SIM_PATH, QStringList{"--link=" + dir.filePath("sensor"),
                                                     "--stats", stats()} + simArgs);
        ASSERT_TRUE(sim.waitForStarted(5000) && sim.waitForReadyRead(5000));
        gw = std::make_unique<GatewayProcess>(dir.filePath("gw.log"));
        const QStringList brokers =
            brokerArgs.isEmpty() ? QStringList{"--broker", QString::fromStdString(broker.url())}
                                 : brokerArgs;
        ASSERT_TRUE(gw->start(QStringList{"--port", dir.filePath("sensor"), "--sensor", "sim",
                                          "--keepalive", "5"} +
                              brokers + gwArgs));
        ASSERT_TRUE(sub.waitForCount(base + "live", 2, 15000)) << gw->log();
    }
    // The simulator's counts over `seconds` from now.
    Counts countsOver(int seconds) {
        const Counts a = countsIn(stats());
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const Counts b = countsIn(stats());
        return {b.time - a.time, b.targets - a.targets, b.edges - a.edges, b.missed - a.missed,
                b.extra - a.extra};
    }
};
