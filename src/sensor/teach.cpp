// Teach-in and the reserve: the two clusters of NORM (Otsu's split), the targets' minima
// from the jump buffer's new entries or the live records, each side's reserve, a proposal
// in the middle of the gap.
#include "sensor/teach.h"

#include "sensor/params.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sensor::teach {

namespace {

// Fewer live records than this say nothing.
constexpr int minSamples = 10;
// A cluster of targets: at least this many records and this share of them below the split,
// and the two clusters' means this far apart (counts, and times the clear beam's noise).
constexpr int minTargetSamples = 2;
constexpr double minTargetShare = 0.01;
constexpr double minSeparation = 6.0, minSeparationNoise = 3.0;
// Counted events in the window below this: the jump buffer's word alone is too thin.
constexpr int minEvents = 3;
// Records under targets that may overrule the counted minima: fewer are mostly flanks (a
// record rarely catches a target at its deepest), which say nothing against them.
constexpr int minOverrideSamples = 10;
// Between threshold and hysteresis at least this many counts, or 3 x the clear beam's
// noise; and a gap narrower than that plus this is nothing to separate.
constexpr double minBand = 4.0, bandNoise = 3.0, minGap = 8.0;

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const double at = p / 100.0 * double(v.size() - 1);
    const std::size_t lo = std::size_t(std::floor(at)), hi = std::size_t(std::ceil(at));
    return v[lo] + (v[hi] - v[lo]) * (at - double(lo));
}

double stddev(const std::vector<double>& v) {
    if (v.size() < 2) return 0;
    double mean = 0;
    for (double x : v) mean += x;
    mean /= double(v.size());
    double sq = 0;
    for (double x : v) sq += (x - mean) * (x - mean);
    return std::sqrt(sq / double(v.size() - 1));
}

// A low level of a cluster that flank records (a target half in the beam) may reach into:
// its median less 1.645 times its spread estimated from the median absolute deviation,
// both blind to a minority of strays. Also the spread itself.
double robustLow(const std::vector<double>& v, double* spread = nullptr) {
    const double median = percentile(v, 50);
    std::vector<double> dev;
    for (double x : v) dev.push_back(std::fabs(x - median));
    const double sigma = 1.4826 * percentile(dev, 50);
    if (spread) *spread = sigma;
    return median - 1.645 * sigma;
}

double mean(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0 : s / double(v.size());
}

// Otsu's split of NORM: the level that best separates two classes (largest variance
// between them). Records at or below it form the low class.
int otsu(const std::vector<Sample>& samples) {
    std::array<double, 256> hist{};
    for (const Sample& s : samples) hist[s.norm] += 1;
    const double total = double(samples.size());
    double sumAll = 0;
    for (int i = 0; i < 256; ++i) sumAll += i * hist[std::size_t(i)];
    double w0 = 0, sum0 = 0, best = -1;
    int split = 0;
    for (int t = 0; t < 255; ++t) {
        w0 += hist[std::size_t(t)];
        sum0 += t * hist[std::size_t(t)];
        const double w1 = total - w0;
        if (w0 == 0 || w1 == 0) continue;
        const double m0 = sum0 / w0, m1 = (sumAll - sum0) / w1;
        const double between = w0 * w1 * (m0 - m1) * (m0 - m1);
        if (between > best) {
            best = between;
            split = t;
        }
    }
    return split;
}

// The jump buffer's entries that came in between `before` and `after` (a shift register:
// the newest last).
std::vector<double> newEntries(const std::optional<JumpBuffer>& before,
                               const std::optional<JumpBuffer>& after) {
    std::vector<double> out;
    if (!after) return out;
    if (!before) {
        for (unsigned char v : *after)
            if (v) out.push_back(v); // 0: a slot not filled since power-up
        return out;
    }
    std::size_t shift = JumpBufLen;
    for (std::size_t k = 0; k < JumpBufLen; ++k)
        if (std::equal(before->begin() + std::ptrdiff_t(k), before->end(), after->begin())) {
            shift = k;
            break;
        }
    for (std::size_t i = JumpBufLen - shift; i < JumpBufLen; ++i) out.push_back((*after)[i]);
    return out;
}

std::string fmt(const char* format, double a, double b = 0, double c = 0) {
    char buf[256];
    std::snprintf(buf, sizeof buf, format, a, b, c);
    return buf;
}

} // namespace

const char* StateWord(double percent) {
    if (percent >= OkPercent) return "ok";
    if (percent >= LowPercent) return "low";
    return "none";
}

