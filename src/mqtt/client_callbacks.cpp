// libmosquitto's callbacks (called from its loop_read/write/misc, in the program's
// thread): the connection's answer, its end, acknowledgements, messages, subscriptions.
#include "mqtt/client.h"
#include "mqtt/client_internal.h"
#include "mqtt/log.h"

#include <QTimer>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cstdlib>

namespace mqtt {

using detail::errorText;
using detail::lastingRefusal;
using detail::refusalText;

// ---- libmosquitto's callbacks (called from loop_read/write/misc, in this thread) ----------

// Callbacks from a client already dropped (its deferred disconnect) are ignored.
void Client::connectCb(mosquitto* m, void* self, int rc, int, const mqtt5__property*) {
    auto* c = static_cast<Client*>(self);
    if (!c || m != c->mosq_) return;
    if (rc != 0) {
        // A broker that knows only MQTT 3.1.1 refuses version 5: not a refusal of ours; the
        // next attempt, at once, asks for 3.1.1 (and stays with it).
        if (c->v5_ && c->s_.version == Version::Auto &&
            (rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION || rc == CONNACK_REFUSED_PROTOCOL_VERSION)) {
            c->v311_[std::size_t(c->at_)] = 1;
            qCInfo(lcMqtt, "broker %s speaks MQTT 3.1.1, not 5: using 3.1.1",
                   c->broker().c_str());
            c->backoff_ = 0.0;
            c->unwatchSocket();
            c->misc_->stop();
            mosquitto* old = c->mosq_;
            c->mosq_ = nullptr;
            mosquitto_user_data_set(old, nullptr);
            QTimer::singleShot(0, [old] { mosquitto_destroy(old); });
            c->state_ = State::Waiting;
            c->retry_->start(0);
            return;
        }
        c->connectSent_ = false; // answered: a refusal, not a dropped connection
        c->lasting_ = lastingRefusal(c->v5_, rc);
        std::string why = "connection refused: " + refusalText(c->v5_, rc);
        if (c->lasting_ && c->s_.logFirstFailure) why += " (asking again every 30 s)";
        c->drop(why);
        return;
    }
    c->state_ = State::Connected;
    c->everConnected_ = true;
    c->tryingV311_ = false; // 3.1.1 it is, for this broker, from now on
    c->lastWhy_[std::size_t(c->at_)].clear();
    c->failedInRound_ = 0;
    c->triedInRound_ = 0;
    c->backoff_ = 0.0;
    c->lastError_.clear();
    c->heard();
    qCInfo(lcMqtt, "connected to %s (MQTT %s)", c->broker().c_str(), c->v5_ ? "5" : "3.1.1");
    // MQTT 5: "retain as published", so that a command published retained while we listen
    // still carries its retain flag (the broker clears it for present subscribers
    // otherwise). MQTT 3.1.1 cannot ask for it.
    c->subscriptions_.clear();
    c->unacknowledged_.clear();
    int mid = 0;
    if (!c->s_.subscribe.empty() &&
        mosquitto_subscribe_v5(c->mosq_, &mid, c->s_.subscribe.c_str(), 1,
                               c->v5_ && c->s_.retainAsPublished
                                   ? MQTT_SUB_OPT_RETAIN_AS_PUBLISHED
                                   : 0,
                               nullptr) == MOSQ_ERR_SUCCESS)
        c->subscriptions_[mid] = c->s_.subscribe;
    for (const std::string& f : c->s_.alsoSubscribe)
        if (mosquitto_subscribe(c->mosq_, &mid, f.c_str(), 1) == MOSQ_ERR_SUCCESS)
            c->subscriptions_[mid] = f;
    if (c->onConnected) c->onConnected();
}

void Client::disconnectCb(mosquitto* m, void* self, int rc, const mqtt5__property*) {
    auto* c = static_cast<Client*>(self);
    if (!c || m != c->mosq_ || c->state_ == State::Stopped) return;
    // A broker's DISCONNECT carries an MQTT 5 reason code; a lost connection a library code.
    if (rc == MQTT_RC_SESSION_TAKEN_OVER)
        return c->drop("another client connected with this gateway's client id " +
                       c->s_.clientId +
                       " (a second gateway for the same topics? give each its own --sensor)");
    if (rc >= 0x80) return c->drop("the broker disconnected: " + refusalText(true, rc));
    c->drop(rc == 0 ? "disconnected" : "connection lost: " + errorText(rc));
}

void Client::publishCb(mosquitto* m, void* self, int mid, int reason, const mqtt5__property*) {
    auto* c = static_cast<Client*>(self);
    if (!c || m != c->mosq_) return;
    if (c->publishingQos0_) {
        c->writtenWithin_ = true; // written at once: the caller's own QoS 0 message
        c->unacknowledged_.erase(mid);
    } else if (c->unacknowledged_.erase(mid) == 0) {
        c->heard();
    }
    // A v5 broker may refuse a message (not authorised by its ACL): it is acknowledged
    // all the same and not sent again.
    if (reason >= 0x80)
        qCWarning(lcMqtt, "the broker refused message %d: %s", mid,
                  mosquitto_reason_string(reason));
    if (c->onPublished) c->onPublished(mid, reason);
}

void Client::messageCb(mosquitto* mosq, void* self, const mosquitto_message* m,
                           const mqtt5__property* props) {
    auto* c = static_cast<Client*>(self);
    if (!c || mosq != c->mosq_) return;
    c->heard();
    if (!c->onMessage || !m || !m->topic) return;
    Incoming in;
    in.topic = m->topic;
    in.size = m->payloadlen;
    // As early as the library lets us: an oversized payload is never copied.
    in.oversized = m->payloadlen > c->s_.maxIncoming;
    if (!in.oversized) in.payload = QByteArray(static_cast<const char*>(m->payload), m->payloadlen);
    in.retained = m->retain;
    char* response = nullptr;
    if (mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &response, false)) {
        in.responseTopic = response;
        free(response);
    }
    void* data = nullptr;
    uint16_t len = 0;
    if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &len, false)) {
        in.correlation = QByteArray(static_cast<const char*>(data), len);
        free(data);
    }
    c->onMessage(in);
}

void Client::subscribeCb(mosquitto* m, void* self, int mid, int count, const int* granted,
                             const mqtt5__property*) {
    auto* c = static_cast<Client*>(self);
    if (!c || m != c->mosq_) return;
    c->heard();
    const auto it = c->subscriptions_.find(mid);
    const std::string filter = it == c->subscriptions_.end() ? c->s_.subscribe : it->second;
    for (int i = 0; i < count; ++i)
        if (granted[i] >= 0x80) {
            qCWarning(lcMqtt, "the broker refused the subscription to %s: %s", filter.c_str(),
                      mosquitto_reason_string(granted[i]));
            if (c->onSubscriptionRefused) c->onSubscriptionRefused(filter, granted[i]);
        }
}

void Client::unsubscribeCb(mosquitto* m, void* self, int, const mqtt5__property*) {
    auto* c = static_cast<Client*>(self);
    if (c && m == c->mosq_) c->heard(); // the answer to the silence probe
}

// libmosquitto's own log, in the gateway's category: warnings and errors as such, the rest
// at debug level.
void Client::logCb(mosquitto*, void* self, int level, const char* text) {
    if (!text) return;
    (void)self;
    if (level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING))
        qCWarning(lcMqtt, "libmosquitto: %s", text);
    else
        qCDebug(lcMqtt, "libmosquitto: %s", text);
}

} // namespace mqtt
