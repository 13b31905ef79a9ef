// The Teach dialog's measurement over the panel's one link: the jump buffer read as GetBuff
// reads it, the panel's own acquisition for a few seconds (its displays, history and
// recording go on as with Go), the jump buffer again, then the sensor layer's analysis.
#include "teach.h"

#include "panel_ids.h"
#include "com232.h"
#include "gui.h"
#include "sensor/reading.h"

#include <cstdio>
#include <optional>

using namespace runtime;
namespace st = sensor::teach;

namespace teach {

namespace {

int dialog = 0;
bool measuring = false;
bool closed = false;      // closed while measuring: nothing more is asked of the sensor
bool timeIsUp = false;    // the acquisition was ended by the measurement's own clock
double startedAt = 0.0;
double watchedFor = 0.0;  // how long the acquisition ran for the window
std::vector<st::Sample> samples;
st::Proposal proposal;

int pnl() {
    return Varnov30::panel;
}

// Every live record taken as good: counted and recorded as always, and kept for the window.
void collect(const sensor::LiveRecord& record) {
    gui::RecordTakenAsGood(record);
    const sensor::Reading d = sensor::Decode(record.bytes);
    samples.push_back({static_cast<unsigned char>(d.dat0), static_cast<unsigned char>(d.dat1),
                       static_cast<unsigned char>(d.norm), static_cast<unsigned char>(d.trsh)});
}

// A few times a second while the window is watched: how far it has got, and its end.
constexpr double progressPeriod = 0.25;

void progress() {
    const double elapsed = Timer() - startedAt;
    if (elapsed >= MeasureSeconds - 1e-9 && com232::poll == 1) {
        timeIsUp = true;
        com232::poll = 0; // the acquisition ends as Stop ends it
    }
    ShowMeasuring(dialog, elapsed, samples);
}

// The panel's acquisition for MeasureSeconds, every record kept. True when it ran whole.
bool watch() {
    samples.clear();
    timeIsUp = false;
    startedAt = Timer();
    com232::PanelLink().OnGoodRecord(collect);
    StartTicker(progress, progressPeriod);
    gui::GetData();
    watchedFor = Timer() - startedAt;
    StopTicker(progress);
    com232::PanelLink().OnGoodRecord(gui::RecordTakenAsGood);
    return timeIsUp;
}

// The jump buffer, with the request GetBuff makes (55 06); a failure is the panel's TIMEOUT
// report.
bool readJumpBuffer(st::JumpBuffer& out) {
    const sensor::Result r = com232::PanelLink().ReadJumpBuffer(out.data());
    if (!r) gui::TimeoutReport();
    return bool(r);
}

// The setting as the panel's fields hold it now.
st::Setting presentOnPanel() {
    unsigned char threshold = 0, hysteresis = 0, backlim = 0, trshmod = 0, deltatrsh = 0;
    GetCtrlVal(pnl(), PANEL_THRESHOLD, &threshold);
    GetCtrlVal(pnl(), PANEL_HYSTERESIS, &hysteresis);
    GetCtrlVal(pnl(), PANEL_BACKLIM, &backlim);
    GetCtrlVal(pnl(), PANEL_TRSHMOD, &trshmod);
    GetCtrlVal(pnl(), PANEL_DELTATRSH, &deltatrsh);
    st::Setting s;
    s.threshold = threshold;
    s.hysteresis = hysteresis;
    s.backlim = backlim;
    s.dynamic = trshmod != 0;
    s.deltatrsh = deltatrsh;
    return s;
}

Finding analyse(const st::JumpBuffer& before, const st::JumpBuffer& after) {
    Finding f;
    f.samples = samples;
    f.seconds = watchedFor;
    f.levels = st::Measure(samples, before, after);
    f.present = presentOnPanel();
    f.reserve = st::ReserveOf(f.levels, f.present);
    f.proposal = st::Propose(f.levels, f.present);
    if (!f.proposal.ok && gui::source == 2 && f.levels.samples < 20)
        f.proposal.reason += " (with SOURCE on ADJ EXT markers the panel shows one record a "
                             "second: choose another SOURCE and teach again)";
    return f;
}

std::string endedEarly() {
    char text[200];
    std::snprintf(text, sizeof text,
                  "The acquisition ended after %.1f s of %.0f s (Stop, another request, or the "
                  "sensor stopped answering): nothing to judge. Press Teach (F6) to measure "
                  "again.",
                  watchedFor, MeasureSeconds);
    return text;
}

// The whole measurement; true when it ran to its end (the acquisition may then be resumed).
bool measure() {
    st::JumpBuffer before{}, after{};
    if (!readJumpBuffer(before)) {
        if (!closed) ShowFailure(dialog, "The sensor did not answer the jump buffer request.");
        return false;
    }
    if (closed || QuitPending()) return !QuitPending();
    if (!watch()) {
        if (!closed && !QuitPending()) ShowFailure(dialog, endedEarly());
        return closed && !QuitPending();
    }
    if (closed || QuitPending()) return !QuitPending();
    if (!readJumpBuffer(after)) {
        if (!closed) ShowFailure(dialog, "The sensor did not answer the second jump buffer request.");
        return false;
    }
    if (closed) return true;
    const Finding f = analyse(before, after);
    proposal = f.proposal;
    ShowFinding(dialog, f);
    return true;
}

bool dialogReady() {
    if (dialog > 0 && CtrlKindName(dialog, TEACH_TAKE)) return true;
    dialog = MakeDialog(pnl());
    if (dialog > 0) return true;
    dialog = 0;
    return false;
}

} // namespace

void Open() {
    if (measuring) {
        DisplayPanel(dialog);
        return;
    }
    if (QuitPending() || !dialogReady()) return;
    // As every request of the panel: a running acquisition ends once control returns to it.
    const bool wasRunning = com232::poll == 1;
    com232::poll = 0;
    measuring = true;
    closed = false;
    proposal = st::Proposal{};
    samples.clear();
    ShowMeasuring(dialog, 0.0, samples);
    DisplayPanel(dialog);
    const bool resume = measure();
    measuring = false;
    // Running before, running after, started as Go starts it (its pause lets a reply still
    // on its way land before the first request's flush); not after a Stop or a failure.
    if (!wasRunning || !resume || QuitPending()) return;
    gui::PreRequestDelay();
    if (!QuitPending() && DialogPanel() > 0) gui::GetData();
}

void Take() {
    if (measuring || !proposal.ok) return;
    const st::Setting& s = proposal.setting;
    SetCtrlVal(pnl(), PANEL_THRESHOLD, unsigned(s.threshold));
    SetCtrlVal(pnl(), PANEL_HYSTERESIS, unsigned(s.hysteresis));
    if (s.dynamic) SetCtrlVal(pnl(), PANEL_DELTATRSH, unsigned(s.deltatrsh));
    HidePanel(dialog);
}

void Close() {
    proposal = st::Proposal{}; // nothing left to take
    if (measuring) {
        closed = true;
        com232::poll = 0; // the window's acquisition ends
    }
    HidePanel(dialog);
}

int DialogPanel() {
    return dialog;
}

bool Measuring() {
    return measuring;
}

} // namespace teach
