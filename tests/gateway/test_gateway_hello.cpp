// The line's hello and the heartbeat against the real simulator: a hello answered with the
// sensor's state again, not retained, once for a burst of hellos; the status repeated every
// keepalive without touching the retained one; meta saying after how long a silent gateway
// is taken for gone.
#include "sim_gateway_fixture.h"

#include "mqtt/contract.h"

#include <chrono>
#include <thread>

namespace {

namespace contract = mqtt::contract;

class GatewayHello : public GatewayOnSim {
  protected:
    std::size_t count(const std::string& topic, bool retained) const {
        std::size_t n = 0;
        for (const auto& m : sub.messages(topic))
            if (m.retained == retained) ++n;
        return n;
    }
    void hello() {
        ASSERT_TRUE(sub.publish(contract::LineTopic("varno", contract::Hello),
                                R"({"from":"test"})")
                        .accepted());
    }
};

TEST_F(GatewayHello, BurstOfHellosAnsweredOnceWithEverythingAgainNotRetained) {
    start({});
    ASSERT_TRUE(sub.waitForCount(base + "params", 1, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sub.clear();
    for (int i = 0; i < 3; ++i) hello();
    ASSERT_TRUE(sub.waitForCount(base + "meta", 1, 2000)) << "no answer to the hello within 2 s";
    ASSERT_TRUE(sub.waitForCount(base + "params", 1, 1000));
    ASSERT_TRUE(sub.waitForCount(base + "status", 1, 1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Three hellos in a burst: one answer. Not retained: the broker's copies stay as they were.
    EXPECT_EQ(count(base + "meta", false), 1u);
    EXPECT_EQ(count(base + "params", false), 1u);
    EXPECT_EQ(count(base + "meta", true) + count(base + "params", true) +
                  count(base + "status", true),
              0u);
    const auto st = sub.waitForMessage(base + "status", 10, [](const mqtt_test::Message&) { return true; });
    ASSERT_TRUE(st);
    EXPECT_EQ(jsonOf(st->payload)["state"].toString(), "online");
    EXPECT_EQ(jsonOf(st->payload)["keepalive"].toInt(), 5);
    // A hello after the second is up gets its own answer.
    hello();
    ASSERT_TRUE(sub.waitForCount(base + "meta", 2, 2500)) << gw->log();
}

TEST_F(GatewayHello, HeartbeatRepeatsStatusWithoutReplacingTheRetainedOne) {
    start({});
    const auto first = sub.waitForMessage(base + "status", 5000);
    ASSERT_TRUE(first);
    const QString since = jsonOf(first->payload)["since"].toString();
    sub.clear();
    // keepalive 5: at least two beats in 11 s, each the present status, never retained.
    ASSERT_TRUE(sub.waitFor(
        [&](const std::vector<mqtt_test::Message>& all) {
            std::size_t beats = 0;
            for (const auto& m : all) beats += m.topic == base + "status" && !m.retained;
            return beats >= 2;
        },
        11000));
    EXPECT_EQ(count(base + "status", true), 0u);
    for (const auto& m : sub.messages(base + "status")) {
        EXPECT_EQ(jsonOf(m.payload)["since"].toString(), since);
        EXPECT_EQ(jsonOf(m.payload)["keepalive"].toInt(), 5);
    }
    // A newcomer still gets the retained status from the broker's store, unchanged.
    mqtt_test::Client late;
    ASSERT_TRUE(late.connect(broker.port()));
    ASSERT_TRUE(late.subscribe(base + "status"));
    const auto kept = late.waitForMessage(base + "status", 3000);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->retained);
    EXPECT_EQ(jsonOf(kept->payload)["since"].toString(), since);
}

TEST_F(GatewayHello, MetaSaysWhenASilentGatewayIsStale) {
    start({});
    const auto m = sub.waitForMessage(base + "meta", 5000);
    ASSERT_TRUE(m);
    const QJsonObject meta = jsonOf(m->payload);
    EXPECT_EQ(meta["liveness"].toObject()["keepalive_s"].toInt(), 5);
    EXPECT_EQ(meta["liveness"].toObject()["stale_after_s"].toInt(), 15);
    bool stale = false;
    for (const QJsonValue v : meta["states"].toArray())
        if (v.toObject()["state"].toString() == "stale") stale = v.toObject()["kind"] == "down";
    EXPECT_TRUE(stale) << "meta's states name \"stale\" as a down state";
}

} // namespace
