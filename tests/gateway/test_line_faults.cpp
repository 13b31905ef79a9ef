// varno-line under faults, against a real broker and real gateways on scripted sensors: two
// changeovers at once, stop signals in the middle of one, the broker away while it sets
// back, a recipe name at the limit, commands queued behind a yield, a refused broker,
// recipes that say a thing twice, and a resume that takes nothing back.
#include "line_fixture.h"

#include <QTemporaryFile>

#include <csignal>

namespace {

const Bytes productB{90, 140, 20, 0, 7, 0, 11, 21, 3, 1, 6, 1, 0, 25, 9};
const Bytes productC{70, 120, 15, 0, 5, 0, 12, 20, 2, 1, 4, 1, 0, 20, 8};

// Two operators at once: the first's recipe fails on s3 and is set back; the second's
// (s1 and s2 only) comes while the first runs. Whoever reports success has its recipe on
// its sensors; a refused one sent nothing; the first leaves nothing of its own behind.
TEST_F(Line, TwoChangeoversAtOnceNeverLeaveTheLineMixed) {
    refusingWrites(2);
    for (int offsetMs : {200, 900}) {
        for (int i = 0; i < 2; ++i) sensors[i].slowWrites(300);
        const QString b = recipeFor("b.json", "product-b", productB, {0, 1, 2});
        const QString c = recipeFor("c.json", "product-c", productC, {0, 1});
        auto first = lineStarted({"apply", b, "--to", "ram", "--by", "anna"});
        std::this_thread::sleep_for(std::chrono::milliseconds(offsetMs));
        auto second = lineStarted({"apply", c, "--to", "ram", "--by", "ben"});
        const Ran r1 = finished(*first), r2 = finished(*second);
        for (int i = 0; i < 2; ++i) sensors[i].slowWrites(0);
        EXPECT_NE(r1.code, 0) << r1.out << r1.err;
        EXPECT_NE(r1.code, 5) << r1.out << r1.err;
        for (int i = 0; i < 2; ++i) {
            if (r2.code == 0)
                EXPECT_EQ(sensors[i].ram(), blockWith(productC, i)) << "offset " << offsetMs;
            else
                EXPECT_EQ(sensors[i].ram(), sampleRam) << "offset " << offsetMs;
        }
        if (r2.code != 0) {
            EXPECT_EQ(r2.code, 1) << r2.err;
            EXPECT_NE(r2.err.find("being changed over: recipe product-b by anna"), std::string::npos)
                << r2.err;
            EXPECT_NE(r2.err.find("nothing was sent"), std::string::npos) << r2.err;
        }
        // No audit of a refused changeover: it sent nothing.
        const QJsonObject co = retainedChangeover();
        EXPECT_NE(co["result"].toString(), "running") << offsetMs;
        if (r2.code != 0) {
            for (const QJsonObject& a : payloads(sub, "varno/+/audit"))
                EXPECT_NE(a["recipe"].toString(), "product-c");
            EXPECT_EQ(co["attempted"].toString(), "product-b");
            EXPECT_EQ(co["result"].toString(), "rolled-back");
        }
        // Back to the start for the next offset.
        sub.clear();
    }
}

// A name of 56 characters leaves no room for " (set back)" within 64: the set-back's
// recipe is cut short, and every sensor is set back.
TEST_F(Line, ALongRecipeNameIsSetBackAllTheSame) {
    refusingWrites(2);
    const QString name = QString(56, QChar('n'));
    std::size_t marks[3];
    for (int i = 0; i < 3; ++i) marks[i] = sensors[i].frames().size();
    Ran ap = line({"apply", recipeFor("long.json", name, productB, {0, 1, 2}), "--to", "ram"});
    EXPECT_EQ(ap.code, 1) << ap.out << ap.err;
    EXPECT_NE(ap.out.find("2 sensors set back, verified"), std::string::npos) << ap.out;
    EXPECT_NE(ap.err.find("s3: writes to ram are not allowed"), std::string::npos) << ap.err;
    EXPECT_EQ(ap.err.find(": ;"), std::string::npos) << ap.err; // every failure has its reason
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(sensors[i].ram(), sampleRam) << "sensor " << i;
        EXPECT_GE(sensors[i].framesBesidesLive(marks[i]).size(), 2u);
    }
    ASSERT_TRUE(sub.waitForCount("varno/+/audit", 4, 5000));
    int setBacks = 0;
    for (const QJsonObject& a : payloads(sub, "varno/+/audit")) {
        const QString r = a["recipe"].toString();
        if (!r.endsWith(" (set back)")) continue;
        ++setBacks;
        EXPECT_LE(r.toStdU32String().size(), 64u) << r.toStdString();
        EXPECT_TRUE(r.startsWith(name.left(50))) << r.toStdString();
    }
    EXPECT_EQ(setBacks, 2);
}

