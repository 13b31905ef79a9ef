// status's reserve column and teach's steps in process, against a real broker and gateways
// played by a test client: every sensor taught at once without apply, then the proposals
// written as one changeover of the line (all or nothing, set back as apply sets back).
#include "line/commands.h"
#include "line/session.h"
#include "mqtt/options.h"
#include "fake_gateways.h"
#include "mqtt_broker.h"
#include "sensor/params.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

namespace {

using namespace line_test;

class LineTeach : public ::testing::Test {
  protected:
    mqtt_test::Broker broker;
    FakeGateways gws;
    mqtt_test::Client watch;
    line::Options o;
    std::FILE* out = std::tmpfile();

    void SetUp() override {
        ASSERT_TRUE(broker.start()) << broker.error();
        ASSERT_TRUE(watch.connect(broker.port()));
        ASSERT_TRUE(watch.subscribe("varno/_line/changeover"));
        std::string e;
        ASSERT_TRUE(mqtt::ParseBrokerUrl(broker.url(), o.broker, e)) << e;
    }
    void TearDown() override { std::fclose(out); }
    // Runs `cmd` on a session of its own; what it printed goes to `printed`.
    int run(const std::function<int(line::Session&)>& cmd) {
        mqtt::Settings s;
        std::string e;
        EXPECT_TRUE(line::BrokerFrom(o, s, e)) << e;
        line::Session session(s, "varno");
        EXPECT_TRUE(session.connect(10.0, e)) << e;
        const int rc = cmd(session);
        session.close();
        std::fflush(out);
        std::rewind(out);
        printed.clear();
        char b[4096];
        while (std::size_t n = std::fread(b, 1, sizeof b, out)) printed.append(b, n);
        std::rewind(out);
        return rc;
    }
    int status() {
        o.command = line::Command::Status;
        o.commandName = "status";
        return run([&](line::Session& s) { return line::CmdStatus(o, s, out); });
    }
    std::string printed;
};

// The row of `id` in the status table.
std::string rowOf(const std::string& table, const std::string& id) {
    const std::size_t at = table.find("\n" + id + " ");
    if (at == std::string::npos) return "";
    return table.substr(at + 1, table.find('\n', at + 1) - at - 1);
}

TEST_F(LineTeach, StatusShowsEachSensorsReserveWordAndPercentOrADash) {
    ASSERT_TRUE(gws.start(broker.port(), {"s1", "s2", "s3"}));
    gws.publishReserve("s1", R"({"state":"ok","reserve":42.4,"short":"clear","sides":{"target":60,"clear":42.4,"intensity":88},"levels":null,"left_s":null,"since":"2026-12-13T07:00:00.000Z","time":"2026-12-13T07:01:00.000Z"})");
    gws.publishReserve("s2", R"({"state":"unknown","reserve":null,"short":null,"sides":null,"levels":null,"left_s":null,"since":"2026-12-13T07:00:00.000Z","time":"2026-12-13T07:01:00.000Z"})");
    EXPECT_EQ(status(), line::ExitDone);
    EXPECT_NE(printed.find("SINCE                      RESERVE      RECIPE"), std::string::npos) << printed;
    EXPECT_NE(rowOf(printed, "s1").find(" ok 42 %      -"), std::string::npos) << printed;
    EXPECT_NE(rowOf(printed, "s2").find(" unknown      -"), std::string::npos) << printed;
    // s3's gateway published none.
    const std::string s3 = rowOf(printed, "s3");
    EXPECT_TRUE(s3.ends_with(" -            -")) << printed;

    o.json = true;
    EXPECT_EQ(status(), line::ExitDone);
    const QJsonObject j = objectOf(printed);
    const QJsonArray rows = j["sensors"].toArray();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0]["reserve"]["state"].toString(), "ok");
    EXPECT_DOUBLE_EQ(rows[0]["reserve"]["reserve"].toDouble(), 42.4);
    EXPECT_EQ(rows[0]["reserve"]["sides"]["intensity"].toInt(), 88);
    EXPECT_EQ(rows[1]["reserve"]["state"].toString(), "unknown");
    EXPECT_TRUE(rows[1]["reserve"]["reserve"].isNull());
    EXPECT_TRUE(rows[2]["reserve"].isNull());
    EXPECT_TRUE(rows[2].toObject().contains("reserve"));
}

TEST_F(LineTeach, AClearedReserveIsNoneAgain) {
    ASSERT_TRUE(gws.start(broker.port(), {"s1"}));
    gws.publishReserve("s1", R"({"state":"low","reserve":12.0})");
    gws.publishReserve("s1", "");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(status(), line::ExitDone);
    const std::string s1 = rowOf(printed, "s1");
    EXPECT_TRUE(s1.ends_with(" -            -")) << printed;
}

} // namespace
