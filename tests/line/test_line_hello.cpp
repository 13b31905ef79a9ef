// The line's hello in process, against a real broker and gateways played by a test client:
// the hello asked after subscribing, the answers counted and waited for no longer than
// needed, sensors known from their answers alone, a sensor whose gateway does not answer
// shown stale and refused by apply and teach with nothing sent, a refused hello, and what
// is sent again after varno-line's own reconnect (a read) and what is not (a write).
#include "line/commands.h"
#include "line/session.h"
#include "mqtt/options.h"
#include "fake_gateways.h"
#include "mqtt_broker.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

using namespace line_test;

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The row of `id` in the status table.
std::string rowOf(const std::string& table, const std::string& id) {
    const std::size_t at = table.find("\n" + id + " ");
    if (at == std::string::npos) return "";
    return table.substr(at + 1, table.find('\n', at + 1) - at - 1);
}

QJsonObject rowIn(const QJsonObject& status, const char* id) {
    for (const QJsonValue& v : status["sensors"].toArray())
        if (v["id"].toString() == id) return v.toObject();
    return {};
}

class LineHello : public ::testing::Test {
  protected:
    mqtt_test::Broker broker;
    mqtt_test::Client watch;
    line::Options o;
    std::FILE* out = std::tmpfile();
    std::string printed, answers; // what the command printed; status's line on stderr
    double took = 0.0;            // seconds from connecting to the command's end

    explicit LineHello(mqtt_test::BrokerOptions b = {}) : broker(std::move(b)) {}
    void SetUp() override {
        ASSERT_TRUE(broker.start()) << broker.error();
        ASSERT_TRUE(watch.connect(broker.port()));
        ASSERT_TRUE(watch.subscribe("varno/_line/#"));
        std::string e;
        ASSERT_TRUE(mqtt::ApplyBrokerOption("broker", broker.url(), o.broker, e) && e.empty()) << e;
    }
    void TearDown() override { std::fclose(out); }
    // Runs `cmd` on a session of its own, as main() does.
    int run(const std::function<int(line::Session&)>& cmd) {
        std::fclose(out);
        out = std::tmpfile(); // nothing left of the command before
        mqtt::Settings s;
        std::string e;
        EXPECT_TRUE(line::BrokerFrom(o, s, e)) << e;
        line::Session session(s, "varno");
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(session.connect(10.0, e)) << e;
        const int rc = cmd(session);
        took = secondsSince(t0);
        answers = line::AnswersLine(session);
        session.close();
        std::fflush(out);
        std::rewind(out);
        printed.clear();
        char b[4096];
        while (std::size_t n = std::fread(b, 1, sizeof b, out)) printed.append(b, n);
        std::rewind(out);
        return rc;
    }
    int status(bool json) {
        o.command = line::Command::Status;
        o.commandName = "status";
        o.json = json;
        return run([&](line::Session& s) { return line::CmdStatus(o, s, out); });
    }
    std::size_t changeovers() { return watch.messages("varno/_line/changeover").size(); }
};

TEST_F(LineHello, AskedOnceAfterSubscribingAndEveryAnswerCounted) {
    FakeGateways gws;
    ASSERT_TRUE(gws.start(broker.port(), {"s1", "s2", "s3"}));
    o.wait = 10; // the answers end the wait, not the limit
    EXPECT_EQ(status(true), line::ExitDone);
    EXPECT_LT(took, 2.5);
    const QJsonObject j = objectOf(printed);
    EXPECT_EQ(j["answered"].toInt(), 3) << printed;
    EXPECT_GE(j["hello_s"].toDouble(), 0.0);
    EXPECT_LT(j["hello_s"].toDouble(), 1.0);
    EXPECT_FALSE(j.contains("hello_refused"));
    for (const char* id : {"s1", "s2", "s3"}) {
        const QJsonObject r = rowIn(j, id);
        EXPECT_EQ(r["state"].toString(), "online") << id;
        EXPECT_TRUE(r["answered"].toBool()) << id;
        EXPECT_FALSE(r.contains("retained_state")) << id;
    }
    EXPECT_TRUE(answers.starts_with("3 of 3 sensors answered the hello within 0.")) << answers;
    EXPECT_EQ(answers.find('('), std::string::npos) << answers; // none offline or stale
    // The hello itself: once, QoS 1, not retained, who and when.
    const auto hellos = watch.messages("varno/_line/hello");
    ASSERT_EQ(hellos.size(), 1u);
    EXPECT_EQ(hellos[0].qos, 1);
    EXPECT_FALSE(hellos[0].retained);
    const QJsonObject h = objectOf(hellos[0].payload);
    EXPECT_EQ(h.keys(), (QStringList{"from", "time"}));
    EXPECT_EQ(h["from"].toString(), "varno-line");
    const QDateTime when = QDateTime::fromString(h["time"].toString(), Qt::ISODateWithMs);
    ASSERT_TRUE(when.isValid()) << hellos[0].payload;
    EXPECT_EQ(when.timeSpec(), Qt::UTC);
    EXPECT_LT(std::abs(when.msecsTo(QDateTime::currentDateTimeUtc())), 10000);
    EXPECT_EQ(gws.hellos(), 1u);
}

