// apply: a recipe onto the line, all or nothing. The line claimed first (one changeover at
// a time); every sensor online; each present block read; the recipe's blocks written with
// verify, all at once; if any fails (or a stop signal came), every sensor whose block is
// still this recipe's gets its old block back, verified, and none that another wrote since
// is touched. The line's changeover message says at every moment what is going on.
#include "line/changeover.h"
#include "line/commands.h"

#include "mqtt/topics.h"
#include "runtime/stop_signals.h"
#include "sensor/params.h"
#include "text/isotime.h"
#include "text/printable.h"
#include "mqtt/contract.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

// Declares the category that commands.cpp defines as "varno.line"; the warnings of a changeover go
// under it.
Q_DECLARE_LOGGING_CATEGORY(lcLine)

namespace line {

namespace result = mqtt::contract::result;

namespace {

constexpr double readWait = 15.0;    // seconds for the reads (an EEPROM read takes 1.5 s)
constexpr double writeWait = 30.0;   // for the writes with their read-backs
// The deadline starts when setBack begins. Its reads take up to readWait of it, and the writes get
// what is left, at least 1 s. For example, reads done after 15 s leave the writes 45 s.
constexpr double setBackWait = 60.0; // for setting back: a broker away meanwhile may return
// Used for the final changeover message in finish; abandon publishes with only 2 s.
constexpr double publishWait = 10.0;

// Each byte becomes a JSON integer from 0 to 255, in block order, as a write's "values".
QJsonArray valuesOf(const Block& b) {
    QJsonArray a;
    for (unsigned char v : b)
        a.append(int(v));
    return a;
}

// Only the first ParamLen entries are used. A shorter array leaves the rest of the block at 0, so
// [7, 9] gives a block of 7, 9 and zeros.
Block blockOf(const QJsonArray& a) {
    Block b{};
    for (int i = 0; i < sensor::ParamLen && i < a.size(); ++i)
        b[std::size_t(i)] = static_cast<unsigned char>(a[i].toInt());
    return b;
}

// Ids come in set order, that is sorted, joined by ", ". For example {"b", "a"} gives "a, b", and
// an empty set gives "".
std::string joined(const std::set<std::string>& ids) {
    std::string out;
    for (const std::string& id : ids)
        out += (out.empty() ? "" : ", ") + id;
    return out;
}

} // namespace

// id_ tags every write and every changeover message of this run; claim finds its own claim among
// the broker's messages by it.
Changeover::Changeover(const Options& o, const Recipe& r, Session& s, std::FILE* out)
    : o_(o), r_(r), s_(s), out_(out), id_(mqtt::NewId("changeover")) {}

// There are three cases. With no reply, the request's unanswered text is used, plus the session's
// reply trouble in parentheses if there is any. Otherwise the reply's "error" is used. Failing
// that, the reply's exit code is used, which counts as 1 when absent.
std::string Changeover::why(const Request& q) const {
    if (q.reply.isEmpty())
        return q.unanswered +
               (s_.replyTrouble().empty() ? std::string() : " (" + s_.replyTrouble() + ")");
    const std::string e = q.reply.value("error").toString().toStdString();
    if (!e.empty()) return e;
    return "refused (exit " + std::to_string(q.reply.value("exit").toInt(1)) + ")";
}

// Makes one verified write per sensor, in map order. Each write carries the recipe text and id_,
// so a sensor's block can be told apart from others' writes. "by" is sent only when it is set, and
// each reply starts empty.
std::vector<Request> Changeover::writes(const std::map<std::string, Block>& blocks,
                                        const std::string& recipe) const {
    std::vector<Request> w;
    for (const auto& [id, b] : blocks) {
        QJsonObject p{{"to", sensor::TargetName(o_.target)},
                      {"values", valuesOf(b)},
                      {"verify", true},
                      {"recipe", QString::fromStdString(recipe)},
                      {"changeover", QString::fromStdString(id_)}};
        if (!o_.by.empty()) p["by"] = QString::fromStdString(o_.by);
        w.push_back({id, "write", p, {}});
    }
    return w;
}

std::vector<Request> Changeover::reads(const std::set<std::string>& ids) const {
    std::vector<Request> q;
    for (const std::string& id : ids)
        q.push_back({id, "read", QJsonObject{{"from", sensor::TargetName(o_.target)}}, {}});
    return q;
}

// Must come before run. run applies compose_ only after readBefore has filled before_.
void Changeover::teach(Compose compose, std::string json) {
    compose_ = std::move(compose);
    teachJson_ = std::move(json);
}

// A teach's name stands alone; a recipe's name gets the prefix "recipe ".
std::string Changeover::label() const {
    return compose_ ? r_.name : "recipe " + r_.name;
}

// The order is claim, read every old block, compose, write, and set back only if needed. The reads
// come before any write, so that setBack has each sensor's old block to restore.
int Changeover::run() {
    runtime::CountStopSignals();
    // Called on each stop signal; said prints a note only for the first.
    s_.onStopSignal = [this](int n) { said(n); };
    std::string holder;
    // A refused claim sends nothing to any sensor; holder names the running changeover, or the
    // publish that failed.
    if (!claim(holder))
        return Fail(o_, out_, holder.empty() ? ExitFile : ExitNoAnswer, holder + "; nothing was sent");
    // On a failed read, readBefore has already given the line back and set code_.
    if (!readBefore()) return code_;
    // A teach replaces each recipe block with one made from the block just read; r_ is this
    // object's own copy.
    if (compose_)
        for (auto& [id, b] : r_.sensors) b = compose_(id, before_[id]);
    // A signal that arrives after the reads stops here. release puts the previous message back,
    // and nothing is written.
    if (runtime::StopSignals() > 0) {
        release();
        return Fail(o_, out_, ExitNoAnswer, "interrupted before anything was written; nothing was written");
    }
    writeRecipe();
    // A second signal during the writes skips the set-back and reports what may be left changed.
    if (s_.stopNow()) return abandon();
    // Even when every write succeeded, a first stop signal rolls the recipe back.
    if (!failed_.empty() || runtime::StopSignals() > 0) {
        setBack();
        if (s_.stopNow()) return abandon();
    }
    return finish();
}

// Prints only on the first signal and only in text mode; it goes to stderr so that out_ holds just
// the report.
void Changeover::said(int n) {
    if (n == 1 && !o_.json)
        std::fprintf(stderr, "varno-line: interrupted: the step on the line is finished, then every "
                             "sensor is set back (a second signal stops at once)\n");
}

// All reads go out at once within readWait. The first failed read, in sorted id order, gives the
// line back and fails the run. The ok replies fill before_.
bool Changeover::readBefore() {
    std::set<std::string> ids;
    for (const auto& [id, b] : r_.sensors)
        ids.insert(id);
    std::vector<Request> q = reads(ids);
    s_.run(q, readWait);
    for (const Request& r : q) {
        if (r.reply.value("ok").toBool()) {
            before_[r.sensor] = blockOf(r.reply.value("values").toArray());
            continue;
        }
        release();
        code_ = Fail(o_, out_, ExitNoAnswer,
                     "sensor " + r.sensor + ": its block could not be read (" + why(r) +
                         "); nothing was written");
        return false;
    }
    return true;
}

// Writes every block at once. touched_ collects each sensor the write reached or may have reached,
// which is what setBack later reads.
void Changeover::writeRecipe() {
    std::vector<Request> w = writes(r_.sensors, r_.name);
    s_.run(w, writeWait);
    for (const Request& q : w) {
        // Reached the sensor: the reply names what was sent (a refusal does not); no reply
        // at all leaves it open.
        if (q.reply.contains("values") || (q.reply.isEmpty() && !q.neverSent)) touched_.insert(q.sensor);
        if (q.reply.value("ok").toBool()) continue;
        // Keyed by sensor: later notes from setBack are appended to this text.
        failed_[q.sensor] = why(q);
        ++writeFailures_;
        const int e = q.reply.value("exit").toInt(1);
        // The first failure sets ExitNoAnswer, and any ExitMismatch overrides it. For example,
        // replies with exit 5 and then ExitMismatch give ExitMismatch, and a later exit 5 keeps
        // it.
        if (code_ == ExitDone || e == ExitMismatch) code_ = e == ExitMismatch ? ExitMismatch : ExitNoAnswer;
    }
}

void Changeover::setBack() {
    // An interrupt with every write ok leaves code_ at ExitDone, so it is set here.
    if (code_ == ExitDone) code_ = ExitNoAnswer; // interrupted: not applied
    const double until = mqtt::Now() + setBackWait;
    // What each sensor the recipe may have reached holds now: only this recipe's block is
    // set back, never one that someone wrote since.
    std::vector<Request> now = reads(touched_);
    s_.run(now, readWait);
    // A second signal here leaves the sets part-filled; abandon counts whatever is still unsorted
    // as possibly changed.
    if (s_.stopNow()) return;
    std::map<std::string, Block> back;
    for (const Request& q : now) {
        // Every touched id comes from r_.sensors, so at() finds each one.
        const Block want = r_.sensors.at(q.sensor);
        if (!q.reply.value("ok").toBool()) {
            leftChanged_.insert(q.sensor);
            note(q.sensor, "its block could not be read to set it back (" + why(q) + ")");
            continue;
        }
        const Block is = blockOf(q.reply.value("values").toArray());
        // The old block is tested first. A recipe block equal to the old block counts as unchanged
        // and is not written again.
        if (is == before_[q.sensor]) {
            unchanged_.insert(q.sensor);
        } else if (is == want) {
            back[q.sensor] = before_[q.sensor];
        } else {
            othersChanged_.insert(q.sensor);
            note(q.sensor, "its block was changed by someone else since this changeover wrote it; "
                           "not set back");
        }
    }
    // The set-back writes carry SetBackName's text and the same id_. An empty map gives no
    // requests.
    std::vector<Request> w = writes(back, SetBackName(r_.name));
    s_.run(w, std::max(1.0, until - mqtt::Now()));
    for (const Request& q : w) {
        if (q.reply.value("ok").toBool()) {
            setBack_.insert(q.sensor);
        } else {
            leftChanged_.insert(q.sensor);
            note(q.sensor, "setting it back failed: " + why(q));
        }
    }
}

// A sensor with no entry yet gets the prefix "written, but". An existing entry gets "; " and the
// new text, for example "timeout; setting it back failed: refused (exit 1)".
void Changeover::note(const std::string& id, const std::string& text) {
    std::string& n = failed_[id];
    n = n.empty() ? "written, but " + text : n + "; " + text;
}

// Called on a second signal. The sensors that may be left changed are those touched and not found
// set back, unchanged or changed by others, including those whose set-back read failed or was
// never done.
int Changeover::abandon() {
    s_.lastWords();
    std::set<std::string> maybe;
    for (const std::string& id : touched_)
        if (!setBack_.count(id) && !unchanged_.count(id) && !othersChanged_.count(id)) maybe.insert(id);
    leftChanged_ = maybe;
    // The message is published with a 2 s wait, so that the tool stops soon.
    const std::string json = message(result::Interrupted, true);
    if (!s_.publishChangeover(json, 2.0))
        qCWarning(lcLine, "varno-line: the changeover message could not be published");
    // Any sensor that may be left changed gives ExitRollbackFailed.
    const int code = maybe.empty() ? ExitNoAnswer : ExitRollbackFailed;
    if (o_.json) {
        // json.substr(1) drops the message's opening brace, so its members join the answer object
        // after the teach's members.
        std::fprintf(out_, "{\"command\":\"%s\",\"ok\":false,\"exit\":%d,%s%s\n", o_.commandName.c_str(),
                     code, teachJson_.empty() ? "" : (teachJson_ + ",").c_str(), json.substr(1).c_str());
    } else if (maybe.empty()) {
        std::fprintf(stderr, "varno-line: stopped by a second signal: no sensor is left changed\n");
    } else {
        std::fprintf(stderr,
                     "varno-line: stopped by a second signal: these sensors may be left changed "
                     "(%s): %s\n",
                     text::Printable(label()).c_str(), joined(maybe).c_str());
    }
    return code;
}

// Derives the result and the exit code, publishes the final message, then reports as JSON or as
// text.
int Changeover::finish() {
    std::string result = result::Applied;
    const bool interrupted = runtime::StopSignals() > 0;
    if (!failed_.empty() || interrupted) {
        result = leftChanged_.empty() ? result::RolledBack : result::RollbackFailed;
        // A sensor left changed overrides the writes' code; a complete set-back keeps it.
        if (!leftChanged_.empty()) code_ = ExitRollbackFailed;
    }
    const std::string json = message(result, interrupted);
    if (!s_.publishChangeover(json, publishWait))
        qCWarning(lcLine, "varno-line: the changeover message could not be published");
    if (o_.json) {
        // The "exit" member appears only on failure, and the message's members follow without its
        // opening brace.
        std::fprintf(out_, "{\"command\":\"%s\",\"ok\":%s,%s%s%s\n", o_.commandName.c_str(),
                     code_ == ExitDone ? "true" : "false",
                     code_ == ExitDone ? "" : ("\"exit\":" + std::to_string(code_) + ",").c_str(),
                     teachJson_.empty() ? "" : (teachJson_ + ",").c_str(), json.substr(1).c_str());
        return code_;
    }
    // Failure texts go to stderr, and the summary goes to out_.
    for (const auto& [id, text] : failed_)
        std::fprintf(stderr, "varno-line: %s: %s\n", id.c_str(), text::Printable(text).c_str());
    const std::string name = text::Printable(label());
    const char* target = sensor::TargetName(o_.target);
    if (result == result::Applied) {
        std::fprintf(out_, "applied %s to %zu sensors (%s), verified\n", name.c_str(),
                     r_.sensors.size(), target);
    } else if (result == result::RolledBack) {
        std::fprintf(out_, "%s not applied%s: %zu failed; %zu sensors set back, verified",
                     name.c_str(), interrupted ? " (interrupted)" : "", writeFailures_,
                     setBack_.size());
        if (!unchanged_.empty()) std::fprintf(out_, "; never changed: %s", joined(unchanged_).c_str());
        if (!othersChanged_.empty())
            std::fprintf(out_, "; changed by someone else since, not set back: %s",
                         joined(othersChanged_).c_str());
        std::fprintf(out_, "\n");
    } else {
        std::fprintf(out_, "%s not applied, and these sensors are left changed: %s\n",
                     name.c_str(), joined(leftChanged_).c_str());
    }
    return code_;
}

// Builds the line's changeover message; message(result::Running) is the claim itself.
std::string Changeover::message(const std::string& result, bool interrupted) const {
    // The line's present recipe: the new one, or, when not applied, the one before.
    QJsonValue present = QString::fromStdString(r_.name);
    // When the recipe was not applied, the present recipe is the previous message's. With no
    // previous message, or a value that is not a string, it becomes null.
    if (result != result::Applied) present = previous_ ? previous_->value("recipe") : QJsonValue();
    if (!present.isString()) present = QJsonValue();
    QJsonObject msg{{"recipe", present},
                    {"attempted", QString::fromStdString(r_.name)},
                    {"changeover", QString::fromStdString(id_)},
                    {"time", QString::fromStdString(result == result::Running ? started_ : text::IsoNow())},
                    {"target", sensor::TargetName(o_.target)},
                    {"result", QString::fromStdString(result)}};
    if (result == result::Running) msg["expires"] = QString::fromStdString(expires_);
    else msg["started"] = QString::fromStdString(started_);
    if (interrupted) msg["interrupted"] = true;
    if (compose_) msg["teach"] = true;
    if (!o_.by.empty()) msg["by"] = QString::fromStdString(o_.by);
    QJsonArray ids, left, others;
    for (const auto& [id, b] : r_.sensors) ids.append(QString::fromStdString(id));
    for (const std::string& id : leftChanged_) left.append(QString::fromStdString(id));
    for (const std::string& id : othersChanged_) others.append(QString::fromStdString(id));
    msg["sensors"] = ids;
    // Final messages always carry left_changed and failed, even when empty; changed_by_others only
    // when there is any.
    if (result != result::Running) {
        msg["left_changed"] = left;
        if (!others.isEmpty()) msg["changed_by_others"] = others;
        QJsonObject failures;
        for (const auto& [id, text] : failed_)
            failures[QString::fromStdString(id)] = QString::fromStdString(text);
        msg["failed"] = failures;
    }
    // Compact JSON always starts with "{", which the substr(1) in abandon and finish needs.
    return QJsonDocument(msg).toJson(QJsonDocument::Compact).toStdString();
}

// Every recipe sensor must be on the broker and online after the wait. A missing sensor is named
// with the reason "not on the broker", an existing one with its state.
int CmdApply(const Options& o, const Recipe& r, Session& s, std::FILE* out) {
    // Every sensor of the recipe online (its gateway answering), or nothing is sent.
    s.awaitAnswers(o.wait);
    std::string notOnline;
    for (const auto& [id, b] : r.sensors) {
        auto it = s.sensors().find(id);
        if (it != s.sensors().end() && it->second.word() == mqtt::contract::state::Online) continue;
        notOnline += (notOnline.empty() ? "" : ", ") + id + " (" +
                     (it == s.sensors().end() ? "not on the broker" : StateInWords(it->second)) + ")";
    }
    if (!notOnline.empty())
        return Fail(o, out, ExitNoAnswer, "not every sensor of the recipe is online: " + notOnline +
                                              "; nothing was sent");
    // A dry run still requires every sensor online, then only shows the differences.
    if (o.dryRun) {
        const int rc = CmdDiff(o, r, s, out);
        // In JSON mode the diff's object stays the only output.
        if (!o.json) std::fprintf(out, "dry run: nothing was sent\n");
        return rc;
    }
    Changeover c(o, r, s, out);
    return c.run();
}

} // namespace line
