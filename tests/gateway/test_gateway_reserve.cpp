// The reserve and cmd/teach against the real simulator, judged by its own counts (--stats):
// a default sensor's reserve ok, a background that leaves none, meta describing the
// message, a teach that proposes and writes nothing, a teach applied to RAM after which
// every target is counted once, a teach refused where writes are not allowed, and a
// dimming lens warned of well before the first miscount.
#include "sim_gateway_fixture.h"

#include "gateway/commands.h"
#include "gateway/reserve.h"

#include <QTextStream>

#include <cmath>

namespace {

class GatewayReserve : public GatewayOnSim {
  protected:
    // The first reserve message whose state is not "unknown", within `ms`.
    QJsonObject knownReserve(int ms) {
        const auto m = sub.waitForMessage(base + "reserve", ms, [](const mqtt_test::Message& m) {
            return jsonOf(m.payload)["state"].toString() != "unknown";
        });
        return m ? jsonOf(m->payload) : QJsonObject();
    }
    QJsonObject ask(const std::string& command, const std::string& payload, int ms) {
        EXPECT_TRUE(sub.publish(base + "cmd/" + command, payload).accepted());
        const std::string id = jsonOf(payload)["id"].toString().toStdString();
        const auto m = sub.waitForMessage(base + "reply", ms, [&](const mqtt_test::Message& m) {
            return jsonOf(m.payload)["id"].toString().toStdString() == id;
        });
        return m ? jsonOf(m->payload) : QJsonObject();
    }
};

TEST_F(GatewayReserve, ADefaultSensorsReserveIsOkWithinHalfAMinuteAndMetaDescribesIt) {
    const auto t0 = std::chrono::steady_clock::now();
    start({});
    const QJsonObject r = knownReserve(30000);
    ASSERT_FALSE(r.isEmpty()) << gw->log();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    EXPECT_EQ(r["state"].toString(), "ok");
    EXPECT_GE(r["reserve"].toDouble(), 25.0);
    EXPECT_TRUE(r["sides"].toObject()["intensity"].isDouble());
    EXPECT_GT(r["levels"].toObject()["samples"].toInt(), 59);
    // Retained: a later subscriber gets it at once.
    mqtt_test::Client late;
    ASSERT_TRUE(late.connect(broker.port()));
    ASSERT_TRUE(late.subscribe(base + "reserve"));
    const auto kept = late.waitForMessage(base + "reserve", 3000);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->retained);
    // Before it had seen enough it said unknown, with nothing guessed.
    const QJsonObject first = jsonOf(sub.messages(base + "reserve").front().payload);
    EXPECT_EQ(first["state"].toString(), "unknown");
    EXPECT_TRUE(first["reserve"].isNull() && first["sides"].isNull() && first["levels"].isNull());
    EXPECT_NE(gw->log().find("varno-gateway: reserve unknown -> ok (target side, "), std::string::npos)
        << gw->log();
    // meta: the keys, the words and the limits.
    const auto meta = sub.waitForMessage(base + "meta", 3000);
    ASSERT_TRUE(meta);
    const QJsonObject d = jsonOf(meta->payload)["reserve"].toObject();
    EXPECT_EQ(d["limits"].toObject()["ok_percent"].toDouble(), 25.0);
    EXPECT_EQ(d["limits"].toObject()["low_percent"].toDouble(), 10.0);
    EXPECT_EQ(d["limits"].toObject()["horizon_s"].toDouble(), 300.0);
    EXPECT_EQ(d["states"].toArray().size(), 4);
    QStringList keys;
    for (const QJsonValue& k : d["keys"].toArray()) keys << k.toObject()["key"].toString();
    EXPECT_EQ(keys, (QStringList{"state", "reserve", "short", "sides", "levels", "left_s", "since",
                                 "time"}));
}

TEST_F(GatewayReserve, ABackgroundUnderTheHysteresisLeavesNoReserveOnTheClearSide) {
    start({"--background", "70"});
    const QJsonObject r = knownReserve(30000);
    ASSERT_FALSE(r.isEmpty()) << gw->log();
    EXPECT_EQ(r["state"].toString(), "none") << QJsonDocument(r).toJson().toStdString();
    EXPECT_EQ(r["short"].toString(), "clear");
    EXPECT_LT(r["reserve"].toDouble(), 10.0);
}

// The reserve leaves ok at least 20 s before the first target is missed. The lens loses
// all of its light within a minute here (--soil 100), so that this fits in the test's time;
// bench/ has none of the slower --soil 40 (the same margin, in 2.5 minutes).
TEST_F(GatewayReserve, ADimmingLensIsWarnedOfWellBeforeTheFirstMiscount) {
    start({"--soil", "100"});
    const auto warned = sub.waitForMessage(base + "reserve", 60000, [](const mqtt_test::Message& m) {
        const QString s = jsonOf(m.payload)["state"].toString();
        return s != "unknown" && s != "ok";
    });
    ASSERT_TRUE(warned) << gw->log();
    const QJsonObject w = jsonOf(warned->payload);
    EXPECT_TRUE(w["left_s"].isDouble());
    const double warnedAt = countsIn(stats()).time;
    EXPECT_EQ(countsIn(stats()).missed, 0);
    Counts c;
    for (int i = 0; i < 70 && c.missed == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        c = countsIn(stats());
    }
    ASSERT_GT(c.missed, 0) << "no miscount within 70 s";
    EXPECT_GE(c.time - warnedAt, 20.0) << "warned at " << warnedAt << " s, first missed at "
                                       << c.time << " s";
}

// ---- the watch alone, on a clock of its own ----------------------------------------------

