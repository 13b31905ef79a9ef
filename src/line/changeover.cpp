// Claiming the line for one changeover. The claim is the line's retained changeover
// message itself, "running" until the changeover ends (with an expiry, so that a tool that
// was killed holds the line no longer than a changeover can last). Two tools that claim at
// the same moment both publish; the broker hands every subscriber its messages in one
// order, so both read the same order and the first claim wins. The loser puts the winner's
// message back if its own came last, and sends nothing to any sensor.
#include "line/changeover.h"

#include "line/commands.h"
#include "text/isotime.h"
#include "text/printable.h"
#include "mqtt/contract.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QLoggingCategory>

#include <chrono>

Q_DECLARE_LOGGING_CATEGORY(lcLine)

namespace line {

namespace result = mqtt::contract::result;

namespace {

constexpr int holdSeconds = 180;      // longer than reads, writes and a set-back can take
constexpr double claimWait = 5.0;     // for the broker to take the claim and hand it back
constexpr int maxRecipeText = 64;     // characters a write's recipe may have
const char* const setBackSuffix = " (set back)";

double secondsOf(const QJsonValue& iso) {
    const QDateTime t = QDateTime::fromString(iso.toString(), Qt::ISODateWithMs);
    return t.isValid() ? t.toMSecsSinceEpoch() / 1000.0 : 0.0;
}

double wallNow() {
    return QDateTime::currentMSecsSinceEpoch() / 1000.0;
}

} // namespace

std::string LineHolder(const QJsonObject& c) {
    const auto str = [&](const char* k, const char* none) {
        return text::Printable(c.value(k).toString(none).toStdString());
    };
    return "the line is being changed over: recipe " + str("attempted", "?") + " by " +
           str("by", "someone") + " since " + str("time", "?") + " (changeover " +
           str("changeover", "?") + ", holding the line until " + str("expires", "?") +
           " at the latest)";
}

std::string SetBackName(const std::string& recipe) {
    const std::u32string name = QString::fromStdString(recipe).toStdU32String();
    const std::size_t room = maxRecipeText - std::char_traits<char>::length(setBackSuffix);
    if (name.size() <= room) return recipe + setBackSuffix;
    const std::u32string cut = name.substr(0, room - 1) + U"\u2026";
    return QString::fromStdU32String(cut).toStdString() + setBackSuffix;
}

bool HoldsLine(const QJsonObject& c, double now) {
    return c.value("result").toString() == result::Running && now < secondsOf(c.value("expires"));
}

bool Changeover::claim(std::string& holder) {
    holder.clear();
    if (s_.changeover() && HoldsLine(*s_.changeover(), wallNow())) {
        holder = LineHolder(*s_.changeover());
        return false;
    }
    previous_ = s_.changeover();
    const auto now = std::chrono::system_clock::now();
    started_ = text::IsoTime(now);
    expires_ = text::IsoTime(now + std::chrono::seconds(holdSeconds));
    const std::size_t mark = s_.changeovers().size();
    const QString mine = QString::fromStdString(id_);
    if (!s_.publishChangeover(message(result::Running, false), claimWait)) {
        holder = "the line's changeover message could not be published (the broker did not take "
                 "it; may this account publish on " + o_.broker.prefix + "/_line/changeover?)";
        return false;
    }
    // Our claim back from the broker: every claim before it in the broker's order is older.
    std::size_t echo = 0;
    s_.waitUntil(
        [&] {
            for (std::size_t i = mark; i < s_.changeovers().size(); ++i)
                if (s_.changeovers()[i].value("changeover").toString() == mine) {
                    echo = i + 1;
                    return true;
                }
            return false;
        },
        claimWait);
    if (echo == 0) {
        qCWarning(lcLine, "varno-line: the line's changeover message did not come back from the "
                          "broker; going on without knowing of other changeovers");
        return true;
    }
    std::optional<QJsonObject> first;
    for (std::size_t i = mark; i + 1 < echo; ++i) {
        const QJsonObject& c = s_.changeovers()[i];
        const QString other = c.value("changeover").toString();
        if (HoldsLine(c, wallNow()) && other != mine && !first) first = c;
        else if (first && other == first->value("changeover").toString() && !HoldsLine(c, wallNow()))
            first.reset(); // that one ended before ours came
    }
    if (!first) return true;
    holder = LineHolder(*first);
    // The broker keeps the last message: if it is ours, the winner's goes back.
    const std::vector<QJsonObject>& all = s_.changeovers();
    if (all.back().value("changeover").toString() == mine &&
        !s_.publishRetained("_line/changeover",
                            QJsonDocument(*first).toJson(QJsonDocument::Compact).toStdString(),
                            claimWait))
        qCWarning(lcLine, "varno-line: the running changeover's message could not be put back");
    return false;
}

void Changeover::release() {
    const std::string json =
        previous_ ? QJsonDocument(*previous_).toJson(QJsonDocument::Compact).toStdString()
                  : std::string();
    if (!s_.publishChangeover(json, 10.0))
        qCWarning(lcLine, "varno-line: the line's changeover message could not be put back");
}

} // namespace line
