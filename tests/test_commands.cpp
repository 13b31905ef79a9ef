// The control callbacks: the help on a right click, the events each acts on, and the
// branding header.
#include "fixture.h"
#include <QTimer>
#include "logo.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <QWindow>
#include <array>
#include <algorithm>
#include <map>
#include <set>

namespace {

using namespace Varnov30;

struct Help {
    int control;
    const char* text;
};

// Every control with a callback and the help it gives (decorations on parameter page 1).
const Help helpTable[] = {
    {PANEL_COMPORT, InfoEditConnect},
    {PANEL_BUTTON_SEND, InfoButtonSend},
    {PANEL_BUTTON_GET, InfoButtonGet},
    {PANEL_BUTTON_GO, InfoButtonGo},
    {PANEL_BUTTON_STOP, InfoButtonStop},
    {PANEL_BUTTON_GETBUFF, InfoButtonGetBuff},
    {PANEL_SELECT_RAM, InfoSelectMEM},
    {PANEL_SELECT_EEPROM, InfoSelectMEM},
    {PANEL_SELECT_FILE, InfoSelectMEM},
    {PANEL_PARA_VISIBLE, InfoSwitchPara},
    {PANEL_SOURCE, InfoSelectSource},
    {PANEL_THRESHOLD, InfoEditThreshold},
    {PANEL_TRSHMOD, InfoEditThrsMod},
    {PANEL_DELTATRSH, InfoEditDeltaTrsh},
    {PANEL_HYSTERESIS, InfoEditHysteresis},
    {PANEL_TRIGGER, InfoEditTrigger},
    {PANEL_PMOD, InfoEditPmod},
    {PANEL_POWER, InfoEditPower},
    {PANEL_HOLD, InfoEditHold},
    {PANEL_BACKLIM, InfoEditBacklim},
    {PANEL_REGCNT, InfoEditRegcnt},
    {PANEL_AVERAGE, InfoEditAverage},
    {PANEL_OUTMODE, InfoEditOutmode},
    {PANEL_DEADTIMEMODE, InfoEditDeadTimeMode},
    {PANEL_DEADTIME, InfoEditDeadTime},
    {PANEL_DECO1, InfoEditThreshold},
    {PANEL_DECO2, InfoEditHysteresis},
    {PANEL_DECO3, InfoEditTrigger},
    {PANEL_DECO4, InfoEditHold},
    {PANEL_DECO5, InfoEditPmod},
    {PANEL_DECO6, InfoEditPower},
    {PANEL_DAT0, InfoDispDat0},
    {PANEL_DAT1, InfoDispDat1},
    {PANEL_NORM, InfoDispNORM},
    {PANEL_TRSH, InfoDispTrsh},
    {PANEL_EDGE, InfoDispEDGE},
    {PANEL_WIN, InfoDispWIN},
    {PANEL_STATUS, InfoStatus},
    {PANEL_GRAPH_RAW, InfoGraph},
    {PANEL_GRAPH_JMPBUF, InfoGraphData1},
    {PANEL_GRAPH_ADJ, InfoGraphData2},
    {PANEL_RECORD, InfoButtonRecord},
    {PANEL_RECORD_ROWS, InfoDispRecord},
    {PANEL_BUTTON_EXPORT, InfoButtonExport},
    {PANEL_BUTTON_TEACH, InfoButtonTeach},
};

// Parameter controls whose commit event the test below expects to change nothing.
const int plainControls[] = {PANEL_THRESHOLD, PANEL_HYSTERESIS, PANEL_DELTATRSH, PANEL_POWER,
                             PANEL_HOLD,      PANEL_BACKLIM,    PANEL_REGCNT,    PANEL_AVERAGE,
                             PANEL_OUTMODE,   PANEL_DEADTIME};

class CommandTest : public PanelTest {
protected:
    // Null until arrange() binds it; snapshot() then records zero frames.
    std::shared_ptr<ScriptedPeer> peer;