Setting SettingOf(const unsigned char* block) {
    Setting s;
    s.threshold = block[param::threshold];
    s.hysteresis = block[param::hysteresis];
    s.backlim = block[param::backlim];
    s.dynamic = block[param::trshmod] != 0;
    s.deltatrsh = block[param::deltatrsh];
    return s;
}

Levels Measure(const std::vector<Sample>& samples, const std::optional<JumpBuffer>& before,
               const std::optional<JumpBuffer>& after) {
    Levels l;
    l.samples = int(samples.size());
    if (samples.empty()) return l;
    // Two clusters, when the records hold two: the clear beam above the split, targets below.
    const int split = otsu(samples);
    std::vector<double> lowNorm, highNorm, highDat0, allNorm, allDat0;
    for (const Sample& s : samples) {
        allNorm.push_back(s.norm);
        allDat0.push_back(s.dat0);
        if (s.norm <= split) {
            lowNorm.push_back(s.norm);
        } else {
            highNorm.push_back(s.norm);
            highDat0.push_back(s.dat0);
        }
    }
    const double noise = stddev(highNorm);
    const bool twoClusters =
        int(lowNorm.size()) >= minTargetSamples &&
        double(lowNorm.size()) >= minTargetShare * double(samples.size()) && !highNorm.empty() &&
        mean(highNorm) - mean(lowNorm) >= std::max(minSeparation, minSeparationNoise * noise);
    if (!twoClusters) {
        highNorm = allNorm;
        highDat0 = allDat0;
        lowNorm.clear();
    } else {
        l.split = split;
    }
    l.clearSeen = true;
    l.clearNorm = robustLow(highNorm, &l.clearNoise);
    l.clearDat0 = robustLow(highDat0);
    // The targets' minima: the events counted meanwhile, else the records under targets (a
    // record rarely catches a minimum: their median stands for the highest, conservatively).
    const std::vector<double> counted = newEntries(before, after);
    l.events = int(counted.size());
    const bool fromJump = l.events >= minEvents;
    if (fromJump) {
        l.targetsSeen = true;
        l.targetMax = *std::max_element(counted.begin(), counted.end());
        l.targetTypical = percentile(counted, 50);
        l.targetMin = *std::min_element(counted.begin(), counted.end());
        l.source = "jump buffer";
    }
    if (!lowNorm.empty()) {
        const double liveMax = percentile(lowNorm, 25), liveTypical = percentile(lowNorm, 10);
        // Records under targets that mostly stay above the working threshold: targets that
        // are not counted, which the counted minima do not stand for (a changed product).
        std::vector<double> working;
        for (const Sample& s : samples) working.push_back(s.trsh);
        const double trsh = percentile(working, 50);
        const bool manyUnderTargets = int(lowNorm.size()) >= minOverrideSamples;
        if (!fromJump ||
            (manyUnderTargets && liveTypical > l.targetMax + minSeparation && liveTypical >= trsh)) {
            l.targetsSeen = true;
            l.targetMax = fromJump ? std::max(l.targetMax, liveMax) : liveMax;
            l.targetTypical = fromJump ? std::max(l.targetTypical, liveTypical) : liveTypical;
            l.targetMin = fromJump ? std::min(l.targetMin, percentile(lowNorm, 0))
                                   : percentile(lowNorm, 0);
            l.source = fromJump ? "jump buffer and live records" : "live records";
        }
    }
    return l;
}

Reserve ReserveOf(const Levels& l, const Setting& s) {
    Reserve r;
    if (!l.clearSeen) return r;
    r.known = true;
    r.intensity = s.backlim <= 0 ? 100.0
                  : l.clearDat0 <= 0
                      ? -100.0
                      : 100.0 * std::log(l.clearDat0 / s.backlim) / std::log(FullExcessGain);
    r.intensity = std::clamp(r.intensity, -100.0, 100.0);
    double span = l.clearNorm; // without targets, the clear side's room is the whole scale below it
    if (l.targetsSeen) {
        r.targetKnown = true;
        r.switching = s.dynamic ? std::min(s.threshold, int(std::floor(l.targetMin)) + s.deltatrsh)
                                : s.threshold;
        span = std::max(1.0, l.clearNorm - l.targetMax);
        r.target = std::clamp(100.0 * (r.switching - l.targetMax) / span, -100.0, 100.0);
    }
    r.clear = std::clamp(100.0 * (l.clearNorm - s.hysteresis) / std::max(1.0, span), -100.0, 100.0);
    r.reserve = r.intensity;
    r.shortSide = "intensity";
    if (r.clear < r.reserve) {
        r.reserve = r.clear;
        r.shortSide = "clear";
    }
    if (l.targetsSeen && r.target < r.reserve) {
        r.reserve = r.target;
        r.shortSide = "target";
    }
    r.state = StateWord(r.reserve);
    return r;
}

