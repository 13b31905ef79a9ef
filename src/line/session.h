// varno-line's view of a line on the broker: one MQTT connection, the state of every sensor
// under the prefix (status, params, reserve) and of the line (_line/changeover), and
// commands sent to the gateways with their replies matched by id, many at once. On each
// connection it asks the line's hello, which every gateway answers with its messages again
// (not retained): a sensor is known from any of its messages, and one that only the retained
// messages speak of and that did not answer is stale. A command the broker could not take
// (it was away) is sent once it is back, within the wait; a read handed over on a
// connection that was lost is sent again, a write never (it may have run). Waits sleep in
// the event loop and end early on a second stop signal.
#pragma once

#include "mqtt/client.h"
#include "line/recipe.h"

#include <QJsonObject>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace line {

struct SensorState {
    std::string state = "unknown", since, until, port;
    bool hasStatus = false;
    // Something of its own came not retained since connecting (an answer to the hello, a
    // heartbeat, a reply): its gateway is there now.
    bool heard = false;
    // Its last status is not offline, but its gateway did not answer the hello: that status
    // is not believed (the gateway, or the broker node it uses, may be gone).
    bool stale = false;
    // The state as varno-line shows it: "stale" instead of the status word.
    const std::string& word() const;
    std::optional<Block> params;
    std::string paramsSource;
    // The gateway's retained reserve message, as it came; none when it never came.
    std::optional<QJsonObject> reserve;
};

struct Request {
    std::string sensor;
    std::string command;  // "read", "write", "yield", ...
    QJsonObject payload;  // without id: one is given
    QJsonObject reply;    // filled in; empty when none came
    // With no reply: why, as the operator is told it ("no reply within 15 s: ...").
    std::string unanswered{};
    // The broker never took the command (it was away for the whole wait, or refused it):
    // the gateway cannot have run it. `reply` then says why, with "sent": false.
    bool neverSent = false;
};

// What came of the line's hello.
struct Answers {
    bool waited = false;    // the wait for the answers is over
    bool refused = false;   // the broker refused the hello: only the retained state is known
    bool taken = false;     // the broker acknowledged the hello
    std::string refusal;    // its reason
    int answered = 0;       // sensors heard since connecting
    int sensors = 0;        // sensors known
    double seconds = 0.0;   // from the hello to its last answer (to the wait's end if none)
};

// Whether a command only reads (a read, a jump buffer, a check, a teach that writes nothing):
// such a one may be sent again. Any other may have changed something.
bool ReadOnlyCommand(const std::string& command, const QJsonObject& payload);

class Session {
  public:
    Session(mqtt::Settings broker, std::string prefix);
    // Connects and takes the retained state. False, with `error`, when the broker cannot be
    // reached, refuses (at once: the first refusal is the answer) or does not answer within
    // `seconds`.
    bool connect(double seconds, std::string& error);
    const std::map<std::string, SensorState>& sensors() const { return sensors_; }
    // Waits for the gateways' answers to the hello: until none came for a moment after the
    // last one (once one came; while a sensor known from its retained status has not
    // answered, not before a gateway's latest answer is due), at most `seconds` after the
    // hello; then every sensor whose status is not offline and that was not heard is stale
    // (none when the broker refused the hello, said once on stderr). Only the first call
    // waits.
    const Answers& awaitAnswers(double seconds);
    const Answers& answers() const { return answers_; }
    // Connected to the broker now.
    bool online() const { return mqtt_.connected(); }
    // The MQTT client id, one of its own for each run.
    const std::string& clientId() const { return clientId_; }
    // Who asks in the hello's "from".
    std::string helloFrom = "varno-line";
    const std::optional<QJsonObject>& changeover() const { return changeover_; }
    // Every message on _line/changeover since connecting, in the broker's order (an empty
    // object for a cleared one): who took the line first is read from it.
    const std::vector<QJsonObject>& changeovers() const { return changeovers_; }
    // Sends every request at once and waits for all replies (or `seconds`, or a second
    // stop signal).
    void run(std::vector<Request>& requests, double seconds);
    // Publishes a retained message under the prefix (QoS 1) and waits for the broker to
    // take it, across a reconnection. False when it did not within `seconds`.
    bool publishRetained(const std::string& leaf, const std::string& json, double seconds);
    // The line's changeover message, published so ("" clears it).
    bool publishChangeover(const std::string& json, double seconds);
    // Waits until `done` or `seconds` passed (or a second stop signal): the event loop runs.
    bool waitUntil(const std::function<bool()>& done, double seconds);
    // A second stop signal came: every wait ends now (until lastWords()).
    bool stopNow() const;
    // From now on waits run to their end even after a second signal: the last messages
    // before the program ends.
    void lastWords() { lastWords_ = true; }
    // Called in a wait when a stop signal came, with how many came so far.
    std::function<void(int count)> onStopSignal;
    // Sensors whose retained state came only in part (params without status, or online
    // without params): what a broker that cut its delivery leaves.
    std::vector<std::string> incomplete() const;
    // Why replies may not come (a refused subscription), "" when nothing is known.
    const std::string& replyTrouble() const { return replyTrouble_; }
    void close();

  private:
    struct Pending {
        std::string topic;
        QByteArray payload;
        bool readOnly = false;
        int mid = 0;         // > 0 once handed to the broker on this connection
        bool handed = false; // handed to the broker on some connection
        bool acked = false;  // the broker has it
        int refused = 0;     // the broker's reason for refusing it
        bool lost = false;   // a write handed over on a connection lost before its reply
        int connection = 0;  // the connection it was last handed over on
    };
    void message(const mqtt::Incoming& in);
    void connected();
    void send(Pending& p);
    void hello();
    void helloRefused(const std::string& why);
    void judgeStale(SensorState& s) const;

    std::string prefix_;
    std::string clientId_;
    mqtt::Client mqtt_;
    std::map<std::string, SensorState> sensors_;
    std::optional<QJsonObject> changeover_;
    std::vector<QJsonObject> changeovers_;
    std::map<std::string, QJsonObject> replies_; // by request id
    std::map<std::string, Pending> pending_;     // by request id, until its reply came
    std::map<int, int> acked_;                   // mid -> the broker's reason
    std::string replyTrouble_;
    Answers answers_;
    int helloMid_ = 0;
    double helloAt_ = 0.0, lastAnswer_ = 0.0;
    bool refusalSaid_ = false;
    double lastRetained_ = 0.0;
    int connections_ = 0;
    bool lastWords_ = false;
    int signalsSeen_ = 0;
};


} // namespace line
