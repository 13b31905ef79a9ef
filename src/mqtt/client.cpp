// libmosquitto on Qt's event loop: its socket watched by notifiers, its housekeeping on a
// timer, a fresh client for every connection (so nothing it queued for an old connection
// is ever sent twice), the broker's silence watched.
#include "mqtt/client.h"
#include "mqtt/client_internal.h"
#include "mqtt/log.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

// Debug (libmosquitto's own chatter) only when asked for: QT_LOGGING_RULES=varno.mqtt.debug=true
Q_LOGGING_CATEGORY(lcMqtt, "varno.mqtt", QtInfoMsg)

namespace mqtt {


using detail::errorText;

namespace {

constexpr int miscMs = 250; // libmosquitto's housekeeping and the silence watch
// Seconds a broker has to answer a connection (CONNACK), at most: a node that takes the
// connection and says nothing is left for the next one.
constexpr double connectAnswer = 5.0;
// Housekeeping this much later than due: the program was stopped in between.
constexpr double stoppedGap = 2.0;

void initLibrary() {
    static bool done = false;
    if (!done) mosquitto_lib_init();
    done = true;
}

} // namespace

double Now() {
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return clock.nsecsElapsed() / 1e9;
}

std::string Endpoint::name() const {
    const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return h + ":" + std::to_string(port);
}

Client::Client(Settings settings, QObject* parent)
    : QObject(parent), s_(std::move(settings)) {
    initLibrary();
    if (s_.brokers.empty()) s_.brokers.push_back(Endpoint{});
    v311_.assign(s_.brokers.size(), 0);
    lastWhy_.assign(s_.brokers.size(), std::string());
    misc_ = new QTimer(this);
    misc_->setInterval(miscMs);
    connect(misc_, &QTimer::timeout, this, [this] { housekeeping(); });
    retry_ = new QTimer(this);
    retry_->setSingleShot(true);
    connect(retry_, &QTimer::timeout, this, [this] { attempt(); });
}

Client::~Client() {
    unwatchSocket();
    if (mosq_) mosquitto_destroy(mosq_);
}

void Client::start() {
    if (state_ != State::Idle) return;
    attempt();
}

bool Client::configure(std::string& why) {
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION,
                         v5_ ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    // Our own window: libmosquitto never holds back a message we handed it.
    mosquitto_int_option(mosq_, MOSQ_OPT_RECEIVE_MAXIMUM, 100);
    // Room for the retained messages published beside the outbox's window.
    mosquitto_max_inflight_messages_set(mosq_, unsigned(s_.maxInflight + 16));
    int rc = MOSQ_ERR_SUCCESS;
    if (!s_.willTopic.empty()) {
        const QByteArray will = s_.willPayload ? s_.willPayload() : QByteArray();
        rc = mosquitto_will_set(mosq_, s_.willTopic.c_str(), int(will.size()), will.constData(), 1,
                                true);
    }
    if (rc == MOSQ_ERR_SUCCESS && !s_.username.empty())
        rc = mosquitto_username_pw_set(mosq_, s_.username.c_str(),
                                       s_.password.empty() ? nullptr : s_.password.c_str());
    if (rc == MOSQ_ERR_SUCCESS && at().tls) {
        rc = mosquitto_tls_set(mosq_, s_.cafile.empty() ? nullptr : s_.cafile.c_str(),
                               s_.cafile.empty() ? "/etc/ssl/certs" : nullptr,
                               s_.cert.empty() ? nullptr : s_.cert.c_str(),
                               s_.key.empty() ? nullptr : s_.key.c_str(), nullptr);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        why = errorText(rc);
        return false;
    }
    mosquitto_connect_v5_callback_set(mosq_, connectCb);
    mosquitto_disconnect_v5_callback_set(mosq_, disconnectCb);
    mosquitto_publish_v5_callback_set(mosq_, publishCb);
    mosquitto_message_v5_callback_set(mosq_, messageCb);
    mosquitto_subscribe_v5_callback_set(mosq_, subscribeCb);
    mosquitto_unsubscribe_v5_callback_set(mosq_, unsubscribeCb);
    mosquitto_log_callback_set(mosq_, logCb);
    return true;
}

void Client::attempt() {
    if (state_ == State::Stopped) return;
    state_ = State::Connecting;
    attemptStarted_ = Now();
    lastIn_ = attemptStarted_;
    lastTick_ = attemptStarted_;
    probed_ = false;
    connectSent_ = false;
    v5_ = wantV5();
    // Each broker of a list its own client id: a clustered broker may keep a session's
    // state (RabbitMQ: the subscription's queue) on the node it was made on, and a client
    // that comes to another node with the same id while that node is down is thrown out.
    const std::string id = at_ == 0 || s_.clientId.empty()
                               ? s_.clientId
                               : s_.clientId + "~" + std::to_string(at_ + 1);
    mosq_ = mosquitto_new(id.c_str(), true, this);
    std::string why;
    if (!mosq_) {
        why = "out of memory";
    } else if (configure(why)) {
        const int rc =
            mosquitto_connect_bind_async(mosq_, at().host.c_str(), at().port, s_.keepalive, nullptr);
        if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(mosq_) >= 0) {
            watchSocket();
            misc_->start();
            return;
        }
        why = rc == MOSQ_ERR_SUCCESS ? "no socket" : errorText(rc);
    }
    drop(why);
}

void Client::watchSocket() {
    const int fd = mosquitto_socket(mosq_);
    readNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(readNotifier_, &QSocketNotifier::activated, this, [this] { readReady(); });
    writeNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    connect(writeNotifier_, &QSocketNotifier::activated, this, [this] { writeReady(); });
    updateWriteInterest();
}