    // A panel on which any action would show: every rule out of force, the page switch
    // disagreeing with the page shown, the source disagreeing with the displays, all
    // three target toggles off, and a peer on the open port answering every request.
    void arrange() {
        peer = bindPeer(1);
        // Answers by function code (the frame's second byte) after 0.01 s: codes 3 and 4 get 15
        // bytes, 5 gets 10, 6 gets 16, all filled with 9; code 7 gets lineOk; any other code gets
        // no reply.
        peer->onFrame = [](const Bytes& f, double) -> std::vector<ScriptedPeer::Chunk> {
            switch (f[1]) {
            case 3: case 4: return {{0.01, Bytes(15, 9)}};
            case 5: return {{0.01, Bytes(10, 9)}};
            case 6: return {{0.01, Bytes(16, 9)}};
            case 7: return {{0.01, lineOk}};
            default: return {};
            }
        };
        // Points the sender at port 1, the port opened below, so a callback that sends would reach
        // the peer and show in the frame count.
        com232::com = 1;
        com232::sync = 0x55;
        com232::target = com232::RAM;
        ASSERT_EQ(rt::OpenComConfig(1, "", 4800, 0, 8, 1, 1024, 1024), 0);
        gui::para = 1;
        gui::ParaVis();
        // Page 1 is shown while the switch reads 0, so a callback that re-applied the switch would
        // change visibility.
        rt::SetCtrlVal(panel, PANEL_PARA_VISIBLE, 0);
        rt::SetCtrlVal(panel, PANEL_SOURCE, 2);
        rt::SetCtrlVal(panel, PANEL_TRSHMOD, 1);
        rt::SetCtrlVal(panel, PANEL_PMOD, 1);
        rt::SetCtrlVal(panel, PANEL_DEADTIMEMODE, 1);
        rt::SetCtrlVal(panel, PANEL_TRIGGER, 2);
        rt::SetCtrlVal(panel, PANEL_COMPORT, 3);
        for (int id : {PANEL_SELECT_RAM, PANEL_SELECT_EEPROM, PANEL_SELECT_FILE})
            rt::SetCtrlVal(panel, id, 0);
        rt::SetCtrlVal(panel, PANEL_STATUS, "arranged");
        // pp holds 1..15 and threshold and frei15 hold values no control shows, so any copy
        // between controls and variables changes the snapshot.
        for (int i = 0; i < 15; ++i) com232::pp[i] = static_cast<unsigned char>(i + 1);
        com232::threshold = 201;
        com232::frei15 = 202;
    }

