// Runs a two-node cluster of Debian's RabbitMQ for the tests (see rabbit_cluster.h).
//
// rabbitmq-server is the package's own script, not the /usr/sbin wrapper (which, as root,
// changes to the user rabbitmq and to /var/lib/rabbitmq). Its environment points every
// place it reads or writes into the cluster's folder: RABBITMQ_CONF_ENV_FILE keeps
// /etc/rabbitmq/rabbitmq-env.conf out, RABBITMQ_CONFIG_FILE, RABBITMQ_ADVANCED_CONFIG_FILE and
// RABBITMQ_ENABLED_PLUGINS_FILE name files of the node's, HOME holds the Erlang cookie.
// RABBITMQ_ALLOW_INPUT with -noinput makes the script exec the Erlang VM instead of waiting
// on it in a shell: the child's pid is the VM's, and SIGKILL to it is a crashed machine.
#include "rabbit_cluster.h"

#include "mqtt_broker.h" // freePort()

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#ifndef RABBITMQ_SERVER_PATH
#define RABBITMQ_SERVER_PATH "/usr/lib/rabbitmq/bin/rabbitmq-server"
#endif
#ifndef RABBITMQ_PLUGINS_GLOB_DIR
#define RABBITMQ_PLUGINS_GLOB_DIR "/usr/lib/rabbitmq/lib"
#endif
#ifndef RABBITMQCTL_PATH
#define RABBITMQCTL_PATH "/usr/lib/rabbitmq/bin/rabbitmqctl"
#endif
#ifndef EPMD_PATH
#define EPMD_PATH "/usr/bin/epmd"
#endif

extern char** environ;

namespace fs = std::filesystem;

namespace mqtt_test {

namespace {

using Clock = std::chrono::steady_clock;

// A folder holding this file is one the cluster may empty on start().
constexpr const char* kMarker = ".varno-rabbit-cluster";

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool writeText(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::error_code ec;
    fs::remove(path, ec); // the cookie is read-only
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    return ::close(fd) == 0 && ok;
}

std::string lastLines(const std::string& text, std::size_t count) {
    std::size_t pos = text.size();
    for (std::size_t n = 0; pos > 0 && n <= count;)
        if (text[--pos] == '\n') ++n;
    return pos == 0 ? text : "[...]\n" + text.substr(pos + 1);
}

// A process that runs: not gone, and not a zombie waiting for a parent that does not reap.
bool alive(pid_t pid) {
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

// Whether pid is a process this cluster started into dir (its working folder lies in it): a
// pid read from an old cluster.env may belong to someone else by now.
bool ours(pid_t pid, const std::string& dir) {
    if (!alive(pid)) return false;
    std::error_code ec;
    const auto cwd = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec).string();
    return !ec && (cwd == dir || cwd.rfind(dir + "/", 0) == 0);
}

// Connects to 127.0.0.1:port within the deadline; -1 when refused or timed out.
int connectTcp(int port, Clock::time_point deadline) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (errno == EINPROGRESS) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        if (left.count() > 0 && ::poll(&p, 1, int(left.count())) == 1 &&
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
            return fd;
    }
    ::close(fd);
    return -1;
}

std::string randomCookie() {
    std::random_device rd;
    std::string s;
    for (int i = 0; i < 32; ++i)
        s += char('A' + rd() % 26);
    return s;
}

// The environment of the test process without what would steer RabbitMQ or Erlang
// elsewhere, plus `extra`.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string v = *e;
        if (v.rfind("RABBITMQ_", 0) == 0 || v.rfind("ERL_", 0) == 0 ||
            v.rfind("NOTIFY_SOCKET=", 0) == 0 || v.rfind("HOME=", 0) == 0)
            continue;
        env.push_back(v);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Starts argv[0] in `cwd` with its output appended to `outPath`, in a session of its own
// (a Ctrl-C or a hang-up meant for the test run does not reach it) with default signal
// handling and no descriptor of ours but the three standard ones. The pid, or -1 with why.
pid_t spawnDetached(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& cwd, const std::string& outPath, std::string& why) {
    std::vector<char*> args, envp;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    // A node outlives the program that starts it (a CTest fixture): holding that program's
    // pipes open would keep CTest waiting for their end.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none, defaults;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGCHLD})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &fa, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        why = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return -1;
    }
    return pid;
}

