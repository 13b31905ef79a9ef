// The Teach dialog (F6): a few seconds of the panel's own acquisition with the jump buffer
// read before and after, the sensor layer's teach-in analysis shown (levels, the present
// reserve, a proposal) and, on Take, the proposal put into the parameter fields. Nothing is
// sent: the operator sends with F9 as always.
#pragma once

#include "runtime/runtime.h"
#include "sensor/teach.h"

#include <string>
#include <vector>

namespace teach {

// The dialog's controls.
constexpr int TEACH_PICTURE = 1;
constexpr int TEACH_STATE = 2;
constexpr int TEACH_RESULT = 3;
constexpr int TEACH_TAKE = 4;
constexpr int TEACH_CLOSE = 5;

// How long the live records are watched.
constexpr double MeasureSeconds = 5.0;

// The Teach button (F6): shows the dialog and measures: the jump buffer, the acquisition for
// MeasureSeconds (run for it when it is not running), the jump buffer again. An acquisition
// that was running runs again afterwards, one that was not stays stopped. Pressed while
// measuring, it only brings the dialog to the front.
void Open();
// Take (Enter): the proposal into TRESHOLD and HYSTERESIS (and DELTA TRSH in DYN threshold
// mode), as the operator would type them; the dialog closes. Nothing without a proposal.
void Take();
// Escape, Close or the window's close: the dialog closes and nothing changes; a
// measurement in progress ends.
void Close();
// The dialog's handle (0 before it was first opened), and whether it is measuring.
int DialogPanel();
bool Measuring();

// ---- what the dialog shows (teach_view.cpp) ------------------------------------------

// What a measurement found.
struct Finding {
    std::vector<sensor::teach::Sample> samples; // the live records of the window
    double seconds = 0;                         // how long it was watched
    sensor::teach::Levels levels;
    sensor::teach::Setting present; // as the panel's fields hold it
    sensor::teach::Reserve reserve; // the present setting's
    sensor::teach::Proposal proposal;
};

// Makes the dialog (hidden) in front of the panel `parent`: its handle, or a negative
// run-time error.
int MakeDialog(int parent);
// While measuring: how far it has got, the records so far; Take dimmed.
void ShowMeasuring(int dialog, double elapsed, const std::vector<sensor::teach::Sample>& samples);
// No measurement (the sensor did not answer, the acquisition ended early): why; Take dimmed.
void ShowFailure(int dialog, const std::string& why);
// The finding in words and picture; Take dimmed unless there is a proposal.
void ShowFinding(int dialog, const Finding& f);

// The dialog's texts and picture for a finding.
std::string StateText(const Finding& f);
std::string ResultText(const Finding& f);
runtime::Histogram Picture(const Finding& f);

} // namespace teach
