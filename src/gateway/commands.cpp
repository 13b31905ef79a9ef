// Reading the commands' JSON: every refusal says why, nothing unchecked reaches the line.
#include "commands.h"

#include "mqtt/topics.h"

#include "sensor/params.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <set>

namespace gateway {

namespace {

// One entry per command: the name the topic's last level must match exactly, its kind, and the
// keys it may carry besides "id" and "by", which every command may carry.
struct Kind {
    const char* name;
    CommandKind kind;
    std::set<QString> keys; // besides id and by
};

// kindOf searches this table in order and onlyItsKeys checks payload keys against the matching
// entry's set. A kind absent from the table can never be parsed.
const Kind kinds[] = {
    {"read", CommandKind::Read, {"from"}},
    {"write", CommandKind::Write, {"to", "values", "verify", "recipe", "changeover"}},
    {"jumpbuf", CommandKind::JumpBuf, {}},
    {"check", CommandKind::Check, {}},
    {"yield", CommandKind::Yield, {"seconds"}},
    {"resume", CommandKind::Resume, {}},
    {"teach", CommandKind::Teach, {"seconds", "apply"}},
};

// When the key is absent this succeeds and leaves `out` as it was. Only a present key that is not
// a string, or is too long, is refused.
bool shortString(const QJsonObject& obj, const char* key, std::string& out, std::string& error) {
    if (!obj.contains(key)) return true;
    const QJsonValue v = obj.value(key);
    if (!v.isString()) {
        error = std::string("\"") + key + "\" must be a string";
        return false;
    }
    const QString s = v.toString();
    // Length is counted in code points via toUcs4, not in UTF-16 units or UTF-8 bytes. An emoji
    // counts as 1, not 2 or 4.
    if (s.toUcs4().size() > MaxIdLength) {
        error = std::string("\"") + key + "\" must be at most " + std::to_string(MaxIdLength) +
                " characters";
        return false;
    }
    out = s.toStdString();
    return true;
}

// An absent optional key succeeds and leaves `out` at its default. A present key must be a name
// TargetByName knows.
bool target(const QJsonObject& obj, const char* key, bool required, int& out, std::string& error) {
    if (!obj.contains(key)) {
        if (!required) return true;
        error = std::string("\"") + key + "\" is missing (\"ram\" or \"eeprom\")";
        return false;
    }
    const QJsonValue v = obj.value(key);
    // A value that is not a string gives 0 here. So a number such as 1 is refused just like an
    // unknown name.
    const int named = v.isString() ? sensor::TargetByName(v.toString().toStdString()) : 0;
    if (named)
        out = named;
    else {
        error = std::string("\"") + key + "\" must be \"ram\" or \"eeprom\"";
        return false;
    }
    return true;
}

// 15 whole numbers from 0 to 255, exactly: 99.9999999 is not 100, 1e2 is 100.
bool values(const QJsonObject& obj, unsigned char* out, std::string& error) {
    const std::string what = "15 whole numbers from 0 to 255";
    if (!obj.contains("values")) {
        error = "\"values\" is missing (" + what + ")";
        return false;
    }
    const QJsonValue v = obj.value("values");
    if (!v.isArray()) {
        error = "\"values\" must be an array of " + what;
        return false;
    }
    const QJsonArray a = v.toArray();
    // Each element is checked up to ParamLen, even in a short array. So a bad element is reported
    // before a wrong count. `out` may already be partly written when this fails.
    for (int i = 0; i < a.size() && i < sensor::ParamLen; ++i) {
        if (!a[i].isDouble()) {
            error = "values[" + std::to_string(i) + "] is not a number";
            return false;
        }
        const double d = a[i].toDouble();
        // Each position has its own parameter, whose range check decides what is accepted. The
        // cast below runs only after that check passes.
        if (!sensor::InRange(sensor::Params()[i], d)) {
            error = "values[" + std::to_string(i) + "] (" +
                    a[i].toVariant().toString().toStdString() +
                    ") is not a whole number from 0 to 255";
            return false;
        }
        out[i] = static_cast<unsigned char>(d);
    }
    // The count is checked after the elements. An over-long array whose first ParamLen numbers are
    // good is refused here, naming its size.
    if (a.size() != sensor::ParamLen) {
        error = "\"values\" holds " + std::to_string(a.size()) + " numbers, not " +
                std::to_string(sensor::ParamLen);
        return false;
    }
    return true;
}

// The payload as a JSON object; false, with `error`, when it is none (too big, not JSON).
bool payloadObject(const QByteArray& payload, QJsonObject& obj, std::string& error) {
    // The size is checked before parsing, so an oversized payload is never parsed.
    if (payload.size() > MaxPayload) {
        error = "the payload has " + std::to_string(payload.size()) + " bytes, more than " +
                std::to_string(MaxPayload);
        return false;
    }
    QJsonParseError perr{};
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &perr);
    if (perr.error != QJsonParseError::NoError) {
        // A payload of only whitespace fails to parse, but it gets the "empty" message rather than
        // a parse error with an offset.
        error = payload.trimmed().isEmpty() ? "the payload is empty: a command is a JSON object"
                                            : "invalid JSON: " + perr.errorString().toStdString() +
                                                  " at offset " + std::to_string(perr.offset);
        return false;
    }
    if (!doc.isObject()) {
        error = "the payload must be a JSON object";
        return false;
    }
    obj = doc.object();
    return true;
}

// Where the reply is to go and what it is to carry; a refused one is answered on reply
// alone (the response topic and correlation forgotten).
bool replyAddress(Command& c, std::string& error) {
    // An empty response topic needs no check. When the topic is refused, ValidResponseTopic may
    // already have filled `error`.
    if ((c.responseTopic.empty() ||
         mqtt::ValidResponseTopic(c.responseTopic, MaxResponseTopic, error)) &&
        c.correlation.size() <= MaxCorrelation)
        return true;
    // `error` is still empty only when the topic passed and the correlation data was too long.
    if (error.empty())
        error = "the correlation data has " + std::to_string(c.correlation.size()) +
                " bytes, more than " + std::to_string(MaxCorrelation);
    // Clearing both makes the refusal go to the reply topic alone.
    c.responseTopic.clear();
    c.correlation.clear();
    return false;
}

// The command by its name.
const Kind* kindOf(const std::string& name, std::string& error) {
    for (const Kind& k : kinds)
        if (name == k.name) return &k;
    error = "unknown command \"" + name + "\" (read, write, jumpbuf, check, yield, resume, teach)";
    return nullptr;
}

// No key the command does not take.
bool onlyItsKeys(const Kind& kind, const std::string& name, const QJsonObject& obj,
                 std::string& error) {
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        // "id" and "by" are allowed for every kind. Any other key must be in the kind's own set,
        // or the first one met is named in the error.
        if (it.key() == "id" || it.key() == "by" || kind.keys.count(it.key())) continue;
        error = "unknown key \"" + it.key().toStdString() + "\" for " + name;
        return false;
    }
    return true;
}