    // The defaulted == compares every member, so the snapshot includes everything a callback could
    // touch: variables, port state, every control, the bytes written, frames received and the
    // virtual clock.
    struct Snapshot {
        std::vector<int> pp;
        std::vector<int> vars;
        int target, poll, para, source, com;
        std::string status;
        std::vector<std::string> controls; // value, visibility, dimming, label of each
        std::string written;
        std::size_t frames;
        double clock;
        bool operator==(const Snapshot&) const = default;
    };
    // The clock is included so that a callback which waits or pumps time shows up even when
    // nothing else changes.
    Snapshot snapshot() {
        Snapshot s;
        s.pp.assign(com232::pp, com232::pp + 15);
        for (unsigned char* v : {&com232::threshold, &com232::hysteresis, &com232::power,
                                 &com232::pmod, &com232::hold, &com232::trigger,
                                 &com232::backlim, &com232::regcnt, &com232::average,
                                 &com232::deadtimemode, &com232::deadtime, &com232::outmode,
                                 &com232::trshmod, &com232::deltatrsh, &com232::frei15})
            s.vars.push_back(*v);
        s.target = com232::target;
        s.poll = com232::poll;
        s.para = gui::para;
        s.source = gui::source;
        s.com = com232::com;
        s.status = status();
        for (int id : th::ControlIds(panel)) {
            const auto info = th::GetControlInfo(panel, id);
            // Each control becomes "id:label:" followed by v or h for visibility and d or e for
            // dimming; uchar and int controls add their value, and combo boxes add every item
            // text.
            std::string v = std::to_string(id) + ":" + info.label + ":" +
                            (info.visible ? "v" : "h") + (info.dimmed ? "d" : "e");
            if (info.dataType == "uchar") v += ":" + std::to_string(ucharVal(id));
            else if (info.dataType == "int") v += ":" + std::to_string(intVal(id));
            if (auto* box = qobject_cast<QComboBox*>(th::ControlWidget(panel, id)))
                for (int i = 0; i < box->count(); ++i) v += "," + box->itemText(i).toStdString();
            s.controls.push_back(v);
        }
        s.written = th::WrittenBytes(1);
        s.frames = peer ? peer->frames.size() : 0;
        s.clock = rt::Timer();
        return s;
    }
    // Names each differing field; controls are compared pairwise up to the shorter list, and each
    // differing control is shown as before -> after.
    static std::string diff(const Snapshot& a, const Snapshot& b) {
        std::string d;
        if (a.pp != b.pp) d += " pp";
        if (a.vars != b.vars) d += " variables";
        if (a.target != b.target) d += " target";
        if (a.poll != b.poll) d += " poll";
        if (a.para != b.para) d += " para";
        if (a.source != b.source) d += " source";
        if (a.com != b.com) d += " com";
        if (a.status != b.status) d += " status";
        for (std::size_t i = 0; i < a.controls.size() && i < b.controls.size(); ++i)
            if (a.controls[i] != b.controls[i]) d += " [" + a.controls[i] + " -> " + b.controls[i] + "]";
        if (a.written != b.written) d += " written";
        if (a.frames != b.frames) d += " frames";
        if (a.clock != b.clock) d += " clock";
        return d;
    }
};

// For each table row: a right click gives exactly one Info message with that row's text, and the
// snapshot taken before equals the one taken after. popups is cleared each round, so every count
// belongs to one control.
TEST_F(CommandTest, EveryCallbackGivesItsHelpOnRightClickAndDoesNothingElse) {
    arrange();
    // 41 of the system, 3 for recording and export, and Teach; a row added or lost changes this
    // count.
    ASSERT_EQ(std::size(helpTable), 45u); // 41 of the system, 3 of recording and export, Teach
    for (const auto& h : helpTable) {
        popups.clear();
        const Snapshot before = snapshot();
        th::FireEvent(panel, h.control, rt::EVENT_RIGHT_CLICK);
        ASSERT_EQ(popups.size(), 1u) << "control " << h.control;
        EXPECT_EQ(popups[0].kind, th::Popup::Message);
        EXPECT_EQ(popups[0].title, "Info") << "control " << h.control;
        EXPECT_EQ(popups[0].text, h.text) << "control " << h.control;
        const Snapshot after = snapshot();
        EXPECT_TRUE(after == before) << "control " << h.control << ":" << diff(before, after);
    }
}

TEST_F(CommandTest, TheTableCoversEveryCallbackOfThePanel) {
    std::set<int> withCallback;
    for (int id : th::ControlIds(panel))
        if (!th::GetControlInfo(panel, id).callback.empty()) withCallback.insert(id);
    std::set<int> inTable;
    for (const auto& h : helpTable) inTable.insert(h.control);
    // Set equality works both ways: no control with a callback is missing from the table, and no
    // table row names a control without one.
    EXPECT_EQ(inTable, withCallback);
}

TEST_F(CommandTest, DecorationsAnswerForThePageOnShow) {
    const std::array<const char*, 6> page1 = {InfoEditThreshold, InfoEditHysteresis,
                                              InfoEditTrigger,   InfoEditHold,
                                              InfoEditPmod,      InfoEditPower};
    const std::array<const char*, 6> page2 = {InfoEditBacklim, InfoEditRegcnt,
                                              InfoEditAverage, InfoEditOutmode,
                                              InfoEditDeadTimeMode, InfoEditDeadTime};
    // Only para 1 gives the page-1 texts; 0, 2 and 255 all give page 2. PANEL_DECO1 + i assumes
    // the six decoration ids are consecutive.
    for (int para : {1, 0, 2, 255}) {
        gui::para = static_cast<unsigned char>(para);
        for (int i = 0; i < 6; ++i) {
            popups.clear();
            th::FireEvent(panel, PANEL_DECO1 + i, rt::EVENT_RIGHT_CLICK);
            ASSERT_EQ(popups.size(), 1u);
            EXPECT_EQ(popups[0].title, "Info");
            EXPECT_EQ(popups[0].text, para == 1 ? page1[i] : page2[i])
                << "decoration " << i + 1 << " with para " << para;
        }
    }
}

TEST_F(CommandTest, OtherEventsAreIgnoredByEveryCallback) {
    arrange();
    for (const auto& h : helpTable) {
        const bool toggle = h.control == PANEL_SELECT_RAM || h.control == PANEL_SELECT_EEPROM ||
                            h.control == PANEL_SELECT_FILE;
        // Codes 3, 4, close, 0 and 99, plus the event that is not each control's trigger:
        // value-changed for most controls, commit for the three memory toggles. None may change
        // the snapshot.
        std::vector<int> events = {3, 4, rt::EVENT_CLOSE, 0, 99};
        events.push_back(toggle ? rt::EVENT_COMMIT : rt::EVENT_VAL_CHANGED);
        for (int ev : events) {
            const Snapshot before = snapshot();
            th::FireEvent(panel, h.control, ev);
            const Snapshot after = snapshot();
            EXPECT_TRUE(after == before)
                << "control " << h.control << " event " << ev << ":" << diff(before, after);
        }
    }
    // Checked once after all controls and events, so no event on any control may open a popup.
    EXPECT_TRUE(popups.empty());
}

TEST_F(CommandTest, CommitOnAPlainParameterControlHasNoEffect) {
    arrange();
    for (int id : plainControls) {
        const Snapshot before = snapshot();
        th::FireEvent(panel, id, rt::EVENT_COMMIT);
        const Snapshot after = snapshot();
        EXPECT_TRUE(after == before) << "control " << id << ":" << diff(before, after);
    }
    EXPECT_TRUE(popups.empty());
}

TEST_F(CommandTest, StopWithoutAnAcquisitionOnlyClearsPoll) {
    arrange();
    com232::poll = 1;
    // The expected state is the one before with only poll cleared, so any other change, including
    // a frame sent or time passed, fails the comparison.
    Snapshot expect = snapshot();
    expect.poll = 0;
    th::FireEvent(panel, PANEL_BUTTON_STOP, rt::EVENT_COMMIT);
    const Snapshot after = snapshot();
    EXPECT_TRUE(after == expect) << diff(expect, after);
    EXPECT_TRUE(popups.empty());
}

TEST_F(CommandTest, TheHelpPopupKeepsEveryLineOfTheTextWhole) {
    // The real dialog, not the tests' recorder: the texts are laid out line by line, and a
    // dialog that wraps or trims them would scramble that layout.
    th::ClearPopupHandler();
    for (const char* text : {InfoGraphData2, InfoEditTrigger, com232::InfoTimeout}) {
        QString shown;
        bool wrapped = true;
        // A zero-delay timer runs inside the modal box's event loop, reads the label and closes
        // the box so MessagePopup returns. `wrapped` starts true and `shown` empty, so a missing
        // box or label fails both checks.
        QTimer::singleShot(0, [&] {
            QWidget* box = QApplication::activeModalWidget();
            if (!box) return;
            if (auto* label = box->findChild<QLabel*>()) {
                shown = label->text();
                wrapped = label->wordWrap();
            }
            box->close();
        });
        rt::MessagePopup("Info", text);
        EXPECT_EQ(shown.toStdString(), text);
        EXPECT_FALSE(wrapped);
    }
}

// A point of the window where `control` (or one of its children) is the widget hit.
QPoint hitPoint(QWidget* top, QWidget* control) {
    // Scans the control's rectangle on a 3-pixel grid, 2 pixels in from its edges. childAt gives
    // the topmost widget, so the first point where it is the control or one of its children is a
    // point a click really reaches. Returns (-1, -1) when the control is fully covered.
    const QRect r(control->mapTo(top, QPoint(0, 0)), control->size());
    for (int y = r.top() + 2; y < r.bottom(); y += 3)
        for (int x = r.left() + 2; x < r.right(); x += 3) {
            QWidget* w = top->childAt(x, y);
            if (w && (w == control || control->isAncestorOf(w))) return {x, y};
        }
    return {-1, -1};
}

// A mouse click sent to the native window travels the same path as an operator's click;
// processEvents delivers it before popups is checked.
TEST_F(CommandTest, ARealRightClickOpensTheHelp) {
    gui::para = 1;
    gui::ParaVis();
    rt::DisplayPanel(panel);
    QWidget* top = th::PanelWidget(panel);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
    QWindow* win = top->windowHandle();
    ASSERT_NE(win, nullptr);
    const std::pair<int, const char*> targets[] = {{PANEL_DECO1, InfoEditThreshold},
                                                   {PANEL_HOLD, InfoEditHold},
                                                   {PANEL_DECO6, InfoEditPower}};
    for (auto [id, text] : targets) {
        popups.clear();
        const QPoint p = hitPoint(top, th::ControlWidget(panel, id));
        ASSERT_GE(p.x(), 0) << "control " << id << " cannot be hit";
        QTest::mouseClick(win, Qt::RightButton, Qt::NoModifier, p);
        QCoreApplication::processEvents();
        ASSERT_EQ(popups.size(), 1u) << "control " << id;
        EXPECT_EQ(popups[0].title, "Info");
        EXPECT_EQ(popups[0].text, text);
    }
    // A left click is no request for help.
    popups.clear();
    QTest::mouseClick(win, Qt::LeftButton, Qt::NoModifier,
                      hitPoint(top, th::ControlWidget(panel, PANEL_DECO2)));
    EXPECT_TRUE(popups.empty());
}

// ---- the branding header ------------------------------------------------------------

class LogoTest : public PanelTest {
protected:
    int attr(int id, int a) {
        // The sentinel stays if the call writes nothing; the call must also return 0.
        int v = -12345;
        EXPECT_EQ(rt::GetCtrlAttribute(panel, id, a, &v), 0) << id << "/" << a;
        return v;
    }
    std::string text(int id) {
        char buf[128] = {};
        EXPECT_EQ(rt::GetCtrlVal(panel, id, buf, sizeof buf), 0);
        return buf;
    }
    // Ids present now but not in `before`, in the panel's current order.
    std::vector<int> newIds(const std::vector<int>& before) {
        std::vector<int> after = th::ControlIds(panel), added;
        for (int id : after)
            if (std::find(before.begin(), before.end(), id) == before.end()) added.push_back(id);
        return added;
    }
    QPixmap picture() {
        // Assumes the logo control is a QLabel; the pixmap is null when no picture is set.
        return qobject_cast<QLabel*>(th::ControlWidget(panel, PANEL_LOGO))->pixmap();
    }
    // Sets the frame colour and the logo position to values no variant uses, so each test can tell
    // whether ShowLogo touched them.
    void scramble() {
        rt::SetCtrlAttribute(panel, PANEL_LOGO_FRAME, rt::ATTR_FRAME_COLOR, 0x123456);
        rt::SetCtrlAttribute(panel, PANEL_LOGO, rt::ATTR_TOP, 1);
        rt::SetCtrlAttribute(panel, PANEL_LOGO, rt::ATTR_LEFT, 2);
    }
    // Variant 5 must add exactly four text controls with ids above every earlier id, white on
    // 0x0080FF, at the given sizes and positions and in the application font. The first is the
    // title. The frame must also take the same colour.
    void expectVariant5Labels(const std::vector<int>& before) {
        const std::vector<int> added = newIds(before);
        ASSERT_EQ(added.size(), 4u);
        const int maxBefore = *std::max_element(before.begin(), before.end());
        const int size[4] = {18, 12, 12, 12};
        const QPoint at[4] = {{218, 30}, {15, 5}, {15, 20}, {15, 35}};
        for (int i = 0; i < 4; ++i) {
            const int id = added[i];
            EXPECT_GT(id, maxBefore);
            EXPECT_EQ(th::GetControlInfo(panel, id).kind, "textmsg");
            EXPECT_EQ(attr(id, rt::ATTR_TEXT_BGCOLOR), 0x0080FF) << i;
            EXPECT_EQ(attr(id, rt::ATTR_TEXT_COLOR), 0xFFFFFF) << i;
            EXPECT_EQ(attr(id, rt::ATTR_TEXT_POINT_SIZE), size[i]) << i;
            EXPECT_EQ(attr(id, rt::ATTR_LEFT), at[i].x()) << i;
            EXPECT_EQ(attr(id, rt::ATTR_TOP), at[i].y()) << i;
            EXPECT_EQ(th::ControlWidget(panel, id)->font().family(),
                      QApplication::font().family());
            EXPECT_FALSE(text(id).empty()) << i;
        }
        EXPECT_EQ(text(added[0]), "VARNO-Redev V3.0");
        EXPECT_EQ(attr(PANEL_LOGO_FRAME, rt::ATTR_FRAME_COLOR), 0x0080FF);
    }
};

TEST_F(LogoTest, Variant5DrawsTheColouredHeader) {
    scramble();
    const std::vector<int> before = th::ControlIds(panel);
    logo::ShowLogo(5);
    expectVariant5Labels(before);
    EXPECT_EQ(attr(PANEL_LOGO, rt::ATTR_TOP), 6);
    EXPECT_EQ(attr(PANEL_LOGO, rt::ATTR_LEFT), 168);
    const QPixmap shown = picture();
    // The picture must match the bitmap next to the executable pixel for pixel, compared after
    // both are converted to RGB32.
    const QPixmap file(QDir(QCoreApplication::applicationDirPath()).filePath("Ko.bmp"));
    ASSERT_FALSE(file.isNull());
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.size(), file.size());
    EXPECT_EQ(shown.toImage().convertToFormat(QImage::Format_RGB32),
              file.toImage().convertToFormat(QImage::Format_RGB32));
}

