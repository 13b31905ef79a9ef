// Gateways played by a test client that answers commands as varno-gateway does: retained
// status, params (and a reserve where one is set), the line's hello (those messages again,
// not retained), read, write (refused where `refuse` says why) and teach without apply (the
// proposal set for the sensor, or its reason for none). A gateway in `gone` answers nothing
// (its broker node is down: only its retained messages are left); `hold` keeps a command
// unanswered. Every command is kept with its payload, in the order it came.
#pragma once

#include "line/recipe.h"
#include "mqtt_client.h"
#include "sensor/teach.h"
#include "sensor/teach_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace line_test {

using Block = line::Block;

inline const Block oldBlock{100, 150, 23, 1, 5, 0, 9, 8, 7, 1, 4, 0, 1, 40, 37};
inline const Block newBlock{90, 140, 20, 0, 7, 0, 11, 21, 3, 1, 6, 1, 0, 25, 9};

inline QJsonArray arrayOf(const Block& b) {
    QJsonArray a;
    for (unsigned char v : b) a.append(int(v));
    return a;
}

inline QJsonObject objectOf(const std::string& json) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
}

class FakeGateways {
  public:
    // A client of its own options: a session the broker keeps while it is away.
    explicit FakeGateways(mqtt_test::Client::Options client = {}) : client_(std::move(client)) {}
    std::map<std::string, Block> blocks;
    std::function<std::string(const std::string& sensor, const QJsonObject& write)> refuse;
    // Called after a write took, before its reply: another writer may step in here.
    std::function<void(const std::string& sensor)> afterWrite;
    // What cmd/teach finds, by sensor: a proposal, or none with its reason. A sensor
    // without an entry does not answer a teach at all.
    std::map<std::string, sensor::teach::Proposal> proposals;
    // Set before start().
    std::set<std::string> gone;
    // True: the command stays unanswered (it is kept all the same).
    std::function<bool(const std::string& sensor, const std::string& command)> hold;
    // Sensors whose gateway answers a hello this late (a gateway that has just answered
    // another watcher's hello answers the next one up to about 1.25 s after it).
    std::map<std::string, int> lateMs;
    // False: nothing retained (a broker that serves no retained message to a wildcard
    // subscription): the sensors are known from their answers to the hello alone.
    bool retained = true;

    bool start(int port, const std::vector<std::string>& ids, const char* state = "online") {
        if (!client_.connect(port) || !client_.subscribe("varno/+/cmd/+") ||
            !client_.subscribe("varno/_line/hello"))
            return false;
        for (const std::string& id : ids) {
            blocks[id] = oldBlock;
            states_[id] = state;
            if (retained) announce(id, true);
        }
        thread_ = std::thread([this] { serve(); });
        return true;
    }
    void publishReserve(const std::string& id, const std::string& json) {
        {
            std::lock_guard<std::mutex> lock(m_);
            reserves_[id] = json;
        }
        client_.publish("varno/" + id + "/reserve", json, 1, true);
    }
    // The hellos heard so far.
    std::size_t hellos() { return client_.messages("varno/_line/hello").size(); }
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
    // Status, params and reserve, as start() left them and publishReserve() set them.
    void announce(const std::string& id, bool retain) {
        std::string state, reserve;
        {
            std::lock_guard<std::mutex> lock(m_);
            state = states_[id];
            reserve = reserves_.count(id) ? reserves_[id] : "";
        }
        client_.publish("varno/" + id + "/status",
                        "{\"state\":\"" + state + "\",\"port\":\"/dev/x\"}", 1, retain);
        client_.publish("varno/" + id + "/params",
                        QJsonDocument(QJsonObject{{"source", "ram"}, {"values", arrayOf(block(id))}})
                            .toJson(QJsonDocument::Compact).toStdString(), 1, retain);
        if (!reserve.empty()) client_.publish("varno/" + id + "/reserve", reserve, 1, retain);
    }
    void serve() {
        using Clock = std::chrono::steady_clock;
        std::size_t done = 0, hellos = 0;
        std::vector<std::pair<Clock::time_point, std::string>> due; // late answers
        while (!stop_) {
            const auto all = client_.messages("varno/+/cmd/+");
            for (; done < all.size(); ++done) answer(all[done]);
            const auto asked = client_.messages("varno/_line/hello");
            for (; hellos < asked.size(); ++hellos)
                for (const auto& [id, state] : states_)
                    if (!gone.count(id))
                        due.emplace_back(Clock::now() + std::chrono::milliseconds(
                                                            lateMs.count(id) ? lateMs.at(id) : 0),
                                         id);
            for (auto it = due.begin(); it != due.end();)
                if (it->first <= Clock::now()) {
                    announce(it->second, false);
                    it = due.erase(it);
                } else {
                    ++it;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void write(const std::string& id, const QJsonObject& p, QJsonObject& reply) {
        const std::string why = refuse ? refuse(id, p) : std::string();
        if (!why.empty()) {
            reply["ok"] = false;
            reply["exit"] = 2;
            reply["error"] = QString::fromStdString(why);
            return;
        }
        Block b{};
        for (int i = 0; i < 15; ++i) b[std::size_t(i)] = static_cast<unsigned char>(p["values"].toArray()[i].toInt());
        set(id, b);
        if (afterWrite) afterWrite(id);
        reply["ok"] = true;
        reply["values"] = p["values"];
        reply["verified"] = true;
        reply["read"] = arrayOf(block(id));
    }
    // As the gateway's teach answers: the levels, the present setting, the proposal.
    bool teach(const std::string& id, QJsonObject& reply) {
        auto it = proposals.find(id);
        if (it == proposals.end()) return false;
        const Block b = block(id);
        const sensor::teach::Proposal& p = it->second;
        sensor::teach::Levels l;
        l.samples = 400;
        reply["ok"] = p.ok;
        if (!p.ok) {
            reply["exit"] = 1;
            reply["error"] = QString::fromStdString("no proposal: " + p.reason);
        }
        reply["levels"] = objectOf(sensor::teach::LevelsJson(l));
        reply["present"] = QJsonObject{
            {"setting", objectOf(sensor::teach::SettingJson(sensor::teach::SettingOf(b.data())))},
            {"reserve", QJsonValue()}};
        reply["proposal"] = objectOf(sensor::teach::ProposalJson(p));
        reply["applied"] = QJsonValue();
        return true;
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
        if (gone.count(id) || (hold && hold(id, cmd))) return;
        if (cmd == "read") {
            reply["ok"] = true;
            reply["values"] = arrayOf(block(id));
        } else if (cmd == "write") {
            write(id, p, reply);
        } else if (cmd == "teach" && !teach(id, reply)) {
            return;
        }
        client_.publish("varno/" + id + "/reply",
                        QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString(), 1);
    }

    mqtt_test::Client client_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::vector<std::pair<std::string, QJsonObject>> seen_;
    std::map<std::string, std::string> states_, reserves_;
};

} // namespace line_test
