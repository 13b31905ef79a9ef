// The statistics file of the simulated sensor.
#include "sim_stats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace simstats {

// What a path names, said as the statistics file's refusal says it.
namespace {

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

} // namespace

// The statistics file, emptied: only a regular file (or one still to be made) is taken. What
// the path names is looked at before it is opened, since opening a FIFO waits for its
// reader and a device may act on being opened; the opening itself does not wait, and what
// was opened is looked at again. Returns the descriptor, or -1 with `code` set to the exit
// code (2: not a regular file, 1: it could not be opened), having said why.
int openStats(const std::string& path, int& code) {
    struct stat st {};
    const char* what = nullptr;
    if (stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) what = kindOf(st.st_mode);
    } else if (errno == ELOOP) {
        what = "a loop of symbolic links";
    }
    int fd = -1;
    if (!what) {
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
        if (fd >= 0 && fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
            what = kindOf(st.st_mode);
            close(fd);
            fd = -1;
        }
    }
    if (what) {
        std::fprintf(stderr,
                     "varno-sensor-sim: cannot write statistics to '%s': it is %s, not a "
                     "regular file\n",
                     path.c_str(), what);
        code = 2;
        return -1;
    }
    if (fd < 0 || ftruncate(fd, 0) != 0) {
        std::fprintf(stderr, "varno-sensor-sim: cannot write statistics to '%s': %s\n",
                     path.c_str(), std::strerror(errno));
        if (fd >= 0) close(fd);
        code = 1;
        return -1;
    }
    return fd;
}

StatsWriter::~StatsWriter() {
    if (fd_ >= 0) close(fd_);
}

void StatsWriter::writeDue(sim::SensorModel& model, double t) {
    while (fd_ >= 0 && t >= next_) {
        model.advanceTo(model.startTime() + next_);
        const sim::Stats s = model.markedStats();
        const double time = model.markedTime() - model.startTime();
        next_ = std::max(next_ + 1.0, std::floor(time) + 1.0);
        model.markStats(model.startTime() + next_);
        char line[200];
        const int n = std::snprintf(
            line, sizeof line,
            "{\"time\": %.3f, \"targets\": %llu, \"edges\": %llu, \"missed\": %llu, "
            "\"extra\": %llu}\n",
            time, (unsigned long long)s.targets, (unsigned long long)s.edges,
            (unsigned long long)s.missed, (unsigned long long)s.extra);
        if (!writeLine(line, std::size_t(n))) {
            std::fprintf(stderr, "varno-sensor-sim: cannot write statistics to '%s': %s\n",
                         path_.c_str(), std::strerror(errno));
            close(fd_);
            fd_ = -1; // the sensor goes on without them
        }
    }
}

bool StatsWriter::writeLine(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t w = write(fd_, data, size);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        size -= std::size_t(w);
    }
    return true;
}

} // namespace simstats
