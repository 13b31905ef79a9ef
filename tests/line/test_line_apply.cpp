// apply's steps in process, against a real broker and gateways played by a test client
// that answers commands as a gateway does: the check (every sensor online, or nothing
// sent), the read before, the write with the recipe and changeover id, the set-back that
// reads first, and the line's changeover message at each step.
#include "line/changeover.h"
#include "line/commands.h"
#include "line/session.h"
#include "mqtt/options.h"
#include "fake_gateways.h"
#include "mqtt_broker.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace {

using namespace line_test;

// Fixture for apply: each test gets its own broker, a watcher on the line's changeover topic, a
// recipe "product-b" that gives newBlock to s1, s2 and s3, and apply options by "anna" that point
// at that broker. Each test starts its gateways itself, with the ids it needs.
class LineApply : public ::testing::Test {
  protected:
    mqtt_test::Broker broker;
    FakeGateways gws;
    mqtt_test::Client watch;
    line::Recipe recipe;
    line::Options o;
    // CmdApply prints here; TearDown closes it, and these tests never read it back.
    std::FILE* out = std::tmpfile();

    void SetUp() override {
        ASSERT_TRUE(broker.start()) << broker.error();
        ASSERT_TRUE(watch.connect(broker.port()));
        // The watcher subscribes before any apply, so both the claim and the last changeover
        // message of a run are kept.
        ASSERT_TRUE(watch.subscribe("varno/_line/changeover"));
        recipe.name = "product-b";
        for (const char* id : {"s1", "s2", "s3"}) recipe.sensors[id] = newBlock;
        o.command = line::Command::Apply;
        o.commandName = "apply";
        o.target = 1;
        o.by = "anna";
        std::string e;
        ASSERT_TRUE(mqtt::ApplyBrokerOption("broker", broker.url(), o.broker, e) && e.empty()) << e;
    }
    void TearDown() override { std::fclose(out); }
    // Each call opens a fresh session, connects for up to 10 s, runs CmdApply and closes, so a
    // second call in one test starts with no state from the first. EXPECT is used rather than
    // ASSERT because gtest's ASSERT macros only work in functions that return void.
    int apply() {
        mqtt::Settings s;
        std::string e;
        EXPECT_TRUE(line::BrokerFrom(o, s, e)) << e;
        line::Session session(s, "varno");
        EXPECT_TRUE(session.connect(10.0, e)) << e;
        const int rc = line::CmdApply(o, recipe, session, out);
        session.close();
        return rc;
    }
    // Decodes every message the watcher has seen on the changeover topic, in the order they came.
    std::vector<QJsonObject> changeovers() {
        std::vector<QJsonObject> v;
        for (const auto& m : watch.messages("varno/_line/changeover"))
            v.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(m.payload)).object());
        return v;
    }
    std::size_t count(const char* cmd) {
        std::size_t n = 0;
        // Commands are told apart by their payload: writes carry "values" and reads do not. So
        // count("write") counts payloads with values, and any other name counts those without.
        // After a full apply on three sensors that gives 3 and 3.
        for (const auto& [id, p] : gws.commands()) n += p.contains("values") == (std::string(cmd) == "write");
        return n;
    }
};

// Only s1 and s2 are played. Another client leaves a retained "yielded" status for s3, so the
// check must fail before anything is sent.
TEST_F(LineApply, CheckFirstASensorNotOnlineSendsNothing) {
    ASSERT_TRUE(gws.start(broker.port(), {"s1", "s2"}));
    mqtt_test::Client other;
    ASSERT_TRUE(other.connect(broker.port()));
    other.publish("varno/s3/status", R"({"state":"yielded"})", 1, true);
    EXPECT_EQ(apply(), line::ExitNoAnswer);
    // The pause gives any command that was sent time to reach the gateways before the test checks
    // that none came.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(gws.commands().empty());
    EXPECT_TRUE(changeovers().empty()); // the line was never claimed
}

