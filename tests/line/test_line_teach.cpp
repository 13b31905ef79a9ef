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

// Each test gets its own broker, fake gateways and watching client. Commands print into a
// temporary file, and `run` copies that output into `printed`.
class LineTeach : public ::testing::Test {
  protected:
    mqtt_test::Broker broker;
    FakeGateways gws;
    // Subscribed to the changeover topic in SetUp, before any command runs, so every changeover
    // message a test causes is recorded.
    mqtt_test::Client watch;
    line::Options o;
    // Command output goes here instead of stdout, so it can be read back after each run.
    std::FILE* out = std::tmpfile();

    void SetUp() override {
        ASSERT_TRUE(broker.start()) << broker.error();
        ASSERT_TRUE(watch.connect(broker.port()));
        ASSERT_TRUE(watch.subscribe("varno/_line/changeover"));
        std::string e;
        // Points the options at this test's broker. A non-empty `e` is treated as failure even
        // when the call succeeds.
        ASSERT_TRUE(mqtt::ApplyBrokerOption("broker", broker.url(), o.broker, e) && e.empty()) << e;
    }
    void TearDown() override { std::fclose(out); }
    // Runs `cmd` on a session of its own; what it printed goes to `printed`.
    int run(const std::function<int(line::Session&)>& cmd) {
        // The settings are rebuilt from `o` on every run, so changes a test makes to `o` between
        // runs take effect.
        mqtt::Settings s;
        std::string e;
        EXPECT_TRUE(line::BrokerFrom(o, s, e)) << e;
        line::Session session(s, "varno");
        EXPECT_TRUE(session.connect(10.0, e)) << e;
        const int rc = cmd(session);
        // The session is closed before the output is read, so everything the command printed has
        // been written.
        session.close();
        std::fflush(out);
        // Rewound to read from the start. The second rewind lets the next run write from the
        // beginning again.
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
    int teach(int seconds = 3) {
        o.command = line::Command::Teach;
        o.commandName = "teach";
        // The shown output prints target 1 as "(ram)".
        o.target = 1;
        o.seconds = seconds;
        o.by = "anna";
        return run([&](line::Session& s) { return line::CmdTeach(o, s, out); });
    }
    std::vector<QJsonObject> changeovers() {
        std::vector<QJsonObject> v;
        for (const auto& m : watch.messages("varno/_line/changeover")) v.push_back(objectOf(m.payload));
        return v;
    }
    // Sorts the gateways' commands by payload shape: a "values" key marks a write, a "from" key
    // marks a read, and anything else is a teach request.
    std::vector<std::pair<std::string, QJsonObject>> commandsOf(const char* kind) {
        std::vector<std::pair<std::string, QJsonObject>> v;
        for (const auto& c : gws.commands()) {
            const bool write = c.second.contains("values"), read = c.second.contains("from");
            const std::string k = write ? "write" : read ? "read" : "teach";
            if (k == kind) v.push_back(c);
        }
        return v;
    }
    std::string printed;
};

// A successful proposal whose reserve always reads 61 % on the clear side, which is what the
// printed proposal lines expect.
sensor::teach::Proposal proposal(int threshold, int hysteresis, bool dynamic, int deltatrsh) {
    sensor::teach::Proposal p;
    p.ok = true;
    p.setting.threshold = threshold;
    p.setting.hysteresis = hysteresis;
    p.setting.dynamic = dynamic;
    p.setting.deltatrsh = deltatrsh;
    p.reserve.known = true;
    p.reserve.reserve = 61.0;
    p.reserve.state = "ok";
    p.reserve.shortSide = "clear";
    return p;
}

// A proposal left not ok, carrying only the gateway's reason.
sensor::teach::Proposal none(const std::string& reason) {
    sensor::teach::Proposal p;
    p.reason = reason;
    return p;
}

// The row of `id` in the status table.
std::string rowOf(const std::string& table, const std::string& id) {
    // Searching for a newline, the id and a space matches only a row starting with that id: the
    // header can't match, and s1 can't match inside s10. If no newline follows, substr simply runs
    // to the end.
    const std::size_t at = table.find("\n" + id + " ");
    if (at == std::string::npos) return "";
    return table.substr(at + 1, table.find('\n', at + 1) - at - 1);
}

TEST_F(LineTeach, StatusShowsEachSensorsReserveWordAndPercentOrADash) {
    ASSERT_TRUE(gws.start(broker.port(), {"s1", "s2", "s3"}));
    // s1 gets a full reserve, s2 only an unknown state with nulls, and s3 nothing at all, covering
    // the three cases the column shows.
    gws.publishReserve("s1", R"({"state":"ok","reserve":42.4,"short":"clear","sides":{"target":60,"clear":42.4,"intensity":88},"levels":null,"left_s":null,"since":"2026-12-13T07:00:00.000Z","time":"2026-12-13T07:01:00.000Z"})");
    gws.publishReserve("s2", R"({"state":"unknown","reserve":null,"short":null,"sides":null,"levels":null,"left_s":null,"since":"2026-12-13T07:00:00.000Z","time":"2026-12-13T07:01:00.000Z"})");
    EXPECT_EQ(status(), line::ExitDone);
    EXPECT_NE(printed.find("SINCE                      RESERVE      RECIPE"), std::string::npos) << printed;
    EXPECT_NE(rowOf(printed, "s1").find(" ok 42 %      -"), std::string::npos) << printed;
    EXPECT_NE(rowOf(printed, "s2").find(" unknown      -"), std::string::npos) << printed;
    // s3's gateway published none.
    const std::string s3 = rowOf(printed, "s3");
    // A sensor with no published reserve shows a dash both for the reserve and for the recipe.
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
    // s3's "reserve" is present but null. contains() separates that from the key being left out.
    EXPECT_TRUE(rows[2]["reserve"].isNull());
    EXPECT_TRUE(rows[2].toObject().contains("reserve"));
}

TEST_F(LineTeach, AClearedReserveIsNoneAgain) {
    ASSERT_TRUE(gws.start(broker.port(), {"s1"}));
    gws.publishReserve("s1", R"({"state":"low","reserve":12.0})");
    // An empty retained payload clears the earlier one. The sleep gives the broker time before
    // status subscribes, so the row falls back to dashes.
    gws.publishReserve("s1", "");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(status(), line::ExitDone);
    const std::string s1 = rowOf(printed, "s1");
    EXPECT_TRUE(s1.ends_with(" -            -")) << printed;
}

// Every sensor proposes: each block as read before, with only the proposal's bytes
// changed; one changeover marked as a teach, the writes carrying its name and id.
TEST_F(LineTeach, EveryProposalWrittenIntoItsPresentBlockAsOneChangeover) {
    ASSERT_TRUE(gws.start(broker.port(), {"s1", "s2"}));
    Block fixed = oldBlock;
    // Set to 0 on s2, whose proposal also has dynamic false; its deltatrsh of 99 must then stay
    // unwritten, unlike s1's 25.
    fixed[sensor::param::trshmod] = 0; // FIX: deltatrsh is not the proposal's
    gws.set("s2", fixed);
    gws.proposals["s1"] = proposal(92, 130, true, 25);
    gws.proposals["s2"] = proposal(80, 120, false, 99);
    EXPECT_EQ(teach(), line::ExitDone) << printed;
    Block s1 = oldBlock, s2 = fixed;
    // Indices 0 and 1 are threshold and hysteresis. No other byte may differ from the block as
    // read.
    s1[0] = 92, s1[1] = 130, s1[sensor::param::deltatrsh] = 25;
    s2[0] = 80, s2[1] = 120;
    EXPECT_EQ(gws.block("s1"), s1);
    EXPECT_EQ(gws.block("s2"), s2);
    // The teach asked each gateway to measure, never to apply.
    const auto asked = commandsOf("teach");
    ASSERT_EQ(asked.size(), 2u);
    for (const auto& [id, p] : asked) {
        EXPECT_EQ(p["seconds"].toInt(), 3);
        EXPECT_FALSE(p.contains("apply"));
    }
    EXPECT_EQ(commandsOf("read").size(), 2u);
    const auto writes = commandsOf("write");
    ASSERT_EQ(writes.size(), 2u);
    // Two changeover messages are expected: "running" when the line is claimed and "applied" at
    // the end. Both are marked as a teach.
    ASSERT_TRUE(watch.waitForCount("varno/_line/changeover", 2, 3000));
    const auto co = changeovers();
    const QString name = co.back()["attempted"].toString();
    // The changeover's name starts with "teach " and ends in "Z".
    EXPECT_TRUE(name.startsWith("teach 20") && name.endsWith("Z")) << name.toStdString();
    EXPECT_EQ(co.front()["result"].toString(), "running");
    EXPECT_TRUE(co.front()["teach"].toBool());
    EXPECT_EQ(co.back()["result"].toString(), "applied");
    EXPECT_TRUE(co.back()["teach"].toBool());
    // Every write carries the changeover's name as its recipe, its changeover id, the operator and
    // a request to verify.
    for (const auto& [id, w] : writes) {
        EXPECT_EQ(w["recipe"].toString(), name);
        EXPECT_EQ(w["changeover"].toString(), co.back()["changeover"].toString());
        EXPECT_EQ(w["by"].toString(), "anna");
        EXPECT_TRUE(w["verify"].toBool());
    }
    // The "now" values are those of the block as read before the write.
    EXPECT_NE(printed.find("s1: proposal threshold 92, hysteresis 130, deltatrsh 25: reserve 61 % "
                           "(ok, clear side); now threshold 100, hysteresis 150, deltatrsh 40"),
              std::string::npos) << printed;
    EXPECT_NE(printed.find("applied " + name.toStdString() + " to 2 sensors (ram), verified"),
              std::string::npos) << printed;
}

TEST_F(LineTeach, OneWithoutAProposalAndNothingIsWrittenToAny) {
    ASSERT_TRUE(gws.start(broker.port(), {"s1", "s2", "s3"}));
    gws.proposals["s1"] = proposal(92, 130, true, 25);
    gws.proposals["s2"] = none("no target passed the beam in 3 s");
    gws.proposals["s3"] = proposal(80, 120, true, 20);
    o.json = true;
    // One missing proposal stops the teach before anything is read or written. The sleep lets any
    // stray command reach the fake gateways before they are counted.
    EXPECT_EQ(teach(), line::ExitNoAnswer);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(commandsOf("teach").size(), 3u);
    EXPECT_TRUE(commandsOf("read").empty());
    EXPECT_TRUE(commandsOf("write").empty());
    for (const char* id : {"s1", "s2", "s3"}) EXPECT_EQ(gws.block(id), oldBlock);
    EXPECT_TRUE(changeovers().empty()); // the line was never claimed
    const QJsonObject j = objectOf(printed);
    // The JSON output carries the exit code, the overall error naming each sensor without a
    // proposal, and each sensor's own result.
    EXPECT_EQ(j["exit"].toInt(), 1);
    EXPECT_EQ(j["error"].toString(), "not every sensor has a proposal: s2 (no proposal: no target "
                                     "passed the beam in 3 s); nothing was written");
    EXPECT_EQ(j["taught"]["s2"]["error"].toString(), "no proposal: no target passed the beam in 3 s");
    EXPECT_EQ(j["taught"]["s1"]["proposal"]["setting"]["threshold"].toInt(), 92);
}

TEST_F(LineTeach, AGatewayThatNeverAnswersIsNamedAndNothingIsWritten) {
    ASSERT_TRUE(gws.start(broker.port(), {"s1", "s2"}));
    // With no proposal given for s2, its gateway stays silent, so the teach must wait out its
    // reply time and name s2.
    gws.proposals["s1"] = proposal(92, 130, true, 25); // s2's gateway does not answer
    EXPECT_EQ(teach(3), line::ExitNoAnswer);
    EXPECT_NE(printed.find("s2: no reply within 23 s: the gateway may not have received it"),
              std::string::npos) << printed;
    EXPECT_TRUE(commandsOf("write").empty());
    EXPECT_EQ(gws.block("s1"), oldBlock);
}

TEST_F(LineTeach, ASensorNotOnlineAndNothingIsSent) {
    ASSERT_TRUE(gws.start(broker.port(), {"s1"}));
    mqtt_test::Client other;
    ASSERT_TRUE(other.connect(broker.port()));
    // A retained port-busy status makes s2 known but not online. Teaching every sensor then stops
    // before any command is sent.
    other.publish("varno/s2/status", R"({"state":"port-busy"})", 1, true);
    gws.proposals["s1"] = proposal(92, 130, true, 25);
    EXPECT_EQ(teach(), line::ExitNoAnswer);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(gws.commands().empty());
    // Named ones only: s2 left out, s1 is taught.
    o.only = {"s1"};
    EXPECT_EQ(teach(), line::ExitDone) << printed;
    EXPECT_EQ(gws.block("s1")[0], 92);
}

TEST_F(LineTeach, AWriteRefusedAndTheOthersAreSetBackAsApplySetsBack) {
    ASSERT_TRUE(gws.start(broker.port(), {"s1", "s2", "s3"}));
    for (const char* id : {"s1", "s2", "s3"}) gws.proposals[id] = proposal(92, 130, true, 25);
    // s3 refuses only writes that are not set-backs, so its set-back would go through. Its
    // changing write is refused, so s3 never changes.
    gws.refuse = [](const std::string& id, const QJsonObject& w) {
        const bool back = w["recipe"].toString().endsWith("(set back)");
        return id == "s3" && !back ? std::string("writes to ram are not allowed") : std::string();
    };
    EXPECT_EQ(teach(), line::ExitNoAnswer);
    for (const char* id : {"s1", "s2", "s3"}) EXPECT_EQ(gws.block(id), oldBlock) << id;
    std::vector<std::string> setBack;
    // Set-back writes restore the blocks exactly as read before. Only s1 and s2, which were
    // changed, get one, in that order.
    for (const auto& [id, w] : commandsOf("write"))
        if (w["recipe"].toString().endsWith(" (set back)")) {
            setBack.push_back(id);
            EXPECT_EQ(w["values"].toArray(), arrayOf(oldBlock));
        }
    EXPECT_EQ(setBack, (std::vector<std::string>{"s1", "s2"}));
    ASSERT_TRUE(watch.waitForCount("varno/_line/changeover", 2, 3000));
    const QJsonObject last = changeovers().back();
    // The final changeover reports the rollback, with nothing left changed and s3's refusal kept
    // under "failed".
    EXPECT_EQ(last["result"].toString(), "rolled-back");
    EXPECT_TRUE(last["teach"].toBool());
    EXPECT_TRUE(last["left_changed"].toArray().isEmpty());
    EXPECT_NE(last["failed"]["s3"].toString().indexOf("not allowed"), -1);
    EXPECT_NE(printed.find(" not applied: 1 failed; 2 sensors set back, verified"), std::string::npos)
        << printed;
}

} // namespace