// Whether the process ended; reaps a child.
bool ended(pid_t pid, bool child) {
    if (child) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
    }
    return !alive(pid);
}

std::map<std::string, std::string> readEnvFile(const std::string& path) {
    std::map<std::string, std::string> out;
    std::istringstream in(readText(path));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

const char* kSuffix[RabbitCluster::kNodes] = {"A", "B"};

} // namespace

RabbitCluster::RabbitCluster(std::string extraConfig) : extraConfig_(std::move(extraConfig)) {}

RabbitCluster::~RabbitCluster() {
    if (owned_) {
        stop(5000);
    } else if (!dir_.empty()) {
        // An attached cluster is left as it was found.
        for (int n = 0; n < kNodes; ++n)
            if (nodes_[n].killedHere && !running(n)) restart(n);
    }
    if (tempDir_ && !dir_.empty()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

bool RabbitCluster::available(std::string* why) {
    std::string missing;
    if (::access(RABBITMQ_SERVER_PATH, X_OK) != 0) {
        missing = std::string(RABBITMQ_SERVER_PATH) + " is missing";
    } else if (::access(EPMD_PATH, X_OK) != 0) {
        missing = std::string(EPMD_PATH) + " is missing";
    } else {
        // The plugins: .../lib/rabbitmq_server-VERSION/plugins/rabbitmq_web_mqtt-VERSION
        bool mqtt = false, web = false;
        std::error_code ec;
        for (const auto& server : fs::directory_iterator(RABBITMQ_PLUGINS_GLOB_DIR, ec))
            for (const auto& p : fs::directory_iterator(server.path() / "plugins", ec)) {
                const auto name = p.path().filename().string();
                mqtt = mqtt || name.rfind("rabbitmq_mqtt-", 0) == 0;
                web = web || name.rfind("rabbitmq_web_mqtt-", 0) == 0;
            }
        if (!mqtt || !web) missing = "the MQTT plugins of rabbitmq-server are missing";
    }
    if (why && !missing.empty())
        *why = missing + ": install Debian's rabbitmq-server (scripts/deps.sh)";
    return missing.empty();
}

std::string RabbitCluster::nodeName(int node) const {
    return std::string(node == 0 ? "varno-a" : "varno-b") + "@localhost";
}

std::string RabbitCluster::nodeDir(int node) const {
    return dir_ + "/" + (node == 0 ? "a" : "b");
}

std::string RabbitCluster::wsUrl(int node) const {
    return "ws://127.0.0.1:" + std::to_string(webMqttPort(node)) + "/ws";
}

std::string RabbitCluster::log(int node) const {
    return readText(nodeDir(node) + "/log/" + nodeName(node) + ".log") +
           readText(nodeDir(node) + "/stdout.txt");
}

std::string RabbitCluster::log() const {
    std::string out;
    for (int n = 0; n < kNodes; ++n)
        out += "---- " + nodeName(n) + " (" + nodeDir(n) + "/log)\n" + lastLines(log(n), 60);
    const std::string epmd = readText(dir_ + "/epmd.txt");
    if (!epmd.empty()) out += "---- epmd\n" + lastLines(epmd, 20);
    return out;
}

bool RabbitCluster::running(int node) const {
    return alive(nodes_.at(node).pid);
}

// True once the node at `port` answers a CONNECT with a CONNACK, whatever its verdict.
bool RabbitCluster::answersMqtt(int port, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const int fd = connectTcp(port, deadline);
    if (fd < 0) return false;
    // MQTT 3.1.1 CONNECT: clean session, keepalive 10 s, empty client id.
    static const unsigned char connectPacket[] = {0x10, 12, 0, 4, 'M', 'Q', 'T',
                                                  'T',  4,  2, 0, 10,  0,   0};
    bool ok = false;
    if (::send(fd, connectPacket, sizeof connectPacket, MSG_NOSIGNAL) == sizeof connectPacket) {
        unsigned char reply[4];
        std::size_t got = 0;
        while (got < sizeof reply) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) != 1) break;
            const ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
            if (n <= 0) break;
            got += std::size_t(n);
        }
        ok = got == sizeof reply && reply[0] == 0x20 && reply[1] == 2;
        static const unsigned char disconnectPacket[] = {0xE0, 0};
        if (ok) (void)!::send(fd, disconnectPacket, sizeof disconnectPacket, MSG_NOSIGNAL);
    }
    ::close(fd);
    return ok;
}

