/*
 * Starts the program, routes every panel event and ends the program. WinMain registers the
 * callback names, loads the panel file and checks it against controlMap. It then installs the
 * port-event handler, opens the serial port and runs the event loop until CBF_P quits it. The
 * control callbacks are built by macros: a right click shows the control's help text, and a commit
 * or value change calls into gui, com232, capture or teach. Commit actions run under
 * OperatorAction, which clears com232::unattended for their duration. PortEvent reopens a
 * returning port with that flag set.
 */
#include "Varnov30.h"
#include "runtime/log.h"

#include "capture.h"
#include "com232.h"
#include "gui.h"
#include "logo.h"
#include "teach.h"
#include "runtime/runtime.h"

#include <cstdio>
#include <cstring>

using namespace runtime;

namespace Varnov30 {

// Handle of the main panel, set by WinMain from LoadPanel; InitVars and ReopenPort read and write
// controls through it, so they must run only after the panel is loaded.
int panel = 0;
// Program folder for the file dialog, filled by GetProjectDir in WinMain; left as an empty string
// when the path does not fit its 260 bytes.
char proj_dir[260] = {};

// ---- start-up and shutdown ----------------------------------------------------------

namespace {

// The controls the program addresses, with the kind each must be.
struct MapEntry {
    // Panel-file id of the control, as used in every GetCtrlVal and SetCtrlVal call.
    int id;
    // Used only in the warning text, so a damaged file names the control in a readable way.
    const char* name;
    // Compared by strcmp with what CtrlKindName reports for the loaded panel.
    const char* kind;
};
// Only controls listed here are checked at start-up; a control the code addresses but that is
// missing from this list goes unnoticed if the file lacks it.
const MapEntry controlMap[] = {
    {PANEL_COMPORT, "PORT (PANEL_COMPORT)", "ring"},
    {PANEL_SELECT_FILE, "FILE (PANEL_SELECT_FILE)", "toggle"},
    {PANEL_SELECT_EEPROM, "EE (PANEL_SELECT_EEPROM)", "toggle"},
    {PANEL_SELECT_RAM, "RAM (PANEL_SELECT_RAM)", "toggle"},
    {PANEL_LOGO, "PANEL_LOGO", "picture"},
    {PANEL_STATUS, "STATUS (PANEL_STATUS)", "string"},
    {PANEL_OUTMODE, "PANEL_OUTMODE", "ring"},
    {PANEL_AVERAGE, "PANEL_AVERAGE", "numeric"},
    {PANEL_HOLD, "PANEL_HOLD", "numeric"},
    {PANEL_TRIGGER, "PANEL_TRIGGER", "ring"},
    {PANEL_DEADTIME, "PANEL_DEADTIME", "ring"},
    {PANEL_DEADTIMEMODE, "PANEL_DEADTIMEMODE", "ring"},
    {PANEL_GRAPH_ADJ, "PANEL_GRAPH_ADJ", "graph"},
    {PANEL_GRAPH_JMPBUF, "PANEL_GRAPH_JMPBUF", "graph"},
    {PANEL_SOURCE, "SOURCE (PANEL_SOURCE)", "ring"},
    {PANEL_REGCNT, "PANEL_REGCNT", "numeric"},
    {PANEL_TRSHMOD, "PANEL_TRSHMOD", "ring"},
    {PANEL_PMOD, "PANEL_PMOD", "ring"},
    {PANEL_BACKLIM, "PANEL_BACKLIM", "numeric"},
    {PANEL_DAT0, "PANEL_DAT0", "numeric"},
    {PANEL_DAT1, "PANEL_DAT1", "numeric"},
    {PANEL_TRSH, "PANEL_TRSH", "numeric"},
    {PANEL_NORM, "PANEL_NORM", "numeric"},
    {PANEL_EDGE, "PANEL_EDGE", "numeric"},
    {PANEL_WIN, "PANEL_WIN", "numeric"},
    {PANEL_PARA_VISIBLE, "PANEL_PARA_VISIBLE", "toggle"},
    {PANEL_POWER, "PANEL_POWER", "numeric"},
    {PANEL_DELTATRSH, "PANEL_DELTATRSH", "numeric"},
    {PANEL_HYSTERESIS, "PANEL_HYSTERESIS", "numeric"},
    {PANEL_THRESHOLD, "PANEL_THRESHOLD", "numeric"},
    {PANEL_LOGO_FRAME, "PANEL_LOGO_FRAME", "decoration"},
    {PANEL_GRAPH_RAW, "PANEL_GRAPH_RAW", "strip"},
};

// A panel file is damaged when a control of the map is missing or of another kind.
bool PanelComplete(int pnl) {
    // Stays true only if every entry matches; the loop does not stop at the first failure, so each
    // bad control gets its own warning.
    bool ok = true;
    for (const MapEntry& e : controlMap) {
        // A null result counts as a missing control. For example, if PANEL_AVERAGE came back as a
        // ring, the warning says "is of another kind" and WinMain discards the panel and returns
        // -1.
        const char* kind = CtrlKindName(pnl, e.id);
        if (kind && std::strcmp(kind, e.kind) == 0) continue;
        log::WarningF(log::Panel, "varno: panel file Varnov30.uir is damaged: control %s (id %d) %s",
                     e.name, e.id, kind ? "is of another kind" : "is missing");
        ok = false;
    }
    return ok;
}

} // namespace

namespace {
// Keeps a PORT_BACK that arrives while ReopenPort is still running from starting a second reopen
// on top of it.
bool reconnecting = false; // the port is being opened again after its device came back

// What the operator starts is his, with its usual reports, even when it runs while the
// program is opening the port again by itself.
struct OperatorAction {
    // The flag's value when the action began, restored on exit so an action run during an
    // automatic reopen hands the flag back unchanged.
    bool was = com232::unattended;
    // Clears the flag for the action's duration, so com232 reports to the operator as usual.
    OperatorAction() { com232::unattended = false; }
    ~OperatorAction() { com232::unattended = was; }
    // Not copyable, so exactly one object restores the saved value.
    OperatorAction(const OperatorAction&) = delete;
    OperatorAction& operator=(const OperatorAction&) = delete;
};
} // namespace

// Events for any port other than com232::com are dropped, so a notice about a port the operator
// has since left does nothing.
void PortEvent(int port, int event) {
    if (port != com232::com) return; // the operator has chosen another port since
    if (event == PORT_LOST) {
        // Only a running acquisition (poll 1) is ended with the timeout report; with poll 0 just
        // the port-lost message is shown.
        if (com232::poll == 1) {
            com232::poll = 0; // the acquisition ends as a failed reply ends it
            com232::TimeoutReport();
        }
        com232::ShowPortLost(port);
    } else if (event == PORT_BACK && !reconnecting && !QuitPending() && GetInQLen(port) < 0) {
        // (a notice still queued when the operator had reopened the port is stale; one
        // that comes while the port is being opened again is told again a second later)
        reconnecting = true;
        // Set around the reopen so com232 treats it as automatic; it is reset to false afterwards,
        // not to a saved value.
        com232::unattended = true;
        ReopenPort();
        com232::unattended = false;
        reconnecting = false;
    }
}

// Order matters: polling stops first, then the old port number is closed before PORT's value
// overwrites com232::com. Closing after the read would close the newly chosen port instead.
void ReopenPort() {
    com232::poll = 0;
    CloseCom(com232::com);
    GetCtrlVal(panel, PANEL_COMPORT, &com232::com);
    // Shown before InitRS232, so the status line tells the operator something is happening while
    // the port opens.
    SetCtrlVal(panel, PANEL_STATUS, "Init COM-Port ...");
    com232::InitRS232(com232::com);
}

// Any start-up failure returns -1 before the panel is shown.
int WinMain(void* hInstance, void* /*hPrevInstance*/, char* /*lpszCmdLine*/, int /*nCmdShow*/) {
    (void)hInstance;
    if (!RuntimeReady()) return -1;
    // Registered before LoadPanel, because the panel file refers to its callbacks by name.
    RegisterCallbackTable();
    panel = LoadPanel(0, "Varnov30.uir", PANEL);
    if (panel < 0) return -1;
    if (!PanelComplete(panel)) {
        DiscardPanel(panel);
        return -1;
    }
    // Installed before the first InitRS232, so a port lost during start-up is already reported.
    InstallPortEventCallback(PortEvent);
    if (GetProjectDir(proj_dir) < 0) {
        // Never a truncated folder: the file dialog then starts in the working folder.
        log::WarningF(log::Panel, "varno: program folder path too long; the file dialog starts in "
                             "the working folder");
        proj_dir[0] = '\0';
    }
    // Runs before InitRS232 because it sets com232::com, the port opened next, and after LoadPanel
    // because it writes controls.
    InitVars();
    capture::Init();
    com232::InitRS232(com232::com);
    DisplayPanel(panel);
    // Blocks until QuitUserInterface, which CBF_P calls when the window closes; the shutdown steps
    // below run only after that.
    RunUserInterface();
    capture::Finish();
    CloseCom(com232::com);
    DiscardPanel(panel);
    return 0;
}

// Sets the com232 defaults first, then brings the parameter area and the display into a known
// state. It reads the panel values last, so they are read with the final visibility.
void InitVars() {
    com232::com = 1;
    com232::sync = 0x55;
    com232::order = sensor::req::WriteRam; // the RAM target's write
    com232::target = com232::RAM;
    com232::poll = 0;
    std::strcpy(com232::szStatus, "InitVars");
    SetCtrlVal(panel, PANEL_STATUS, com232::szStatus);
    // The toggle is set and then read back, so gui::para matches what the control shows.
    SetCtrlVal(panel, PANEL_PARA_VISIBLE, 1);
    GetCtrlVal(panel, PANEL_PARA_VISIBLE, &gui::para);
    gui::ParaVis();
    gui::DispVis();
    logo::ShowLogo(5);
    gui::GetPanelValues();
}

// On close, polling stops and the event loop is told to quit. From then on QuitPending is true,
// and the callbacks that test it start no new request.
int CBF_P(int /*panel*/, int event, void*, int, int) {
    if (event == EVENT_CLOSE) {
        com232::poll = 0;
        QuitUserInterface(0);
    }
    return 0;
}

// ---- control callbacks --------------------------------------------------------------

namespace {

// Every help text is shown in the same modal popup titled Info.
void help(const char* text) { MessagePopup("Info", text); }

} // namespace

// For display-only controls: every event except a right click is ignored.
#define HELP_ONLY(name, text)                                                              \
    VARNO_CTRL_CALLBACK(name) {                                                            \
        (void)panel, (void)control, (void)callbackData, (void)eventData1, (void)eventData2; \
        if (event == EVENT_RIGHT_CLICK) help(text);                                        \
        return 0;                                                                          \
    }

// The action runs inside a block that holds an OperatorAction, so a return 0 written inside the
// action still leaves through its destructor and restores com232::unattended.
#define ON_COMMIT(name, text, action)                                                      \
    VARNO_CTRL_CALLBACK(name) {                                                            \
        (void)panel, (void)control, (void)callbackData, (void)eventData1, (void)eventData2; \
        if (event == EVENT_COMMIT) {                                                       \
            OperatorAction byOperator;                                                     \
            action;                                                                        \
        } else if (event == EVENT_RIGHT_CLICK) {                                           \
            help(text);                                                                    \
        }                                                                                  \
        return 0;                                                                          \
    }

// The decorations stand for one row of the parameter area: the help of the control on
// show answers.
#define DECO(name, first, second)                                                          \
    VARNO_CTRL_CALLBACK(name) {                                                            \
        (void)panel, (void)control, (void)callbackData, (void)eventData1, (void)eventData2; \
        if (event == EVENT_RIGHT_CLICK) help(gui::para == 1 ? first : second);             \
        return 0;                                                                          \
    }

// Once the window's close has been handled, no request starts: closing always ends
// the program, however many presses were waiting.
ON_COMMIT(CBF_EditConnect, InfoEditConnect, {
    if (QuitPending()) return 0;
    ReopenPort();
})

ON_COMMIT(CBF_ButtonSend, InfoButtonSend, {
    if (QuitPending()) return 0;
    if (com232::target == com232::DATFILE) gui::SendParaToFile();
    else gui::SendPara();
})

ON_COMMIT(CBF_ButtonGet, InfoButtonGet, {
    gui::PreRequestDelay();
    if (QuitPending()) return 0;
    if (com232::target == com232::DATFILE) gui::ReadParaFromFile();
    else gui::GetPara();
})

ON_COMMIT(CBF_ButtonGo, InfoButtonGo, {
    gui::PreRequestDelay();
    gui::GetData(); // starts nothing once the program is closing
})

ON_COMMIT(CBF_ButtonStop, InfoButtonStop, { com232::poll = 0; })

ON_COMMIT(CBF_ButtonGetBuff, InfoButtonGetBuff, {
    gui::PreRequestDelay();
    if (QuitPending()) return 0;
    gui::GetJmpBuf();
})

namespace {

// One of the three target toggles changed: exactly one stays on, RAM is the fallback.
void selectTarget(int panel, int own, int ownTarget, int otherA, int otherB) {
    // Reads the toggle that changed. Turning it on makes it the target and turns the other two
    // off. Turning it off falls back to RAM: switching RAM itself off switches it back on, while
    // switching EE off leaves EE off and RAM on.
    int on = 0;
    GetCtrlVal(panel, own, &on);
    if (on == 1) {
        SetCtrlVal(panel, own, 1);
        com232::target = ownTarget;
        SetCtrlVal(panel, otherA, 0);
        SetCtrlVal(panel, otherB, 0);
    } else {
        com232::target = com232::RAM;
        SetCtrlVal(panel, PANEL_SELECT_RAM, 1);
    }
}

} // namespace

// Unlike ON_COMMIT, this uses the panel argument and runs without an OperatorAction.
#define ON_VALUE_CHANGED(name, text, action)                                               \
    VARNO_CTRL_CALLBACK(name) {                                                            \
        (void)control, (void)callbackData, (void)eventData1, (void)eventData2;             \
        if (event == EVENT_VAL_CHANGED) {                                                  \
            action;                                                                        \
        } else if (event == EVENT_RIGHT_CLICK) {                                           \
            help(text);                                                                    \
        }                                                                                  \
        return 0;                                                                          \
    }

// Each call pairs a toggle with its own target; the order of the two others makes no difference,
// since both are only turned off.
ON_VALUE_CHANGED(CBF_SelectRAM, InfoSelectMEM,
                 selectTarget(panel, PANEL_SELECT_RAM, com232::RAM, PANEL_SELECT_EEPROM,
                              PANEL_SELECT_FILE))
ON_VALUE_CHANGED(CBF_SelectEEPROM, InfoSelectMEM,
                 selectTarget(panel, PANEL_SELECT_EEPROM, com232::EEPROM, PANEL_SELECT_RAM,
                              PANEL_SELECT_FILE))
ON_VALUE_CHANGED(CBF_SelectFILE, InfoSelectMEM,
                 selectTarget(panel, PANEL_SELECT_FILE, com232::DATFILE, PANEL_SELECT_EEPROM,
                              PANEL_SELECT_RAM))

ON_COMMIT(CBF_ParaVisible, InfoSwitchPara, {
    GetCtrlVal(panel, PANEL_PARA_VISIBLE, &gui::para);
    if (gui::para == 0) gui::ParaInVis();
    else gui::ParaVis();
})

ON_COMMIT(CBF_SelectSource, InfoSelectSource, gui::DispVis())
HELP_ONLY(CBF_EditThreshold, InfoEditThreshold)
ON_COMMIT(CBF_EditTrshMod, InfoEditThrsMod, gui::ApplyTrshModRule())
HELP_ONLY(CBF_EditDeltaTrsh, InfoEditDeltaTrsh)
HELP_ONLY(CBF_EditHysteresis, InfoEditHysteresis)
ON_COMMIT(CBF_EditTrigger, InfoEditTrigger, gui::ApplyTriggerRule())
ON_COMMIT(CBF_EditPmod, InfoEditPmod, gui::ApplyPmodRule())
HELP_ONLY(CBF_EditPower, InfoEditPower)
HELP_ONLY(CBF_EditHold, InfoEditHold)
HELP_ONLY(CBF_EditBacklim, InfoEditBacklim)
HELP_ONLY(CBF_EditRegcnt, InfoEditRegcnt)
HELP_ONLY(CBF_EditAverage, InfoEditAverage)
HELP_ONLY(CBF_EditOutmode, InfoEditOutmode)
ON_COMMIT(CBF_EditDeadTimeMode, InfoEditDeadTimeMode, gui::ApplyDeadTimeModeRule())
HELP_ONLY(CBF_EditDeadTime, InfoEditDeadTime)
DECO(CBF_DECO1, InfoEditThreshold, InfoEditBacklim)
DECO(CBF_DECO2, InfoEditHysteresis, InfoEditRegcnt)
DECO(CBF_DECO3, InfoEditTrigger, InfoEditAverage)
DECO(CBF_DECO4, InfoEditHold, InfoEditOutmode)
DECO(CBF_DECO5, InfoEditPmod, InfoEditDeadTimeMode)
DECO(CBF_DECO6, InfoEditPower, InfoEditDeadTime)
HELP_ONLY(CBF_DispDat0, InfoDispDat0)
HELP_ONLY(CBF_DispDat1, InfoDispDat1)
HELP_ONLY(CBF_DispNORM, InfoDispNORM)
HELP_ONLY(CBF_DispTRSH, InfoDispTrsh)
HELP_ONLY(CBF_DispEdge, InfoDispEDGE)
HELP_ONLY(CBF_DispWin, InfoDispWIN)
HELP_ONLY(CBF_DispStatus, InfoStatus)
HELP_ONLY(CBF_GraphRaw1, InfoGraph)
HELP_ONLY(CBF_GraphData1, InfoGraphData1)
HELP_ONLY(CBF_GraphData2, InfoGraphData2)
ON_COMMIT(CBF_ToggleRecord, InfoButtonRecord, capture::ToggleRecord())
HELP_ONLY(CBF_DispRecord, InfoDispRecord)
ON_COMMIT(CBF_ButtonExport, InfoButtonExport, capture::Export(gui::jumpbuf, gui::jumpline))

// ---- the Teach dialog (F6) ------------------------------------------------------------

ON_COMMIT(CBF_ButtonTeach, InfoButtonTeach, {
    if (QuitPending()) return 0;
    teach::Open();
})
ON_COMMIT(CBF_TeachTake, InfoTeachTake, teach::Take())
ON_COMMIT(CBF_TeachClose, InfoTeachClose, teach::Close())
HELP_ONLY(CBF_TeachPicture, InfoTeachPicture)
HELP_ONLY(CBF_TeachState, InfoTeachState)
HELP_ONLY(CBF_TeachResult, InfoTeachResult)

// Escape and the window's close: the dialog closes and nothing changes.
int CBF_TeachP(int /*panel*/, int event, void*, int, int) {
    // Only the window's close is handled; the controls of the dialog have their own callbacks.
    if (event == EVENT_CLOSE) teach::Close();
    return 0;
}

// ---- callback table -----------------------------------------------------------------

void RegisterCallbackTable() {
// Stringizes the function name, so each entry's text always matches the function it registers;
// control callbacks go in the second slot, panel callbacks in the third.
#define C(fn) {#fn, fn, nullptr}
    // Static storage, so the table outlasts this call. Every name must match a callback name in
    // the panel file.
    static const CallbackEntry table[] = {
        {"CBF_P", nullptr, CBF_P},
        {"CBF_TeachP", nullptr, CBF_TeachP},
        C(CBF_EditConnect),      C(CBF_ButtonSend),    C(CBF_ButtonGet),
        C(CBF_ButtonGo),         C(CBF_ButtonStop),    C(CBF_ButtonGetBuff),
        C(CBF_SelectRAM),        C(CBF_SelectEEPROM),  C(CBF_SelectFILE),
        C(CBF_ParaVisible),      C(CBF_SelectSource),  C(CBF_EditThreshold),
        C(CBF_EditTrshMod),      C(CBF_EditDeltaTrsh), C(CBF_EditHysteresis),
        C(CBF_EditTrigger),      C(CBF_EditPmod),      C(CBF_EditPower),
        C(CBF_EditHold),         C(CBF_EditBacklim),   C(CBF_EditRegcnt),
        C(CBF_EditAverage),      C(CBF_EditOutmode),   C(CBF_EditDeadTimeMode),
        C(CBF_EditDeadTime),     C(CBF_DECO1),         C(CBF_DECO2),
        C(CBF_DECO3),            C(CBF_DECO4),         C(CBF_DECO5),
        C(CBF_DECO6),            C(CBF_DispDat0),      C(CBF_DispDat1),
        C(CBF_DispNORM),         C(CBF_DispTRSH),      C(CBF_DispEdge),
        C(CBF_DispWin),          C(CBF_DispStatus),    C(CBF_GraphRaw1),
        C(CBF_GraphData1),       C(CBF_GraphData2),    C(CBF_ToggleRecord),
        C(CBF_DispRecord),       C(CBF_ButtonExport),  C(CBF_ButtonTeach),
        C(CBF_TeachTake),        C(CBF_TeachClose),    C(CBF_TeachPicture),
        C(CBF_TeachState),       C(CBF_TeachResult),
    };
#undef C
    // The count comes from the array size, so adding an entry needs no other change.
    RegisterCallbacks(table, sizeof table / sizeof table[0]);
}

} // namespace Varnov30