// A gateway that has just answered another watcher's hello answers ours up to about 1.25 s
// later: a sensor known from its retained status is waited for that long.
TEST_F(LineHello, AGatewayAnsweringLateWithinItsPeriodIsNotStale) {
    FakeGateways gws;
    gws.lateMs["s2"] = 1100;
    ASSERT_TRUE(gws.start(broker.port(), {"s1", "s2"}));
    o.wait = 10;
    EXPECT_EQ(status(true), line::ExitDone);
    const QJsonObject j = objectOf(printed);
    EXPECT_EQ(j["answered"].toInt(), 2) << printed;
    EXPECT_EQ(rowIn(j, "s2")["state"].toString(), "online") << printed;
    EXPECT_GT(j["hello_s"].toDouble(), 1.0);
    EXPECT_LT(took, 3.0);
}

// A broker that serves no retained message to a wildcard subscription: the sensors are
// there all the same, from their answers.
TEST_F(LineHello, SensorsKnownFromTheirAnswersAlone) {
    FakeGateways gws;
    gws.retained = false;
    ASSERT_TRUE(gws.start(broker.port(), {"s1", "s2"}));
    gws.publishReserve("s2", R"({"state":"low","reserve":14.0})");
    mqtt_test::Client late;
    ASSERT_TRUE(late.connect(broker.port()));
    ASSERT_TRUE(late.subscribe("varno/+/status"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(late.messages().empty()); // nothing retained but the reserve
    EXPECT_EQ(status(false), line::ExitDone);
    EXPECT_TRUE(rowOf(printed, "s1").starts_with("s1                       online     ")) << printed;
    EXPECT_NE(rowOf(printed, "s2").find(" low 14 % "), std::string::npos) << printed;
    EXPECT_TRUE(answers.starts_with("2 of 2 sensors answered the hello")) << answers;
    // Their blocks too: a recipe is saved from the answers.
    o.command = line::Command::Save;
    o.commandName = "save";
    o.json = true;
    const std::string file = broker.dir() + "/saved.json";
    o.words = {file};
    EXPECT_EQ(run([&](line::Session& s) { return line::CmdSave(o, s, out); }), line::ExitDone) << printed;
    line::Recipe r;
    std::string e;
    ASSERT_TRUE(line::ReadRecipe(file, r, e)) << e;
    EXPECT_EQ(r.sensors.size(), 2u);
    EXPECT_EQ(r.sensors["s1"], oldBlock);
}

// s3's gateway is on a broker node that is down: its retained "online" is all that is left.
TEST_F(LineHello, AStaleSensorIsShownSoAndApplyAndTeachSendNothing) {
    FakeGateways gws;
    gws.gone = {"s3"};
    ASSERT_TRUE(gws.start(broker.port(), {"s1", "s2", "s3"}));
    mqtt_test::Client other;
    ASSERT_TRUE(other.connect(broker.port()));
    other.publish("varno/s4/status", R"({"state":"offline"})", 1, true);
    o.wait = 10;
    EXPECT_EQ(status(true), line::ExitDone);
    EXPECT_LT(took, 3.0); // the answers that came ended the wait: s3 is not waited for
    const QJsonObject j = objectOf(printed);
    EXPECT_EQ(j["answered"].toInt(), 2) << printed;
    const QJsonObject s3 = rowIn(j, "s3"), s4 = rowIn(j, "s4");
    EXPECT_EQ(s3["state"].toString(), "stale");
    EXPECT_EQ(s3["retained_state"].toString(), "online");
    EXPECT_FALSE(s3["answered"].toBool());
    EXPECT_EQ(s4["state"].toString(), "offline"); // said so itself: not stale
    EXPECT_FALSE(s4.contains("retained_state"));
    EXPECT_EQ(rowIn(j, "s1")["state"].toString(), "online");
    EXPECT_TRUE(answers.starts_with("2 of 4 sensors answered the hello within ")) << answers;
    EXPECT_TRUE(answers.ends_with(" s (offline: s4; stale: s3)")) << answers;
    EXPECT_EQ(status(false), line::ExitDone);
    EXPECT_TRUE(rowOf(printed, "s3").starts_with("s3                       stale      ")) << printed;

    line::Recipe recipe;
    recipe.name = "product-b";
    for (const char* id : {"s1", "s2", "s3"}) recipe.sensors[id] = newBlock;
    o.command = line::Command::Apply;
    o.commandName = "apply";
    o.target = 1;
    o.json = true;
    EXPECT_EQ(run([&](line::Session& s) { return line::CmdApply(o, recipe, s, out); }),
              line::ExitNoAnswer);
    EXPECT_EQ(objectOf(printed)["error"].toString().toStdString(),
              "not every sensor of the recipe is online: s3 (stale: no answer from its gateway "
              "(its broker node may be down)); nothing was sent");
    o.command = line::Command::Teach;
    o.commandName = "teach";
    o.seconds = 3;
    EXPECT_EQ(run([&](line::Session& s) { return line::CmdTeach(o, s, out); }), line::ExitNoAnswer);
    EXPECT_NE(objectOf(printed)["error"].toString().indexOf(
                  "s3 (stale: no answer from its gateway (its broker node may be down))"),
              -1) << printed;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(gws.commands().empty());
    EXPECT_EQ(changeovers(), 0u); // the line was never claimed
    for (const char* id : {"s1", "s2", "s3"}) EXPECT_EQ(gws.block(id), oldBlock);

    // Its next message makes it live again.
    run([&](line::Session& s) {
        s.awaitAnswers(o.wait);
        EXPECT_TRUE(s.sensors().at("s3").stale);
        other.publish("varno/s3/status", R"({"state":"online"})", 1, false);
        EXPECT_TRUE(s.waitUntil([&] { return !s.sensors().at("s3").stale; }, 5.0));
        EXPECT_EQ(s.sensors().at("s3").word(), "online");
        return 0;
    });
}

TEST_F(LineHello, NoAnswerAtAllEndsAtTheWaitAndSaysWhatMayBeWrong) {
    FakeGateways gws;
    gws.gone = {"s1", "s2"};
    ASSERT_TRUE(gws.start(broker.port(), {"s1", "s2"}));
    o.wait = 1.5;
    EXPECT_EQ(status(true), line::ExitDone);
    EXPECT_GE(took, 1.5);
    EXPECT_LT(took, 3.5);
    const QJsonObject j = objectOf(printed);
    EXPECT_EQ(j["answered"].toInt(), 0);
    EXPECT_EQ(rowIn(j, "s1")["state"].toString(), "stale");
    EXPECT_EQ(rowIn(j, "s2")["state"].toString(), "stale");
    EXPECT_TRUE(answers.starts_with("0 of 2 sensors answered the hello within 1.")) << answers;
    EXPECT_NE(answers.find("(stale: s1, s2); no gateway answered: gateways that do not know the "
                           "hello, or a broker that drops it (may this account publish on "
                           "_line/hello?)"),
              std::string::npos) << answers;
}

// Commands handed over on a connection that is lost before their replies: a read is asked
// again on the next connection, a write is not and is reported unanswered.
TEST_F(LineHello, AReadIsAskedAgainAfterAReconnectAWriteIsNot) {
    FakeGateways gws;
    std::atomic<int> reads{0}, writes{0};
    gws.hold = [&](const std::string&, const std::string& cmd) {
        // The first of each goes unanswered: the gateway's node holds it.
        return (cmd == "read" && reads++ == 0) || (cmd == "write" && writes++ == 0);
    };
    ASSERT_TRUE(gws.start(broker.port(), {"s1", "s2"}));
    std::vector<line::Request> q{{"s1", "read", QJsonObject{{"from", "ram"}}, {}},
                                 {"s2", "write",
                                  QJsonObject{{"to", "ram"}, {"values", arrayOf(newBlock)}, {"verify", true}},
                                  {}}};
    std::thread cut;
    run([&](line::Session& s) {
        s.awaitAnswers(o.wait);
        // Once both reached the gateways, another client takes varno-line's client id:
        // the broker ends varno-line's connection, and it connects again.
        cut = std::thread([&, id = s.clientId()] {
            const auto t0 = std::chrono::steady_clock::now();
            while (gws.commands().size() < 2 && secondsSince(t0) < 5)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            mqtt_test::Client::Options same;
            same.clientId = id;
            mqtt_test::Client taker(same);
            EXPECT_TRUE(taker.connect(broker.port()));
            taker.disconnect();
        });
        s.run(q, 6.0);
        return 0;
    });
    cut.join();
    EXPECT_TRUE(q[0].reply["ok"].toBool()) << q[0].unanswered;
    EXPECT_EQ(q[0].reply["values"].toArray(), arrayOf(oldBlock));
    EXPECT_TRUE(q[1].reply.isEmpty());
    EXPECT_FALSE(q[1].neverSent);
    EXPECT_EQ(q[1].unanswered, "no reply within 6 s: the connection to the broker was lost after "
                               "it was sent (it may or may not have run)");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::string> seen;
    QString readId;
    for (const auto& [id, p] : gws.commands()) {
        seen.push_back(id + (p.contains("values") ? " write" : " read"));
        if (!p.contains("values")) {
            if (readId.isEmpty()) readId = p["id"].toString();
            EXPECT_EQ(p["id"].toString(), readId); // the same request again
        }
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"s1 read", "s1 read", "s2 write"}));
    EXPECT_EQ(gws.hellos(), 2u); // asked again on the new connection
}