// The folder, its ports and the files both nodes read.
bool RabbitCluster::prepare() {
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (!fs::is_directory(dir_, ec)) {
        error_ = "cannot make the folder " + dir_;
        return false;
    }
    if (const auto real = fs::canonical(dir_, ec); !ec) dir_ = real.string();
    // Only a folder of ours, or an empty one, is emptied.
    if (!fs::exists(dir_ + "/" + kMarker, ec) && !fs::is_empty(dir_, ec)) {
        error_ = dir_ + " is neither empty nor a cluster's folder (no " + kMarker + ")";
        return false;
    }
    for (const auto& e : fs::directory_iterator(dir_, ec))
        fs::remove_all(e.path(), ec);
    if (!writeText(dir_ + "/" + kMarker, "a RabbitMQ cluster for tests: tests/rabbit_cluster.h\n"))
        return (error_ = "cannot write in " + dir_), false;

    // Seven ports, all different: free a moment ago.
    std::set<int> taken;
    auto pick = [&taken]() {
        for (int i = 0; i < 50; ++i) {
            const int p = freePort();
            if (p > 0 && taken.insert(p).second) return p;
        }
        return 0;
    };
    epmdPort_ = pick();
    for (auto& n : nodes_) {
        n.mqttPort = pick();
        n.webPort = pick();
        n.distPort = pick();
    }
    if (taken.size() != 7 || taken.count(0)) {
        error_ = "no free TCP ports on 127.0.0.1";
        return false;
    }

    // The cookie's file must be readable by its owner alone, or Erlang refuses it.
    bool ok =
        writeText(dir_ + "/.erlang.cookie", randomCookie(), 0400) &&
        writeText(dir_ + "/enabled_plugins", "[rabbitmq_mqtt,rabbitmq_web_mqtt].\n") &&
        writeText(dir_ + "/rabbitmq-env.conf",
                  "# Empty: the settings come from the environment (tests/rabbit_cluster.cpp)\n");
    for (int n = 0; ok && n < kNodes; ++n) {
        fs::create_directories(nodeDir(n) + "/log", ec);
        std::ostringstream conf;
        conf << "# " << nodeName(n) << ", a node of a test cluster (tests/rabbit_cluster.cpp)\n"
             << "listeners.tcp = none\n"
             << "mqtt.listeners.tcp.1 = 127.0.0.1:" << nodes_[n].mqttPort << "\n"
             << "mqtt.allow_anonymous = true\n"
             << "web_mqtt.tcp.ip = 127.0.0.1\n"
             << "web_mqtt.tcp.port = " << nodes_[n].webPort << "\n"
             << "log.console = false\n"
             << "log.file.level = info\n"
             // A node booting beside its peer waits for the peer's database instead of
             // starting a cluster of its own after the default 5 s.
             << "cluster_formation.discovery_retry_limit = 240\n"
             << "cluster_formation.discovery_retry_interval = 250\n";
        if (n > 0)
            conf << "cluster_formation.peer_discovery_backend = classic_config\n"
                 << "cluster_formation.classic_config.nodes.1 = " << nodeName(0) << "\n";
        conf << extraConfig_ << "\n";
        ok = writeText(nodeDir(n) + "/rabbitmq.conf", conf.str());
    }
    if (!ok) error_ = "cannot write the configuration into " + dir_;
    return ok;
}

bool RabbitCluster::spawnEpmd() {
    const std::string port = std::to_string(epmdPort_);
    epmdPid_ = spawnDetached({EPMD_PATH, "-port", port, "-address", "127.0.0.1"},
                             childEnvironment({}), dir_, dir_ + "/epmd.txt", error_);
    if (epmdPid_ < 0) return false;
    epmdChild_ = true;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        if (ended(epmdPid_, true)) {
            epmdPid_ = -1;
            error_ = "epmd ended at start: " + readText(dir_ + "/epmd.txt");
            return false;
        }
        const int fd = connectTcp(epmdPort_, Clock::now() + std::chrono::milliseconds(200));
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error_ = "epmd did not listen on port " + port;
    return false;
}

