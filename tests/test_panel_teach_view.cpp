// The Teach dialog (F6): its picture, the help of its controls, a picture of it, and the
// program on the real event loop with the simulated sensor.
#include "teach_fixture.h"

#include "sim_endpoint.h"

#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <numeric>
#include <set>

using namespace teach;

TEST_F(TeachTest, ThePictureShowsTheClustersTheMinimaAndBothSettings) {
    pressKey(th::PanelWidget(panel), Qt::Key_F6);
    const rt::Histogram* h = th::HistogramShown(dialog(), TEACH_PICTURE);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->counts.size(), 256u);
    EXPECT_EQ(std::accumulate(h->counts.begin(), h->counts.end(), 0), gui::confirmedRecords);
    // The records under targets (52 to 62) at or below the split, the clear beam above.
    EXPECT_GE(h->split, 62);
    EXPECT_LT(h->split, 201);
    EXPECT_GT(std::accumulate(h->counts.begin() + 52, h->counts.begin() + 63, 0), 3);
    EXPECT_GT(std::accumulate(h->counts.begin() + 201, h->counts.begin() + 208, 0), 30);
    ASSERT_EQ(h->spans.size(), 1u);
    EXPECT_EQ(h->spans[0].from, 48);
    EXPECT_EQ(h->spans[0].to, 63);
    ASSERT_EQ(h->lines.size(), 4u);
    EXPECT_EQ(h->lines[0].value, 128);
    EXPECT_TRUE(h->lines[0].dashed);
    EXPECT_EQ(h->lines[1].value, 160);
    EXPECT_FALSE(h->lines[2].dashed);
    EXPECT_GT(h->lines[2].value, 63);
    EXPECT_LT(h->lines[3].value, 204);
    EXPECT_EQ(h->lines[2].label, "proposed threshold " + std::to_string(int(h->lines[2].value)));
}

TEST_F(TeachTest, EveryControlOfTheDialogGivesItsHelpOnRightClick) {
    targets = false; // Take dimmed: its help answers all the same
    pressKey(th::PanelWidget(panel), Qt::Key_F6);
    const std::pair<int, const char*> help[] = {{TEACH_PICTURE, Varnov30::InfoTeachPicture},
                                                {TEACH_STATE, Varnov30::InfoTeachState},
                                                {TEACH_RESULT, Varnov30::InfoTeachResult},
                                                {TEACH_TAKE, Varnov30::InfoTeachTake},
                                                {TEACH_CLOSE, Varnov30::InfoTeachClose}};
    for (auto [id, expected] : help) {
        popups.clear();
        th::FireEvent(dialog(), id, rt::EVENT_RIGHT_CLICK);
        ASSERT_EQ(popups.size(), 1u) << id;
        EXPECT_EQ(popups[0].title, "Info");
        EXPECT_EQ(popups[0].text, expected);
    }
    // Through the widgets as a mouse delivers it: the dimmed Take, the picture.
    popups.clear();
    QWidget* take = th::ControlWidget(dialog(), TEACH_TAKE);
    ASSERT_FALSE(take->isEnabled());
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), take->mapToGlobal(QPointF(5, 5)),
                      Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(take, &press);
    QWidget* picture = th::ControlWidget(dialog(), TEACH_PICTURE);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(20, 20),
                           picture->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(picture, &menu);
    ASSERT_EQ(popups.size(), 2u);
    EXPECT_EQ(popups[0].text, Varnov30::InfoTeachTake);
    EXPECT_EQ(popups[1].text, Varnov30::InfoTeachPicture);
    // And the panel's own Teach button.
    popups.clear();
    th::FireEvent(panel, PANEL_BUTTON_TEACH, rt::EVENT_RIGHT_CLICK);
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].text, Varnov30::InfoButtonTeach);
}

// A picture of the dialog as the operator sees it (the docs' picture is taken by the test
// below, on the simulated sensor).
TEST_F(TeachTest, TheDialogCanBePictured) {
    pressKey(th::PanelWidget(panel), Qt::Key_F6);
    QTemporaryDir dir;
    const std::string path = dir.filePath("teach.png").toStdString();
    ASSERT_TRUE(th::SavePanelPicture(dialog(), path));
    const QImage image(QString::fromStdString(path));
    EXPECT_EQ(image.size(), dialogWidget()->size());
    // Not a blank window: the picture's bars and the texts drew in more than two colours.
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 10u);
}

// The program on the real event loop with the simulated sensor: F6 measures for about five
// seconds while the window keeps answering, Enter takes the proposal into the fields, and
// the window closes with the dialog still made. With VARNO_TEACH_PICTURE set it also saves
// the picture of the dialog for the docs.
TEST(TeachProgram, F6OnTheRealEventLoopWithTheSimulatedSensor) {
    th::UseVirtualClock(false);
    std::vector<th::Popup> popups;
    th::SetPopupHandler([&](const th::Popup& p) {
        popups.push_back(p);
        return th::PopupAnswer{};
    });
    rt::ResetSerialBindings();
    resetModuleState();
    rt::BindSerialEndpoint(1, std::make_shared<sim::SimEndpoint>());
    QWidget* window = nullptr;
    bool pressed = false, taken = false, closed = false;
    int ticksMeasuring = 0;
    qint64 lastTick = 0, longestGap = 0;
    std::string result;
    unsigned char threshold = 0;
    QElapsedTimer started;
    started.start();
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const qint64 now = started.elapsed();
        if (teach::Measuring()) {
            ++ticksMeasuring;
            if (lastTick) longestGap = std::max(longestGap, now - lastTick);
            lastTick = now;
        }
        if (!window)
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->isVisible() && top->property("resourceId").isValid()) window = top;
        QWidget* d = th::PanelWidget(teach::DialogPanel());
        if (!window) {
        } else if (!pressed && now > 500) { // after the start-up's line check and read
            pressed = true;
            QTimer::singleShot(0, window, [&] { QTest::keyClick(window, Qt::Key_F6); });
        } else if (pressed && !taken && !teach::Measuring() && d && d->isVisible()) {
            taken = true;
            char buf[2000] = {};
            rt::GetCtrlVal(teach::DialogPanel(), TEACH_RESULT, buf, sizeof buf);
            result = buf;
            // With VARNO_TEACH_PICTURE set (scripts/screenshot.sh), the docs' picture.
            if (const char* docs = std::getenv("VARNO_TEACH_PICTURE"))
                th::SavePanelPicture(teach::DialogPanel(), docs);
            QTest::keyClick(d, Qt::Key_Return);
            rt::GetCtrlVal(Varnov30::panel, PANEL_THRESHOLD, &threshold);
        } else if (taken && !closed) {
            closed = true;
            window->close();
        }
        if (now > 30000) rt::QuitUserInterface(0);
    });
    watch.start();
    const int rc = Varnov30::WinMain(nullptr, nullptr, nullptr, 1);
    watch.stop();
    th::ClearPopupHandler();
    rt::ResetSerialBindings();
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(popups.empty());
    EXPECT_GE(ticksMeasuring, 150); // the window's timers ran all through the measurement
    EXPECT_LT(longestGap, 250);
    const std::size_t at = result.find("Proposal: threshold ");
    ASSERT_NE(at, std::string::npos) << result;
    EXPECT_EQ(int(threshold), std::atoi(result.c_str() + at + 20)) << result;
}
