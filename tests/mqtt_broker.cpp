// Runs Debian's mosquitto as a child process for the tests (see mqtt_broker.h).
#include "mqtt_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef MOSQUITTO_BROKER_PATH
// prepare() checks that this path is executable before it writes any file. A missing broker
// therefore fails with a readable message and not with a spawn error.
#define MOSQUITTO_BROKER_PATH "/usr/sbin/mosquitto"
#endif
#ifndef MOSQUITTO_PASSWD_PATH
// Only prepare() runs this, once per configured user, to build the password file.
#define MOSQUITTO_PASSWD_PATH "/usr/bin/mosquitto_passwd"
#endif

// The process's environment, passed on unchanged to every child started here.
extern char** environ;

namespace mqtt_test {

namespace {

using Clock = std::chrono::steady_clock;

// Reads a whole file as bytes. A file that cannot be opened gives an empty string, so log() works
// before the broker has written anything.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Truncates and writes. The result is the stream state after close(), so a failed open, write or
// final flush all give false.
bool writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return bool(out);
}

// Runs a program to its end; its exit status, or -1 when it could not be run.
int runToEnd(const std::vector<std::string>& argv, const std::string& outPath) {
    // posix_spawn wants a null-terminated array of char pointers. These point into the strings of
    // argv, which must stay alive until the spawn returns.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's stdout is appended to outPath, created with mode 0600, and stderr becomes a copy
    // of it. Both streams of mosquitto_passwd then land in the one file that prepare() quotes on
    // failure.
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    // posix_spawn returns an error number rather than setting errno; any nonzero value means the
    // program never ran.
    const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    // Retries the wait only when a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal also gives -1, the same as one that could not be run.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Connects to 127.0.0.1:port within the deadline; -1 when refused or timed out.
int connectTcp(int port, Clock::time_point deadline) {
    // The socket is non-blocking so that the connect can be bounded by the deadline through
    // poll(). Close-on-exec keeps it out of brokers spawned meanwhile.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    // The handshake is still running. Writability ends the wait, and SO_ERROR tells success from
    // failure, for example a refusal while nothing listens yet. A deadline 150 ms away lets poll
    // wait at most 150 ms; a deadline already past skips poll and fails.
    if (errno == EINPROGRESS) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        if (left.count() > 0 && poll(&p, 1, int(left.count())) == 1 &&
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
            return fd;
    }
    // Every failure path closes the socket, so callers only ever own a descriptor that is
    // connected.
    close(fd);
    return -1;
}

} // namespace

// Binds port 0 on loopback so the kernel picks an unused port, then reads that port back. The
// socket is closed before returning, so another process can take the port before the broker binds
// it; start() retries for that case. It returns 0 when socket, bind or getsockname fails.
int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// mkdtemp replaces the six X's in the writable array and creates the directory with mode 0700. On
// failure dir_ stays empty and prepare() reports it.
Broker::Broker(BrokerOptions options) : options_(std::move(options)) {
    char templ[] = "/tmp/varno-mqtt-XXXXXX";
    if (mkdtemp(templ)) dir_ = templ;
}

// Stops a running broker first, with 2 s grace, so nothing writes into the directory while it is
// removed. The error_code overload keeps remove_all from throwing out of the destructor.
Broker::~Broker() {
    if (pid_ > 0) stop(2000);
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

// port_ is 0 until start() has chosen a port.
std::string Broker::url() const {
    return "mqtt://127.0.0.1:" + std::to_string(port_);
}

// The broker's own log, then whatever it printed on stdout or stderr. Either file may be missing
// and then adds nothing.
std::string Broker::log() const {
    return readText(dir_ + "/mosquitto.log") + readText(dir_ + "/stderr.txt");
}

// Writes the configuration, the password file and the ACL file.
bool Broker::prepare() {
    if (dir_.empty()) {
        error_ = "no temporary directory for the broker";
        return false;
    }
    if (access(MOSQUITTO_BROKER_PATH, X_OK) != 0) {
        error_ = std::string(MOSQUITTO_BROKER_PATH) +
                 " is missing: install Debian's mosquitto (scripts/deps.sh)";
        return false;
    }
    // The configuration is built in memory and written only at the end, so an earlier failure
    // leaves no config file behind.
    std::ostringstream conf;
    // As root, mosquitto would change to the user `mosquitto`, which cannot read this
    // directory; `root` keeps it as it is. As any other user the setting has no effect.
    if (geteuid() == 0) conf << "user root\n";
    // The listener accepts only loopback connections on the chosen port. The log goes into the
    // temporary directory, where log() reads it.
    conf << "listener " << port_ << " 127.0.0.1\n"
         << "log_dest file " << dir_ << "/mosquitto.log\n"
         << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
         << "connection_messages true\n"
         << "log_timestamp_format %H:%M:%S\n"
         << "set_tcp_nodelay true\n";
    // Without users, anonymous access is on and there is no password file. With users,
    // allow_anonymous follows the option.
    if (options_.users.empty()) {
        conf << "allow_anonymous true\n";
    } else {
        // The -c flag creates or truncates the file, so only the first user gets it. With two
        // users the runs are "mosquitto_passwd -c -b FILE u1 p1" and then "mosquitto_passwd -b
        // FILE u2 p2".
        bool first = true;
        for (const auto& [user, password] : options_.users) {
            std::vector<std::string> argv{MOSQUITTO_PASSWD_PATH, "-b"};
            if (first) argv.insert(argv.begin() + 1, "-c");
            argv.insert(argv.end(), {passwordPath(), user, password});
            // The output of each run is appended to passwd.txt, which the error message quotes.
            if (runToEnd(argv, dir_ + "/passwd.txt") != 0) {
                error_ =
                    "mosquitto_passwd failed for " + user + ": " + readText(dir_ + "/passwd.txt");
                return false;
            }
            first = false;
        }
        conf << "password_file " << passwordPath() << "\n"
             << "allow_anonymous " << (options_.allowAnonymous ? "true" : "false") << "\n";
    }
    if (!options_.acl.empty()) {
        if (!writeText(aclPath(), options_.acl)) {
            error_ = "cannot write " + aclPath();
            return false;
        }
        conf << "acl_file " << aclPath() << "\n";
    }
    // The broker saves its database into the temporary directory every second. waitSaved() watches
    // that database for a write.
    if (options_.persistence)
        conf << "persistence true\npersistence_location " << dir_ << "/\n"
             << "autosave_interval 1\n";
    // Extra configuration comes last, after all generated lines. A newline is added even when it
    // is empty.
    conf << options_.extraConfig << "\n";
    if (!writeText(configPath(), conf.str())) {
        error_ = "cannot write " + configPath();
        return false;
    }
    return true;
}

bool Broker::spawn() {
    // Named strings keep argv's pointers valid for the duration of posix_spawn.
    const std::string prog = MOSQUITTO_BROKER_PATH, conf = configPath(), err = dir_ + "/stderr.txt";
    char* argv[] = {const_cast<char*>(prog.c_str()), const_cast<char*>("-c"),
                    const_cast<char*>(conf.c_str()), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The broker reads nothing from stdin. Its stdout and stderr share stderr.txt, which log()
    // appends to the broker log.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // None of the test's other descriptors: a broker left behind by a killed test must not
    // hold its pipes or a lock the test ran under (flock) open.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    // Its own process group: a Ctrl-C meant for the test run reaches it through us only.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    // Process group 0 makes the child the leader of a new group whose id is its own pid.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    // An empty mask stops the broker inheriting signals blocked in the test process, which could
    // otherwise keep SIGTERM from reaching it.
    posix_spawnattr_setsigmask(&attr, &none);
    const int rc = posix_spawn(&pid_, prog.c_str(), &fa, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // posix_spawn may have written pid_, so it is reset to -1 to keep the pid_ > 0 checks
    // meaningful.
    if (rc != 0) {
        pid_ = -1;
        error_ = "cannot start " + prog + ": " + std::strerror(rc);
        return false;
    }
    return true;
}

// True once the broker answers a CONNECT with a CONNACK, whatever its verdict.
bool Broker::answers(int timeoutMs) const {
    // One deadline covers both the connect and the reply, so answers(200) gives up about 200 ms
    // after the call.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const int fd = connectTcp(port_, deadline);
    if (fd < 0) return false;
    // MQTT 3.1.1 CONNECT: clean session, keepalive 10 s, empty client id.
    static const unsigned char connectPacket[] = {0x10, 12, 0, 4, 'M', 'Q', 'T',
                                                  'T',  4,  2, 0, 10,  0,   0};
    bool ok = false;
    // MSG_NOSIGNAL turns a write to a closed socket into an error instead of a SIGPIPE that would
    // end the test.
    if (send(fd, connectPacket, sizeof connectPacket, MSG_NOSIGNAL) == sizeof connectPacket) {
        unsigned char reply[4];
        std::size_t got = 0;
        // TCP may split the reply, so this reads until all four bytes arrive. It stops on timeout,
        // end of stream or error.
        while (got < sizeof reply) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) != 1) break;
            const ssize_t n = recv(fd, reply + got, sizeof reply - got, 0);
            if (n <= 0) break;
            got += std::size_t(n);
        }
        // Only the packet type and the remaining length are checked. The return code is ignored,
        // so a broker that refuses this client still counts as answering.
        ok = got == sizeof reply && reply[0] == 0x20 && reply[1] == 2;
        static const unsigned char disconnectPacket[] = {0xE0, 0};
        // Sends DISCONNECT so the broker sees a normal end of the session. Its result is
        // deliberately discarded.
        if (ok) (void)!send(fd, disconnectPacket, sizeof disconnectPacket, MSG_NOSIGNAL);
    }
    close(fd);
    return ok;
}

bool Broker::start(int timeoutMs) {
    // A running broker is left alone, keeping its port.
    if (pid_ > 0) return true;
    error_.clear();
    // The first start may lose its free port to another process in between: then a new one.
    const int attempts = prepared_ ? 1 : 3;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (!prepared_) {
            // If the broker exits at once, for example because another process took the port, the
            // next attempt picks a fresh port and rewrites the configuration. After three such
            // exits start() returns false with the last error.
            port_ = freePort();
            if (port_ == 0 || !prepare()) {
                // prepare() sets its own message; only a failed freePort() leaves error_ empty
                // here.
                if (error_.empty()) error_ = "no free TCP port on 127.0.0.1";
                return false;
            }
        }
        if (!spawn()) return false;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        // Each round first checks whether the broker has exited, then probes it for up to 200 ms,
        // then pauses 20 ms.
        while (Clock::now() < deadline) {
            int status = 0;
            // WNOHANG reaps a broker that has already ended without blocking. status is the raw
            // wait status.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                error_ =
                    "mosquitto ended at start (status " + std::to_string(status) + "):\n" + log();
                break;
            }
            // prepared_ is set only here, so the files of a start that never answered are rebuilt
            // by the next attempt.
            if (answers(200)) {
                prepared_ = true;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A broker still alive at the deadline is killed and reported. Only brokers that ended by
        // themselves lead to another attempt.
        if (pid_ > 0) {
            reap(500);
            error_ = "mosquitto did not answer on port " + std::to_string(port_) + " within " +
                     std::to_string(timeoutMs) + " ms:\n" + log();
            return false;
        }
    }
    return false;
}

// Gives the child graceMs to end on its own, polling every 10 ms; this function sends no SIGTERM
// itself. After that it sends SIGKILL and then blocks until the child is reaped, so no zombie
// stays behind. reap(0) kills at once.
void Broker::reap(int graceMs) {
    if (pid_ <= 0) return;
    const auto deadline = Clock::now() + std::chrono::milliseconds(graceMs);
    int status = 0;
    while (Clock::now() < deadline) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    kill(pid_, SIGCONT);
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

// True only for a clean end, meaning any normal exit or death by the SIGTERM sent here. False when
// no broker runs or when SIGKILL was needed.
bool Broker::stop(int graceMs) {
    if (pid_ <= 0) return false;
    // A local copy, because reap() and the reap below reset pid_.
    const pid_t pid = pid_;
    kill(pid, SIGTERM);
    kill(pid, SIGCONT); // a frozen broker handles the SIGTERM once it runs on
    const auto deadline = Clock::now() + std::chrono::milliseconds(graceMs);
    int status = 0;
    while (Clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid_ = -1;
            return WIFEXITED(status) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The grace time is already used up, so this kills immediately.
    reap(0);
    return false;
}

// Simulates a crash: the broker gets no chance to finish anything. With persistence, the state
// that survives is what it had saved, which waitSaved() lets a test make sure of.
void Broker::kill9() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    reap(2000);
}

// start() reuses the port and the files of the first start, and the kept directory still holds any
// saved database.
bool Broker::restart(int timeoutMs) {
    kill9();
    return start(timeoutMs);
}

// SIGSTOP cannot be caught. The broker keeps its connections open but stops answering until thaw()
// or stop().
void Broker::freeze() {
    if (pid_ > 0) kill(pid_, SIGSTOP);
}

void Broker::thaw() {
    if (pid_ > 0) kill(pid_, SIGCONT);
}

// Waits for the next write of the database after this call, compared by modification time in
// nanoseconds. A file that does not exist yet reads as {-1, -1}, so its first creation counts as a
// write.
bool Broker::waitSaved(int timeoutMs) {
    const std::string db = dir_ + "/mosquitto.db";
    auto stamp = [&db]() -> std::pair<long long, long long> {
        struct stat st {};
        if (::stat(db.c_str(), &st) != 0) return {-1, -1};
        return {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    };
    // The database is written in the broker's one thread, between handling packets: a
    // write that completes after this mark began after everything acknowledged before it.
    const auto before = stamp();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polls every 20 ms until the time stamp differs from the one taken at the call.
    while (Clock::now() < deadline) {
        if (stamp() != before) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error_ = "the broker did not write " + db + " within " + std::to_string(timeoutMs) + " ms";
    return false;
}

} // namespace mqtt_test