bool RabbitCluster::spawnNode(int node) {
    Node& n = nodes_[node];
    const std::string nd = nodeDir(node);
    const std::vector<std::string> env = childEnvironment({
        "HOME=" + dir_,
        "ERL_EPMD_PORT=" + std::to_string(epmdPort_),
        "RABBITMQ_NODENAME=" + nodeName(node),
        "RABBITMQ_CONF_ENV_FILE=" + dir_ + "/rabbitmq-env.conf",
        "RABBITMQ_CONFIG_FILE=" + nd + "/rabbitmq.conf",
        "RABBITMQ_ADVANCED_CONFIG_FILE=" + nd + "/advanced.config", // none
        "RABBITMQ_ENABLED_PLUGINS_FILE=" + dir_ + "/enabled_plugins",
        "RABBITMQ_MNESIA_BASE=" + nd + "/mnesia",
        "RABBITMQ_LOG_BASE=" + nd + "/log",
        "RABBITMQ_PID_FILE=" + nd + "/pid",
        "RABBITMQ_DIST_PORT=" + std::to_string(n.distPort),
        // Distribution on loopback only; no epmd of the VM's own when the cluster's is gone.
        "RABBITMQ_SERVER_ADDITIONAL_ERL_ARGS=-kernel inet_dist_use_interface {127,0,0,1} "
        "-start_epmd false",
        "RABBITMQ_ALLOW_INPUT=true",
    });
    n.pid = spawnDetached({RABBITMQ_SERVER_PATH, "-noinput"}, env, nd, nd + "/stdout.txt", error_);
    n.child = n.pid > 0;
    return n.pid > 0;
}

