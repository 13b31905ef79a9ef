// varno-line's MQTT session: the gateway's client, driven here until each step is done.
#include "line/session.h"

#include "mqtt/contract.h"
#include "mqtt/topics.h"
#include "runtime/stop_signals.h"
#include "text/isotime.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTimer>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <unistd.h>

#include <cmath>

Q_DECLARE_LOGGING_CATEGORY(lcLine)

namespace line {

namespace contract = mqtt::contract;

namespace {

constexpr double quietRetained = 0.5; // no further retained message for this long: all came
constexpr double quietAnswers = 0.5;  // no further gateway answered the hello for this long
// A gateway answers hellos at most once a second (and spreads its answers over a quarter of
// a second): one that has just answered another watcher's hello answers ours up to about
// 1.25 s after it. A sensor known from its retained status is waited for that long.
constexpr double helloLate = 1.5;
constexpr int wakeMs = 100;           // a wait looks at the clock and the signals this often

QJsonObject notSent(const std::string& why) {
    return QJsonObject{{"ok", false}, {"exit", 4}, {"sent", false},
                       {"error", QString::fromStdString(why)}};
}

// "no reply within 15 s" (a fraction where there is one).
std::string noReplyWithin(double seconds) {
    char b[64];
    std::snprintf(b, sizeof b, seconds == std::floor(seconds) ? "%.0f" : "%.1f", seconds);
    return std::string("no reply within ") + b + " s";
}

} // namespace

const std::string& SensorState::word() const {
    static const std::string stale = contract::state::Stale;
    return this->stale ? stale : state;
}

bool ReadOnlyCommand(const std::string& command, const QJsonObject& payload) {
    namespace c = contract::command;
    if (command == c::Teach) return !payload.value("apply").toBool(false) && !payload.contains("apply");
    return command == c::Read || command == c::JumpBuf || command == c::Check;
}

Session::Session(mqtt::Settings broker, std::string prefix)
    : prefix_(std::move(prefix)),
      clientId_("varno-line-" + std::to_string(::getpid()) + "-" +
                std::to_string(QRandomGenerator::global()->generate() % 100000)),
      mqtt_([&] {
          broker.clientId = clientId_;
          broker.logFirstFailure = false; // connect() says it
          broker.subscribe = contract::SensorTopic(prefix_, "+", contract::leaf::Status);
          broker.alsoSubscribe = {contract::SensorTopic(prefix_, "+", contract::leaf::Params),
                                  contract::SensorTopic(prefix_, "+", contract::leaf::Reply),
                                  contract::SensorTopic(prefix_, "+", contract::leaf::Reserve),
                                  contract::LineTopic(prefix_, contract::Changeover)};
          return broker;
      }()) {
    mqtt_.onMessage = [this](const mqtt::Incoming& in) { message(in); };
    mqtt_.onConnected = [this] { connected(); };
    mqtt_.onPublished = [this](int mid, int reason) {
        acked_[mid] = reason;
        for (auto& [id, p] : pending_)
            if (p.mid == mid) {
                p.acked = true;
                p.refused = reason >= 0x80 ? reason : 0;
            }
        if (mid == helloMid_ && reason >= 0x80) helloRefused(mosquitto_reason_string(reason));
        if (mid == helloMid_ && reason < 0x80) answers_.taken = true;
    };
    mqtt_.onSubscriptionRefused = [this](const std::string& filter, int reason) {
        replyTrouble_ = "the broker refused varno-line's subscription to " + filter + " (" +
                        mosquitto_reason_string(reason) + ")";
    };
}

bool Session::stopNow() const {
    return !lastWords_ && runtime::StopSignals() >= 2;
}

bool Session::waitUntil(const std::function<bool()>& done, double seconds) {
    const double until = mqtt::Now() + seconds;
    QTimer tick; // wakes the loop, which otherwise sleeps until something happens
    tick.start(wakeMs);
    while (!done()) {
        if (const int n = runtime::StopSignals(); n != signalsSeen_) {
            signalsSeen_ = n;
            if (onStopSignal) onStopSignal(n);
        }
        if (stopNow() || mqtt::Now() >= until) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool Session::connect(double seconds, std::string& error) {
    mqtt_.start();
    // The first failure is the answer: a tool asked once does not knock for 10 s.
    if (!waitUntil([this] { return mqtt_.connected() || mqtt_.allFailed(); }, seconds) ||
        !mqtt_.connected()) {
        error = mqtt_.lastError().empty()
                    ? "no connection to the broker within " + std::to_string(int(seconds)) + " s"
                    : mqtt_.lastError();
        return false;
    }
    // The retained messages come right after the subscriptions: taken once none came for
    // a moment.
    lastRetained_ = mqtt::Now();
    waitUntil([this] { return mqtt::Now() - lastRetained_ > quietRetained; }, 5.0);
    return true;
}

void Session::connected() {
    // Message ids start again with each connection.
    acked_.clear();
    ++connections_;
    hello();
    // Back after an outage. A command never handed over is sent now. One handed over on the
    // lost connection may have reached its gateway (or be held by a broker node that cannot
    // pass it on), and its reply, if one came meanwhile, is lost: a read is asked again; a
    // write is not (it may have run), and is reported unanswered unless its reply comes.
    for (auto& [id, p] : pending_) {
        if (p.refused || p.lost || replies_.count(id)) continue;
        if (p.handed && !p.readOnly) {
            p.lost = true;
            p.mid = 0;
            continue;
        }
        p.acked = false;
        send(p);
    }
}

void Session::send(Pending& p) {
    const int mid = mqtt_.publish(p.topic, p.payload, 1, false);
    p.mid = mid > 0 ? mid : 0;
    if (mid > 0) {
        p.handed = true;
        p.connection = connections_;
    }
    if (mid == mqtt::Client::Refused) p.refused = MQTT_RC_UNSPECIFIED;
}

void Session::hello() {
    // After the subscriptions (the client made them before calling here): every answer
    // reaches us.
    const QJsonObject o{{"from", QString::fromStdString(helloFrom)},
                        {"time", QString::fromStdString(text::IsoNow())}};
    helloAt_ = mqtt::Now();
    const int mid = mqtt_.publish(contract::LineTopic(prefix_, contract::Hello),
                                  QJsonDocument(o).toJson(QJsonDocument::Compact), 1, false);
    helloMid_ = mid > 0 ? mid : 0;
    if (mid == mqtt::Client::Refused) helloRefused("the MQTT library would not send it");
}

void Session::helloRefused(const std::string& why) {
    answers_.refused = true;
    answers_.refusal = why;
    // Without the hello only the retained state speaks of the sensors: nothing is stale.
    for (auto& [id, s] : sensors_) s.stale = false;
    if (refusalSaid_) return;
    refusalSaid_ = true;
    qCWarning(lcLine,
              "varno-line: the broker refused the line's hello on %s (%s): going by the "
              "retained messages alone; no sensor is judged stale",
              contract::LineTopic(prefix_, contract::Hello).c_str(), why.c_str());
}

void Session::judgeStale(SensorState& s) const {
    s.stale = answers_.waited && !answers_.refused && s.hasStatus && !s.heard &&
              s.state != contract::state::Offline;
}

const Answers& Session::awaitAnswers(double seconds) {
    if (answers_.waited) return answers_;
    const auto known = [&] {
        for (const auto& [id, s] : sensors_)
            if (s.hasStatus && !s.heard && s.state != contract::state::Offline) return false;
        return true;
    };
    // A sensor known from its retained status is given helloLate to answer even under a
    // shorter --wait: a gateway answers within a second and a quarter, and one not heard
    // is judged stale.
    const double longest = std::max(seconds, helloLate);
    waitUntil(
        [&] {
            const double now = mqtt::Now();
            if (answers_.refused || now - helloAt_ >= longest) return true;
            if (now - helloAt_ >= seconds && known()) return true;
            return lastAnswer_ > 0.0 && now - lastAnswer_ >= quietAnswers &&
                   (now - helloAt_ >= helloLate || known());
        },
        longest);
    answers_.waited = true;
    answers_.answered = 0;
    for (auto& [id, s] : sensors_) {
        judgeStale(s);
        answers_.answered += s.heard;
    }
    answers_.sensors = int(sensors_.size());
    answers_.seconds = std::max(0.0, (lastAnswer_ > 0.0 ? lastAnswer_ : mqtt::Now()) - helloAt_);
    return answers_;
}

void Session::message(const mqtt::Incoming& in) {
    const std::string head = prefix_ + "/";
    if (in.topic.rfind(head, 0) != 0) return;
    const std::string rest = in.topic.substr(head.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos) return;
    const std::string id = rest.substr(0, slash), leaf = rest.substr(slash + 1);
    const QJsonObject o = QJsonDocument::fromJson(in.payload).object();
    if (in.retained) lastRetained_ = mqtt::Now();
    // An empty payload is someone clearing a retained message, not the gateway speaking.
    const bool own = id != contract::LineId && !in.payload.isEmpty();
    if (own && leaf != contract::leaf::Reply) sensors_[id]; // known from now on
    // Heard: anything of its own that was not the broker's retained copy. The first time
    // is its answer to the hello (or a heartbeat, all the same).
    if (auto it = sensors_.find(id); own && it != sensors_.end() && !in.retained) {
        if (!it->second.heard) lastAnswer_ = mqtt::Now();
        it->second.heard = true;
        it->second.stale = false;
    }
    if (id == contract::LineId) {
        if (leaf != contract::Changeover) return;
        changeovers_.push_back(o);
        if (o.isEmpty())
            changeover_.reset();
        else
            changeover_ = o;
        return;
    }
    if (leaf == contract::leaf::Status) {
        SensorState& s = sensors_[id];
        s.hasStatus = true;
        s.state = o.value("state").toString("unknown").toStdString();
        s.since = o.value("since").toString(o.value("connected").toString()).toStdString();
        s.until = o.value("until").toString().toStdString();
        s.port = o.value("port").toString().toStdString();
        judgeStale(s);
    } else if (leaf == contract::leaf::Params) {
        const QJsonArray v = o.value("values").toArray();
        if (v.size() != sensor::ParamLen) return;
        Block b{};
        for (int i = 0; i < sensor::ParamLen; ++i)
            b[std::size_t(i)] = static_cast<unsigned char>(v[i].toInt());
        sensors_[id].params = b;
        sensors_[id].paramsSource = o.value("source").toString().toStdString();
    } else if (leaf == contract::leaf::Reserve) {
        // An empty payload clears it (the sensor was taken off the line).
        if (o.isEmpty())
            sensors_[id].reserve.reset();
        else
            sensors_[id].reserve = o;
    } else if (leaf == contract::leaf::Reply) {
        const std::string rid = o.value("id").toString().toStdString();
        // The first reply to a request is its answer.
        if (!rid.empty() && pending_.count(rid) && !replies_.count(rid)) replies_[rid] = o;
    }
}

void Session::run(std::vector<Request>& requests, double seconds) {
    std::vector<std::string> ids;
    for (Request& r : requests) {
        const std::string id = mqtt::NewId("line");
        ids.push_back(id);
        QJsonObject p = r.payload;
        p["id"] = QString::fromStdString(id);
        Pending& q = pending_[id];
        q.topic = contract::CommandTopic(prefix_, r.sensor, r.command);
        q.payload = QJsonDocument(p).toJson(QJsonDocument::Compact);
        q.readOnly = ReadOnlyCommand(r.command, p);
        send(q); // not connected now: sent once the broker is back
    }
    const auto answered = [&](const std::string& id) {
        return replies_.count(id) || pending_[id].refused != 0;
    };
    waitUntil(
        [&] {
            for (const std::string& id : ids)
                if (!answered(id)) return false;
            return true;
        },
        seconds);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const Pending& p = pending_[ids[i]];
        auto it = replies_.find(ids[i]);
        requests[i].neverSent = false;
        if (it != replies_.end()) {
            requests[i].reply = it->second;
        } else if (p.refused) {
            requests[i].neverSent = true;
            requests[i].reply = notSent(std::string("the broker refused the command (") +
                                        mosquitto_reason_string(p.refused) +
                                        "): this account may not publish on " + p.topic);
        } else if (!p.handed) {
            requests[i].neverSent = true;
            requests[i].reply = notSent("the broker could not be reached to send it" +
                                        (mqtt_.lastError().empty() ? std::string()
                                                                   : " (" + mqtt_.lastError() + ")"));
        } else {
            requests[i].reply = QJsonObject();
        }
        // Handed over on a connection that is gone: its reply may have been lost with it.
        const bool cut = p.lost || (p.handed && (!mqtt_.connected() || p.connection != connections_));
        if (requests[i].reply.isEmpty())
            requests[i].unanswered =
                noReplyWithin(seconds) +
                (cut ? ": the connection to the broker was lost after it was sent (it may or "
                          "may not have run)"
                        : ": the gateway may not have received it");
        pending_.erase(ids[i]);
        replies_.erase(ids[i]);
    }
}

bool Session::publishRetained(const std::string& leaf, const std::string& json, double seconds) {
    const QByteArray payload = QByteArray::fromStdString(json);
    const std::string topic = prefix_ + "/" + leaf;
    int mid = 0;
    // Handed over again after each reconnection until the broker has it.
    int seenConnections = -1;
    waitUntil(
        [&] {
            if (mid > 0 && acked_.count(mid)) return true;
            if (mid > 0 && seenConnections == connections_) return false;
            mid = 0;
            if (mqtt_.connected() && seenConnections != connections_) {
                mid = mqtt_.publish(topic, payload, 1, true);
                seenConnections = connections_;
            }
            return mid < 0;
        },
        seconds);
    return mid > 0 && acked_.count(mid) && acked_[mid] < 0x80;
}

bool Session::publishChangeover(const std::string& json, double seconds) {
    return publishRetained(std::string(contract::LineId) + "/" + contract::Changeover, json, seconds);
}

std::vector<std::string> Session::incomplete() const {
    std::vector<std::string> out;
    for (const auto& [id, s] : sensors_)
        if ((!s.hasStatus && s.params) || (s.state == contract::state::Online && !s.params)) out.push_back(id);
    return out;
}

void Session::close() {
    mqtt_.stop();
}

} // namespace line
