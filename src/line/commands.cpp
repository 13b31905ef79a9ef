// status, save, diff, yield and resume: what the line holds, and a gateway's port.
#include "line/commands.h"

#include "line/changeover.h"
#include "runtime/runtime.h"
#include "sensor/params.h"
#include "text/json.h"
#include "text/printable.h"
#include "mqtt/contract.h"

#include <QDateTime>
#include <QFile>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonArray>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>

// Defines the "varno.line" category that apply.cpp and changeover.cpp declare.
Q_LOGGING_CATEGORY(lcLine, "varno.line")

namespace line {

namespace result = mqtt::contract::result;

namespace {

// Says so when the retained state came only in part: a broker that queues no more than
// so many messages for a client drops the rest of what it sends on subscribing.
void warnIfCut(const Session& s) {
    // Only the first incomplete id is named, so that the warning stays short.
    const std::vector<std::string> cut = s.incomplete();
    if (cut.empty()) return;
    qCWarning(lcLine,
              "varno-line: %zu of %zu sensors came without their status or parameters (first: "
              "%s): the broker may have cut what it sent (mosquitto: max_queued_messages, see "
              "docs/gateway.md)",
              cut.size(), s.sensors().size(), text::Printable(cut.front()).c_str());
}

// The line's changeover message in a line of its own.
std::string changeoverLine(const QJsonObject& c) {
    // A member that is missing or not a string shows as "-".
    const auto str = [&](const char* k) {
        return text::Printable(c.value(k).toString("-").toStdString());
    };
    const std::string outcome = str("result");
    if (outcome == result::Running) {
        // A running message past its expiry counts as lapsed: the tool that claimed the line ended
        // without a final message. An unreadable "expires" parses to 0 and so counts as lapsed
        // too.
        const bool lapsed = !HoldsLine(c, QDateTime::currentMSecsSinceEpoch() / 1000.0);
        return "line: changeover to recipe " + str("attempted") + " by " + str("by") +
               (lapsed ? " started " + str("time") +
                             " and never finished (its tool stopped): the sensors may hold either "
                             "recipe"
                       : " running since " + str("time"));
    }
    // A final message: the recipe the line holds, when, by whom, and the outcome.
    std::string line = "line: recipe " + str("recipe") + " since " + str("time") + " by " +
                       str("by") + " (" + outcome + ")";
    // Anything other than applied also names the recipe tried and the sensors it left changed.
    if (outcome != result::Applied) {
        line += "; recipe " + str("attempted") + " was attempted";
        std::string left;
        for (const QJsonValue& v : c.value("left_changed").toArray())
            left += (left.empty() ? "" : ", ") + text::Printable(v.toString().toStdString());
        if (!left.empty()) line += "; left changed: " + left;
    }
    return line;
}

// Opens every JSON answer without the closing brace; callers append members and "}".
std::string head(const Options& o, bool ok) {
    return "{\"command\":" + text::JsonString(o.commandName) + ",\"ok\":" + (ok ? "true" : "false");
}

// The recipes of DIR, by file; a file that is no recipe is passed over with a warning.
std::vector<Recipe> recipesIn(const std::string& dir) {
    std::vector<Recipe> out;
    const QDir d(QString::fromStdString(dir));
    for (const QString& f : d.entryList({"*.json"}, QDir::Files, QDir::Name)) {
        Recipe r;
        std::string why;
        if (ReadRecipe(d.filePath(f).toStdString(), r, why))
            out.push_back(r);
        else
            qCWarning(lcLine, "varno-line: %s (passed over)", why.c_str());
    }
    return out;
}

std::string joinedIds(const std::vector<std::string>& ids) {
    std::string out;
    for (const std::string& id : ids) out += (out.empty() ? "" : ", ") + text::Printable(id);
    return out;
}

} // namespace

// Being stale takes precedence over the retained state word.
std::string StateInWords(const SensorState& st) {
    if (st.stale) return "stale: no answer from its gateway (its broker node may be down)";
    return text::Printable(st.state);
}

std::string AnswersLine(const Session& s) {
    const Answers& a = s.answers();
    // Returns "" when the hello was refused or never waited for, so that no count line is printed.
    if (a.refused || !a.waited) return "";
    std::vector<std::string> offline, stale;
    for (const auto& [id, st] : s.sensors()) {
        // A sensor counts as offline only when it did not answer and its retained state is
        // offline.
        if (st.stale) stale.push_back(id);
        else if (!st.heard && st.state == mqtt::contract::state::Offline) offline.push_back(id);
    }
    char b[120];
    std::snprintf(b, sizeof b, "%d of %d sensors answered the hello within %.1f s", a.answered,
                  a.sensors, a.seconds);
    std::string line = b;
    std::string more;
    if (!offline.empty()) more = "offline: " + joinedIds(offline);
    if (!stale.empty()) more += (more.empty() ? "" : "; ") + std::string("stale: ") + joinedIds(stale);
    if (!more.empty()) line += " (" + more + ")";
    // A hello the broker never acknowledged is reported before the case of a hello that no gateway
    // answered.
    if (!a.taken)
        line += "; the broker did not acknowledge the hello within the wait (a broker or cluster "
                "node that stalls?): sensors may be missing";
    else if (a.answered == 0 && a.sensors > a.answered)
        line += "; no gateway answered: gateways that do not know the hello, or a broker that "
                "drops it (may this account publish on _line/hello?)";
    return line;
}

// Gives "-" with no reserve. Otherwise it gives the state ("?" when absent), plus the percentage
// rounded to a whole number when "reserve" is a number. For example "ok" with 42.6 gives "ok 43
// %".
std::string ReserveCell(const std::optional<QJsonObject>& r) {
    if (!r) return "-";
    std::string cell = text::Printable(r->value("state").toString("?").toStdString());
    const QJsonValue percent = r->value("reserve");
    if (percent.isDouble()) {
        char b[32];
        std::snprintf(b, sizeof b, " %.0f %%", percent.toDouble());
        cell += b;
    }
    return cell;
}

// Always warns under lcLine. With --json it also writes the failure object to out. It returns
// code, so callers can return Fail(...).
int Fail(const Options& o, std::FILE* out, int code, const std::string& why) {
    qCWarning(lcLine, "varno-line: %s", why.c_str());
    if (o.json)
        std::fprintf(out, "%s,\"exit\":%d,\"error\":%s}\n", head(o, false).c_str(), code,
                     text::JsonString(why).c_str());
    return code;
}

int CmdStatus(const Options& o, Session& s, std::FILE* out) {
    // The recipes folder is checked before any wait. A missing path and an existing non-folder
    // fail differently, and the latter names what it is.
    if (!o.recipes.empty()) {
        const char* what = "";
        const runtime::PathKind k = runtime::ExaminePath(o.recipes.c_str(), &what);
        if (k == runtime::PathKind::Absent)
            return Fail(o, out, ExitFile, "--recipes " + o.recipes + ": no such folder");
        if (!QFileInfo(QFile::decodeName(o.recipes.c_str())).isDir())
            return Fail(o, out, ExitFile, "--recipes " + o.recipes + ": it is " +
                                              (*what ? std::string(what) : "a file") +
                                              ", not a folder");
    }
    s.awaitAnswers(o.wait);
    // Nothing known and the hello not even taken: an empty line would be a guess.
    if (const Answers& a = s.answers(); !a.refused && !a.taken && s.sensors().empty())
    {
        char b[160];
        std::snprintf(b, sizeof b,
                      "the broker did not acknowledge the line's hello within %.1f s and no "
                      "sensor is known (a broker or cluster node that stalls?)",
                      o.wait);
        return Fail(o, out, ExitNoAnswer, b);
    }
    warnIfCut(s);
    if (!o.json)
        if (const std::string said = AnswersLine(s); !said.empty()) std::fprintf(stderr, "%s\n", said.c_str());
    // Without --recipes, no recipe is matched and every RECIPE cell shows "-".
    const std::vector<Recipe> recipes = o.recipes.empty() ? std::vector<Recipe>{} : recipesIn(o.recipes);
    std::string rows;
    if (!o.json)
        std::fprintf(out, "%-24s %-10s %-26s %-12s %s\n", "SENSOR", "STATE", "SINCE", "RESERVE", "RECIPE");
    for (const auto& [id, st] : s.sensors()) {
        std::string match;
        for (const Recipe& r : recipes) {
            auto it = r.sensors.find(id);
            // A recipe matches a sensor only when its block equals the sensor's published block
            // byte for byte.
            if (st.params && it != r.sensors.end() && it->second == *st.params) match = r.name;
        }
        if (o.json) {
            // "retained_state" appears only for a stale sensor, where the state word would not
            // show what was retained.
            rows += std::string(rows.empty() ? "" : ",") + "{\"id\":" + text::JsonString(id) +
                    ",\"state\":" + text::JsonString(st.word()) +
                    (st.stale ? ",\"retained_state\":" + text::JsonString(st.state) : "") +
                    ",\"answered\":" + (st.heard ? "true" : "false") +
                    ",\"since\":" + text::JsonString(st.since) +
                    (st.until.empty() ? "" : ",\"until\":" + text::JsonString(st.until)) +
                    ",\"recipe\":" + (match.empty() ? "null" : text::JsonString(match)) +
                    ",\"reserve\":" +
                    (st.reserve ? QJsonDocument(*st.reserve).toJson(QJsonDocument::Compact).toStdString()
                                : std::string("null")) +
                    "}";
        } else {
            std::fprintf(out, "%-24s %-10s %-26s %-12s %s\n", text::Printable(id).c_str(),
                         text::Printable(st.hasStatus ? st.word() : "no status").c_str(),
                         text::Printable(st.since).c_str(), ReserveCell(st.reserve).c_str(),
                         match.empty() ? "-" : text::Printable(match).c_str());
        }
    }
    if (o.json) {
        std::string co = "null";
        if (s.changeover())
            co = QJsonDocument(*s.changeover()).toJson(QJsonDocument::Compact).toStdString();
        const Answers& a = s.answers();
        char hello[64];
        std::snprintf(hello, sizeof hello, ",\"answered\":%d,\"hello_s\":%.2f", a.answered, a.seconds);
        // A refused hello gives "answered" as null plus the refusal text, instead of the count and
        // time.
        std::fprintf(out, "%s%s,\"sensors\":[%s],\"changeover\":%s}\n", head(o, true).c_str(),
                     a.refused ? (",\"answered\":null,\"hello_refused\":" + text::JsonString(a.refusal)).c_str()
                               : hello,
                     rows.c_str(), co.c_str());
    } else if (s.changeover()) {
        std::fprintf(out, "%s\n", changeoverLine(*s.changeover()).c_str());
    }
    return ExitDone;
}

int CmdSave(const Options& o, Session& s, std::FILE* out) {
    Recipe r;
    // The name comes from --name, or else from the file's base name; for example
    // "recipes/night.json" gives "night". An empty result falls back to "recipe".
    r.name = o.name.empty() ? QFileInfo(QString::fromStdString(o.words[0])).completeBaseName().toStdString()
                            : o.name;
    if (r.name.empty()) r.name = "recipe";
    s.awaitAnswers(o.wait);
    // Saves only the given sensors when some are given, otherwise every sensor known after the
    // wait.
    std::vector<std::string> ids = o.only;
    if (ids.empty())
        for (const auto& [id, st] : s.sensors()) ids.push_back(id);
    if (ids.empty()) return Fail(o, out, ExitNoAnswer, "no sensor under " + o.broker.prefix + "/");
    warnIfCut(s);
    // RAM as the gateways last published it; EEPROM read by each gateway now, all at once.
    std::vector<Request> reads;
    for (const std::string& id : ids) {
        auto it = s.sensors().find(id);
        if (it == s.sensors().end()) return Fail(o, out, ExitNoAnswer, "no sensor " + id + " on the broker");
        // For RAM, a block the gateway published from RAM is taken as is. Any other case needs a
        // read, and so needs the sensor online.
        const bool fresh = o.target == sensor::RAM && it->second.params && it->second.paramsSource == "ram";
        if (fresh) {
            r.sensors[id] = *it->second.params;
            if (it->second.stale)
                qCWarning(lcLine, "varno-line: %s is stale (no answer from its gateway): its block "
                                  "as its gateway last published it", text::Printable(id).c_str());
        } else {
            if (it->second.word() != mqtt::contract::state::Online)
                return Fail(o, out, ExitNoAnswer, "sensor " + id + " is " + StateInWords(it->second));
            reads.push_back({id, "read", QJsonObject{{"from", sensor::TargetName(o.target)}}, {}});
        }
    }
    // All reads go out at once, and the first failure in request order aborts the save before the
    // file is touched.
    s.run(reads, 15.0);
    for (const Request& q : reads) {
        if (!q.reply.value("ok").toBool())
            return Fail(o, out, ExitNoAnswer,
                        "sensor " + q.sensor + ": " +
                            (q.reply.isEmpty() ? q.unanswered
                                               : q.reply.value("error").toString().toStdString()));
        const QJsonArray v = q.reply.value("values").toArray();
        Block b{};
        // A short values array leaves the rest of the block at 0.
        for (int i = 0; i < sensor::ParamLen && i < v.size(); ++i)
            b[std::size_t(i)] = static_cast<unsigned char>(v[i].toInt());
        r.sensors[q.sensor] = b;
    }
    const std::string text = RecipeJson(r);
    // Cleared so that a leftover errno is not given as the reason.
    errno = 0;
    const int rc = runtime::WriteWholeFile(o.words[0].c_str(), text.data(), text.size());
    if (rc != 0) {
        const char* what = "";
        std::string reason = errno ? std::strerror(errno) : "";
        // Where the path exists but is no regular file, the answer names what it is instead of
        // errno's text.
        if (runtime::ExaminePath(o.words[0].c_str(), &what) == runtime::PathKind::NotAFile)
            reason = std::string("it is ") + what + ", not a regular file";
        return Fail(o, out, ExitFile,
                    o.words[0] + ": cannot be written" + (reason.empty() ? "" : " (" + reason + ")") +
                        "; nothing was saved");
    }
    if (o.json)
        std::fprintf(out, "%s,\"file\":%s,\"recipe\":%s,\"sensors\":%zu}\n", head(o, true).c_str(),
                     text::JsonString(o.words[0]).c_str(), text::JsonString(r.name).c_str(),
                     r.sensors.size());
    else
        std::fprintf(out, "saved recipe %s: %zu sensors (%s) into %s\n", r.name.c_str(),
                     r.sensors.size(), sensor::TargetName(o.target), o.words[0].c_str());
    return ExitDone;
}

// Compares the recipe with each sensor's last published block without reading any sensor. A sensor
// with no known block makes the exit ExitNoAnswer and shows as null in JSON.
int CmdDiff(const Options& o, const Recipe& r, Session& s, std::FILE* out) {
    s.awaitAnswers(o.wait);
    std::string json;
    int rc = ExitDone;
    for (const auto& [id, want] : r.sensors) {
        auto it = s.sensors().find(id);
        const bool known = it != s.sensors().end() && it->second.params;
        std::string rows;
        if (!known) {
            rc = ExitNoAnswer;
            if (!o.json) std::fprintf(out, "%s: no parameter block known\n", id.c_str());
        } else {
            // Only the first ParamCount entries are compared, each with its parameter name.
            for (int i = 0; i < sensor::ParamCount; ++i) {
                const unsigned was = (*it->second.params)[std::size_t(i)], now = want[std::size_t(i)];
                if (was == now) continue;
                const char* name = sensor::Params()[i].name;
                if (o.json)
                    rows += std::string(rows.empty() ? "" : ",") + "{\"name\":" + text::JsonString(name) +
                            ",\"old\":" + std::to_string(was) + ",\"new\":" + std::to_string(now) + "}";
                else
                    std::fprintf(out, "%s: %s %u -> %u\n", id.c_str(), name, was, now);
            }
            // "as the recipe" is printed only when the whole block equals the recipe's, including
            // any bytes past ParamCount that the loop does not compare.
            if (!o.json && rows.empty() && known) {
                bool same = *it->second.params == want;
                if (same) std::fprintf(out, "%s: as the recipe\n", id.c_str());
            }
        }
        if (o.json)
            json += std::string(json.empty() ? "" : ",") + text::JsonString(id) + ":" +
                    (known ? "[" + rows + "]" : "null");
    }
    if (o.json)
        std::fprintf(out, "%s,\"recipe\":%s,\"sensors\":{%s}}\n", head(o, rc == ExitDone).c_str(),
                     text::JsonString(r.name).c_str(), json.c_str());
    return rc;
}

int CmdYield(const Options& o, Session& s, std::FILE* out) {
    const std::string& id = o.words[0];
    // One request: yield carries the seconds given, and resume carries nothing.
    std::vector<Request> q{{id, o.command == Command::Yield ? "yield" : "resume", {}, {}}};
    if (o.command == Command::Yield) q[0].payload["seconds"] = std::stoi(o.words[1]);
    s.run(q, 10.0);
    if (q[0].reply.isEmpty()) return Fail(o, out, ExitNoAnswer, id + ": " + q[0].unanswered);
    // A request that was never sent gives ExitFile; a refusal from the gateway gives ExitNoAnswer.
    if (!q[0].reply.value("ok").toBool())
        return Fail(o, out, q[0].neverSent ? ExitFile : ExitNoAnswer,
                    id + ": " + q[0].reply.value("error").toString().toStdString());
    if (o.command == Command::Resume) {
        // Taken back is what the gateway's status says, not that it was asked.
        const bool was = q[0].reply.value("was_yielded").toBool();
        const auto state = [&] {
            auto it = s.sensors().find(id);
            return it == s.sensors().end() ? std::string("unknown") : it->second.state;
        };
        if (was)
            s.waitUntil([&] { return state() != "yielded" && state() != "starting"; }, 5.0);
        const std::string now = state();
        // Anything other than online fails, with port-busy explained separately.
        if (now != "online") {
            const std::string why =
                now == "port-busy"
                    ? "the port was not taken back: another program holds it (the gateway tries "
                      "again every second; close that program)"
                    : (was ? "the port was given back to the gateway, but its sensor is " + now
                           : "the port was not yielded; the gateway's state is " + now);
            if (o.json)
                std::fprintf(out, "%s,\"exit\":%d,\"sensor\":%s,\"state\":%s,\"error\":%s,\"reply\":%s}\n",
                             head(o, false).c_str(), int(ExitNoAnswer), text::JsonString(id).c_str(),
                             text::JsonString(now).c_str(), text::JsonString(why).c_str(),
                             QJsonDocument(q[0].reply).toJson(QJsonDocument::Compact).constData());
            qCWarning(lcLine, "varno-line: %s: %s", text::Printable(id).c_str(), text::Printable(why).c_str());
            return ExitNoAnswer;
        }
        // A port never yielded, with the gateway online, is reported in text mode as a success.
        // JSON mode falls through to the answer with the reply.
        if (!was && !o.json) {
            std::fprintf(out, "%s: was not yielded; the gateway holds its port\n", id.c_str());
            return ExitDone;
        }
    }
    if (o.json)
        std::fprintf(out, "%s,\"sensor\":%s,\"reply\":%s}\n", head(o, true).c_str(),
                     text::JsonString(id).c_str(),
                     QJsonDocument(q[0].reply).toJson(QJsonDocument::Compact).constData());
    else if (o.command == Command::Yield)
        std::fprintf(out, "%s: yielded until %s\n", id.c_str(),
                     q[0].reply.value("until").toString().toUtf8().constData());
    else
        std::fprintf(out, "%s: port taken back\n", id.c_str());
    return ExitDone;
}

} // namespace line