bool writeArguments(const QJsonObject& obj, Command& c, std::string& error) {
    // This order of checks decides which error is reported first: target, then the strings, then
    // verify, then values.
    if (!target(obj, "to", true, c.target, error)) return false;
    if (!shortString(obj, "recipe", c.recipe, error) ||
        !shortString(obj, "changeover", c.changeover, error))
        return false;
    if (obj.contains("verify") && !obj.value("verify").isBool()) {
        error = "\"verify\" must be true or false";
        return false;
    }
    // An absent "verify" reads as false. A present one that is not a boolean was refused just
    // above.
    c.verify = obj.value("verify").toBool(false);
    return values(obj, c.values, error);
}

bool yieldArguments(const QJsonObject& obj, Command& c, std::string& error) {
    const QJsonValue v = obj.value("seconds");
    // A non-number reads as -1 and isDouble rejects it anyway. For example 2.5 fails the floor
    // test, while 1e3 passes as 1000.
    const double d = v.toDouble(-1);
    if (!v.isDouble() || !(d == std::floor(d) && d >= 1 && d <= MaxYieldSeconds)) {
        error = "\"seconds\" must be a whole number of seconds from 1 to " +
                std::to_string(MaxYieldSeconds);
        return false;
    }
    c.seconds = int(d);
    return true;
}

// teach: "seconds" (3..60, default 10), "apply" ("ram" or "eeprom", optional).
bool teachArguments(const QJsonObject& obj, Command& c, std::string& error) {
    // The default is set first, so a command without "seconds" measures for DefaultTeachSeconds.
    c.seconds = DefaultTeachSeconds;
    if (obj.contains("seconds")) {
        const QJsonValue v = obj.value("seconds");
        const double d = v.toDouble(-1);
        if (!v.isDouble() || !(d == std::floor(d) && d >= MinTeachSeconds && d <= MaxTeachSeconds)) {
            error = "\"seconds\" must be a whole number of seconds from " +
                    std::to_string(MinTeachSeconds) + " to " + std::to_string(MaxTeachSeconds);
            return false;
        }
        c.seconds = int(d);
    }
    // "apply" counts as present whatever its value. Even "apply": null then goes to target, which
    // refuses it as not "ram" or "eeprom".
    c.apply = obj.contains("apply");
    return !c.apply || target(obj, "apply", true, c.target, error);
}

} // namespace

bool ParseCommand(const std::string& name, const QByteArray& payload, bool retained, Command& c,
                  std::string& error) {
    c.name = name;
    error.clear();
    // A retained empty message clears a retained command. It is marked silent so that no reply is
    // sent.
    if (retained && payload.isEmpty()) {
        c.silent = true; // a retained command being cleared: nothing was asked
        error = "an empty retained message (a retained command cleared)";
        return false;
    }
    QJsonObject obj;
    if (!payloadObject(payload, obj, error)) return false;
    // id first, so that even a refusal can name the request it answers.
    std::string idError;
    // The id error is held back here. This lets the retained refusal below still carry a valid id,
    // and lets a bad reply address be reported ahead of a bad id.
    if (shortString(obj, "id", c.id, idError)) c.hasId = obj.contains("id");
    // A non-empty retained command is refused but still answered, since `silent` stays false.
    if (retained) {
        error = "a retained command is not run (only commands sent while the gateway listens)";
        return false;
    }
    // The reply address is checked before the kind and keys. A refusal for any later reason then
    // goes only to a response topic that has been checked.
    if (!replyAddress(c, error)) return false;
    if (!idError.empty()) {
        error = idError;
        return false;
    }
    const Kind* kind = kindOf(name, error);
    if (!kind) return false;
    c.kind = kind->kind;
    if (!shortString(obj, "by", c.by, error)) return false;
    c.hasBy = obj.contains("by");
    if (!onlyItsKeys(*kind, name, obj, error)) return false;
    // JumpBuf, Check and Resume take no arguments beyond id and by, so the default case accepts
    // them.
    switch (c.kind) {
    case CommandKind::Read:
        return target(obj, "from", false, c.target, error);
    case CommandKind::Write:
        return writeArguments(obj, c, error);
    case CommandKind::Yield:
        return yieldArguments(obj, c, error);
    case CommandKind::Teach:
        return teachArguments(obj, c, error);
    default:
        return true;
    }
}

} // namespace gateway