// A command given while the broker is away is handed over once it is back: write and read
// alike, each once.
TEST(LineHelloBrokerAway, ACommandNeverHandedOverIsSentWhenTheBrokerIsBack) {
    mqtt_test::BrokerOptions persistent;
    persistent.persistence = true; // the gateways' session outlives the restart
    mqtt_test::Broker broker(persistent);
    ASSERT_TRUE(broker.start()) << broker.error();
    mqtt_test::Client::Options kept;
    kept.clientId = "fake-gateways";
    kept.persistentSession = true;
    FakeGateways gws(kept);
    ASSERT_TRUE(gws.start(broker.port(), {"s1", "s2"}));
    ASSERT_TRUE(broker.waitSaved());
    line::Options o;
    std::string e;
    ASSERT_TRUE(mqtt::ApplyBrokerOption("broker", broker.url(), o.broker, e) && e.empty()) << e;
    mqtt::Settings settings;
    ASSERT_TRUE(line::BrokerFrom(o, settings, e)) << e;
    line::Session s(settings, "varno");
    ASSERT_TRUE(s.connect(10.0, e)) << e;
    s.awaitAnswers(3.0);
    ASSERT_TRUE(broker.stop());
    ASSERT_TRUE(s.waitUntil([&] { return !s.online(); }, 5.0));
    std::thread back([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        EXPECT_TRUE(broker.start()) << broker.error();
    });
    std::vector<line::Request> q{{"s1", "write",
                                  QJsonObject{{"to", "ram"}, {"values", arrayOf(newBlock)}, {"verify", true}},
                                  {}},
                                 {"s2", "read", QJsonObject{{"from", "ram"}}, {}}};
    s.run(q, 20.0);
    back.join();
    s.close();
    EXPECT_TRUE(q[0].reply["ok"].toBool()) << q[0].unanswered << " " << broker.log();
    EXPECT_TRUE(q[1].reply["ok"].toBool()) << q[1].unanswered;
    EXPECT_EQ(gws.block("s1"), newBlock);
    EXPECT_EQ(gws.commands().size(), 2u);
}

