// What a failed attempt or a lost connection means, and what comes next: the library's
// words for its codes, the fall-back to MQTT 3.1.1 for a broker that drops an MQTT 5
// CONNECT, the next broker of the list and the pause before it.
#include "mqtt/client.h"
#include "mqtt/client_internal.h"
#include "mqtt/log.h"

#include <QTimer>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mqtt {

namespace detail {

std::string errorText(int rc) {
    if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
    return mosquitto_strerror(rc);
}

// A broker's refusal of a connection, in its own words: MQTT 5 reason codes (0x80 and up)
// and MQTT 3.1.1 return codes (1 to 5) are different tables.
std::string refusalText(bool v5, int rc) {
    if (v5 && rc >= 0x80) return mosquitto_reason_string(rc);
    return mosquitto_connack_string(rc);
}

// Refusals that the same attempt will meet again: the account or the broker's ACL.
bool lastingRefusal(bool v5, int rc) {
    if (v5 && rc >= 0x80)
        return rc == MQTT_RC_BAD_USERNAME_OR_PASSWORD || rc == MQTT_RC_NOT_AUTHORIZED ||
               rc == MQTT_RC_BANNED || rc == MQTT_RC_CLIENTID_NOT_VALID;
    return rc == CONNACK_REFUSED_BAD_USERNAME_PASSWORD || rc == CONNACK_REFUSED_NOT_AUTHORIZED ||
           rc == CONNACK_REFUSED_IDENTIFIER_REJECTED;
}

} // namespace detail

using detail::firstPause;
using detail::lastingPause;
using detail::maxPause;

bool Client::wantV5() const {
    if (s_.version != Version::Auto) return s_.version == Version::V5;
    return !v311_[std::size_t(at_)];
}

bool Client::droppedV5Connect(const std::string& why) {
    if (state_ != State::Connecting || !v5_ || !connectSent_ || s_.version != Version::Auto)
        return false;
    v311_[std::size_t(at_)] = 1;
    tryingV311_ = true;
    qCInfo(lcMqtt,
           "broker %s dropped the MQTT 5 connection without an answer (%s): trying MQTT 3.1.1",
           broker().c_str(), why.c_str());
    return true;
}

void Client::drop(const std::string& why) {
    const bool wasConnected = state_ == State::Connected;
    unwatchSocket();
    misc_->stop();
    if (mosq_) {
        mosquitto* old = mosq_;
        mosq_ = nullptr;
        mosquitto_user_data_set(old, nullptr); // its callbacks no longer reach us
        // Destroyed outside libmosquitto's own call chain.
        QTimer::singleShot(0, [old] {
            mosquitto_disconnect(old);
            mosquitto_destroy(old);
        });
    }
    if (state_ == State::Stopped) return;
    // A 3.1.1 broker that drops an MQTT 5 CONNECT: asked again at once in 3.1.1, which
    // is no failure of the broker's.
    std::string text = why;
    if (!wasConnected && state_ == State::Connecting && v5_ && connectSent_ &&
        s_.version == Version::V5)
        text += " (right after the MQTT 5 CONNECT, unanswered: a broker that speaks only "
                 "MQTT 3.1.1 does that; --mqtt auto or 3.1.1)";
    if (!wasConnected && droppedV5Connect(why)) {
        state_ = State::Waiting;
        retry_->start(0);
        return;
    }
    // Dropped in 3.1.1 as well: it was not the version (the next attempt asks for 5 again).
    if (!wasConnected && tryingV311_) v311_[std::size_t(at_)] = 0;
    tryingV311_ = false;
    const bool several = s_.brokers.size() > 1;
    failedInRound_ = wasConnected ? 1 : failedInRound_ + 1;
    std::string& said = lastWhy_[std::size_t(at_)];
    // The same failure again and again is said once, until something else happens.
    if (!s_.logFirstFailure && !everConnected_) {
        // said by the caller
    } else if (wasConnected || backoff_ == 0.0 || text != said) {
        const std::string next =
            several ? "; next: " + s_.brokers[std::size_t(at_ + 1) % s_.brokers.size()].name()
                    : std::string();
        qCWarning(lcMqtt, "broker %s: %s%s", broker().c_str(), text.c_str(), next.c_str());
    }
    said = text;
    lastError_ = text;
    if (several) {
        // Every broker's last failure, so that a tool that gives up names them all.
        lastError_.clear();
        for (std::size_t i = 0; i < s_.brokers.size(); ++i)
            if (!lastWhy_[i].empty())
                lastError_ += (lastError_.empty() ? "" : "; ") + s_.brokers[i].name() + ": " +
                              lastWhy_[i];
    }
    if (several) at_ = (at_ + 1) % int(s_.brokers.size());
    state_ = State::Waiting;
    scheduleRetry();
    if (wasConnected && onDisconnected) onDisconnected(why);
}

void Client::scheduleRetry() {
    // The pause grows with each round of the list: the brokers of one round are tried one
    // after the other at the first pause, so that a long list is gone through at once.
    const int n = int(s_.brokers.size());
    const bool roundDone = n == 1 || ++triedInRound_ >= n;
    if (roundDone) triedInRound_ = 0;
    // A refusal that retrying cannot mend slows the knocking only once every broker
    // of the list has answered so.
    if (lasting_ && (n == 1 || allFailed()) && roundDone) {
        backoff_ = lastingPause;
    } else if (roundDone) {
        backoff_ = backoff_ == 0.0 || backoff_ >= lastingPause ? firstPause
                                                              : std::min(maxPause, backoff_ * 2);
    }
    lasting_ = false;
    retry_->start(int((roundDone ? backoff_ : firstPause) * 1000));
}

} // namespace mqtt
