// Teach-in and the reserve on synthetic windows: two clusters with noise, clusters that
// overlap, no targets, DAT0 below BACKLIM, DYN mode, a jump buffer that contradicts the
// live records; and a proposal never touching any other byte.
#include "sensor/teach.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace sensor::teach;

// A window of live records as the sensor gives them: the clear beam at `clear` (noise
// `noise`), a share `share` of records taken while a target passes (at a random point of
// its cos² shade), the targets' deepest NORM between `deepest` and 15 counts above it.
std::vector<Sample> window(double clear, double noise, double deepest, double share, int n = 90,
                           double dat0 = 210, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0, noise);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<Sample> out;
    for (int i = 0; i < n; ++i) {
        Sample s;
        double norm = clear + g(rng), d0 = dat0 + g(rng);
        if (u(rng) < share) {
            const double c = std::cos((2 * u(rng) - 1) * 3.14159265358979 / 2);
            const double shade = c * c, bottom = deepest + 15 * u(rng);
            norm = clear - (clear - bottom) * shade + g(rng);
            d0 = dat0 * (1 - 0.7 * shade);
        }
        s.norm = static_cast<unsigned char>(std::clamp(std::lround(norm), 0L, 255L));
        s.dat0 = static_cast<unsigned char>(std::clamp(std::lround(d0), 0L, 255L));
        s.dat1 = 20;
        s.trsh = 128;
        out.push_back(s);
    }
    return out;
}

JumpBuffer jump(std::initializer_list<int> newest, const JumpBuffer& from = {}) {
    JumpBuffer j = from;
    for (int v : newest) {
        std::rotate(j.begin(), j.begin() + 1, j.end());
        j.back() = static_cast<unsigned char>(v);
    }
    return j;
}

const Setting defaults{128, 160, 10, false, 30};

TEST(Teach, TwoClustersWithNoiseGiveLevelsReserveAndAProposalInTheGap) {
    const JumpBuffer before = jump({50, 52, 49});
    const JumpBuffer after = jump({55, 61, 48, 58, 63, 52}, before);
    const Levels l = Measure(window(237, 1.5, 45, 0.2), before, after);
    ASSERT_TRUE(l.clearSeen);
    ASSERT_TRUE(l.targetsSeen);
    EXPECT_EQ(l.events, 6);
    EXPECT_EQ(l.source, "jump buffer");
    EXPECT_DOUBLE_EQ(l.targetMax, 63);
    EXPECT_DOUBLE_EQ(l.targetMin, 48);
    EXPECT_NEAR(l.clearNorm, 235, 2);
    EXPECT_GT(l.split, 63);
    EXPECT_LT(l.split, 235);
    const Reserve present = ReserveOf(l, defaults);
    EXPECT_EQ(present.state, "ok");
    EXPECT_NEAR(present.target, 100.0 * (128 - 63) / (l.clearNorm - 63), 0.01);
    EXPECT_NEAR(present.intensity, 100.0 * std::log(l.clearDat0 / 10) / std::log(30.0), 0.01);
    const Proposal p = Propose(l, defaults);
    ASSERT_TRUE(p.ok) << p.reason;
    EXPECT_GT(p.setting.threshold, 63);
    EXPECT_LT(p.setting.threshold, p.setting.hysteresis);
    EXPECT_LT(p.setting.hysteresis, l.clearNorm);
    // The middle of the gap: the most that both sides can have.
    EXPECT_NEAR(p.reserve.target, p.reserve.clear, 3);
    EXPECT_GE(p.reserve.reserve, present.reserve - 0.01);
    EXPECT_EQ(p.reserve.state, "ok");
}

TEST(Teach, ShallowTargetsAboveTheThresholdAreSeenInTheLiveRecordsAndTaught) {
    // No event counted (the jump buffer did not move): the targets only in the records.
    const JumpBuffer j = jump({50, 52, 49});
    const Levels l = Measure(window(237, 1.5, 155, 0.25), j, j);
    ASSERT_TRUE(l.targetsSeen);
    EXPECT_EQ(l.events, 0);
    EXPECT_EQ(l.source, "live records");
    EXPECT_GT(l.targetMax, 150);
    const Reserve present = ReserveOf(l, defaults);
    EXPECT_EQ(present.state, "none");
    EXPECT_EQ(present.shortSide, "target");
    EXPECT_LT(present.target, 0);
    const Proposal p = Propose(l, defaults);
    ASSERT_TRUE(p.ok) << p.reason;
    EXPECT_GT(p.setting.threshold, l.targetMax);
    EXPECT_GT(p.reserve.reserve, present.reserve);
}

