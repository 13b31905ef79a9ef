// What the Teach dialog shows: its controls, the state line, the levels, reserves and the
// proposal in words, and the histogram with its lines, handed to the run-time as plain data.
#include "teach.h"

#include <cstdio>
#include <string>

using namespace runtime;
namespace st = sensor::teach;

namespace teach {

namespace {

// Colours of the picture: the two clusters, the targets' minima, threshold and hysteresis.
constexpr int targetColour = 0xFF7F0E, clearColour = 0x1F77B4, minimaColour = 0x9467BD;
constexpr int thresholdColour = 0xD62728, hysteresisColour = 0x2CA02C;

// Every argument reaches snprintf as a double, so each conversion in `fmt` must be a floating one
// (callers write double(f.samples.size()), not the size itself), conversions beyond those in `fmt`
// are simply not used, and a result longer than 255 characters is cut short.
std::string format(const char* fmt, double a = 0, double b = 0, double c = 0, double d = 0) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, a, b, c, d);
    return buf;
}

// Long sentences broken at spaces, so that each line fits the dialog's width.
std::string wrapped(const std::string& text, std::size_t width = 96) {
    // `lineStart` is where the current line begins in `out`, and `lastSpace` is the last space on
    // it. Once the line is longer than `width`, that space becomes the line break and the
    // characters after it carry over. A word with no space before it on its line is never broken.
    // For example, with width 5, "ab cd ef" becomes "ab cd\nef".
    std::string out;
    std::size_t lineStart = 0, lastSpace = std::string::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '\n') {
            lineStart = out.size();
            lastSpace = std::string::npos;
        } else if (text[i] == ' ') {
            lastSpace = out.size() - 1;
        }
        // The test follows every character, so a line breaks as soon as it passes the width, and
        // at its latest space.
        if (out.size() - lineStart > width && lastSpace != std::string::npos) {
            out[lastSpace] = '\n';
            lineStart = lastSpace + 1;
            lastSpace = std::string::npos;
        }
    }
    return out;
}

// "threshold 131, hysteresis 137" (in DYN mode the ceiling and the delta as well).
std::string settingText(const st::Setting& s) {
    // Without DYN mode the delta is not shown; in DYN mode `threshold` is printed as the ceiling.
    if (!s.dynamic) return format("threshold %.0f, hysteresis %.0f", s.threshold, s.hysteresis);
    return format("max threshold %.0f, delta %.0f, hysteresis %.0f", s.threshold, s.deltatrsh,
                  s.hysteresis);
}

// "reserve 48 % ok, short side target (target 48 %, clear 60 %, intensity 88 %)".
std::string reserveText(const st::Reserve& r) {
    // An unknown reserve gives only this; the target percentage appears only when `targetKnown`,
    // otherwise "(clear 60 %, intensity 88 %)".
    if (!r.known) return "reserve not known";
    std::string out = format("reserve %.0f %% ", r.reserve) + r.state + ", short side " +
                      r.shortSide + " (";
    if (r.targetKnown) out += format("target %.0f %%, ", r.target);
    return out + format("clear %.0f %%, intensity %.0f %%)", r.clear, r.intensity);
}

// Both forms end in a newline, so ResultText's "\nPresent" leaves an empty line after the levels.
// The source is named only when targets were seen.
std::string levelsText(const st::Levels& l) {
    std::string out = format("Clear beam: NORM %.0f (noise %.1f), DAT0 %.0f\n", l.clearNorm,
                             l.clearNoise, l.clearDat0);
    if (!l.targetsSeen) return out + "Targets: none seen\n";
    return out + format("Targets: minima of NORM up to %.0f, typically %.0f, lowest %.0f",
                        l.targetMax, l.targetTypical, l.targetMin) +
           " (" + l.source + ")\n";
}