void Client::unwatchSocket() {
    // The notifiers go before the socket closes, so none fires on a stale descriptor.
    delete readNotifier_;
    delete writeNotifier_;
    readNotifier_ = writeNotifier_ = nullptr;
}

void Client::updateWriteInterest() {
    if (!writeNotifier_ || !mosq_) return;
    const bool want = mosquitto_want_write(mosq_);
    writeNotifier_->setEnabled(want);
    // Nothing left to write while connecting: the socket is open and the CONNECT wholly
    // out (at once, on a loopback). What ends the connection before the broker's answer
    // is then the broker's doing.
    if (state_ == State::Connecting && !want) connectSent_ = true;
}

void Client::heard() {
    lastIn_ = Now();
    probed_ = false;
}

// Bytes alone say nothing: a broker that trickles a packet a byte at a time is as silent
// as one that sends nothing. Only a whole packet (one of the callbacks) counts.
void Client::readReady() {
    if (!mosq_) return;
    const int rc = mosquitto_loop_read(mosq_, 1);
    if (!mosq_) return; // a callback dropped the connection
    if (rc != MOSQ_ERR_SUCCESS) return drop("read: " + errorText(rc));
    updateWriteInterest();
}

void Client::writeReady() {
    if (!mosq_) return;
    const int rc = mosquitto_loop_write(mosq_, 1);
    if (!mosq_) return;
    if (rc != MOSQ_ERR_SUCCESS) return drop("write: " + errorText(rc));
    updateWriteInterest();
}

void Client::housekeeping() {
    if (!mosq_) return;
    const int rc = mosquitto_loop_misc(mosq_);
    if (!mosq_) return;
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) return drop(errorText(rc));
    // A program that was stopped (SIGSTOP, a suspended machine) cannot tell how long the
    // broker was silent: what it sent meanwhile is still unread. Its silence is counted
    // from now.
    const double now = Now();
    if (now - lastTick_ > stoppedGap) {
        lastIn_ = std::max(lastIn_, now);
        probed_ = false;
    }
    lastTick_ = now;
    const double silent = now - lastIn_;
    const double ka = s_.keepalive;
    // A broker that takes the connection and never answers it (a hung node) is left for
    // the next after a few seconds, whatever the keepalive; our own giving up is no sign
    // of a broker that will not speak MQTT 5.
    const double answerWithin = std::min(ka, connectAnswer);
    if (state_ == State::Connecting && silent > answerWithin) {
        connectSent_ = false;
        char why[96];
        std::snprintf(why, sizeof why, "no answer to the connection within %.0f s", answerWithin);
        return drop(why);
    }
    if (state_ == State::Connected) {
        // Half a keepalive of silence: ask for an answer (an unsubscribe from a topic never
        // subscribed is answered by any broker, whatever its ACLs). Nothing by 1.5 x
        // keepalive: the broker is gone, even though the connection never closed.
        if (silent > 0.5 * ka && !probed_) {
            probed_ = true;
            mosquitto_unsubscribe(mosq_, nullptr, (s_.willTopic + "/probe").c_str());
        }
        // One housekeeping period early, so that it is noticed within the limit.
        if (silent > 1.5 * ka - miscMs / 1000.0) return drop("the broker stopped answering");
    }
    updateWriteInterest();
}

int Client::publish(const std::string& topic, const QByteArray& payload, int qos, bool retain,
                        const std::string& responseTopic, const QByteArray& correlation) {
    if (state_ != State::Connected || !mosq_) return 0;
    int mid = 0;
    mosquitto_property* props = nullptr;
    if (v5_ && !correlation.isEmpty())
        mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, correlation.constData(),
                                      uint16_t(correlation.size()));
    (void)responseTopic; // the reply is sent to the response topic itself
    // A QoS 0 message may be written (and "acknowledged") within the call.
    publishingQos0_ = qos == 0;
    writtenWithin_ = false;
    const int rc = mosquitto_publish_v5(mosq_, &mid, topic.c_str(), int(payload.size()),
                                        payload.constData(), qos, retain, props);
    publishingQos0_ = false;
    mosquitto_property_free_all(&props);
    if (rc != MOSQ_ERR_SUCCESS) {
        if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_ERRNO ||
            rc == MOSQ_ERR_NOMEM) {
            drop("publish: " + errorText(rc));
            return 0;
        }
        // The library will never send this one (a wildcard in the topic, a packet over the
        // broker's maximum size, a topic that is not UTF-8): trying again cannot help.
        qCWarning(lcMqtt, "cannot publish on %s: %s (dropped)", topic.c_str(), errorText(rc).c_str());
        return Refused;
    }
    // libmosquitto "acknowledges" a QoS 0 message once it is written: no word of the
    // broker's, so it must not count as one.
    if (qos == 0 && !writtenWithin_) unacknowledged_.insert(mid);
    updateWriteInterest();
    return mid;
}

void Client::stop() {
    if (state_ == State::Stopped) return;
    const bool wasConnected = state_ == State::Connected;
    state_ = State::Stopped; // the disconnect callback below changes nothing then
    retry_->stop();
    if (mosq_ && wasConnected) {
        mosquitto_disconnect(mosq_);
        // The DISCONNECT leaves now, while the socket is still ours.
        for (int i = 0; i < 10 && mosquitto_want_write(mosq_); ++i)
            mosquitto_loop_write(mosq_, 1);
    }
    unwatchSocket();
    misc_->stop();
    if (mosq_) mosquitto_destroy(mosq_);
    mosq_ = nullptr;
}

} // namespace mqtt