int RabbitCluster::ctl(int node, const std::vector<std::string>& args, std::string* output) const {
    static int serial = 0;
    const std::string out =
        dir_ + "/ctl-" + std::to_string(getpid()) + "-" + std::to_string(++serial) + ".txt";
    std::vector<std::string> argv{RABBITMQCTL_PATH, "-q", "-n", nodeName(node)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs, envp;
    for (const auto& a : argv)
        cargs.push_back(const_cast<char*>(a.c_str()));
    cargs.push_back(nullptr);
    const auto env = childEnvironment({"HOME=" + dir_, "ERL_EPMD_PORT=" + std::to_string(epmdPort_),
                                       "RABBITMQ_CONF_ENV_FILE=" + dir_ + "/rabbitmq-env.conf"});
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, cargs[0], &fa, nullptr, cargs.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    if (rc == 0)
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    if (output) *output = rc == 0 ? readText(out) : std::string("cannot run ") + RABBITMQCTL_PATH;
    std::error_code ec;
    fs::remove(out, ec);
    return rc == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RabbitCluster::clientIdLeader() const {
    for (int n = 0; n < kNodes; ++n) {
        if (!running(n)) continue;
        std::string out;
        // {ok, Members, Leader}: the leader's id is the last {mqtt_node, Node} in it.
        if (ctl(n, {"eval", "ra:members({mqtt_node, node()}, 3000)."}, &out) != 0 ||
            out.rfind("{ok,", 0) != 0)
            continue;
        const auto at = out.rfind("{mqtt_node,'");
        for (int m = 0; at != std::string::npos && m < kNodes; ++m)
            if (out.compare(at + 12, nodeName(m).size() + 1, nodeName(m) + "'") == 0) return m;
    }
    return -1;
}

// Whether the node's database lists both nodes as members.
bool RabbitCluster::clustered(int node) const {
    const std::string text =
        readText(nodeDir(node) + "/mnesia/" + nodeName(node) + "/cluster_nodes.config");
    for (int n = 0; n < kNodes; ++n)
        if (text.find("'" + nodeName(n) + "'") == std::string::npos) return false;
    return true;
}

bool RabbitCluster::waitUp(const std::array<bool, kNodes>& which, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::array<bool, kNodes> up{}, member{};
    for (;;) {
        bool all = true;
        for (int n = 0; n < kNodes; ++n) {
            if (!which[n]) continue;
            if (ended(nodes_[n].pid, nodes_[n].child)) {
                nodes_[n].pid = -1;
                error_ = nodeName(n) + " ended at start:\n" + log();
                return false;
            }
            if (!up[n]) up[n] = answersMqtt(nodes_[n].mqttPort, 300);
            if (up[n] && !member[n]) member[n] = clustered(n);
            all = all && up[n] && member[n];
        }
        if (all) return true;
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::ostringstream why;
    for (int n = 0; n < kNodes; ++n)
        if (which[n] && !up[n])
            why << nodeName(n) << " did not answer MQTT on port " << nodes_[n].mqttPort << "; ";
        else if (which[n] && !member[n])
            why << nodeName(n) << " runs outside the cluster; ";
    error_ = why.str() + "within " + std::to_string(timeoutMs) + " ms:\n" + log();
    return false;
}

bool RabbitCluster::start(const std::string& dir, int timeoutMs) {
    error_.clear();
    std::string why;
    if (!available(&why)) {
        error_ = why;
        return false;
    }
    if (dir.empty()) {
        char templ[] = "/tmp/varno-rabbit-XXXXXX";
        if (!mkdtemp(templ)) {
            error_ = "no temporary folder";
            return false;
        }
        dir_ = templ;
        tempDir_ = true;
    } else {
        std::error_code ec;
        dir_ = fs::weakly_canonical(fs::absolute(dir), ec).string();
        // A cluster left running in the folder (a test run that was cut short) goes first.
        if (readEnv(dir_)) stop(5000);
    }
    if (!prepare() || !spawnEpmd()) {
        stop(0);
        return false;
    }
    owned_ = true;
    // Both at once: node B waits at its boot for node A's database and joins it.
    if (!spawnNode(0) || !spawnNode(1) || !waitUp({true, true}, timeoutMs) || !writeEnv()) {
        const std::string failed = error_.empty() ? "cannot write " + envPath() : error_;
        stop(0);
        error_ = failed;
        return false;
    }
    return true;
}

bool RabbitCluster::writeEnv() const {
    std::ostringstream s;
    s << "# A running two-node RabbitMQ cluster for tests (tests/rabbit_cluster.h); "
         "varno-test-rabbit stop "
      << dir_ << " ends it.\n"
      << "RABBIT_DIR=" << dir_ << "\n"
      << "RABBIT_EPMD_PORT=" << epmdPort_ << "\n"
      << "RABBIT_EPMD_PID=" << epmdPid_ << "\n";
    for (int n = 0; n < kNodes; ++n) {
        const std::string x = kSuffix[n];
        s << "RABBIT_NODE_" << x << "=" << nodeName(n) << "\n"
          << "RABBIT_PID_" << x << "=" << nodes_[n].pid << "\n"
          << "RABBIT_MQTT_PORT_" << x << "=" << nodes_[n].mqttPort << "\n"
          << "RABBIT_WEB_MQTT_PORT_" << x << "=" << nodes_[n].webPort << "\n"
          << "RABBIT_DIST_PORT_" << x << "=" << nodes_[n].distPort << "\n";
    }
    const std::string tmp = envPath() + ".new";
    return writeText(tmp, s.str()) && ::rename(tmp.c_str(), envPath().c_str()) == 0;
}

bool RabbitCluster::readEnv(const std::string& dir) {
    const auto env = readEnvFile(dir + "/cluster.env");
    auto num = [&env](const std::string& key) {
        const auto it = env.find(key);
        return it == env.end() ? 0 : std::atoi(it->second.c_str());
    };
    if (env.empty() || num("RABBIT_EPMD_PORT") <= 0) return false;
    dir_ = dir;
    epmdPort_ = num("RABBIT_EPMD_PORT");
    epmdPid_ = num("RABBIT_EPMD_PID");
    epmdChild_ = false;
    if (!ours(epmdPid_, dir_)) epmdPid_ = -1;
    for (int n = 0; n < kNodes; ++n) {
        const std::string x = kSuffix[n];
        Node& node = nodes_[n];
        node = Node{};
        node.pid = num("RABBIT_PID_" + x);
        if (!ours(node.pid, dir_)) node.pid = -1;
        node.mqttPort = num("RABBIT_MQTT_PORT_" + x);
        node.webPort = num("RABBIT_WEB_MQTT_PORT_" + x);
        node.distPort = num("RABBIT_DIST_PORT_" + x);
    }
    return true;
}

bool RabbitCluster::attach(const std::string& dir) {
    error_.clear();
    std::error_code ec;
    const std::string abs = fs::weakly_canonical(fs::absolute(dir), ec).string();
    if (!readEnv(abs)) {
        error_ = "no cluster in " + abs + " (no " + abs + "/cluster.env: varno-test-rabbit start)";
        return false;
    }
    owned_ = false;
    for (int n = 0; n < kNodes; ++n)
        if (!running(n) || !answersMqtt(nodes_[n].mqttPort, 3000)) {
            error_ = nodeName(n) + " of the cluster in " + dir_ + " does not answer MQTT on port " +
                     std::to_string(nodes_[n].mqttPort) + ":\n" + log();
            return false;
        }
    return true;
}

// SIGTERM (unless `termSent`), a wait of up to graceMs for the end, then SIGKILL; a child
// is reaped. *byTerm turns false when SIGKILL was needed.
void RabbitCluster::endProcess(pid_t& pid, bool child, int graceMs, bool* byTerm, bool termSent) {
    if (pid <= 0) return;
    if (graceMs > 0 && !termSent) ::kill(pid, SIGTERM);
    if (graceMs > 0) ::kill(pid, SIGCONT); // a frozen node handles the SIGTERM once it runs on
    const auto deadline = Clock::now() + std::chrono::milliseconds(graceMs);
    while (graceMs > 0 && Clock::now() < deadline) {
        if (ended(pid, child)) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    if (child) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    } else {
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (alive(pid) && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (byTerm) *byTerm = false;
    pid = -1;
}

bool RabbitCluster::stop(int graceMs) {
    bool byTerm = true;
    // Both nodes at once: each takes a second or two for an orderly stop.
    for (auto& n : nodes_)
        if (n.pid > 0 && graceMs > 0) ::kill(n.pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::milliseconds(graceMs);
    for (auto& n : nodes_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        endProcess(n.pid, n.child, graceMs > 0 ? std::max<int>(int(left.count()), 1) : 0, &byTerm,
                   true);
        n.killedHere = false;
    }
    endProcess(epmdPid_, epmdChild_, graceMs > 0 ? 1000 : 0, nullptr);
    owned_ = false;
    return byTerm;
}

bool RabbitCluster::stopNode(int node, int graceMs) {
    bool byTerm = true;
    Node& n = nodes_.at(node);
    endProcess(n.pid, n.child, graceMs, &byTerm);
    n.killedHere = true;
    return byTerm;
}

void RabbitCluster::kill9(int node) {
    Node& n = nodes_.at(node);
    if (n.pid <= 0) return;
    endProcess(n.pid, n.child, 0, nullptr);
    n.killedHere = true;
}

void RabbitCluster::freeze(int node) {
    if (nodes_.at(node).pid > 0) ::kill(nodes_[node].pid, SIGSTOP);
}

void RabbitCluster::thaw(int node) {
    if (nodes_.at(node).pid > 0) ::kill(nodes_[node].pid, SIGCONT);
}

bool RabbitCluster::restart(int node, Restart how, int timeoutMs) {
    error_.clear();
    if (dir_.empty()) {
        error_ = "no cluster";
        return false;
    }
    kill9(node);
    if (!alive(epmdPid_) && !spawnEpmd()) return false;
    if (how == Restart::ForgetClientIds) {
        // The plugin's Raft group for MQTT client IDs lives in the "coordination" system.
        std::error_code ec;
        fs::remove_all(nodeDir(node) + "/mnesia/" + nodeName(node) + "/coordination", ec);
    }
    std::array<bool, kNodes> which{};
    which[node] = true;
    if (!spawnNode(node) || !waitUp(which, timeoutMs)) return false;
    nodes_[node].killedHere = false;
    return writeEnv() || (error_ = "cannot write " + envPath(), false);
}

} // namespace mqtt_test