// The threshold a setting switches at: in DYN mode the dynamic one after the deepest target.
double switching(const st::Setting& s, const st::Reserve& r) {
    // In DYN mode with no target known it falls back to the static threshold, as outside DYN mode.
    return s.dynamic && r.targetKnown ? r.switching : s.threshold;
}

// The present setting's two lines carry the flag true and the proposal's carry it false, in the
// same two colours. Without a proposal only the two present lines are drawn. The word "switching
// threshold" is chosen by the present setting's mode for both labels.
void lines(Histogram& h, const Finding& f) {
    const char* kind = f.present.dynamic ? "switching threshold" : "threshold";
    const double now = switching(f.present, f.reserve);
    h.lines.push_back({now, thresholdColour, true, std::string("present ") + kind + format(" %.0f", now)});
    h.lines.push_back({double(f.present.hysteresis), hysteresisColour, true,
                       format("present hysteresis %.0f", f.present.hysteresis)});
    if (!f.proposal.ok) return;
    const st::Setting& s = f.proposal.setting;
    const double at = switching(s, f.proposal.reserve);
    h.lines.push_back({at, thresholdColour, false, std::string("proposed ") + kind + format(" %.0f", at)});
    h.lines.push_back({double(s.hysteresis), hysteresisColour, false,
                       format("proposed hysteresis %.0f", s.hysteresis)});
}

// The records' NORM values, one bar each, all of one colour.
Histogram counted(const std::vector<st::Sample>& samples) {
    // Each record's NORM is used directly as the bin index, so it must lie in 0..255. An empty
    // vector gives 256 zero bins, which is an empty picture.
    Histogram h;
    h.counts.assign(256, 0);
    for (const st::Sample& s : samples) ++h.counts[s.norm];
    h.highColor = clearColour;
    h.xTitle = "NORM";
    return h;
}

} // namespace

// The event count compared is the sensor's (levels.events), not the number of live records. From
// `sensor::JumpBufLen` on, the text says "or more"; below it, the count is exact.
std::string StateText(const Finding& f) {
    // A jump buffer filled anew holds only the last of the events counted meanwhile.
    const char* events = f.levels.events >= sensor::JumpBufLen ? "%.0f or more events"
                                                               : "%.0f events";
    return format("Measured %.1f s: %.0f live records, ", f.seconds, double(f.samples.size())) +
           format(events, f.levels.events) + " counted by the sensor.";
}

std::string ResultText(const Finding& f) {
    // This checks the analysis' own record count, not f.samples. With none, no levels, reserves or
    // proposal are shown.
    if (f.levels.samples == 0) return "No live record came: nothing to judge.";
    std::string out = levelsText(f.levels) + "\nPresent: " + settingText(f.present) + "\n    " +
                      reserveText(f.reserve) + "\n\n";
    // Only this sentence is wrapped, since the reason's length is not known; the other lines are
    // broken by their own "\n".
    if (!f.proposal.ok) return out + wrapped("No proposal: " + f.proposal.reason + ".");
    return out + "Proposal: " + settingText(f.proposal.setting) + "\n    " +
           reserveText(f.proposal.reserve) +
           "\n\nTake (Enter) puts the proposal into the fields; Send (F9) sends it.";
}

Histogram Picture(const Finding& f) {
    Histogram h = counted(f.samples);
    // A split of zero or less becomes -1, which leaves the picture without a split. The low side's
    // label is set only when there is a split.
    h.split = f.levels.split > 0 ? int(f.levels.split) : -1;
    h.lowColor = targetColour;
    h.highColor = clearColour;
    if (h.split >= 0) h.lowLabel = "records under targets";
    h.highLabel = "records of the clear beam";
    // The targets' minima are shaded only when targets were seen; the threshold lines are always
    // drawn.
    if (f.levels.targetsSeen)
        h.spans.push_back({f.levels.targetMin, f.levels.targetMax, minimaColour,
                           format("targets' minima %.0f to %.0f", f.levels.targetMin,
                                  f.levels.targetMax)});
    lines(h, f);
    h.note = format("%.0f live records in %.1f s", double(f.samples.size()), f.seconds);
    return h;
}