TEST(Teach, ABackgroundUnderTheHysteresisIsTheClearSideShort) {
    // The clear beam at 144 under a default hysteresis of 160: the sensor never re-arms.
    const Levels l = Measure(window(144, 1.5, 40, 0.2), std::nullopt, std::nullopt);
    ASSERT_TRUE(l.targetsSeen);
    const Reserve present = ReserveOf(l, defaults);
    EXPECT_EQ(present.shortSide, "clear");
    EXPECT_EQ(present.state, "none");
    const Proposal p = Propose(l, defaults);
    ASSERT_TRUE(p.ok) << p.reason;
    EXPECT_LT(p.setting.hysteresis, l.clearNorm);
    EXPECT_EQ(p.reserve.state, "ok");
}

TEST(Teach, NothingToSeparateGivesNoProposalAndSaysWhy) {
    // No targets.
    Proposal p = Propose(Measure(window(237, 1.5, 0, 0.0), std::nullopt, std::nullopt), defaults);
    EXPECT_FALSE(p.ok);
    EXPECT_NE(p.reason.find("no target passed"), std::string::npos) << p.reason;
    // Overlapping clusters: targets that barely dim the beam.
    p = Propose(Measure(window(237, 3, 214, 0.3), std::nullopt, std::nullopt), defaults);
    EXPECT_FALSE(p.ok);
    EXPECT_NE(p.reason.find("cannot be told apart"), std::string::npos) << p.reason;
    // DAT0 below BACKLIM.
    Setting high = defaults;
    high.backlim = 230;
    p = Propose(Measure(window(237, 1.5, 45, 0.2), std::nullopt, std::nullopt), high);
    EXPECT_FALSE(p.ok);
    EXPECT_NE(p.reason.find("below BACKLIM"), std::string::npos) << p.reason;
    EXPECT_EQ(ReserveOf(Measure(window(237, 1.5, 45, 0.2), std::nullopt, std::nullopt), high).shortSide,
              "intensity");
    // Too few records.
    p = Propose(Measure(window(237, 1.5, 45, 0.2, 5), std::nullopt, std::nullopt), defaults);
    EXPECT_FALSE(p.ok);
    EXPECT_NE(p.reason.find("too few live records"), std::string::npos) << p.reason;
}

TEST(Teach, IntensityIsJudgedAsARatio) {
    Levels l;
    l.clearSeen = true;
    l.clearNorm = 237;
    const auto side = [&](double dat0, int backlim) {
        l.clearDat0 = dat0;
        Setting s = defaults;
        s.backlim = backlim;
        return ReserveOf(l, s).intensity;
    };
    EXPECT_NEAR(side(300, 10), 100, 0.01);
    EXPECT_NEAR(side(30, 10), 100 * std::log(3.0) / std::log(30.0), 0.01); // about a third
    EXPECT_NEAR(side(10, 10), 0, 0.01);
    EXPECT_LT(side(5, 10), 0);
    EXPECT_EQ(side(5, 0), 100); // BACKLIM 0: nothing is ever cut off
}

TEST(Teach, DynModeJudgesTheDynamicThresholdAndProposesDeltaTrsh) {
    const JumpBuffer before{};
    const JumpBuffer after = jump({40, 60, 45, 58, 42, 55, 61}, before);
    const Levels l = Measure(window(237, 1.5, 40, 0.2), before, after);
    Setting dyn = defaults;
    dyn.dynamic = true;
    dyn.deltatrsh = 10; // after the deepest target (40) the threshold drops to 50: 61 is missed
    const Reserve present = ReserveOf(l, dyn);
    EXPECT_EQ(present.switching, 50);
    EXPECT_EQ(present.shortSide, "target");
    EXPECT_LT(present.target, 0);
    const Proposal p = Propose(l, dyn);
    ASSERT_TRUE(p.ok) << p.reason;
    EXPECT_TRUE(p.setting.dynamic);
    EXPECT_EQ(p.setting.deltatrsh, p.setting.threshold - 40);
    EXPECT_EQ(p.reserve.switching, p.setting.threshold);
    EXPECT_EQ(p.reserve.state, "ok");
}