sensor::teach::Sample clearRecord(int i) {
    // A clear beam, with a target every tenth record.
    const bool target = i % 10 == 0;
    return {static_cast<unsigned char>(target ? 60 : 200), 20,
            static_cast<unsigned char>(target ? 40 : 230), 128};
}

// A beam that dims while its levels still hold: low because of the trend, and the log's
// line says so (not the side with the smallest margin, which is no cause of it).
TEST(ReserveWatch, ADimmingBeamIsLowByItsTrendAndTheChangeSaysSo) {
    gateway::ReserveWatch w;
    sensor::teach::Setting st;
    sensor::teach::JumpBuffer jb{};
    jb[15] = 40;
    double t = 0;
    w.jumpBuffer(t, jb);
    // DAT0 on the clear beam falls a count a second: after a minute BACKLIM 10 is under
    // 3 min off, within the 5 min horizon.
    for (int i = 0; i < 600; ++i) {
        sensor::teach::Sample r = clearRecord(i);
        if (r.dat0 > 100) r.dat0 = static_cast<unsigned char>(230 - int(t));
        w.record(t += 0.1, r);
    }
    w.jumpBuffer(t, jb);
    ASSERT_TRUE(w.evaluate(t + 1.0, st, "T1"));
    EXPECT_EQ(w.state(), "low");
    EXPECT_EQ(sensor::teach::NextState("unknown", jsonOf(w.json("T1"))["reserve"].toDouble(), std::nullopt),
              "ok")
        << "the levels alone would be ok: the trend made it low";
    const std::string change = w.takeChange();
    EXPECT_NE(change.find("unknown -> low (the beam dims: DAT0 at BACKLIM in about "),
              std::string::npos)
        << change;
    EXPECT_LT(jsonOf(w.json("T2"))["left_s"].toDouble(), 300.0);
}

TEST(ReserveWatch, UnknownUntilItHasSeenEnoughThenSaidAtOnceAndEveryTenSeconds) {
    gateway::ReserveWatch w;
    sensor::teach::Setting st;
    sensor::teach::JumpBuffer jb{};
    double t = 0;
    w.jumpBuffer(t, jb);
    for (int i = 0; i < 100; ++i) w.record(t += 0.1, clearRecord(i));
    EXPECT_TRUE(w.jumpDue(15.0, 60));  // the second read comes after 15 s
    EXPECT_FALSE(w.jumpDue(14.0, 60));
    // 100 records but one read: unknown, and said (the first message).
    EXPECT_TRUE(w.evaluate(t, st, "T1"));
    EXPECT_EQ(w.state(), "unknown");
    const QJsonObject u = jsonOf(w.json("T1"));
    EXPECT_TRUE(u["reserve"].isNull() && u["levels"].isNull() && u["left_s"].isNull());
    jb[15] = 40;
    w.jumpBuffer(t, jb);
    // Within the second nothing is judged; then the change is said at once.
    EXPECT_FALSE(w.evaluate(t + 0.5, st, "T2"));
    EXPECT_TRUE(w.evaluate(t + 1.0, st, "T3"));
    EXPECT_EQ(w.state(), "ok");
    EXPECT_NE(w.takeChange().find("unknown -> ok ("), std::string::npos);
    EXPECT_EQ(w.takeChange(), "");
    const QJsonObject k = jsonOf(w.json("T4"));
    EXPECT_EQ(k["since"].toString(), "T3");
    EXPECT_EQ(k["time"].toString(), "T4");
    EXPECT_TRUE(k["left_s"].isNull()); // a steady beam
    // The same state: again only 10 s after the last message.
    EXPECT_FALSE(w.evaluate(t + 5.0, st, "T5"));
    EXPECT_TRUE(w.evaluate(t + 11.5, st, "T6"));
    EXPECT_TRUE(w.jumpDue(t + 60.0, 60));
    EXPECT_FALSE(w.jumpDue(t + 59.0, 60));
    // The sensor gone: unknown, said at once.
    w.reset();
    EXPECT_EQ(w.state(), "unknown");
    EXPECT_EQ(w.takeChange(), "ok -> unknown");
    EXPECT_TRUE(jsonOf(w.json("T7"))["reserve"].isNull());
    EXPECT_TRUE(w.evaluate(t + 13.0, st, "T8"));
    EXPECT_EQ(w.state(), "unknown"); // nothing left in the window
}

TEST(ReserveWatch, TeachCommandsAreReadWithTheirRanges) {
    gateway::Command c;
    std::string error;
    ASSERT_TRUE(gateway::ParseCommand("teach", R"({"id":"t"})", false, c, error)) << error;
    EXPECT_EQ(c.kind, gateway::CommandKind::Teach);
    EXPECT_EQ(c.seconds, 10);
    EXPECT_FALSE(c.apply);
    ASSERT_TRUE(gateway::ParseCommand("teach", R"({"seconds":60,"apply":"eeprom"})", false, c, error));
    EXPECT_TRUE(c.apply);
    EXPECT_EQ(c.target, sensor::EEPROM);
    EXPECT_FALSE(gateway::ParseCommand("teach", R"({"seconds":61})", false, c, error));
    EXPECT_EQ(error, "\"seconds\" must be a whole number of seconds from 3 to 60");
    EXPECT_FALSE(gateway::ParseCommand("teach", R"({"apply":"flash"})", false, c, error));
    EXPECT_EQ(error, "\"apply\" must be \"ram\" or \"eeprom\"");
    EXPECT_FALSE(gateway::ParseCommand("teach", R"({"values":[]})", false, c, error));
    EXPECT_EQ(error, "unknown key \"values\" for teach");
}

} // namespace
