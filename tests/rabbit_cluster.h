// A real two-node RabbitMQ cluster for tests: Debian's rabbitmq-server (3.10) with its MQTT
// and Web-MQTT plugins, run from its own scripts as two child processes on 127.0.0.1, with
// everything it keeps (configuration, Erlang cookie, databases, logs) in one folder. Plain
// C++ and POSIX: usable with or without Qt.
//
//   mqtt_test::RabbitCluster cluster;
//   ASSERT_TRUE(cluster.start()) << cluster.error();      // a temporary folder
//   mqtt_test::Client sub({.protocolVersion = 4});         // RabbitMQ 3.10 speaks MQTT 3.1.1
//   ASSERT_TRUE(sub.connect(cluster.mqttPort(1))) << sub.error();
//
// The nodes are varno-a@localhost (0) and varno-b@localhost (1), each with an MQTT port and
// a Web-MQTT port (WebSocket on path /ws), and an Erlang distribution port of its own; the
// AMQP listener is off. They find each other through an epmd of the cluster's own on a free
// port (ERL_EPMD_PORT), started and ended with the cluster, so nothing of a system's
// RabbitMQ or Erlang is touched and two clusters with the same node names can run at once.
// Node 1 joins node 0 at its first boot (classic peer discovery).
//
// Starting takes about 14 s on two cores, so a group of tests shares one cluster: the program
// varno-test-rabbit starts one into a folder and leaves it running (a CTest fixture), and
// attach() picks it up from the folder's cluster.env.
//
// What 3.10 does on a restart: its MQTT plugin keeps a Raft group of both nodes for client
// IDs. A node that led that group, killed and started again with its state while the other
// runs, keeps its MQTT listener closed for 100 s (the other node has no leader to answer the
// plugin's membership query, whose time limit is 100 s): 107 s in all, where a follower is
// back in 7 s. restart() by default lets the node forget its part of that group first
// (Restart::ForgetClientIds), which brings either back in 7 to 11 s; Restart::AsCrashed keeps
// everything as a crashed machine would. clientIdLeader() tells which node leads.
#pragma once

#include <sys/types.h>

#include <array>
#include <string>
#include <vector>

namespace mqtt_test {

class RabbitCluster {
  public:
    static constexpr int kNodes = 2;

    enum class Restart {
        ForgetClientIds, // the node's state of the MQTT client-ID group removed: ~10 s
        AsCrashed,       // all state kept: ~107 s when it led that group, else ~7 s
    };

    // extraConfig: further lines for both nodes' rabbitmq.conf (e.g. net_ticktime = 10,
    // cluster_partition_handling = autoheal). Without them the nodes keep RabbitMQ's
    // defaults but for the listeners and the logs.
    explicit RabbitCluster(std::string extraConfig = {});
    // A cluster this object started (not attached) is stopped, and a temporary folder of its
    // own removed. An attached cluster is left running, as found: a node killed through this
    // object and not restarted is started again.
    ~RabbitCluster();
    RabbitCluster(const RabbitCluster&) = delete;
    RabbitCluster& operator=(const RabbitCluster&) = delete;

    // Whether Debian's rabbitmq-server is installed; otherwise why not.
    static bool available(std::string* why = nullptr);

    // Starts both nodes in `dir` (made if missing, emptied first; a temporary folder when
    // empty) and waits until both answer an MQTT 3.1.1 CONNECT and both list the other as a
    // cluster member. A cluster still running in `dir` from an earlier start is stopped
    // first. False with error() saying why (and the nodes' logs) when not up within timeoutMs.
    bool start(const std::string& dir = {}, int timeoutMs = 90000);
    // Both nodes SIGTERM (an orderly stop, in parallel), SIGKILL after graceMs; then the
    // cluster's epmd. True when both nodes ended by SIGTERM in time. The folder stays.
    bool stop(int graceMs = 15000);
    // Takes a cluster started by another process into `dir` (its cluster.env); true when its
    // nodes answer MQTT. The object then does not stop it, unless stop() is called.
    bool attach(const std::string& dir);
    // Lets go of the cluster: it keeps running when this object ends (varno-test-rabbit
    // start).
    void release() { owned_ = false; }

    // The node's Erlang VM killed with SIGKILL (a crashed machine) and reaped.
    void kill9(int node);
    // kill9() when running, then the node started again on the same ports with its data: it
    // rejoins the cluster. Waits until it answers MQTT.
    bool restart(int node, Restart how = Restart::ForgetClientIds, int timeoutMs = 90000);
    // SIGSTOP / SIGCONT: the node hangs with its connections open, as a machine that froze
    // or whose network is cut. Its peer notices after net_ticktime (60 s, up to 75 s), and
    // then the two stay apart after thaw() (RabbitMQ's default partition handling, ignore):
    // restart() the node to join them again.
    void freeze(int node);
    void thaw(int node);
    // SIGTERM to one node and the wait for its end (SIGKILL after graceMs).
    bool stopNode(int node, int graceMs = 15000);

    bool running(int node) const;
    pid_t pid(int node) const { return nodes_.at(node).pid; }
    int mqttPort(int node) const { return nodes_.at(node).mqttPort; }
    int webMqttPort(int node) const { return nodes_.at(node).webPort; }
    int distPort(int node) const { return nodes_.at(node).distPort; }
    int epmdPort() const { return epmdPort_; }
    std::string nodeName(int node) const; // varno-a@localhost, varno-b@localhost
    static const char* host() { return "127.0.0.1"; }
    std::string wsUrl(int node) const; // ws://127.0.0.1:PORT/ws
    const std::string& dir() const { return dir_; }
    std::string envPath() const { return dir_ + "/cluster.env"; }
    // The node's log file and the script's output; log() the last lines of both nodes'.
    std::string log(int node) const;
    std::string log() const;
    const std::string& error() const { return error_; }

    // rabbitmqctl against the node (about half a second): its exit status, and its output
    // in *output. eval("ra:members({mqtt_node, node()}).") and the like.
    int ctl(int node, const std::vector<std::string>& args, std::string* output = nullptr) const;
    // The node whose MQTT plugin leads the client-ID group (the Raft leader), or -1 when
    // none does or the nodes do not say within a few seconds.
    int clientIdLeader() const;

    // True once the node at `port` answers an MQTT 3.1.1 CONNECT with a CONNACK.
    static bool answersMqtt(int port, int timeoutMs);

  private:
    struct Node {
        pid_t pid = -1;
        bool child = false; // a child of this process (reaped with waitpid)
        bool killedHere = false;
        int mqttPort = 0, webPort = 0, distPort = 0;
    };

    std::string nodeDir(int node) const;
    bool prepare();
    bool spawnEpmd();
    bool spawnNode(int node);
    bool waitUp(const std::array<bool, kNodes>& which, int timeoutMs);
    bool clustered(int node) const;
    bool writeEnv() const;
    bool readEnv(const std::string& dir);
    void endProcess(pid_t& pid, bool child, int graceMs, bool* byTerm, bool termSent = false);

    std::array<Node, kNodes> nodes_{};
    std::string extraConfig_, dir_, error_;
    pid_t epmdPid_ = -1;
    bool epmdChild_ = false;
    int epmdPort_ = 0;
    bool owned_ = false;   // stopped when the object ends
    bool tempDir_ = false; // removed when the object ends
};

} // namespace mqtt_test
