// The simulated sensor's statistics file: the model's counts of targets and events, a JSON
// line a second of its clock. POSIX, like the program.
#pragma once

#include "sensor_model.h"

#include <cmath>
#include <string>

namespace simstats {

// The statistics file, emptied: only a regular file (or one still to be made) is taken.
// Returns the descriptor, or -1 with `code` set to the exit code (2: not a regular file,
// 1: it could not be opened), having said why.
int openStats(const std::string& path, int& code);

// Writes the model's counts once a second of its time: one JSON line each, written whole.
class StatsWriter {
  public:
    StatsWriter(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~StatsWriter();
    StatsWriter(const StatsWriter&) = delete;
    StatsWriter& operator=(const StatsWriter&) = delete;

    // The next time a line is due (infinity without a file).
    double due() const { return fd_ >= 0 ? next_ : INFINITY; }
    // The first line's counts are taken when the model's clock reaches its second.
    void begin(sim::SensorModel& model) {
        if (fd_ >= 0) model.markStats(model.startTime() + next_);
    }
    // Writes every line due by `t`: the counts as they were at that second of the model's
    // clock (or the first moment after it the model was at, should a request have carried
    // it that far already), and has the next second's counts taken.
    void writeDue(sim::SensorModel& model, double t);

  private:
    bool writeLine(const char* data, std::size_t size);

    int fd_;
    std::string path_;
    double next_ = 1.0;
};


} // namespace simstats