TEST(Teach, FlankRecordsUnderCountedTargetsDoNotRaiseTheirLevel) {
    // Records rarely catch a target at its deepest: those under the counted targets lie
    // above the minima, but below the working threshold. The minima stand.
    std::vector<Sample> w = window(237, 1.5, 45, 0.2);
    for (Sample& s : w)
        if (s.norm < 200) s.norm = static_cast<unsigned char>(std::min(120, s.norm + 40));
    const JumpBuffer before{};
    const Levels l = Measure(w, before, jump({45, 50, 60, 52, 48}, before));
    EXPECT_EQ(l.source, "jump buffer");
    EXPECT_DOUBLE_EQ(l.targetMax, 60);
}

TEST(Teach, AFewFlankRecordsDoNotOverruleTheCountedMinima) {
    // A short window: three records caught targets on their flanks (NORM 123..125 under a
    // clear beam at 141), none at the bottom; the counted minima (33..56) stand.
    std::vector<Sample> w = window(141, 0.8, 0, 0.0, 27);
    for (int i : {3, 11, 19}) w[std::size_t(i)].norm = static_cast<unsigned char>(123 + i % 3);
    for (Sample& s : w) s.trsh = 96;
    const JumpBuffer before{};
    const Levels l = Measure(w, before, jump({33, 56, 41, 47, 52, 38}, before));
    EXPECT_EQ(l.source, "jump buffer");
    EXPECT_DOUBLE_EQ(l.targetMax, 56);
}

TEST(Teach, AJumpBufferThatContradictsTheLiveRecordsIsNotBelieved) {
    // Minima counted at 40..60 a while ago; now the records show targets near 160 (another
    // product): the proposal must clear those, not the old minima.
    const JumpBuffer before = jump({40, 45, 50});
    const JumpBuffer after = jump({41, 44, 47, 52}, before);
    const Levels l = Measure(window(237, 1.5, 158, 0.3), before, after);
    EXPECT_EQ(l.source, "jump buffer and live records");
    EXPECT_GT(l.targetMax, 150);
    const Proposal p = Propose(l, defaults);
    ASSERT_TRUE(p.ok) << p.reason;
    EXPECT_GT(p.setting.threshold, 160);
}

TEST(Teach, AProposalChangesOnlyItsBytes) {
    const Levels l = Measure(window(237, 1.5, 155, 0.25), std::nullopt, std::nullopt);
    for (bool dyn : {false, true}) {
        unsigned char block[15] = {128, 160, 16, 0, 10, 0, 10, 20, 2, 1, 10, 0, 0, 30, 0};
        block[12] = dyn ? 1 : 0;
        unsigned char before[15];
        std::copy(block, block + 15, before);
        const Proposal p = Propose(l, SettingOf(block));
        ASSERT_TRUE(p.ok);
        ApplyProposal(p, block);
        for (int i = 0; i < 15; ++i) {
            const bool mayChange = i == 0 || i == 1 || (dyn && i == 13);
            if (!mayChange) {
                EXPECT_EQ(block[i], before[i]) << "byte " << i;
            }
        }
        EXPECT_EQ(block[0], p.setting.threshold);
        EXPECT_EQ(block[1], p.setting.hysteresis);
    }
    // No proposal: nothing at all.
    unsigned char block[15] = {128, 160, 16, 0, 10, 0, 10, 20, 2, 1, 10, 0, 0, 30, 0};
    ApplyProposal(Proposal{}, block);
    EXPECT_EQ(block[0], 128);
    EXPECT_EQ(block[1], 160);
}

} // namespace