// The first stop signal while the writes are on the line: they finish, then every sensor
// is set back, and it says so. The retained changeover tells the truth.
TEST_F(Line, AStopSignalDuringTheWritesSetsEverySensorBack) {
    for (auto& s : sensors) s.slowWrites(1500);
    auto p = lineStarted({"apply", recipeFor("b.json", "product-b", productB, {0, 1, 2}), "--to",
                          "ram", "--by", "anna"});
    for (int t = 0; t < 400 && sensors[0].framesWithCode(1) == 0; ++t)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_EQ(sensors[0].framesWithCode(1), 1u) << "the write never reached the line";
    ::kill(pid_t(p->processId()), SIGINT);
    const Ran r = finished(*p);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("3 sensors set back, verified"), std::string::npos) << r.out;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sensors[i].ram(), sampleRam) << "sensor " << i;
    const QJsonObject co = retainedChangeover();
    EXPECT_EQ(co["result"].toString(), "rolled-back");
    EXPECT_TRUE(co["interrupted"].toBool());
    EXPECT_EQ(co["attempted"].toString(), "product-b");
}

// A second signal ends it at once, naming the sensors that may be left changed, and the
// retained changeover says the same.
TEST_F(Line, ASecondStopSignalEndsItNamingWhatMayBeChanged) {
    for (auto& s : sensors) s.slowWrites(1500);
    auto p = lineStarted({"apply", recipeFor("b.json", "product-b", productB, {0, 1, 2}), "--to", "ram"});
    for (int t = 0; t < 400 && sensors[2].framesWithCode(1) == 0; ++t)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ::kill(pid_t(p->processId()), SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(pid_t(p->processId()), SIGTERM);
    const Ran r = finished(*p, 20000);
    EXPECT_EQ(r.code, 5) << r.out << r.err;
    EXPECT_NE(r.err.find("may be left changed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("s1, s2, s3"), std::string::npos) << r.err;
    const QJsonObject co = retainedChangeover();
    EXPECT_EQ(co["result"].toString(), "interrupted");
    EXPECT_EQ(co["left_changed"].toArray().size(), 3);
}

// The broker away while the line is set back: what could not be handed over is sent when
// it is back, and every sensor is set back.
TEST_F(Line, TheBrokerAwayDuringTheSetBackDelaysItOnly) {
    refusingWrites(2);
    for (int i = 0; i < 2; ++i) sensors[i].slowWrites(1500);
    auto p = lineStarted({"apply", recipeFor("b.json", "product-b", productB, {0, 1, 2}), "--to", "ram"});
    for (int t = 0; t < 400 && sensors[0].framesWithCode(1) == 0; ++t)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(broker.stop());
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(broker.restart()) << broker.error();
    const Ran r = finished(*p, 110000);
    EXPECT_NE(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.code, 5) << r.out << r.err;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(sensors[i].ram(), sampleRam) << "sensor " << i;
}

// A yield with commands queued behind it: every one of them is answered.
TEST_F(Line, EveryCommandQueuedBehindAYieldIsAnswered) {
    mqtt_test::Client c;
    ASSERT_TRUE(c.connect(broker.port()));
    ASSERT_TRUE(c.subscribe("varno/s1/reply"));
    const char* cmds[][2] = {{"check", R"({"id":"q1"})"},
                             {"yield", R"({"id":"q2","seconds":30})"},
                             {"write", R"({"id":"q3","to":"ram","values":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]})"},
                             {"read", R"({"id":"q4"})"}};
    for (const auto& cmd : cmds) ASSERT_TRUE(c.publish(std::string("varno/s1/cmd/") + cmd[0], cmd[1], 1).accepted());
    ASSERT_TRUE(c.waitForCount("varno/s1/reply", 4, 10000));
    std::map<std::string, QJsonObject> by;
    for (const QJsonObject& r : payloads(c, "varno/s1/reply")) by[r["id"].toString().toStdString()] = r;
    ASSERT_EQ(by.size(), 4u);
    EXPECT_TRUE(by["q2"]["ok"].toBool());
    for (const char* q : {"q3", "q4"}) {
        EXPECT_FALSE(by[q]["ok"].toBool()) << q;
        EXPECT_NE(by[q]["error"].toString().indexOf("nothing was sent"), -1) << q;
    }
    EXPECT_NE(sensors[0].ram(), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(line({"resume", "s1"}).code, 0);
}

// resume while another program holds the port: nothing was taken back, and it says so.
TEST_F(Line, ResumeThatTakesNothingBackFails) {
    ASSERT_EQ(line({"yield", "s1", "60"}).code, 0);
    ASSERT_TRUE(sub.waitForMessage("varno/s1/status", 5000, [](const mqtt_test::Message& m) {
        return jsonOf(m.payload)["state"].toString() == "yielded";
    }));
    QProcess holder;
    holder.start(VARNO_CLI_PATH, {"--port", QString::fromStdString(sensors[0].path()), "live",
                                  "--count", "100000"});
    ASSERT_TRUE(holder.waitForStarted(5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const Ran r = line({"resume", "s1"});
    holder.kill();
    holder.waitForFinished(5000);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("another program holds it"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("taken back"), std::string::npos) << r.out;
}

// Failures before anything is sent: a refused broker at once and under varno-line's own
// name, a recipe with a key twice, a recipe too large, a folder of recipes that is none.
TEST_F(Line, WhatIsRefusedBeforeAnythingIsSent) {
    QProcess p;
    const auto t0 = std::chrono::steady_clock::now();
    p.start(VARNO_LINE_PATH, {"--broker", QString("mqtt://127.0.0.1:%1").arg(mqtt_test::freePort()), "status"});
    ASSERT_TRUE(p.waitForFinished(20000));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::string err = p.readAllStandardError().toStdString();
    EXPECT_EQ(p.exitCode(), 4);
    EXPECT_LT(took, 8.0) << "it waited for a broker that refused";
    EXPECT_EQ(err.rfind("varno-line: ", 0), 0u) << err;
    EXPECT_EQ(err.find("varno-gateway"), std::string::npos) << err;
    EXPECT_NE(err.find("refused"), std::string::npos) << err;

    std::size_t marks[3];
    for (int i = 0; i < 3; ++i) marks[i] = sensors[i].frames().size();
    const auto writeFile = [&](const char* name, const QByteArray& text) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(text);
        return dir.filePath(name);
    };
    QFile okFile(recipeFor("ok.json", "dup", productB, {0, 1, 2}));
    ASSERT_TRUE(okFile.open(QIODevice::ReadOnly));
    const QByteArray twice = okFile.readAll();
    QByteArray dupParam = twice, dupSensor = twice;
    dupParam.replace("\"threshold\": 90", "\"threshold\": 90, \"thres\\u0068old\": 91");
    dupSensor.replace("\"sensors\": {", "\"sensors\": {\"s2\": {},");
    for (const auto& [file, text, key] :
         {std::tuple{"dp.json", dupParam, "sensors.s1.threshold"}, std::tuple{"ds.json", dupSensor, "sensors.s2"}}) {
        for (const char* cmd : {"apply", "diff"}) {
            const Ran r = line(cmd == std::string("apply") ? QStringList{cmd, writeFile(file, text), "--to", "ram"}
                                                           : QStringList{cmd, writeFile(file, text)});
            EXPECT_EQ(r.code, 4) << file << r.out;
            EXPECT_NE(r.err.find(std::string("\"") + key + "\" is given twice"), std::string::npos) << r.err;
        }
    }
    const Ran big = line({"apply", writeFile("big.json", "{\"recipe\": \"" + QByteArray(1 << 20, 'x') + "\"}"), "--to", "ram"});
    EXPECT_EQ(big.code, 4);
    EXPECT_NE(big.err.find("larger than 1 MiB"), std::string::npos) << big.err;
    const Ran zero = line({"status", "--recipes", "/dev/zero"});
    EXPECT_EQ(zero.code, 4);
    EXPECT_NE(zero.err.find("not a folder"), std::string::npos) << zero.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(writesOnLines(marks), 0u);
}

// A file name made of bytes that are not UTF-8: save writes it, diff reads it back.
TEST_F(Line, ASavedRecipeWithAnyFileNameIsReadBack) {
    const QByteArray raw = QFile::encodeName(dir.path()) + "/rec\xff\xfe.json";
    // The name goes through the shell as octal escapes: a QString would not keep its bytes.
    const QString script = QString("f=$(printf '%1/rec\\377\\376.json'); \"$0\" --broker %2 save \"$f\" "
                                   "&& \"$0\" --broker %2 diff \"$f\"")
                               .arg(dir.path(), QString::fromStdString(broker.url()));
    QProcess p;
    p.start("/bin/sh", {"-c", script, VARNO_LINE_PATH});
    ASSERT_TRUE(p.waitForFinished(60000));
    const std::string out = p.readAllStandardOutput().toStdString();
    EXPECT_EQ(p.exitCode(), 0) << out << p.readAllStandardError().toStdString();
    EXPECT_EQ(::access(raw.constData(), R_OK), 0);
    EXPECT_NE(out.find("s1: as the recipe"), std::string::npos) << out;
}

} // namespace