Proposal Propose(const Levels& l, const Setting& present) {
    Proposal p;
    p.setting = present;
    if (!l.clearSeen || l.samples < minSamples) {
        p.reason = "too few live records (" + std::to_string(l.samples) + ") to judge the beam";
    } else if (l.clearDat0 < present.backlim) {
        p.reason = fmt("the clear beam's DAT0 (%.0f) is below BACKLIM (%.0f): the sensor evaluates "
                       "nothing; clean the lens or raise the power",
                       l.clearDat0, present.backlim);
    } else if (!l.targetsSeen) {
        p.reason = "no target passed the beam while it was watched: there is nothing to separate "
                   "(is the line running?)";
    }
    if (!p.reason.empty()) return p;
    const double band = std::max(minBand, std::ceil(bandNoise * l.clearNoise));
    const double gap = l.clearNorm - l.targetMax;
    if (gap < band + minGap) {
        p.reason = fmt("the targets' NORM (up to %.0f) comes within %.0f of the clear beam's (%.0f): "
                       "the two cannot be told apart",
                       l.targetMax, std::max(0.0, gap), l.clearNorm);
        return p;
    }
    const double middle = (l.targetMax + l.clearNorm) / 2;
    p.setting.threshold = std::clamp(int(std::floor(middle - band / 2)), 1, 254);
    p.setting.hysteresis = std::clamp(int(std::ceil(middle + band / 2)), p.setting.threshold + 1, 255);
    if (present.dynamic)
        // The dynamic threshold at the ceiling even after the deepest target.
        p.setting.deltatrsh = std::clamp(p.setting.threshold - int(std::floor(l.targetMin)), 0, 255);
    p.ok = true;
    p.reserve = ReserveOf(l, p.setting);
    return p;
}

void ApplyProposal(const Proposal& p, unsigned char* block) {
    if (!p.ok) return;
    block[param::threshold] = static_cast<unsigned char>(p.setting.threshold);
    block[param::hysteresis] = static_cast<unsigned char>(p.setting.hysteresis);
    if (p.setting.dynamic) block[param::deltatrsh] = static_cast<unsigned char>(p.setting.deltatrsh);
}

std::optional<double> SecondsLeft(const std::vector<double>& times,
                                  const std::vector<Sample>& samples, const Levels& l,
                                  int backlim) {
    constexpr std::size_t minPoints = 20;
    constexpr double minSpan = 10.0;
    std::vector<double> t, y;
    for (std::size_t i = 0; i < samples.size() && i < times.size(); ++i)
        if (l.split <= 0 || samples[i].norm > l.split) {
            t.push_back(times[i]);
            y.push_back(samples[i].dat0);
        }
    if (t.size() < minPoints || t.back() - t.front() < minSpan) return std::nullopt;
    const double mt = mean(t), my = mean(y);
    double sxy = 0, sxx = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        sxy += (t[i] - mt) * (y[i] - my);
        sxx += (t[i] - mt) * (t[i] - mt);
    }
    if (sxx <= 0) return std::nullopt;
    const double slope = sxy / sxx; // counts a second
    if (slope >= 0) return std::nullopt;
    const double now = my + slope * (t.back() - mt);
    return std::max(0.0, (now - backlim) / -slope);
}

std::string NextState(const std::string& previous, double percent, std::optional<double> leftS) {
    const int prev = previous == "ok" ? 2 : previous == "low" ? 1 : previous == "none" ? 0 : -1;
    // Limits move away from the present state: leaving it takes a few points more.
    auto limit = [&](double at, int above) {
        if (prev < 0) return at;
        return prev >= above ? at - StateHysteresis : at + StateHysteresis;
    };
    int rank = percent >= limit(OkPercent, 2) ? 2 : percent >= limit(LowPercent, 1) ? 1 : 0;
    const double horizon = prev >= 0 && prev <= 1 ? HorizonSeconds * HorizonHysteresis
                                                  : HorizonSeconds;
    if (leftS && *leftS < horizon) rank = std::min(rank, 1);
    return rank == 2 ? "ok" : rank == 1 ? "low" : "none";
}

} // namespace sensor::teach
