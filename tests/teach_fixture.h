// The Teach dialog's tests: the real panel, the virtual clock and a scripted sensor whose
// clear beam sits near NORM 204 and whose targets' minima lie between 48 and 63.
#pragma once

#include "fixture.h"

#include "teach.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

// The jump buffer before the window (old minima 70..85) and after it: eight events counted
// meanwhile, their minima between 48 and 63, pushed in at the end.
inline const Bytes jumpBefore{70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85};
inline const Bytes jumpAfter{78, 79, 80, 81, 82, 83, 84, 85, 48, 63, 52, 57, 50, 61, 49, 55};

inline void pressKey(QWidget* w, int k) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

class TeachTest : public PanelTest {
  protected:
    std::shared_ptr<ScriptedPeer> peer;
    int liveSent = 0;
    int jumpAsked = 0;
    bool targets = true; // records under targets, and events counted between the reads
    bool silent = false;

    void SetUp() override {
        PanelTest::SetUp();
        peer = startWithPeer([this](const Bytes& f, double) -> std::vector<ScriptedPeer::Chunk> {
            if (silent) return {};
            if (f[1] == 5) return {{0.06, liveRecord(liveSent++)}};
            if (f[1] == 6) return {{0.05, jumpAsked++ > 0 && targets ? jumpAfter : jumpBefore}};
            return {};
        });
        ASSERT_EQ(rt::OpenComConfig(1, "", 4800, 0, 8, 1, 1024, 1024), 0);
        com232::com = 1;
    }
    void TearDown() override {
        if (teach::DialogPanel() > 0) rt::HidePanel(teach::DialogPanel());
        PanelTest::TearDown();
    }
    // Mostly the clear beam (NORM 201 to 207, DAT0 197 to 203); of every ten records one
    // under a target (NORM 52 to 62: a record rarely catches a minimum) and one on its flank
    // (NORM 70 to 169).
    Bytes liveRecord(int n) const {
        const auto byte = [](int v) { return Bytes::value_type(v); };
        if (targets && n % 10 == 7) return {40, 145, byte(52 + n * 3 % 11), 0, 0, 0, 0, 0, 0, 128};
        if (targets && n % 10 == 8) return {120, 90, byte(70 + n * 37 % 100), 0, 0, 0, 0, 0, 0, 128};
        return {byte(197 + n % 7), 50, byte(201 + n * 5 % 7), 0, 0, 0, 0, 0, 0, 128};
    }
    int dialog() { return teach::DialogPanel(); }
    QWidget* dialogWidget() { return th::PanelWidget(dialog()); }
    bool shown() { return dialogWidget() && dialogWidget()->isVisible(); }
    std::string text(int control) {
        char buf[2000] = {};
        rt::GetCtrlVal(dialog(), control, buf, sizeof buf);
        return buf;
    }
    bool takeDimmed() { return th::GetControlInfo(dialog(), teach::TEACH_TAKE).dimmed; }
    std::vector<int> codes() {
        std::vector<int> c;
        for (auto& f : peer->frames) c.push_back(f[1]);
        return c;
    }
    // F9 as the operator presses it: the frame 55 01 that went out.
    Bytes sendWithF9() {
        const std::size_t before = peer->frames.size();
        pressKey(th::PanelWidget(panel), Qt::Key_F9);
        pumpFor(0.05);
        EXPECT_EQ(peer->frames.size(), before + 1);
        return peer->frames.size() > before ? peer->frames.back() : Bytes{};
    }
};
