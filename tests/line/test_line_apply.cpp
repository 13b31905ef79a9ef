// apply's steps in process, against a real broker and gateways played by a test client
// that answers commands as a gateway does: the check (every sensor online, or nothing
// sent), the read before, the write with the recipe and changeover id, the set-back that
// reads first, and the line's changeover message at each step.
#include "line/changeover.h"
#include "line/commands.h"
#include "line/session.h"
#include "mqtt/options.h"
#include "mqtt_broker.h"
#include "mqtt_client.h"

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

using Block = line::Block;

const Block oldBlock{100, 150, 23, 1, 5, 0, 9, 8, 7, 1, 4, 0, 1, 40, 37};
const Block newBlock{90, 140, 20, 0, 7, 0, 11, 21, 3, 1, 6, 1, 0, 25, 9};

QJsonArray arrayOf(const Block& b) {
    QJsonArray a;
    for (unsigned char v : b) a.append(int(v));
    return a;
}

// Gateways for the sensors `ids`: retained status and params, and every command answered
// as varno-gateway answers it (a write refused where `refuse` says why).
class FakeGateways {
  public:
    std::map<std::string, Block> blocks;
    std::function<std::string(const std::string& sensor, const QJsonObject& write)> refuse;
    // Called after a write took, before its reply: another writer may step in here.
    std::function<void(const std::string& sensor)> afterWrite;

    bool start(int port, const std::vector<std::string>& ids, const char* state = "online") {
        if (!client_.connect(port) || !client_.subscribe("varno/+/cmd/+")) return false;
        for (const std::string& id : ids) {
            blocks[id] = oldBlock;
            client_.publish("varno/" + id + "/status",
                            "{\"state\":\"" + std::string(state) + "\",\"port\":\"/dev/x\"}", 1, true);
            client_.publish("varno/" + id + "/params",
                            QJsonDocument(QJsonObject{{"source", "ram"}, {"values", arrayOf(oldBlock)}})
                                .toJson(QJsonDocument::Compact).toStdString(), 1, true);
        }
        thread_ = std::thread([this] { serve(); });
        return true;
    }
    ~FakeGateways() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::vector<std::pair<std::string, QJsonObject>> commands() {
        std::lock_guard<std::mutex> lock(m_);
        return seen_;
    }
    Block block(const std::string& id) {
        std::lock_guard<std::mutex> lock(m_);
        return blocks[id];
    }
    void set(const std::string& id, const Block& b) {
        std::lock_guard<std::mutex> lock(m_);
        blocks[id] = b;
    }

  private:
    void serve() {
        std::size_t done = 0;
        while (!stop_) {
            const auto all = client_.messages("varno/+/cmd/+");
            for (; done < all.size(); ++done) answer(all[done]);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void answer(const mqtt_test::Message& m) {
        const std::string rest = m.topic.substr(6); // after "varno/"
        const std::string id = rest.substr(0, rest.find('/'));
        const std::string cmd = rest.substr(rest.rfind('/') + 1);
        const QJsonObject p = QJsonDocument::fromJson(QByteArray::fromStdString(m.payload)).object();
        QJsonObject reply{{"id", p["id"]}, {"command", QString::fromStdString(cmd)}};
        {
            std::lock_guard<std::mutex> lock(m_);
            seen_.emplace_back(id, p);
        }
        if (cmd == "read") {
            reply["ok"] = true;
            reply["values"] = arrayOf(block(id));
        } else if (cmd == "write") {
            const std::string why = refuse ? refuse(id, p) : std::string();
            if (!why.empty()) {
                reply["ok"] = false;
                reply["exit"] = 2;
                reply["error"] = QString::fromStdString(why);
            } else {
                Block b{};
                for (int i = 0; i < 15; ++i) b[std::size_t(i)] = static_cast<unsigned char>(p["values"].toArray()[i].toInt());
                set(id, b);
                if (afterWrite) afterWrite(id);
                reply["ok"] = true;
                reply["values"] = p["values"];
                reply["verified"] = true;
                reply["read"] = arrayOf(block(id));
            }
        }
        client_.publish("varno/" + id + "/reply",
                        QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString(), 1);
    }

    mqtt_test::Client client_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::vector<std::pair<std::string, QJsonObject>> seen_;
};

class LineApply : public ::testing::Test {
  protected:
    mqtt_test::Broker broker;
    FakeGateways gws;
    mqtt_test::Client watch;
    line::Recipe recipe;
    line::Options o;
    std::FILE* out = std::tmpfile();

    void SetUp() override {
        ASSERT_TRUE(broker.start()) << broker.error();
        ASSERT_TRUE(watch.connect(broker.port()));
        ASSERT_TRUE(watch.subscribe("varno/_line/changeover"));
        recipe.name = "product-b";
        for (const char* id : {"s1", "s2", "s3"}) recipe.sensors[id] = newBlock;
        o.command = line::Command::Apply;
        o.commandName = "apply";
        o.target = 1;
        o.by = "anna";
        std::string e;
        ASSERT_TRUE(mqtt::ParseBrokerUrl(broker.url(), o.broker, e)) << e;
    }
    void TearDown() override { std::fclose(out); }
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
    std::vector<QJsonObject> changeovers() {
        std::vector<QJsonObject> v;
        for (const auto& m : watch.messages("varno/_line/changeover"))
            v.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(m.payload)).object());
        return v;
    }
    std::size_t count(const char* cmd) {
        std::size_t n = 0;
        for (const auto& [id, p] : gws.commands()) n += p.contains("values") == (std::string(cmd) == "write");
        return n;
    }
};