TEST_F(LogoTest, NumbersOutsideTheVariantsChangeNothing) {
    scramble();
    const std::vector<int> before = th::ControlIds(panel);
    // -1, 12 and 100 must leave the ids, the frame colour, the logo position and the empty picture
    // as scramble() set them.
    for (int v : {-1, 12, 100}) logo::ShowLogo(v);
    EXPECT_EQ(th::ControlIds(panel), before);
    EXPECT_EQ(attr(PANEL_LOGO_FRAME, rt::ATTR_FRAME_COLOR), 0x123456);
    EXPECT_EQ(attr(PANEL_LOGO, rt::ATTR_TOP), 1);
    EXPECT_EQ(attr(PANEL_LOGO, rt::ATTR_LEFT), 2);
    EXPECT_TRUE(picture().isNull());
}

TEST_F(LogoTest, Variant0IsAPlainTitleWithoutBitmap) {
    scramble();
    const std::vector<int> before = th::ControlIds(panel);
    // Variant 0 adds one control only: the title, black on white, 22 points, with the logo moved
    // to 640,5 and no picture.
    logo::ShowLogo(0);
    const std::vector<int> added = newIds(before);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(text(added[0]), "VARNO-Redev V3.0");
    EXPECT_EQ(attr(added[0], rt::ATTR_TEXT_BGCOLOR), 0xFFFFFF);
    EXPECT_EQ(attr(added[0], rt::ATTR_TEXT_COLOR), 0x000000);
    EXPECT_EQ(attr(added[0], rt::ATTR_TEXT_POINT_SIZE), 22);
    EXPECT_EQ(attr(added[0], rt::ATTR_LEFT), 220);
    EXPECT_EQ(attr(added[0], rt::ATTR_TOP), 20);
    EXPECT_EQ(attr(PANEL_LOGO, rt::ATTR_LEFT), 640);
    EXPECT_EQ(attr(PANEL_LOGO, rt::ATTR_TOP), 5);
    EXPECT_TRUE(picture().isNull());
    EXPECT_EQ(attr(PANEL_LOGO_FRAME, rt::ATTR_FRAME_COLOR), 0xFFFFFF);
}

TEST_F(LogoTest, Variant5WithoutItsBitmapStillDrawsTheLabels) {
    const QString bmp = QDir(QCoreApplication::applicationDirPath()).filePath("Ko.bmp");
    const QString hidden = bmp + ".hidden";
    // QFile::rename does not replace an existing file, so a leftover copy is removed first.
    QFile::remove(hidden);
    ASSERT_TRUE(QFile::rename(bmp, hidden));
    // The destructor renames the bitmap back even when an ASSERT ends the test early, so later
    // tests still find Ko.bmp.
    struct Restore {
        QString from, to;
        ~Restore() { QFile::rename(from, to); }
    } restore{hidden, bmp};
    scramble();
    const std::vector<int> before = th::ControlIds(panel);
    logo::ShowLogo(5);
    expectVariant5Labels(before);
    EXPECT_TRUE(picture().isNull());
}

} // namespace
