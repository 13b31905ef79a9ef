// Stop signals counted: the handler only counts and writes a byte into a pipe that the
// event loop watches, so a wait in the loop wakes at once.
#include "stop_signals.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace runtime {

namespace stop_signals {
std::atomic<int> count{0};
int pipeFds[2] = {-1, -1};
} // namespace stop_signals

#if defined(Q_OS_UNIX)

namespace {

void onSignal(int) {
    stop_signals::count.fetch_add(1);
    const char b = 's';
    (void)!::write(stop_signals::pipeFds[1], &b, 1);
}

} // namespace

void CountStopSignals() {
    if (stop_signals::pipeFds[0] >= 0) return;
    if (::pipe(stop_signals::pipeFds) != 0) return;
    ::fcntl(stop_signals::pipeFds[0], F_SETFL, O_NONBLOCK);
    ::fcntl(stop_signals::pipeFds[1], F_SETFL, O_NONBLOCK);
    auto* n = new QSocketNotifier(stop_signals::pipeFds[0], QSocketNotifier::Read);
    QObject::connect(n, &QSocketNotifier::activated, [] {
        char b[16];
        while (::read(stop_signals::pipeFds[0], b, sizeof b) > 0) {
        }
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(s, &sa, nullptr);
}

#else

void CountStopSignals() {
    std::signal(SIGINT, [](int) { stop_signals::count.fetch_add(1); });
    std::signal(SIGTERM, [](int) { stop_signals::count.fetch_add(1); });
}

#endif

int StopSignals() {
    return stop_signals::count.load();
}

} // namespace runtime