// A broker whose ACL refuses the hello: the retained state is believed, said once.
class LineHelloRefused : public LineHello {
  protected:
    LineHelloRefused() : LineHello([] {
        mqtt_test::BrokerOptions b;
        b.acl = "topic deny varno/_line/hello\ntopic readwrite #\n";
        return b;
    }()) {}
};

int refusalsSaid = 0;
QtMessageHandler before = nullptr;
void countRefusals(QtMsgType t, const QMessageLogContext& c, const QString& m) {
    if (m.contains("refused the line's hello")) ++refusalsSaid;
    before(t, c, m);
}

TEST_F(LineHelloRefused, TheRetainedStateIsBelievedAndTheRefusalSaidOnce) {
    FakeGateways gws;
    gws.gone = {"s2"}; // would be stale if the hello had gone out
    ASSERT_TRUE(gws.start(broker.port(), {"s1", "s2"}));
    refusalsSaid = 0;
    before = qInstallMessageHandler(countRefusals);
    o.wait = 10;
    o.command = line::Command::Status;
    o.commandName = "status";
    o.json = true;
    double statusTook = 0.0;
    run([&](line::Session& s) {
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = line::CmdStatus(o, s, out);
        statusTook = secondsSince(t0);
        // Connected again: the hello is refused again, and not said again.
        mqtt_test::Client::Options same;
        same.clientId = s.clientId();
        mqtt_test::Client taker(same);
        EXPECT_TRUE(taker.connect(broker.port()));
        taker.disconnect();
        EXPECT_TRUE(s.waitUntil([&] { return !s.online(); }, 5.0));
        EXPECT_TRUE(s.waitUntil([&] { return s.online(); }, 5.0));
        s.waitUntil([] { return false; }, 0.5);
        return rc;
    });
    qInstallMessageHandler(before);
    EXPECT_EQ(refusalsSaid, 1);
    EXPECT_LT(statusTook, 1.5); // the refusal ended the wait (10 s)
    const QJsonObject j = objectOf(printed);
    EXPECT_TRUE(j["answered"].isNull()) << printed;
    EXPECT_EQ(j["hello_refused"].toString(), "Not authorized");
    for (const char* id : {"s1", "s2"}) EXPECT_EQ(rowIn(j, id)["state"].toString(), "online") << id;
    EXPECT_EQ(answers, "");
}

} // namespace
