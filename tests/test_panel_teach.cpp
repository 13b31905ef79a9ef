// The Teach dialog (F6): the measurement, Take and F9, Escape, the acquisition's state
// kept, no proposal, a silent sensor, the dialog while measuring, DYN mode.
#include "teach_fixture.h"

#include <algorithm>
#include <numeric>

using namespace teach;

TEST_F(TeachTest, F6MeasuresEnterTakesTheProposalAndF9SendsIt) {
    // The baseline send yields the 17-byte frame of the present settings. The frames are then
    // cleared, so codes() afterwards lists only the Teach traffic.
    const Bytes baseline = sendWithF9();
    ASSERT_EQ(baseline.size(), 17u);
    peer->frames.clear();
    pressKey(th::PanelWidget(panel), Qt::Key_F6); // stopped before: returns once it has measured
    ASSERT_GT(dialog(), 0);
    EXPECT_EQ(dialogWidget()->windowTitle().toStdString(), "Teach");
    EXPECT_TRUE(shown());
    EXPECT_FALSE(teach::Measuring());
    EXPECT_EQ(com232::poll, 0); // stopped before, stopped after
    // The jump buffer, about five seconds of live records, the jump buffer again.
    const std::vector<int> c = codes();
    ASSERT_GE(c.size(), 30u);
    EXPECT_EQ(c.front(), 6);
    EXPECT_EQ(c.back(), 6);
    // Every frame except the two jump-buffer requests (code 6) is a live record (code 5), so the
    // count of 5s is the size minus 2.
    EXPECT_EQ(std::count(c.begin(), c.end(), 5), int(c.size()) - 2);
    // Index 1 holds the first live record and size minus 2 holds the last, so their time
    // difference is the span actually watched.
    const double watched = peer->frameTimes[c.size() - 2] - peer->frameTimes[1];
    EXPECT_GT(watched, 4.7);
    EXPECT_LT(watched, 5.3);
    // From byte 2 on, every frame sent during Teach equals the baseline, so the measurement ran
    // with the present settings unchanged.
    for (auto& f : peer->frames) EXPECT_EQ(Bytes(f.begin() + 2, f.end()), Bytes(baseline.begin() + 2, baseline.end()));

    EXPECT_FALSE(takeDimmed());
    EXPECT_NE(text(TEACH_STATE).find("Measured 5."), std::string::npos) << text(TEACH_STATE);
    const std::string result = text(TEACH_RESULT);
    EXPECT_NE(result.find("Targets: minima of NORM up to 63, typically 54, lowest 48"), std::string::npos) << result;
    EXPECT_NE(result.find("Present: threshold 128, hysteresis 160"), std::string::npos) << result;
    EXPECT_NE(result.find("Proposal: threshold "), std::string::npos) << result;

    pressKey(dialogWidget(), Qt::Key_Return); // Take, the default button
    EXPECT_FALSE(shown());
    const int threshold = ucharVal(PANEL_THRESHOLD), hysteresis = ucharVal(PANEL_HYSTERESIS);
    // The proposal must sit above the highest target minimum (63), with threshold below hysteresis
    // and hysteresis below 204.
    EXPECT_GT(threshold, 63);
    EXPECT_LT(threshold, hysteresis);
    EXPECT_LT(hysteresis, 204);
    // The expected proposal line is rebuilt from the values Take wrote, newline included, so the
    // dialog text and the fields must agree exactly.
    char proposal[80];
    std::snprintf(proposal, sizeof proposal, "Proposal: threshold %d, hysteresis %d\n", threshold,
                  hysteresis);
    EXPECT_NE(result.find(proposal), std::string::npos) << result;
    // Nothing went out on Take; F9 sends it, every other byte as before.
    EXPECT_EQ(peer->frames.size(), c.size());
    // Bytes 2 and 3 of the frame carry threshold and hysteresis; every other byte must match the
    // baseline.
    Bytes expected = baseline;
    expected[2] = Bytes::value_type(threshold);
    expected[3] = Bytes::value_type(hysteresis);
    EXPECT_EQ(sendWithF9(), expected);
    EXPECT_TRUE(popups.empty());
}

TEST_F(TeachTest, EscapeChangesNothing) {
    const Bytes baseline = sendWithF9();
    pressKey(th::PanelWidget(panel), Qt::Key_F6);
    ASSERT_TRUE(shown());
    pressKey(dialogWidget(), Qt::Key_Escape);
    EXPECT_FALSE(shown());
    // These three values (128, 160 and 30) are the fixture's starting ones. DELTATRSH is checked
    // as well because Take changes it in DYN mode.
    EXPECT_EQ(ucharVal(PANEL_THRESHOLD), 128);
    EXPECT_EQ(ucharVal(PANEL_HYSTERESIS), 160);
    EXPECT_EQ(ucharVal(PANEL_DELTATRSH), 30);
    EXPECT_EQ(sendWithF9(), baseline);
    // Take after the dialog has closed does nothing either.
    th::FireEvent(dialog(), TEACH_TAKE, rt::EVENT_COMMIT);
    EXPECT_EQ(ucharVal(PANEL_THRESHOLD), 128);
}

