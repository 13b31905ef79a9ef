// varno-line against a real broker and three real gateways on scripted sensors: the
// fixture the line's tests share.
#pragma once

#include "gateway_fixture.h"

#include <QDir>

#include <memory>
#include <thread>

// Outcome of one varno-line run: code stays -1 and both outputs stay empty when the process has
// not finished within the wait, so a test can tell a timeout from a real exit code.
struct Ran {
    int code = -1;
    std::string out, err;
};

// Three pty sensors, each with its own gateway on one broker, all allowed RAM writes; sub takes
// every varno/ topic from before the gateways start, so it sees their first messages too.
class Line : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    mqtt_test::Broker broker;
    PtySensor sensors[3];
    std::unique_ptr<GatewayProcess> gws[3];
    mqtt_test::Client sub;

    // No test starts until each of the three sensors has published at least one live record, with
    // up to 15 s per sensor and that gateway's log on failure.
    void SetUp() override {
        ASSERT_TRUE(broker.start()) << broker.error();
        ASSERT_TRUE(sub.connect(broker.port()));
        ASSERT_TRUE(sub.subscribe("varno/#"));
        for (int i = 0; i < 3; ++i) startGateway(i, {"--allow-write", "ram"});
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(sub.waitForCount(id(i) + "/live", 1, 15000)) << gws[i]->log();
    }
    // Maps a 0-based index to the sensor's topic root, e.g. 0 gives "varno/s1" and 2 gives
    // "varno/s3".
    static std::string id(int i) { return "varno/s" + std::to_string(i + 1); }
    // Replaces whatever gateway held slot i, logging to gw<i>.log; extra options follow the fixed
    // ones, and the sensor name s<i+1> matches id(i).
    void startGateway(int i, const QStringList& extra) {
        gws[i] = std::make_unique<GatewayProcess>(dir.filePath(QString("gw%1.log").arg(i)));
        ASSERT_TRUE(gws[i]->start(QStringList{"--port", QString::fromStdString(sensors[i].path()),
                                              "--broker", QString::fromStdString(broker.url()),
                                              "--sensor", QString("s%1").arg(i + 1),
                                              "--keepalive", "5"} +
                                  extra));
    }
    // Runs varno-line to its end with the fixture's broker put first; on timeout the Ran keeps
    // code -1 and no output is read.
    Ran line(const QStringList& args, int ms = 60000) {
        QProcess p;
        p.start(VARNO_LINE_PATH, QStringList{"--broker", QString::fromStdString(broker.url())} + args);
        Ran r;
        if (!p.waitForFinished(ms)) return r;
        r.code = p.exitCode();
        r.out = p.readAllStandardOutput().toStdString();
        r.err = p.readAllStandardError().toStdString();
        return r;
    }
    // varno-line started, not waited for.
    std::unique_ptr<QProcess> lineStarted(const QStringList& args) {
        auto p = std::make_unique<QProcess>();
        p->start(VARNO_LINE_PATH, QStringList{"--broker", QString::fromStdString(broker.url())} + args);
        p->waitForStarted(5000);
        return p;
    }
    // The counterpart of lineStarted: waits for a process already running and collects it as
    // line() does, allowing 90 s by default.
    static Ran finished(QProcess& p, int ms = 90000) {
        Ran r;
        if (!p.waitForFinished(ms)) return r;
        r.code = p.exitCode();
        r.out = p.readAllStandardOutput().toStdString();
        r.err = p.readAllStandardError().toStdString();
        return r;
    }
    // Sensor i's gateway again, now refusing every write.
    void refusingWrites(int i) {
        gws[i]->terminate();
        startGateway(i, {});
        ASSERT_TRUE(sub.waitForMessage(id(i) + "/status", 15000, [](const mqtt_test::Message& m) {
            return jsonOf(m.payload)["state"].toString() == "online";
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // The line's retained changeover message, as a client that comes now gets it.
    QJsonObject retainedChangeover() {
        mqtt_test::Client late;
        if (!late.connect(broker.port()) || !late.subscribe("varno/_line/changeover")) return {};
        auto co = late.waitForMessage("varno/_line/changeover", 5000);
        return co ? jsonOf(co->payload) : QJsonObject();
    }
    // A recipe file named `file` for the sensors `which` (0-based), recipe `name`.
    QString recipeFor(const QString& file, const QString& name, const Bytes& base,
                      const std::vector<int>& which) {
        QJsonObject sensorsObj;
        for (int i : which) {
            QJsonObject p;
            for (int k = 0; k < 15; ++k) p[paramNames[k]] = base[k] + (k == 1 ? i : 0);
            sensorsObj[QString("s%1").arg(i + 1)] = p;
        }
        const QString path = dir.filePath(file);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(QJsonDocument(QJsonObject{{"recipe", name}, {"sensors", sensorsObj}}).toJson());
        return path;
    }
    // Names in the order of the 15 bytes of a block, so paramNames[k] labels base[k].
    static constexpr const char* paramNames[15] = {
        "threshold", "hysteresis", "power", "pmod", "hold", "trigger", "backlim", "regcnt",
        "average", "deadtimemode", "deadtime", "outmode", "trshmod", "deltatrsh", "frei15"};
    // A recipe file with each sensor's block `base` + i, hysteresis marking the sensor.
    QString recipeFile(const char* name, const Bytes& base, int override = -1) {
        QJsonObject sensorsObj;
        const char* names[15] = {"threshold", "hysteresis", "power", "pmod", "hold", "trigger",
                                 "backlim", "regcnt", "average", "deadtimemode", "deadtime",
                                 "outmode", "trshmod", "deltatrsh", "frei15"};
        for (int i = 0; i < 3; ++i) {
            QJsonObject p;
            for (int k = 0; k < 15; ++k)
                p[names[k]] = base[k] + (k == 1 ? i : 0);
            if (override >= 0 && i == 2) p["power"] = override;
            sensorsObj[QString("s%1").arg(i + 1)] = p;
        }
        const QString path = dir.filePath(QString(name) + ".json");
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(QJsonDocument(QJsonObject{{"recipe", name}, {"sensors", sensorsObj}}).toJson());
        return path;
    }
    // The block recipeFile writes for sensor i without an override; the uint8_t cast wraps, so 255
    // plus 1 becomes 0.
    static Bytes blockWith(const Bytes& base, int i) {
        Bytes b = base;
        b[1] = std::uint8_t(b[1] + i);
        return b;
    }
    // Sums, over all three sensors, the frames since each one's mark other than live requests
    // whose second byte is 1 or 2, the codes the gateway tests show for RAM and EEPROM writes.
    std::size_t writesOnLines(const std::size_t (&marks)[3]) {
        std::size_t n = 0;
        for (int i = 0; i < 3; ++i)
            for (const Bytes& f : sensors[i].framesBesidesLive(marks[i]))
                n += f[1] == 1 || f[1] == 2;
        return n;
    }
};

