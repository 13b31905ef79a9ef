// The teach-in judged by the simulated sensor's own counts, over a grid of optics (the
// target's depth, a background, the receivers' noise) and 20 seeds, on the model's virtual
// clock: where the default setting miscounts; where some setting can count every target
// once (a coarse search of threshold and hysteresis); and where the taught setting counts
// every target once for 60 s. Prints one line per condition class and the shares.
//
// Usage: varno-teach-grid [--seeds N] [--seconds S]
#include "sensor_model.h"
#include "sensor/teach.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

namespace teach = sensor::teach;

// A live record about every 110 ms, as on the line, where the cycle's time varies by a
// few ms (a fixed step would sample the targets' period in lockstep).
constexpr double recordEvery = 0.10, recordJitter = 0.025;

// Runs the model for `seconds` with `block` in RAM: every target counted once?
bool countsEveryTarget(sim::SensorModel& m, double& t, double seconds) {
    const sim::Stats a = m.stats();
    // In steps: the model simulates no more than 2 s of a longer gap.
    for (const double end = t + seconds; t < end;) {
        t = std::min(end, t + 1.0);
        m.advanceTo(t);
    }
    const sim::Stats b = m.stats();
    return b.targets > a.targets && b.missed == a.missed && b.extra == a.extra;
}

// A fresh model for one condition, one second warmed up.
sim::SensorModel modelFor(double depth, double background, double noise, unsigned seed, double& t) {
    sim::Config c;
    c.depth = depth;
    c.background = background;
    c.noise = noise;
    c.seed = seed;
    c.pacing = false;
    sim::SensorModel m(c);
    t = 1.0;
    m.advanceTo(t);
    return m;
}

// Some threshold and hysteresis count every target for 10 s (T in steps of 8, H = T + 6).
bool someSettingCan(double depth, double background, double noise, unsigned seed) {
    for (int thr = 8; thr <= 240; thr += 8) {
        double t = 0;
        sim::SensorModel m = modelFor(depth, background, noise, seed, t);
        sim::ParamBlock b = m.ram();
        b[sim::kThreshold] = std::uint8_t(thr);
        b[sim::kHysteresis] = std::uint8_t(thr + 6);
        m.setRam(b);
        t += 0.5; // re-arm
        m.advanceTo(t);
        if (countsEveryTarget(m, t, 10.0)) return true;
    }
    return false;
}

// Teach as varno-cli does: the jump buffer, records for 5 s, the jump buffer again.
teach::Proposal taught(sim::SensorModel& m, double& t) {
    const auto before = m.jumpBuffer();
    std::vector<teach::Sample> samples;
    unsigned jitter = 12345;
    for (double end = t + 5.0; t < end;) {
        jitter = jitter * 1103515245u + 12345u;
        t += recordEvery + recordJitter * double((jitter >> 16) & 0x7fff) / 32768.0;
        const auto r = m.liveRecord(t);
        samples.push_back({r[0], r[1], r[2], r[9]});
    }
    const auto after = m.jumpBuffer();
    teach::JumpBuffer b, a;
    std::copy(before.begin(), before.end(), b.begin());
    std::copy(after.begin(), after.end(), a.begin());
    const teach::Levels l = teach::Measure(samples, b, a);
    return teach::Propose(l, teach::SettingOf(m.ram().data()));
}

} // namespace

int main(int argc, char** argv) {
    int seeds = 20;
    double seconds = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seeds")) seeds = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
    }
    const double depths[] = {0.35, 0.5, 0.65, 0.85};
    const double backgrounds[] = {0.0, 0.3, 0.6, 0.7};
    const double noises[] = {1.0, 2.0, 4.0};
    int conditions = 0, defaultMiscounts = 0, possible = 0, taughtOk = 0, taughtOkWherePossible = 0,
        noProposal = 0;
    const auto started = std::chrono::steady_clock::now();
    for (double depth : depths)
        for (double bg : backgrounds)
            for (double noise : noises) {
                int miss = 0, can = 0, ok = 0;
                for (int seed = 1; seed <= seeds; ++seed) {
                    ++conditions;
                    double t = 0;
                    sim::SensorModel m = modelFor(depth, bg, noise, unsigned(seed), t);
                    const bool byDefault = countsEveryTarget(m, t, seconds);
                    miss += !byDefault;
                    const bool feasible = someSettingCan(depth, bg, noise, unsigned(seed));
                    can += feasible;
                    const teach::Proposal p = taught(m, t);
                    bool good = false;
                    if (p.ok) {
                        auto block = m.ram();
                        teach::ApplyProposal(p, block.data());
                        m.setRam(block);
                        t += 0.5;
                        m.advanceTo(t);
                        good = countsEveryTarget(m, t, seconds);
                    } else {
                        ++noProposal;
                        if (std::getenv("TEACH_GRID_WHY"))
                            std::printf("  no proposal (seed %d): %s\n", seed, p.reason.c_str());
                    }
                    ok += good;
                    taughtOkWherePossible += good && feasible;
                }
                defaultMiscounts += miss;
                possible += can;
                taughtOk += ok;
                std::printf("depth %2.0f%% background %2.0f%% noise %.0f: default miscounts %2d/%d, "
                            "some setting can %2d/%d, taught counts every target %2d/%d\n",
                            depth * 100, bg * 100, noise, miss, seeds, can, seeds, ok, seeds);
            }
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("teach_conditions %d\n", conditions);
    std::printf("teach_default_miscounts_share %.3f\n", double(defaultMiscounts) / conditions);
    std::printf("teach_possible_share %.3f\n", double(possible) / conditions);
    std::printf("teach_taught_counts_share %.3f\n", double(taughtOk) / conditions);
    std::printf("teach_taught_where_possible_share %.3f\n",
                possible ? double(taughtOkWherePossible) / possible : 0.0);
    std::printf("teach_no_proposal %d\n", noProposal);
    std::printf("teach_bench_seconds %.1f\n", took);
    return 0;
}
