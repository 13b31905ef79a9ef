// One MQTT connection, libmosquitto driven from Qt's event loop through its socket: a
// socket notifier for reading and writing, a timer for its housekeeping. No thread of
// libmosquitto's own runs, so everything happens in the program's thread. Reconnects by
// itself with a growing pause (0.5 s doubled up to 8 s; 30 s after a refusal that retrying
// cannot mend, such as a wrong password); a broker that sends no whole packet for 1.5 x
// keepalive is given up, even when bytes still trickle in. Given several brokers (the
// nodes of a cluster), it connects to the first that answers and, when that connection
// is lost, tries the next in turn. MQTT 5 unless pinned otherwise: 3.1.1 with a broker
// that refuses 5 or drops the connection right after an MQTT 5 CONNECT, remembered for
// that broker while the program runs.
#pragma once

#include <QByteArray>
#include <QObject>

#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;
class QTimer;
struct mosquitto;
struct mqtt5__property;
struct mosquitto_message;

namespace mqtt {

// One broker of the list.
struct Endpoint {
    std::string host = "localhost";
    int port = 1883;
    bool tls = false;
    std::string name() const; // host:port, [v6]:port
};

enum class Version { Auto, V5, V311 };

struct Settings {
    std::vector<Endpoint> brokers{Endpoint{}}; // tried in turn
    Version version = Version::Auto;
    std::string cafile, cert, key;
    std::string username, password;
    int keepalive = 10;
    std::string clientId;
    std::string willTopic; // retained, QoS 1
    // The will's payload, asked for at each connection attempt (its time then).
    std::function<QByteArray()> willPayload;
    std::string subscribe; // the topic filter subscribed to on every connection
    // MQTT 5: subscribe asks "retain as published" (a message published retained while
    // subscribed keeps its flag); otherwise the flag marks what came from the broker's store.
    bool retainAsPublished = false;
    std::vector<std::string> alsoSubscribe; // further filters (plain options)
    int maxInflight = 64;
    // Bytes a message may have to be taken: a bigger one is refused before it is copied
    // (onMessage gets it with `oversized` set and no payload).
    int maxIncoming = 1 << 20;
    // Whether a failure before the first connection is logged here (a tool that gives up
    // at the first failure says it itself).
    bool logFirstFailure = true;
};

struct Incoming {
    std::string topic;
    QByteArray payload;
    bool retained = false;
    std::string responseTopic; // MQTT 5, empty if none
    QByteArray correlation;
    long size = 0;          // the payload's size in bytes
    bool oversized = false; // over maxIncoming: the payload was not taken
};

class Client : public QObject {
  public:
    explicit Client(Settings settings, QObject* parent = nullptr);
    ~Client() override;

    // Starts connecting; from then on it reconnects by itself until stop().
    void start();
    bool connected() const { return state_ == State::Connected; }
    bool v5() const { return v5_; }
    // The broker of the present connection or attempt, as host:port.
    std::string broker() const { return at().name(); }
    // Every broker of the list failed at least once since start() or the last connection:
    // a tool asked once takes that as its answer.
    bool allFailed() const { return failedInRound_ >= int(s_.brokers.size()); }
    // Hands one message to libmosquitto. Returns its message id (> 0); 0 when not
    // connected (try again later); Refused (< 0) when the library will never send it (a
    // topic with a wildcard, a packet over the broker's maximum size): the caller drops it.
    // Messages are only ever handed over while connected.
    static constexpr int Refused = -1;
    int publish(const std::string& topic, const QByteArray& payload, int qos, bool retain,
                const std::string& responseTopic = {}, const QByteArray& correlation = {});
    // Ends the connection cleanly (DISCONNECT, so the will is not sent) and stops
    // reconnecting.
    void stop();
    // Seconds until the next attempt, for the log.
    double backoff() const { return backoff_; }
    // Why the last attempt or connection failed ("" while connected).
    const std::string& lastError() const { return lastError_; }

    std::function<void()> onConnected;
    std::function<void(const std::string& why)> onDisconnected;
    // QoS 1: the broker's PUBACK; `reason` 0x80 and up when an MQTT 5 broker refused the
    // message (not authorised by its ACL): it is not sent again.
    std::function<void(int mid, int reason)> onPublished;
    // A subscription the broker refused (MQTT 5 reason, or 0x80 from a 3.1.1 broker).
    std::function<void(const std::string& filter, int reason)> onSubscriptionRefused;
    std::function<void(const Incoming&)> onMessage;

  private:
    enum class State { Idle, Connecting, Connected, Waiting, Stopped };

    void attempt();
    void drop(const std::string& why);
    void scheduleRetry();
    void watchSocket();
    void unwatchSocket();
    void readReady();
    void writeReady();
    void housekeeping();
    void updateWriteInterest();
    bool configure(std::string& why);
    const Endpoint& at() const { return s_.brokers[std::size_t(at_)]; }
    // Whether an attempt on the present broker asks for MQTT 5.
    bool wantV5() const;
    // A connection that ended before the broker's CONNACK, after our CONNECT went out:
    // an MQTT 5 CONNECT dropped by a 3.1.1 broker. True when the next attempt tries 3.1.1.
    bool droppedV5Connect(const std::string& why);

    static void connectCb(mosquitto*, void*, int, int, const mqtt5__property*);
    static void disconnectCb(mosquitto*, void*, int, const mqtt5__property*);
    static void publishCb(mosquitto*, void*, int, int, const mqtt5__property*);
    static void messageCb(mosquitto*, void*, const mosquitto_message*, const mqtt5__property*);
    static void subscribeCb(mosquitto*, void*, int, int, const int*, const mqtt5__property*);
    static void unsubscribeCb(mosquitto*, void*, int, const mqtt5__property*);
    static void logCb(mosquitto*, void*, int, const char*);
    // A whole packet came from the broker: the silence watch starts again.
    void heard();

    Settings s_;
    mosquitto* mosq_ = nullptr;
    State state_ = State::Idle;
    bool v5_ = true;
    double backoff_ = 0.0;
    double lastIn_ = 0.0; // when the broker's last whole packet came
    double attemptStarted_ = 0.0;
    double lastTick_ = 0.0; // the last housekeeping
    bool probed_ = false;
    int at_ = 0;                // the broker tried or connected, in s_.brokers
    std::vector<char> v311_;    // per broker: it speaks 3.1.1 only (learnt)
    bool connectSent_ = false;  // this attempt's CONNECT went out on an open socket
    bool tryingV311_ = false;   // this attempt is the first 3.1.1 one after a dropped 5
    int failedInRound_ = 0;
    int triedInRound_ = 0; // failures in the present round of the list, for the pause
    std::vector<std::string> lastWhy_; // per broker: the failure last logged
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;
    QTimer* misc_ = nullptr;
    QTimer* retry_ = nullptr;
    std::string lastError_;
    bool lasting_ = false; // the last refusal will not change by retrying
    bool everConnected_ = false;
    std::map<int, std::string> subscriptions_; // by message id, until the broker answers
    std::set<int> unacknowledged_;              // QoS 0 messages not yet written
    bool publishingQos0_ = false, writtenWithin_ = false;
};

// Seconds on a monotonic clock.
double Now();

} // namespace mqtt
