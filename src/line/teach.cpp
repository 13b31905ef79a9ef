// teach: every sensor of the line taught at once, all or nothing. Each gateway measures
// for a while and proposes a threshold and hysteresis (cmd/teach without apply: nothing is
// written there); only when every sensor has a proposal are they written, as one
// changeover of the line: claimed, each present block read, the proposal put into it by
// the sensor layer (only the bytes a proposal changes), written with verify, and every
// sensor set back when any write fails, exactly as apply does.
#include "line/changeover.h"
#include "line/commands.h"

#include "mqtt/contract.h"
#include "sensor/teach.h"
#include "text/json.h"
#include "text/printable.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcLine)

namespace line {

namespace teach = sensor::teach;

namespace {

constexpr double replyMargin = 20.0; // beyond the measuring: jump buffer reads, a busy queue

struct Taught {
    std::string id;
    QJsonObject reply;
    teach::Proposal proposal;
    std::string why; // "" when it has a proposal
};

bool byteOf(const QJsonValue& v, int& out) {
    if (!v.isDouble() || v.toDouble() != double(v.toInt()) || v.toInt() < 0 || v.toInt() > 255)
        return false;
    out = v.toInt();
    return true;
}

// The proposal a teach reply carries, read back into the sensor layer's terms.
bool proposalOf(const QJsonObject& reply, teach::Proposal& p) {
    const QJsonObject j = reply.value("proposal").toObject();
    const QJsonObject st = j.value("setting").toObject();
    p = teach::Proposal{};
    p.ok = j.value("ok").toBool();
    p.setting.dynamic = st.value("trshmod").toString() == "DYN";
    return p.ok && byteOf(st.value("threshold"), p.setting.threshold) &&
           byteOf(st.value("hysteresis"), p.setting.hysteresis) &&
           (!p.setting.dynamic || byteOf(st.value("deltatrsh"), p.setting.deltatrsh));
}

std::string whyNot(const Session& s, const Request& q) {
    if (q.reply.isEmpty())
        return q.unanswered +
               (s.replyTrouble().empty() ? std::string() : " (" + s.replyTrouble() + ")");
    if (!q.reply.value("ok").toBool()) {
        const std::string e = q.reply.value("error").toString().toStdString();
        return e.empty() ? "refused (exit " + std::to_string(q.reply.value("exit").toInt(1)) + ")" : e;
    }
    return "its gateway's answer holds no proposal";
}

// "threshold 92, hysteresis 140: reserve 61 % (ok, clear side)"
std::string describe(const QJsonObject& setting, const QJsonValue& reserve) {
    std::string out = "threshold " + std::to_string(setting.value("threshold").toInt()) +
                      ", hysteresis " + std::to_string(setting.value("hysteresis").toInt());
    if (setting.value("trshmod").toString() == "DYN")
        out += ", deltatrsh " + std::to_string(setting.value("deltatrsh").toInt());
    const QJsonObject r = reserve.toObject();
    if (r.isEmpty()) return out + ": reserve unknown";
    char b[120];
    std::snprintf(b, sizeof b, ": reserve %.0f %% (%s, %s side)", r.value("reserve").toDouble(),
                  text::Printable(r.value("state").toString().toStdString()).c_str(),
                  text::Printable(r.value("short").toString().toStdString()).c_str());
    return out + b;
}

// Each gateway's answer without its head: levels, present, proposal (and why there is none).
std::string answersJson(const std::vector<Taught>& all) {
    QJsonObject o;
    for (const Taught& t : all) {
        QJsonObject a = t.reply;
        for (const char* head : {"id", "command", "port"}) a.remove(head);
        if (t.reply.isEmpty()) a["ok"] = false;
        if (!t.why.empty()) a["error"] = QString::fromStdString(t.why);
        o[QString::fromStdString(t.id)] = a;
    }
    return "\"taught\":" + QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

void print(const std::vector<Taught>& all, std::FILE* out) {
    for (const Taught& t : all) {
        const std::string id = text::Printable(t.id);
        if (!t.why.empty()) {
            std::fprintf(out, "%s: %s\n", id.c_str(), text::Printable(t.why).c_str());
            continue;
        }
        const QJsonObject present = t.reply.value("present").toObject();
        const QJsonObject p = t.reply.value("proposal").toObject();
        std::fprintf(out, "%s: proposal %s; now %s\n", id.c_str(),
                     describe(p.value("setting").toObject(), p.value("reserve")).c_str(),
                     describe(present.value("setting").toObject(), present.value("reserve")).c_str());
    }
}

// The sensors to teach, each online; "" or why not.
std::string pick(const Options& o, Session& s, std::vector<std::string>& ids) {
    s.awaitAnswers(o.wait);
    ids = o.only;
    if (ids.empty())
        for (const auto& [id, st] : s.sensors()) ids.push_back(id);
    if (ids.empty()) return "no sensor under " + o.broker.prefix + "/";
    std::string notOnline;
    for (const std::string& id : ids) {
        auto it = s.sensors().find(id);
        if (it != s.sensors().end() && it->second.word() == mqtt::contract::state::Online) continue;
        notOnline += (notOnline.empty() ? "" : ", ") + id + " (" +
                     (it == s.sensors().end() ? "not on the broker" : StateInWords(it->second)) + ")";
    }
    return notOnline.empty() ? "" : "not every sensor to teach is online: " + notOnline;
}

// Every gateway measures at once; each answer, with its proposal or why there is none.
std::vector<Taught> measure(const Options& o, Session& s, const std::vector<std::string>& ids) {
    std::vector<Request> q;
    for (const std::string& id : ids) {
        QJsonObject p{{mqtt::contract::key::Seconds, o.seconds}};
        if (!o.by.empty()) p["by"] = QString::fromStdString(o.by);
        q.push_back({id, mqtt::contract::command::Teach, p, {}});
    }
    s.run(q, o.seconds + replyMargin);
    std::vector<Taught> all;
    for (const Request& r : q) {
        Taught t{r.sensor, r.reply, {}, {}};
        if (!r.reply.value("ok").toBool() || !proposalOf(r.reply, t.proposal)) t.why = whyNot(s, r);
        all.push_back(t);
    }
    return all;
}

} // namespace

int CmdTeach(const Options& o, Session& s, std::FILE* out) {
    std::vector<std::string> ids;
    if (const std::string why = pick(o, s, ids); !why.empty())
        return Fail(o, out, ExitNoAnswer, why + "; nothing was sent");
    // A line being changed over is not measured for nothing.
    if (s.changeover() && HoldsLine(*s.changeover(), QDateTime::currentMSecsSinceEpoch() / 1000.0))
        return Fail(o, out, ExitNoAnswer, LineHolder(*s.changeover()) + "; nothing was sent");
    if (!o.json)
        std::fprintf(out, "teaching %zu sensors for %d s ...\n", ids.size(), o.seconds);
    const std::vector<Taught> all = measure(o, s, ids);
    if (!o.json) print(all, out);
    std::string missing;
    for (const Taught& t : all)
        if (!t.why.empty()) missing += (missing.empty() ? "" : ", ") + t.id + " (" + t.why + ")";
    if (!missing.empty()) {
        const std::string why = "not every sensor has a proposal: " + missing + "; nothing was written";
        qCWarning(lcLine, "varno-line: %s", text::Printable(why).c_str());
        if (o.json)
            std::fprintf(out, "{\"command\":\"teach\",\"ok\":false,\"exit\":%d,\"error\":%s,%s}\n",
                         int(ExitNoAnswer), text::JsonString(why).c_str(), answersJson(all).c_str());
        return ExitNoAnswer;
    }
    Recipe r;
    r.name = "teach " + QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    std::map<std::string, teach::Proposal> proposals;
    for (const Taught& t : all) {
        proposals[t.id] = t.proposal;
        r.sensors[t.id] = Block{};
    }
    Changeover c(o, r, s, out);
    c.teach(
        [proposals](const std::string& id, const Block& before) {
            Block b = before;
            teach::ApplyProposal(proposals.at(id), b.data());
            return b;
        },
        answersJson(all));
    return c.run();
}

} // namespace line