TEST_F(TeachTest, ARunningAcquisitionRunsAgainAfterTheMeasurementAndTake) {
    int stage = 0, liveAtFinding = 0;
    bool runningAfter = false;
    // The hook runs on every event pump, and the stages advance strictly one at a time. It presses
    // F6 after 3 live records, notes liveSent once the dialog shows its result, checks polling and
    // takes after 3 more records, then clears poll after 6, which lets GetData return.
    th::SetPumpHook([&](double) {
        if (stage == 0 && liveSent >= 3) {
            stage = 1;
            pressKey(th::PanelWidget(panel), Qt::Key_F6); // returns when the acquisition stops
        } else if (stage == 1 && !teach::Measuring() && shown()) {
            stage = 2;
            liveAtFinding = liveSent;
        } else if (stage == 2 && liveSent >= liveAtFinding + 3) {
            stage = 3;
            runningAfter = com232::poll == 1;
            pressKey(dialogWidget(), Qt::Key_Return);
        } else if (stage == 3 && liveSent >= liveAtFinding + 6) {
            stage = 4;
            com232::poll = 0; // Stop
        }
    });
    gui::GetData();
    th::SetPumpHook(nullptr);
    EXPECT_EQ(stage, 4);
    EXPECT_TRUE(runningAfter);
    EXPECT_FALSE(shown());
    EXPECT_GT(ucharVal(PANEL_THRESHOLD), 63);
    EXPECT_LT(ucharVal(PANEL_HYSTERESIS), 204);
    // Live records, the jump buffer, the window's records, the jump buffer, live records.
    const std::vector<int> c = codes();
    const auto first6 = std::find(c.begin(), c.end(), 6);
    // Finding 6 through reverse iterators and taking base() minus one gives the forward position
    // of the last 6. For example, if c ends "6,5,5", the search stops at rbegin plus 2, base() is
    // end minus 2, and minus one lands on the 6.
    const auto last6 = std::find(c.rbegin(), c.rend(), 6).base() - 1;
    ASSERT_NE(first6, c.end());
    EXPECT_EQ(std::count(c.begin(), c.end(), 6), 2);
    // These bounds mirror the hook: at least 3 records before the first 6 (stage 0 waited for 3)
    // and at least 6 after the last (stage 3 waited for 6).
    EXPECT_GE(first6 - c.begin(), 3);
    EXPECT_GE(c.end() - last6 - 1, 6);
    EXPECT_EQ(std::count(c.begin(), c.end(), 5), int(c.size()) - 2);
    EXPECT_TRUE(popups.empty());
}

TEST_F(TeachTest, EscapeWhileMeasuringEndsItAndTheAcquisitionRunsOnAsBefore) {
    bool stoppedMeasuring = false, runningAfter = false;
    int stage = 0;
    th::SetPumpHook([&](double) {
        // Escape is pressed only once measuring is under way and at least 12 live records have
        // gone out. Stage 3 then waits until 20 records to confirm polling is still 1.
        if (stage == 0 && liveSent >= 2) {
            stage = 1;
            pressKey(th::PanelWidget(panel), Qt::Key_F6);
        } else if (stage == 1 && teach::Measuring() && liveSent >= 12) {
            stage = 2;
            pressKey(dialogWidget(), Qt::Key_Escape);
        } else if (stage == 2 && !teach::Measuring()) {
            stage = 3;
            stoppedMeasuring = !shown();
        } else if (stage == 3 && liveSent >= 20) {
            stage = 4;
            runningAfter = com232::poll == 1;
            com232::poll = 0;
        }
    });
    gui::GetData();
    th::SetPumpHook(nullptr);
    EXPECT_TRUE(stoppedMeasuring);
    EXPECT_TRUE(runningAfter);
    EXPECT_TRUE(popups.empty());
    // Only the opening jump-buffer request was made; unlike a finished measurement, no closing one
    // follows.
    EXPECT_EQ(jumpAsked, 1); // nothing more asked of the sensor after Escape
    EXPECT_EQ(ucharVal(PANEL_THRESHOLD), 128);
    EXPECT_EQ(ucharVal(PANEL_HYSTERESIS), 160);
}

TEST_F(TeachTest, WithoutTargetsThereIsNoProposalTakeIsDimmedAndTheReasonShown) {
    // With targets off, the dialog still opens with its result text, but Take stays dimmed.
    // Neither Enter nor a direct commit may change the fields.
    targets = false;
    pressKey(th::PanelWidget(panel), Qt::Key_F6);
    ASSERT_TRUE(shown());
    EXPECT_TRUE(takeDimmed());
    EXPECT_NE(text(TEACH_RESULT).find("No proposal: no target passed the beam"), std::string::npos)
        << text(TEACH_RESULT);
    EXPECT_NE(text(TEACH_RESULT).find("Targets: none seen"), std::string::npos);
    pressKey(dialogWidget(), Qt::Key_Return); // Enter does nothing while Take is dimmed
    EXPECT_TRUE(shown());
    th::FireEvent(dialog(), TEACH_TAKE, rt::EVENT_COMMIT);
    EXPECT_EQ(ucharVal(PANEL_THRESHOLD), 128);
    EXPECT_EQ(ucharVal(PANEL_HYSTERESIS), 160);
    // Without a proposal the histogram carries two lines instead of four.
    EXPECT_EQ(th::HistogramShown(dialog(), TEACH_PICTURE)->lines.size(), 2u); // present only
}

