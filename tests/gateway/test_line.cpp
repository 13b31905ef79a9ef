// varno-line against a real broker and real gateways on scripted sensors: a recipe saved
// and applied all or nothing, a refusal rolled back, an offline sensor and a recipe out of
// range sending nothing, the broker's ACL deciding who may change the line, and a line of
// simulated sensors on shallow targets taught at once, judged by the simulators' own counts.
#include "line_fixture.h"

#include <QDir>
#include <QRegularExpression>

#include <array>

namespace {

// Each test drives varno-line as its own process through `line`, whose `Ran` result holds the exit
// code, standard output and standard error, and judges it by what reached the scripted sensors and
// what the gateways published on the broker. Before a command, the size of each sensor's frame
// list is noted in `marks`, so that only the frames sent after that point are looked at. productB
// has 15 values, one per parameter of a sensor, which is also the number of keys that save writes
// for each sensor. The last two tests do without the fixture: one checks the shipped ACL, the
// other runs two simulated sensors and reads their own counts.
const Bytes productB{90, 140, 20, 0, 7, 0, 11, 21, 3, 1, 6, 1, 0, 25, 9};

TEST_F(Line, StatusSaveAndApplyAChangedRecipeToEverySensor) {
    Ran st = line({"status", "--json"});
    ASSERT_EQ(st.code, 0) << st.err;
    const QJsonArray rows = jsonOf(st.out)["sensors"].toArray();
    ASSERT_EQ(rows.size(), 3) << st.out;
    for (const QJsonValue& r : rows) EXPECT_EQ(r.toObject()["state"].toString(), "online");

    const QString saved = dir.filePath("now.json");
    // The saved recipe should carry the name "now", the stem of the file it was saved to, and
    // later status runs compare the line against it by that name.
    Ran sv = line({"save", saved});
    ASSERT_EQ(sv.code, 0) << sv.err;
    QFile f(saved);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject rec = QJsonDocument::fromJson(f.readAll()).object();
    EXPECT_EQ(rec["recipe"].toString(), "now");
    ASSERT_EQ(rec["sensors"].toObject().size(), 3);
    for (const QJsonValue& v : rec["sensors"].toObject()) {
        // There are 15 keys per sensor, from threshold to frei15, so comparing them with the first
        // and last bytes of sampleRam checks both ends of the block.
        EXPECT_EQ(v.toObject().size(), 15);
        EXPECT_EQ(v.toObject()["threshold"].toInt(), sampleRam[0]);
        EXPECT_EQ(v.toObject()["frei15"].toInt(), sampleRam[14]);
    }
    // The saved recipe is what the line holds now.
    Ran st2 = line({"status", "--recipes", dir.path(), "--json"});
    EXPECT_EQ(jsonOf(st2.out)["sensors"].toArray()[0].toObject()["recipe"].toString(), "now") << st2.out;

    // The frames sent before apply are skipped through these marks, so a write found after them
    // can only have come from this apply.
    std::size_t marks[3];
    for (int i = 0; i < 3; ++i) marks[i] = sensors[i].frames().size();
    const auto t0 = std::chrono::steady_clock::now();
    Ran ap = line({"apply", recipeFile("product-b", productB), "--to", "ram", "--by", "anna"});
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(ap.code, 0) << ap.out << ap.err;
    EXPECT_LT(took, 20.0);
    for (int i = 0; i < 3; ++i) {
        const auto fr = sensors[i].waitBesidesLive(marks[i], 3);
        bool written = false;
        // blockWith(productB, i) is the block meant for sensor i. At least one of the three frames
        // after the mark must be exactly the write frame carrying that block.
        for (const Bytes& x : fr) written = written || x == frame(1, blockWith(productB, i));
        EXPECT_TRUE(written) << "sensor " << i;
        EXPECT_EQ(sensors[i].ram(), blockWith(productB, i));
    }
    // The wildcard matches every sensor's audit topic, and three audits means one per sensor. Each
    // audit must carry the name given by --by and a non-empty changeover id.
    ASSERT_TRUE(sub.waitForCount("varno/+/audit", 3, 5000));
    for (const QJsonObject& a : payloads(sub, "varno/+/audit")) {
        EXPECT_EQ(a["recipe"].toString(), "product-b");
        EXPECT_EQ(a["by"].toString(), "anna");
        EXPECT_EQ(a["verify"].toString(), "match");
        EXPECT_FALSE(a["changeover"].toString().isEmpty());
    }
    // This client connects only after the apply has finished, so it can only receive the
    // changeover if the broker retained it, and the retained flag is checked as well.
    mqtt_test::Client late;
    ASSERT_TRUE(late.connect(broker.port()));
    ASSERT_TRUE(late.subscribe("varno/_line/changeover"));
    auto co = late.waitForMessage("varno/_line/changeover", 5000);
    ASSERT_TRUE(co);
    EXPECT_TRUE(co->retained);
    EXPECT_EQ(jsonOf(co->payload)["recipe"].toString(), "product-b");
    EXPECT_EQ(jsonOf(co->payload)["result"].toString(), "applied");
    EXPECT_EQ(jsonOf(co->payload)["by"].toString(), "anna");
}

TEST_F(Line, OneSensorRefusingSetsTheOthersBack) {
    // Gateway index 2 is sensor s3. Once it is restarted without --allow-write, it refuses the
    // write and the whole changeover fails on it.
    gws[2]->terminate();
    startGateway(2, {}); // no --allow-write
    ASSERT_TRUE(sub.waitForMessage("varno/s3/status", 15000, [](const mqtt_test::Message& m) {
        return jsonOf(m.payload)["state"].toString() == "online";
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::size_t marks[3];
    for (int i = 0; i < 3; ++i) marks[i] = sensors[i].frames().size();
    Ran ap = line({"apply", recipeFile("product-b", productB), "--to", "ram"});
    EXPECT_NE(ap.code, 0) << ap.out;
    EXPECT_NE(ap.err.find("s3"), std::string::npos) << ap.err;
    EXPECT_NE(ap.err.find("not allowed"), std::string::npos) << ap.err;
    for (int i = 0; i < 2; ++i) {
        // The old block written last, and held.
        Bytes lastWrite;
        // Code 1 in the second byte marks a write frame. For s1 and s2 the last write must be the
        // old block, which shows that the set-back came after the new block was written.
        for (const Bytes& x : sensors[i].framesBesidesLive(marks[i]))
            if (x[1] == 1) lastWrite = x;
        EXPECT_EQ(lastWrite, frame(1, sampleRam)) << "sensor " << i;
        EXPECT_EQ(sensors[i].ram(), sampleRam);
    }
    // s3 refused the write, so no write frame may have reached its sensor at all.
    for (const Bytes& x : sensors[2].framesBesidesLive(marks[2])) EXPECT_NE(x[1], 1);
}

TEST_F(Line, AnOfflineSensorOrAValueOutOfRangeSendsNothing) {
    std::size_t marks[3];
    for (int i = 0; i < 3; ++i) marks[i] = sensors[i].frames().size();
    // A value of 300 is refused with exit code 4, and the message names s3's power parameter.
    Ran bad = line({"apply", recipeFile("bad", productB, 300), "--to", "ram"});
    EXPECT_EQ(bad.code, 4);
    EXPECT_NE(bad.err.find("sensor s3: parameter power is 300"), std::string::npos) << bad.err;
    // SIGKILL cannot be caught, so the gateway cannot publish anything itself. The "offline"
    // status waited for below has to reach the broker by some other way.
    gws[1]->signal(SIGKILL);
    ASSERT_TRUE(sub.waitForMessage("varno/s2/status", 15000, [](const mqtt_test::Message& m) {
        return jsonOf(m.payload)["state"].toString() == "offline";
    }));
    Ran off = line({"apply", recipeFile("product-b", productB), "--to", "ram"});
    EXPECT_NE(off.code, 0);
    EXPECT_NE(off.err.find("s2 (offline)"), std::string::npos) << off.err;
    // The pause gives any stray frame time to arrive before writesOnLines counts the writes on all
    // three lines after the marks.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(writesOnLines(marks), 0u);
}

// A gateway that stops answering (its broker node gone, as far as the line can tell) leaves
// its retained "online" behind until the broker gives it up: varno-line does not believe it.
TEST_F(Line, AGatewayThatDoesNotAnswerTheHelloIsStaleAndApplySendsNothing) {
    Ran st = line({"status"});
    EXPECT_EQ(st.code, 0) << st.err;
    // Only the start of the wait time is matched, so its exact fraction is not pinned.
    EXPECT_NE(st.err.find("3 of 3 sensors answered the hello within 0."), std::string::npos) << st.err;
    std::size_t marks[3];
    for (int i = 0; i < 3; ++i) marks[i] = sensors[i].frames().size();
    // SIGSTOP freezes the s3 gateway without closing its connection, so its retained "online"
    // stays on the broker while it answers no hello.
    gws[2]->signal(SIGSTOP);
    const auto t0 = std::chrono::steady_clock::now();
    Ran js = line({"status", "--json"});
    Ran ap = line({"apply", recipeFile("product-b", productB), "--to", "ram"});
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    gws[2]->signal(SIGCONT);
    // Before the broker gave the frozen gateway up (1.5 x its keepalive of 5 s) and sent
    // its will: its retained status still said online.
    ASSERT_LT(took, 7.0) << "too slow to see the retained online";
    const QJsonObject j = jsonOf(js.out);
    EXPECT_EQ(j["answered"].toInt(), 2) << js.out;
    for (const QJsonValue& row : j["sensors"].toArray()) {
        const bool s3 = row["id"].toString() == "s3";
        EXPECT_EQ(row["state"].toString(), s3 ? "stale" : "online") << js.out;
        EXPECT_EQ(row["answered"].toBool(), !s3) << js.out;
        // retained_state reports what the broker still holds for s3, apart from the state
        // varno-line concludes.
        if (s3) EXPECT_EQ(row["retained_state"].toString(), "online") << js.out;
    }
    EXPECT_EQ(ap.code, 1) << ap.err;
    EXPECT_NE(ap.err.find("not every sensor of the recipe is online: s3 (stale: no answer from its "
                          "gateway (its broker node may be down)); nothing was sent"),
              std::string::npos) << ap.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(writesOnLines(marks), 0u);
    EXPECT_TRUE(retainedChangeover().isEmpty()); // the line was never claimed
}

// Only the operator account may change the line or take a port away.
TEST(LineAcl, OnlyTheOperatorMayPublishLineYieldAndResume) {
    // The ACL is the example shipped with the sources, loaded into a broker with three accounts:
    // operator, dashboard and the s1 gateway.
    QFile aclFile(QString(VARNO_SOURCE_DIR) + "/docs/examples/mosquitto-varno.acl");
    ASSERT_TRUE(aclFile.open(QIODevice::ReadOnly));
    mqtt_test::BrokerOptions bo;
    bo.users = {{"operator", "op"}, {"dashboard", "dash"}, {"s1", "gw"}};
    bo.acl = aclFile.readAll().toStdString();
    mqtt_test::Broker broker(bo);
    ASSERT_TRUE(broker.start()) << broker.error();
    auto as = [&](const char* user, const char* pw) {
        mqtt_test::Client::Options o;
        o.username = user;
        o.password = pw;
        auto c = std::make_unique<mqtt_test::Client>(o);
        EXPECT_TRUE(c->connect(broker.port())) << c->error();
        return c;
    };
    auto op = as("operator", "op");
    auto dash = as("dashboard", "dash");
    auto gw = as("s1", "gw");
    for (const char* t : {"varno/_line/changeover", "varno/s1/cmd/yield", "varno/s1/cmd/resume"}) {
        // Only the operator's publishes may be accepted. The last argument is true only for the
        // _line topic.
        EXPECT_TRUE(op->publish(t, "{}", 1, std::string(t).find("_line") != std::string::npos).accepted()) << t;
        EXPECT_FALSE(dash->publish(t, "{}").accepted()) << t;
        EXPECT_FALSE(gw->publish(t, "{}").accepted()) << t;
    }
}

// Two simulated sensors whose targets dim the beam to 35 %: the default setting misses
// them; one teach of the line, and each counts every target once (the simulators' --stats).
TEST(LineTeach, ShallowTargetsOnEverySensorCountedOnceAfterOneTeach) {
    QTemporaryDir dir;
    mqtt_test::Broker broker;
    ASSERT_TRUE(broker.start()) << broker.error();
    mqtt_test::Client sub;
    ASSERT_TRUE(sub.connect(broker.port()) && sub.subscribe("varno/#"));
    QProcess sims[2];
    std::unique_ptr<GatewayProcess> gws[2];
    // Each simulator writes its counts to its own stats file in the temporary folder.
    const auto stats = [&](int i) { return dir.filePath(QString("stats%1").arg(i)); };
    // The simulator's last line of counts: time, targets, edges, missed, extra.
    const auto counts = [&](int i) {
        QFile f(stats(i));
        std::array<double, 5> c{};
        // If the file is missing, all the counts come out as zero.
        if (!f.open(QIODevice::ReadOnly)) return c;
        // The counts are running totals and only the last line of the file is read, so differences
        // between two reads give what happened in between.
        const QJsonObject o = QJsonDocument::fromJson(f.readAll().trimmed().split('\n').last()).object();
        int k = 0;
        // The order of the keys fixes the index used later: 1 for targets, 2 for edges, 3 for
        // missed and 4 for extra.
        for (const char* key : {"time", "targets", "edges", "missed", "extra"}) c[k++] = o[key].toDouble();
        return c;
    };
    for (int i = 0; i < 2; ++i) {
        const QString link = dir.filePath(QString("sensor%1").arg(i));
        sims[i].start(VARNO_SENSOR_SIM_PATH,
                      {"--link=" + link, "--stats", stats(i), "--depth", "35", "--seed", QString::number(i + 1)});
        ASSERT_TRUE(sims[i].waitForStarted(5000) && sims[i].waitForReadyRead(5000));
        gws[i] = std::make_unique<GatewayProcess>(dir.filePath(QString("gw%1.log").arg(i)));
        ASSERT_TRUE(gws[i]->start({"--port", link, "--broker", QString::fromStdString(broker.url()),
                                   "--sensor", QString("s%1").arg(i + 1), "--keepalive", "5",
                                   "--allow-write", "ram", "--reserve-every", "10"}));
    }
    for (const char* id : {"varno/s1/live", "varno/s2/live"}) ASSERT_TRUE(sub.waitForCount(id, 2, 15000));
    // All five counts are differenced. For example, a targets total going from 40 to 52 over the 4
    // s sleep gives d[i][1] = 12.
    const auto missedOver = [&](int seconds, std::array<double, 5> (&d)[2]) {
        std::array<double, 5> a[2] = {counts(0), counts(1)};
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        for (int i = 0; i < 2; ++i) {
            const auto b = counts(i);
            for (int k = 0; k < 5; ++k) d[i][k] = b[k] - a[i][k];
        }
    };
    std::array<double, 5> before[2], after[2];
    missedOver(4, before);
    // Index 3 is the missed count. At least one target must be missed across both sensors before
    // teaching, or the test shows nothing.
    ASSERT_GT(before[0][3] + before[1][3], 0) << "the default setting was expected to miss shallow targets";

    QProcess p;
    p.start(VARNO_LINE_PATH, {"--broker", QString::fromStdString(broker.url()), "teach", "--to", "ram",
                              "--seconds", "10", "--by", "tester", "--json"});
    ASSERT_TRUE(p.waitForFinished(60000));
    const std::string out = p.readAllStandardOutput().toStdString();
    EXPECT_EQ(p.exitCode(), 0) << out << p.readAllStandardError().toStdString();
    const QJsonObject r = jsonOf(out);
    EXPECT_EQ(r["result"].toString(), "applied");
    EXPECT_TRUE(r["teach"].toBool());
    for (const char* id : {"s1", "s2"}) {
        // The taught threshold and hysteresis must match bytes 0 and 1 of the last parameter block
        // each gateway published.
        const QJsonObject proposed = r["taught"][id]["proposal"]["setting"].toObject();
        const auto params = payloads(sub, std::string("varno/") + id + "/params");
        ASSERT_FALSE(params.empty());
        const Bytes ram = bytesOf(params.back()["values"]);
        ASSERT_EQ(ram.size(), 15u);
        EXPECT_EQ(ram[0], proposed["threshold"].toInt()) << id;
        EXPECT_EQ(ram[1], proposed["hysteresis"].toInt()) << id;
    }
    // Each write audited with the teach's name and the changeover's id.
    const auto audits = payloads(sub, "varno/+/audit");
    // Exactly one audit per sensor is expected, so the teach wrote each sensor once.
    ASSERT_EQ(audits.size(), 2u);
    for (const QJsonObject& a : audits) {
        EXPECT_EQ(a["recipe"].toString(), r["attempted"].toString());
        EXPECT_EQ(a["changeover"].toString(), r["changeover"].toString());
    }
    // From a moment on: a target that was passing while its sensor was written is no
    // measure of the setting.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    missedOver(20, after);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject t = r["taught"][QString("s%1").arg(i + 1)].toObject();
        std::printf("s%d: before %.0f targets, %.0f missed in %.1f s; reserve %.0f %% -> %.0f %%; "
                    "after %.0f targets, %.0f missed, %.0f extra in %.1f s\n",
                    i + 1, before[i][1], before[i][3], before[i][0],
                    t["present"]["reserve"]["reserve"].toDouble(),
                    t["proposal"]["reserve"]["reserve"].toDouble(), after[i][1], after[i][3],
                    after[i][4], after[i][0]);
        // Over the 20 s window there must be more than 100 targets, none missed, no extra ones,
        // and one edge per target.
        EXPECT_GT(after[i][1], 100) << "sensor " << i + 1;
        EXPECT_EQ(after[i][3], 0) << "missed, sensor " << i + 1;
        EXPECT_EQ(after[i][4], 0) << "extra, sensor " << i + 1;
        EXPECT_EQ(after[i][2], after[i][1]) << "edges, sensor " << i + 1;
    }
    // The taught reserve, as status shows it from each gateway's retained message.
    for (const char* id : {"varno/s1/reserve", "varno/s2/reserve"})
        EXPECT_TRUE(sub.waitForMessage(id, 20000, [](const mqtt_test::Message& m) {
            return jsonOf(m.payload)["state"].toString() == "ok";
        })) << id;
    QProcess st;
    st.start(VARNO_LINE_PATH, {"--broker", QString::fromStdString(broker.url()), "status"});
    ASSERT_TRUE(st.waitForFinished(20000));
    const QString table = st.readAllStandardOutput();
    // A row must read: the id, online, one field of any content, "ok N %", then a dash. Both
    // sensors must show such a row.
    const QRegularExpression row("^s[12] +online +\\S+ +ok \\d+ % +- *$",
                                 QRegularExpression::MultilineOption);
    EXPECT_EQ(table.count(row), 2) << table.toStdString();
    // Both gateways and both simulators are stopped, and a simulator that does not end within 5 s
    // is killed.
    for (int i = 0; i < 2; ++i) {
        gws[i]->terminate();
        sims[i].terminate();
        if (!sims[i].waitForFinished(5000)) sims[i].kill();
    }
}

} // namespace