TEST_F(LineApply, CheckFirstASensorNotOnlineSendsNothing) {
    ASSERT_TRUE(gws.start(broker.port(), {"s1", "s2"}));
    mqtt_test::Client other;
    ASSERT_TRUE(other.connect(broker.port()));
    other.publish("varno/s3/status", R"({"state":"yielded"})", 1, true);
    EXPECT_EQ(apply(), line::ExitNoAnswer);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(gws.commands().empty());
    EXPECT_TRUE(changeovers().empty()); // the line was never claimed
}

TEST_F(LineApply, ReadThenWriteEveryoneWithTheRecipeAndClaimThenReleaseTheLine) {
    ASSERT_TRUE(gws.start(broker.port(), {"s1", "s2", "s3"}));
    EXPECT_EQ(apply(), line::ExitDone);
    const auto cmds = gws.commands();
    ASSERT_EQ(cmds.size(), 6u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(cmds[i].second["from"].toString(), "ram");
    std::string changeover;
    for (std::size_t i = 3; i < 6; ++i) {
        const QJsonObject& w = cmds[i].second;
        EXPECT_EQ(w["to"].toString(), "ram");
        EXPECT_TRUE(w["verify"].toBool());
        EXPECT_EQ(w["recipe"].toString(), "product-b");
        EXPECT_EQ(w["by"].toString(), "anna");
        if (changeover.empty()) changeover = w["changeover"].toString().toStdString();
        EXPECT_EQ(w["changeover"].toString().toStdString(), changeover);
    }
    for (const char* id : {"s1", "s2", "s3"}) EXPECT_EQ(gws.block(id), newBlock);
    ASSERT_TRUE(watch.waitForCount("varno/_line/changeover", 2, 3000));
    const auto co = changeovers();
    EXPECT_EQ(co[0]["result"].toString(), "running");
    EXPECT_EQ(co[0]["attempted"].toString(), "product-b");
    EXPECT_FALSE(co[0]["expires"].toString().isEmpty());
    EXPECT_EQ(co.back()["result"].toString(), "applied");
    EXPECT_EQ(co.back()["recipe"].toString(), "product-b");
    EXPECT_EQ(co.back()["changeover"].toString().toStdString(), changeover);
}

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

TEST_F(LineApply, ASetBackReadsFirstAndLeavesWhatIsNotItsOwn) {
    ASSERT_TRUE(gws.start(broker.port(), {"s1", "s2", "s3"}));
    // s3 refuses; s2's block is changed by someone else right after the recipe took.
    gws.refuse = [](const std::string& id, const QJsonObject&) {
        return id == "s3" ? std::string("writes to ram are not allowed") : std::string();
    };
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
    EXPECT_EQ(last["changed_by_others"].toArray(), QJsonArray{"s2"});
    EXPECT_TRUE(last["left_changed"].toArray().isEmpty());
    EXPECT_NE(last["failed"].toObject()["s3"].toString().indexOf("not allowed"), -1);
}

} // namespace
