// cmd/teach against the real simulator, judged by its own counts (--stats): a teach that
// only proposes writes nothing and lets other commands through while it measures; applied
// to RAM on shallow targets it is audited as a teach and every target is counted once
// after; where writes are not allowed it is refused at once and the sensor miscounts on.
#include "sim_gateway_fixture.h"

namespace {

class GatewayTeach : public GatewayOnSim {
  protected:
    void send(const std::string& command, const std::string& payload) {
        EXPECT_TRUE(sub.publish(base + "cmd/" + command, payload).accepted());
    }
    std::optional<mqtt_test::Message> reply(const std::string& id, int ms) {
        return sub.waitForMessage(base + "reply", ms, [&](const mqtt_test::Message& m) {
            return jsonOf(m.payload)["id"].toString().toStdString() == id;
        });
    }
    Bytes ramParams() {
        const auto all = payloads(sub, base + "params");
        return all.empty() ? Bytes() : bytesOf(all.back()["values"]);
    }
};

TEST_F(GatewayTeach, WithoutApplyItProposesWritesNothingAndOtherCommandsGoOnMeanwhile) {
    start({}, {"--allow-write", "ram"});
    const Bytes ram = ramParams();
    ASSERT_EQ(ram.size(), 15u);
    send("teach", R"({"id":"t1","seconds":5,"by":"tester"})");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    send("check", R"({"id":"c1"})");
    const auto check = reply("c1", 3000);
    ASSERT_TRUE(check) << gw->log();
    EXPECT_TRUE(jsonOf(check->payload)["ok"].toBool());
    const auto teach = reply("t1", 15000);
    ASSERT_TRUE(teach) << gw->log();
    EXPECT_LT(check->receivedSteady, teach->receivedSteady); // not held behind the teach
    const QJsonObject r = jsonOf(teach->payload);
    EXPECT_EQ(r["command"].toString(), "teach");
    EXPECT_TRUE(r["ok"].toBool()) << teach->payload;
    EXPECT_TRUE(r["applied"].isNull());
    EXPECT_FALSE(r.contains("values"));
    EXPECT_GT(r["levels"].toObject()["samples"].toInt(), 20);
    EXPECT_EQ(r["present"].toObject()["setting"].toObject()["threshold"].toInt(), ram[0]);
    EXPECT_EQ(r["present"].toObject()["reserve"].toObject()["state"].toString(), "ok");
    EXPECT_TRUE(r["proposal"].toObject()["ok"].toBool());
    EXPECT_TRUE(r["proposal"].toObject()["setting"].toObject()["threshold"].isDouble());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(sub.messages(base + "audit").empty());
    EXPECT_EQ(ramParams(), ram);
}

TEST_F(GatewayTeach, AppliedToRamOnShallowTargetsItIsAuditedAndEveryTargetCountsOnce) {
    start({"--depth", "35"}, {"--allow-write", "ram"});
    const Counts before = countsOver(4);
    ASSERT_GT(before.missed, 0) << "the default setting was expected to miss shallow targets";
    send("teach", R"({"id":"t2","seconds":10,"apply":"ram","by":"tester"})");
    const auto teach = reply("t2", 25000);
    ASSERT_TRUE(teach) << gw->log();
    const QJsonObject r = jsonOf(teach->payload);
    ASSERT_TRUE(r["ok"].toBool()) << teach->payload;
    EXPECT_EQ(r["applied"].toString(), "ram");
    EXPECT_TRUE(r["verify"].toBool());
    EXPECT_TRUE(r["verified"].toBool());
    const QJsonObject proposed = r["proposal"].toObject()["setting"].toObject();
    const Bytes read = bytesOf(r["read"]);
    ASSERT_EQ(read.size(), 15u);
    EXPECT_EQ(read[0], proposed["threshold"].toInt());
    EXPECT_EQ(read[1], proposed["hysteresis"].toInt());
    EXPECT_EQ(ramParams(), read);
    // Audited as a teach: the proposal and the reserve before and after.
    const auto audit = sub.waitForMessage(base + "audit", 3000);
    ASSERT_TRUE(audit);
    const QJsonObject a = jsonOf(audit->payload);
    EXPECT_EQ(a["id"].toString(), "t2");
    EXPECT_EQ(a["by"].toString(), "tester");
    EXPECT_EQ(a["verify"].toString(), "match");
    EXPECT_EQ(bytesOf(a["after"]), read);
    const QJsonObject t = a["teach"].toObject();
    EXPECT_EQ(t["proposal"].toObject(), proposed);
    EXPECT_EQ(t["reserve_before"].toObject(), r["present"].toObject()["reserve"].toObject());
    EXPECT_EQ(t["reserve_after"].toObject(), r["proposal"].toObject()["reserve"].toObject());
    EXPECT_GT(t["reserve_after"].toObject()["reserve"].toDouble(),
              t["reserve_before"].toObject()["reserve"].toDouble());
    // The simulator's own counts, from the first whole second of its new setting on: every
    // target once, nothing extra.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const Counts after = countsOver(20);
    EXPECT_GT(after.targets, 100);
    EXPECT_EQ(after.missed, 0) << teach->payload;
    EXPECT_EQ(after.extra, 0);
    EXPECT_EQ(after.edges, after.targets);
}

TEST_F(GatewayTeach, ApplyWhereWritesAreNotAllowedIsRefusedAtOnceAndNothingChanges) {
    start({"--depth", "35"});
    const Bytes ram = ramParams();
    send("teach", R"({"id":"t3","seconds":5,"apply":"ram"})");
    const auto teach = reply("t3", 2000); // decided before measuring
    ASSERT_TRUE(teach) << gw->log();
    const QJsonObject r = jsonOf(teach->payload);
    EXPECT_FALSE(r["ok"].toBool());
    EXPECT_EQ(r["exit"].toInt(), 2);
    EXPECT_EQ(r["error"].toString().toStdString(),
              "writes to ram are not allowed (the gateway runs with --allow-write none)");
    EXPECT_FALSE(r.contains("levels"));
    const Counts c = countsOver(5);
    EXPECT_GT(c.missed, 0);
    EXPECT_TRUE(sub.messages(base + "audit").empty());
    EXPECT_EQ(ramParams(), ram);
    // A bad argument is refused as usual, naming the range.
    send("teach", R"({"id":"t4","seconds":2})");
    const auto bad = reply("t4", 2000);
    ASSERT_TRUE(bad);
    EXPECT_EQ(jsonOf(bad->payload)["error"].toString().toStdString(),
              "\"seconds\" must be a whole number of seconds from 3 to 60");
}

// A sensor that falls silent while a teach measures: one reply, saying so, nothing written.
class GatewayTeachOnPty : public GatewayOnPty {};

TEST_F(GatewayTeachOnPty, ASensorFallingSilentWhileATeachMeasuresGetsItOneReply) {
    startGateway({"--allow-write", "ram"});
    waitLive();
    ASSERT_TRUE(sub.publish(base + "cmd/teach", R"({"id":"s1","seconds":10,"apply":"ram"})").accepted());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    sensor.silent(true);
    const auto r = replyWithId("s1", 12000);
    ASSERT_TRUE(r) << gw->log();
    const QJsonObject o = jsonOf(r->payload);
    EXPECT_FALSE(o["ok"].toBool());
    EXPECT_EQ(o["error"].toString().toStdString(),
              "the sensor went no-reply while the teach measured; nothing was written");
    std::this_thread::sleep_for(std::chrono::seconds(10));
    std::size_t replies = 0;
    for (const auto& m : sub.messages(base + "reply")) replies += jsonOf(m.payload)["id"] == "s1";
    EXPECT_EQ(replies, 1u);
    EXPECT_EQ(sensor.framesWithCode(1), 0u); // no RAM write
    EXPECT_TRUE(sub.messages(base + "audit").empty());
}

} // namespace
