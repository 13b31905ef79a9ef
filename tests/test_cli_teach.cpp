// varno-cli teach and reserve against the stand-alone simulated sensor, judged by the
// simulator's own count of targets and events (--stats): a setting the optics defeat
// miscounts, the taught one counts every target once; no target, no proposal, nothing
// written.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

namespace {

struct Ran {
    int code = -1;
    std::string out, err;
};

// Runs the command-line tool with `args` and waits up to `ms`. On a timeout it kills the process,
// waits up to 3 s for it to end, and returns the default Ran: code -1 and empty output, so any
// check on the exit code fails. Otherwise both streams are read in full after the process exits.
Ran cli(const QStringList& args, int ms = 60000) {
    QProcess p;
    p.start(VARNO_CLI_PATH, args);
    Ran r;
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished(3000);
        return r;
    }
    r.code = p.exitCode();
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

// The simulated sensor with its optics, counting into a stats file.
class Simulated {
  public:
    // Declared before `link` and `stats`, and members are initialised in order, so the directory
    // exists when their paths are built from it.
    QTemporaryDir dir;
    QString link = dir.filePath("sensor"), stats = dir.filePath("stats.json");
    QProcess sim;

    // Passes the link and stats paths first, then the optics options. Success needs both the start
    // and the simulator's first output, each within 5 s; that first output is taken as the sign it
    // is running.
    bool start(const QStringList& optics) {
        sim.start(VARNO_SENSOR_SIM_PATH, QStringList{"--link", link, "--stats", stats} + optics);
        return sim.waitForStarted(5000) && sim.waitForReadyRead(5000);
    }
    // Kills the simulator and waits for it to end before the members are destroyed, so the
    // temporary directory is removed only after the process has stopped.
    ~Simulated() {
        sim.kill();
        sim.waitForFinished(3000);
    }
    // The newest line of the stats file, after the next one is written.
    QJsonObject counts() {
        // Waits for at least one new line, up to 40 polls of 50 ms (2 s). If none comes, it still
        // reads whatever line is last; if the file can't be opened it returns an empty object,
        // whose counts read as 0.
        const int before = lines();
        for (int i = 0; i < 40 && lines() <= before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        QFile f(stats);
        if (!f.open(QIODevice::ReadOnly)) return {};
        // trimmed() drops the final newline, so last() is the newest record rather than an empty
        // piece.
        const QList<QByteArray> all = f.readAll().trimmed().split('\n');
        return QJsonDocument::fromJson(all.last()).object();
    }
    QStringList port() const { return {"--port", link}; }

  private:
    // Counts newline characters, one per record; 0 while the file is missing or unreadable.
    int lines() {
        QFile f(stats);
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
    }
};

double reserveOf(Simulated& s) {
    // A 5-second measurement. The value is -1000 when the output is not JSON or has no numeric
    // "reserve", for example after a failed or timed-out run.
    const Ran r = cli(s.port() + QStringList{"reserve", "--seconds", "5", "--json"});
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object()["reserve"].toDouble(-1000);
}

// Over `seconds`, every target counted once: the counts' difference.
::testing::AssertionResult countsEveryTargetOnce(Simulated& s, int seconds) {
    const QJsonObject a = s.counts();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const QJsonObject b = s.counts();
    const int targets = b["targets"].toInt() - a["targets"].toInt();
    const int edges = b["edges"].toInt() - a["edges"].toInt();
    const int missed = b["missed"].toInt() - a["missed"].toInt();
    const int extra = b["extra"].toInt() - a["extra"].toInt();
    // All four must hold: at least 15 targets per second (45 over 3 s), nothing missed, nothing
    // extra, and exactly one edge per target.
    if (targets >= 15 * seconds && missed == 0 && extra == 0 && edges == targets)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << targets << " targets, " << edges << " edges, "
                                         << missed << " missed, " << extra << " extra";
}

// The parameter is one optics setting, split on spaces into arguments, e.g. "--depth 35" becomes
// "--depth" and "35".
class CliTeach : public ::testing::TestWithParam<const char*> {};

TEST_P(CliTeach, TheDefaultSettingMiscountsTheTaughtOneCountsEveryTargetOnce) {
    Simulated s;
    ASSERT_TRUE(s.start(QString(GetParam()).split(' ')));
    // The default must fail first; a later pass then shows that the teach run changed the outcome.
    EXPECT_FALSE(countsEveryTargetOnce(s, 3)) << "the default setting should miscount here";
    const double before = reserveOf(s);
    const auto t0 = std::chrono::steady_clock::now();
    // Teach with its own default duration; the time around it must stay under 30 s.
    const Ran t = cli(s.port() + QStringList{"teach", "--apply", "ram"});
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(t.code, 0) << t.out << t.err;
    EXPECT_LT(took, 30.0);
    EXPECT_NE(t.out.find("written to ram, verified"), std::string::npos) << t.out;
    EXPECT_TRUE(countsEveryTargetOnce(s, 5));
    EXPECT_GT(reserveOf(s), before);
}

INSTANTIATE_TEST_SUITE_P(Optics, CliTeach, ::testing::Values("--depth 35", "--background 70"));

TEST(CliTeachRefusals, NoTargetNoProposalAndNothingWritten) {
    Simulated s;
    // "--rate 0" lets no target pass. The RAM read before and after must print the same thing,
    // which shows that nothing was written.
    ASSERT_TRUE(s.start({"--rate", "0"}));
    const Ran before = cli(s.port() + QStringList{"read", "ram"});
    const Ran t = cli(s.port() + QStringList{"teach", "--seconds", "3", "--apply", "ram", "--json"});
    // A refusal exits with 1; the usage errors below exit with 2.
    EXPECT_EQ(t.code, 1) << t.out << t.err;
    const QJsonObject j = QJsonDocument::fromJson(QByteArray::fromStdString(t.out)).object();
    EXPECT_FALSE(j["ok"].toBool());
    EXPECT_NE(j["error"].toString().indexOf("no target passed"), -1) << t.out;
    EXPECT_NE(j["error"].toString().indexOf("nothing was written"), -1) << t.out;
    EXPECT_EQ(cli(s.port() + QStringList{"read", "ram"}).out, before.out);
    // Options that do not go together are usage errors, nothing on the line.
    EXPECT_EQ(cli(s.port() + QStringList{"reserve", "--apply", "ram"}).code, 2);
    EXPECT_EQ(cli(s.port() + QStringList{"teach", "--seconds", "0"}).code, 2);
    EXPECT_EQ(cli(s.port() + QStringList{"read", "ram", "--seconds", "3"}).code, 2);
}

// The overall reserve must equal the smallest of the three sides, and the clear level must be
// reported as an object.
TEST(CliTeachRefusals, ReserveSaysEachSideAndTheLevels) {
    Simulated s;
    ASSERT_TRUE(s.start({}));
    const Ran r = cli(s.port() + QStringList{"reserve", "--seconds", "3", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    const QJsonObject j = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
    EXPECT_EQ(j["state"].toString(), "ok") << r.out;
    for (const char* side : {"target", "clear", "intensity"})
        EXPECT_TRUE(j["sides"].toObject()[side].isDouble()) << side;
    const double smallest = std::min({j["sides"].toObject()["target"].toDouble(),
                                      j["sides"].toObject()["clear"].toDouble(),
                                      j["sides"].toObject()["intensity"].toDouble()});
    EXPECT_DOUBLE_EQ(j["reserve"].toDouble(), smallest);
    EXPECT_TRUE(j["levels"].toObject()["clear"].isObject());
}

} // namespace