TEST_F(TeachTest, ASilentSensorIsTheTimeoutReportAndNoMeasurement) {
    // When the jump-buffer request gets no answer, the dialog still opens and explains why, and no
    // acquisition follows.
    silent = true;
    pressKey(th::PanelWidget(panel), Qt::Key_F6);
    EXPECT_EQ(countPopups("INFO"), 1);
    EXPECT_EQ(status(), "TIMEOUT");
    ASSERT_TRUE(shown());
    EXPECT_TRUE(takeDimmed());
    EXPECT_EQ(text(TEACH_STATE), "No measurement.");
    EXPECT_EQ(text(TEACH_RESULT), "The sensor did not answer the jump buffer request.");
    EXPECT_EQ(codes(), std::vector<int>{6}); // no acquisition started after it
    EXPECT_EQ(com232::poll, 0);
}

TEST_F(TeachTest, WhileMeasuringItSaysSoAndThePanelStaysResponsive) {
    std::vector<std::string> states;
    bool takeDimmedMeanwhile = false, helpMeanwhile = false;
    int picturedMeanwhile = 0; // the records so far, drawn as they come
    double lastPump = 0, longestGap = 0;
    // The hook tracks the longest gap between pumps. While measuring, it also records each change
    // of the state text, the Take dimming and the most records pictured. After 2 s it right-clicks
    // the picture once to show that help answers mid-measurement.
    th::SetPumpHook([&](double now) {
        longestGap = std::max(longestGap, now - lastPump);
        lastPump = now;
        if (!teach::Measuring()) return;
        const std::string s = text(TEACH_STATE);
        // The text is appended only when it changes, so states holds successive distinct texts; at
        // least 4 are required.
        if (states.empty() || states.back() != s) states.push_back(s);
        takeDimmedMeanwhile = takeDimmed();
        const rt::Histogram* h = th::HistogramShown(dialog(), TEACH_PICTURE);
        picturedMeanwhile = std::max(picturedMeanwhile,
                                     h ? std::accumulate(h->counts.begin(), h->counts.end(), 0) : 0);
        if (!helpMeanwhile && now > 2.0) {
            helpMeanwhile = true;
            th::FireEvent(dialog(), TEACH_PICTURE, rt::EVENT_RIGHT_CLICK);
        }
    });
    // The gap is measured from the moment just before F6, so a stall at the start of the
    // measurement counts too.
    lastPump = rt::Timer();
    pressKey(th::PanelWidget(panel), Qt::Key_F6);
    th::SetPumpHook(nullptr);
    ASSERT_GE(states.size(), 4u);
    // rfind with position 0 returning 0 is a starts-with test.
    for (auto& s : states) EXPECT_EQ(s.rfind("Measuring", 0), 0u) << s;
    EXPECT_TRUE(takeDimmedMeanwhile);
    EXPECT_GE(picturedMeanwhile, 35);
    EXPECT_LT(longestGap, 0.06); // events run all along (the pause between cycles is 50 ms)
    EXPECT_GE(intVal(PANEL_NORM), 55); // the panel's displays went on showing the records
    ASSERT_EQ(countPopups("Info"), 1);
    EXPECT_EQ(popups[0].text, Varnov30::InfoTeachPicture);
    EXPECT_FALSE(takeDimmed()); // the measurement went on to its proposal
}

TEST_F(TeachTest, InDynModeTakeSetsDeltaTrshToo) {
    // Start-up applies no rule, so the DYN mode's dimming and label are applied explicitly before
    // the baseline is taken.
    rt::SetCtrlVal(panel, PANEL_TRSHMOD, 1);
    gui::ApplyTrshModRule();
    const Bytes baseline = sendWithF9();
    pressKey(th::PanelWidget(panel), Qt::Key_F6);
    EXPECT_NE(text(TEACH_RESULT).find("Proposal: max threshold "), std::string::npos);
    pressKey(dialogWidget(), Qt::Key_Return);
    const Bytes sent = sendWithF9();
    ASSERT_EQ(sent.size(), 17u);
    EXPECT_GT(sent[2], 63);
    EXPECT_LT(sent[3], 204);
    // The dynamic threshold stays at its ceiling even after the deepest target (48).
    EXPECT_EQ(sent[2 + 13], sent[2] - 48);
    for (int i : {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16}) EXPECT_EQ(sent[i], baseline[i]) << i;
}