// A clear beam whose DAT0 falls 1 count a second from 200 over 60 s, with noise and targets
// in between: it reaches BACKLIM 10 some 130 s after the last record.
TEST(Teach, AFallingClearBeamGivesTheSecondsLeftUntilBacklim) {
    std::vector<Sample> s = window(180, 2, 40, 0.2, 600, 200);
    std::vector<double> t;
    std::mt19937 rng(3);
    std::normal_distribution<double> g(0, 2);
    for (std::size_t i = 0; i < s.size(); ++i) {
        t.push_back(0.1 * double(i));
        if (s[i].norm > 120) s[i].dat0 = static_cast<unsigned char>(std::lround(200 - t[i] + g(rng)));
    }
    const Levels l = Measure(s, std::nullopt, std::nullopt);
    ASSERT_GT(l.split, 0);
    const std::optional<double> left = SecondsLeft(t, s, l, 10);
    ASSERT_TRUE(left.has_value());
    EXPECT_NEAR(*left, 200 - 59.9 - 10, 5.0);
    // Below BACKLIM already: nothing left.
    EXPECT_EQ(*SecondsLeft(t, s, l, 250), 0.0);
}

TEST(Teach, ASteadyOrRisingBeamOrTooShortAWindowHasNoSecondsLeft) {
    const std::vector<Sample> s = window(180, 2, 40, 0.2, 600, 200);
    std::vector<double> t;
    for (std::size_t i = 0; i < s.size(); ++i) t.push_back(0.1 * double(i));
    const Levels l = Measure(s, std::nullopt, std::nullopt);
    const std::optional<double> steady = SecondsLeft(t, s, l, 10);
    // Noise alone: not falling, or so slowly that it is far beyond the horizon.
    EXPECT_TRUE(!steady || *steady > 10 * HorizonSeconds);
    std::vector<Sample> rising = s;
    for (std::size_t i = 0; i < rising.size(); ++i) rising[i].dat0 = static_cast<unsigned char>(100 + i / 10);
    EXPECT_FALSE(SecondsLeft(t, rising, l, 10).has_value());
    // 9 s of records: too short to say.
    std::vector<double> shortT(t.begin(), t.begin() + 90);
    std::vector<Sample> shortS(rising.begin(), rising.begin() + 90);
    for (auto& x : shortS) x.dat0 = 50;
    EXPECT_FALSE(SecondsLeft(shortT, shortS, l, 10).has_value());
}

TEST(Teach, AStateIsLeftOnlyPastItsLimitAndATrendWithinTheHorizonIsLow) {
    // No state yet: the plain limits.
    EXPECT_EQ(NextState("unknown", 25.0, std::nullopt), "ok");
    EXPECT_EQ(NextState("", 24.9, std::nullopt), "low");
    EXPECT_EQ(NextState("", 9.9, std::nullopt), "none");
    // ok is left below 22, entered again from 28.
    EXPECT_EQ(NextState("ok", 22.5, std::nullopt), "ok");
    EXPECT_EQ(NextState("ok", 21.9, std::nullopt), "low");
    EXPECT_EQ(NextState("low", 27.0, std::nullopt), "low");
    EXPECT_EQ(NextState("low", 28.0, std::nullopt), "ok");
    // none is left from 13, low below 7.
    EXPECT_EQ(NextState("none", 12.0, std::nullopt), "none");
    EXPECT_EQ(NextState("none", 13.0, std::nullopt), "low");
    EXPECT_EQ(NextState("low", 7.5, std::nullopt), "low");
    EXPECT_EQ(NextState("low", 6.5, std::nullopt), "none");
    EXPECT_EQ(NextState("ok", 0.0, std::nullopt), "none");
    // A beam dimming towards BACKLIM within the horizon: low however large the reserve.
    EXPECT_EQ(NextState("ok", 80.0, HorizonSeconds - 1), "low");
    EXPECT_EQ(NextState("ok", 80.0, HorizonSeconds + 1), "ok");
    EXPECT_EQ(NextState("low", 80.0, HorizonSeconds + 1), "low"); // not yet past it
    EXPECT_EQ(NextState("low", 80.0, HorizonSeconds * 1.2), "ok");
    // Never raises a state: none stays none.
    EXPECT_EQ(NextState("none", 5.0, 10.0), "none");
}