// ---- the dialog ---------------------------------------------------------------------

int MakeDialog(int parent) {
    // A negative result from NewDialog is passed on unchanged.
    const int d = NewDialog(parent, "Teach", 540, 680, "CBF_TeachP");
    if (d < 0) return d;
    struct Part {
        int id, style;
        const char* label;
        int top, left, height, width;
        const char* callback;
    };
    // Each control with its id, kind, label, top, left, height, width and callback; they are made
    // in this order.
    const Part parts[] = {
        {TEACH_PICTURE, CTRL_PICTURE, "", 10, 10, 280, 660, "CBF_TeachPicture"},
        {TEACH_STATE, CTRL_TEXT_MSG, "", 298, 14, 22, 652, "CBF_TeachState"},
        {TEACH_RESULT, CTRL_TEXT_MSG, "", 326, 14, 160, 652, "CBF_TeachResult"},
        {TEACH_TAKE, CTRL_COMMAND_BUTTON, "Take  (Enter)", 494, 444, 36, 110, "CBF_TeachTake"},
        {TEACH_CLOSE, CTRL_COMMAND_BUTTON, "Close  (Esc)", 494, 562, 36, 108, "CBF_TeachClose"},
    };
    for (const Part& p : parts) {
        const int rc = NewDialogCtrl(d, p.id, p.style, p.label, p.top, p.left, p.height, p.width,
                                     p.callback);
        // On the first control that fails, the half-built dialog is discarded and that control's
        // error is returned, so the caller never gets a handle to an incomplete dialog.
        if (rc < 0) {
            DiscardPanel(d);
            return rc;
        }
    }
    SetCtrlAttribute(d, TEACH_STATE, ATTR_TEXT_POINT_SIZE, 14);
    // Take is the default button, which is what the header's "Take (Enter)" refers to.
    SetDefaultButton(d, TEACH_TAKE);
    return d;
}

void ShowMeasuring(int dialog, double elapsed, const std::vector<st::Sample>& samples) {
    // The explanation is written only on the first call (no time elapsed yet); later calls leave
    // the result text as it is and renew only the picture and state.
    if (elapsed <= 0)
        SetCtrlVal(dialog, TEACH_RESULT, "The live records and the jump buffer are watched while "
                                         "targets pass the beam.");
    // While measuring, the picture has one colour, with no split, span or lines, because there is
    // no analysis yet.
    Histogram h = counted(samples);
    h.highLabel = "live records so far";
    SetCtrlHistogram(dialog, TEACH_PICTURE, h);
    SetCtrlVal(dialog, TEACH_STATE,
               format("Measuring ... %.0f s of %.0f s, %.0f live records so far.", elapsed,
                      MeasureSeconds, double(samples.size()))
                   .c_str());
    SetCtrlAttribute(dialog, TEACH_TAKE, ATTR_DIMMED, 1);
}

void ShowFailure(int dialog, const std::string& why) {
    SetCtrlVal(dialog, TEACH_STATE, "No measurement.");
    SetCtrlVal(dialog, TEACH_RESULT, wrapped(why).c_str());
    // An empty histogram replaces any picture from an earlier measurement.
    SetCtrlHistogram(dialog, TEACH_PICTURE, counted({}));
    SetCtrlAttribute(dialog, TEACH_TAKE, ATTR_DIMMED, 1);
}

void ShowFinding(int dialog, const Finding& f) {
    SetCtrlVal(dialog, TEACH_STATE, StateText(f).c_str());
    SetCtrlVal(dialog, TEACH_RESULT, ResultText(f).c_str());
    SetCtrlHistogram(dialog, TEACH_PICTURE, Picture(f));
    // Take is enabled only when the finding holds a proposal.
    SetCtrlAttribute(dialog, TEACH_TAKE, ATTR_DIMMED, f.proposal.ok ? 0 : 1);
}

} // namespace teach