TEST_F(LineApply, ReadThenWriteEveryoneWithTheRecipeAndClaimThenReleaseTheLine) {
    ASSERT_TRUE(gws.start(broker.port(), {"s1", "s2", "s3"}));
    EXPECT_EQ(apply(), line::ExitDone);
    const auto cmds = gws.commands();
    // Three sensors give three reads, then three writes. Reads at indices 0 to 2 and writes at 3
    // to 5 mean every read comes before any write.
    ASSERT_EQ(cmds.size(), 6u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(cmds[i].second["from"].toString(), "ram");
    std::string changeover;
    for (std::size_t i = 3; i < 6; ++i) {
        const QJsonObject& w = cmds[i].second;
        EXPECT_EQ(w["to"].toString(), "ram");
        EXPECT_TRUE(w["verify"].toBool());
        EXPECT_EQ(w["recipe"].toString(), "product-b");
        EXPECT_EQ(w["by"].toString(), "anna");
        // The first write's changeover id is the reference, and each write must carry the same
        // one. The final "applied" message must carry it too.
        if (changeover.empty()) changeover = w["changeover"].toString().toStdString();
        EXPECT_EQ(w["changeover"].toString().toStdString(), changeover);
    }
    for (const char* id : {"s1", "s2", "s3"}) EXPECT_EQ(gws.block(id), newBlock);
    // The release can arrive after apply returns, so the test waits for the claim and the final
    // message before it reads them.
    ASSERT_TRUE(watch.waitForCount("varno/_line/changeover", 2, 3000));
    const auto co = changeovers();
    EXPECT_EQ(co[0]["result"].toString(), "running");
    EXPECT_EQ(co[0]["attempted"].toString(), "product-b");
    EXPECT_FALSE(co[0]["expires"].toString().isEmpty());
    EXPECT_EQ(co.back()["result"].toString(), "applied");
    EXPECT_EQ(co.back()["recipe"].toString(), "product-b");
    EXPECT_EQ(co.back()["changeover"].toString().toStdString(), changeover);
}

// A retained, unexpired "running" claim by another writer makes apply refuse before any command.
// The same retained topic is then overwritten with a claim whose expiry has passed, and apply goes
// ahead.
TEST_F(LineApply, ARunningChangeoverRefusesASecondBeforeAnythingIsSent) {
    ASSERT_TRUE(gws.start(broker.port(), {"s1", "s2", "s3"}));
    mqtt_test::Client other;
    ASSERT_TRUE(other.connect(broker.port()));
    const QString expires = QDateTime::currentDateTimeUtc().addSecs(60).toString(Qt::ISODateWithMs);
    other.publish("varno/_line/changeover",
                  QJsonDocument(QJsonObject{{"result", "running"}, {"attempted", "product-z"},
                                            {"by", "ben"}, {"changeover", "changeover-x"},
                                            {"expires", expires}})
                      .toJson(QJsonDocument::Compact).toStdString(), 1, true);
    EXPECT_EQ(apply(), line::ExitNoAnswer);
    EXPECT_TRUE(gws.commands().empty());
    // A claim past its expiry holds nothing.
    other.publish("varno/_line/changeover",
                  R"({"result":"running","attempted":"product-z","expires":"2020-01-01T00:00:00.000Z"})", 1, true);
    watch.clear();
    EXPECT_EQ(apply(), line::ExitDone);
}

// The set-back reads each sensor first and writes back only those still holding the recipe's
// block. s1 is restored, s2 is left with the other writer's block, and s3 was never written.
TEST_F(LineApply, ASetBackReadsFirstAndLeavesWhatIsNotItsOwn) {
    ASSERT_TRUE(gws.start(broker.port(), {"s1", "s2", "s3"}));
    // s3 refuses; s2's block is changed by someone else right after the recipe took.
    gws.refuse = [](const std::string& id, const QJsonObject&) {
        return id == "s3" ? std::string("writes to ram are not allowed") : std::string();
    };
    // This block equals neither oldBlock nor newBlock, so s2 matches neither the recipe nor its
    // state before.
    const Block others{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    gws.afterWrite = [&](const std::string& id) {
        if (id == "s2") gws.set("s2", others);
    };
    EXPECT_EQ(apply(), line::ExitNoAnswer);
    EXPECT_EQ(gws.block("s1"), oldBlock);
    EXPECT_EQ(gws.block("s2"), others);
    EXPECT_EQ(gws.block("s3"), oldBlock);
    // The set-back's write went to s1 alone, with its recipe text.
    std::vector<QJsonObject> setBacks;
    // Set-back writes are the ones whose recipe text ends in "(set back)"; exactly one is
    // expected, and it goes to s1.
    for (const auto& [id, p] : gws.commands())
        if (p["recipe"].toString().endsWith("(set back)")) {
            EXPECT_EQ(id, "s1");
            setBacks.push_back(p);
        }
    ASSERT_EQ(setBacks.size(), 1u);
    EXPECT_EQ(setBacks[0]["recipe"].toString(), "product-b (set back)");
    ASSERT_TRUE(watch.waitForCount("varno/_line/changeover", 2, 3000));
    const QJsonObject last = changeovers().back();
    EXPECT_EQ(last["result"].toString(), "rolled-back");
    // The final message names s2 as changed by others, leaves left_changed empty and keeps s3's
    // refusal reason under failed.
    EXPECT_EQ(last["changed_by_others"].toArray(), QJsonArray{"s2"});
    EXPECT_TRUE(last["left_changed"].toArray().isEmpty());
    EXPECT_NE(last["failed"].toObject()["s3"].toString().indexOf("not allowed"), -1);
}

} // namespace
