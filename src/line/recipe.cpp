// Recipe files, checked against the parameter table before anything is sent.
#include "line/recipe.h"

#include "mqtt/contract.h"
#include "mqtt/topics.h"
#include "runtime/runtime.h"
#include "sensor/params.h"
#include "text/json.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace line {

namespace {

// One sensor's parameters by name into its block; false, with `error` naming the sensor
// and the parameter, when they break the table.
bool sensorBlock(const std::string& id, const QJsonValue& value, Block& b, std::string& error) {
    // The id is checked first, so that every later error can name it.
    if (!mqtt::ValidSensorId(id)) {
        error = "sensor \"" + id + "\": not a sensor id (letters, digits, - and _)";
        return false;
    }
    if (!value.isObject()) {
        error = "sensor " + id + ": its parameters must be an object by name";
        return false;
    }
    const QJsonObject params = value.toObject();
    // Unknown names are looked for before missing ones, so a misspelt name is reported as unknown
    // rather than as its correct name missing.
    for (auto p = params.begin(); p != params.end(); ++p)
        if (!sensor::FindParam(p.key().toStdString())) {
            error = "sensor " + id + ": unknown parameter \"" + p.key().toStdString() + "\"";
            return false;
        }
    // Every parameter of the table must be present, and byte i of the block holds table parameter
    // i.
    for (int i = 0; i < sensor::ParamCount; ++i) {
        const sensor::Param& p = sensor::Params()[i];
        if (!params.contains(p.name)) {
            error = "sensor " + id + ": parameter " + p.name + " is missing";
            return false;
        }
        const QJsonValue v = params.value(p.name);
        // Only a JSON number passes the type test; a string such as "5" is reported as not a
        // number.
        if (!v.isDouble() || !sensor::InRange(p, v.toDouble())) {
            error = "sensor " + id + ": parameter " + p.name + " is " +
                    (v.isDouble() ? v.toVariant().toString().toStdString()
                                  : std::string("not a number")) +
                    ", not a whole number from " + std::to_string(p.min) + " to " +
                    std::to_string(p.max);
            return false;
        }
        b[std::size_t(i)] = static_cast<unsigned char>(v.toDouble());
    }
    return true;
}

} // namespace

bool ParseRecipe(const std::string& json, Recipe& r, std::string& error) {
    // `r` starts out empty; after a failure it may hold the sensors read before the one at fault.
    r = Recipe{};
    QJsonParseError perr{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &perr);
    // Text that is valid JSON but not an object, such as an array, is refused as no recipe.
    if (perr.error != QJsonParseError::NoError || !doc.isObject()) {
        error = perr.error != QJsonParseError::NoError
                    ? "not JSON: " + perr.errorString().toStdString() + " at offset " +
                          std::to_string(perr.offset)
                    : "not a recipe (a JSON object with \"recipe\" and \"sensors\")";
        return false;
    }
    // A reader of JSON keeps the last of two equal keys: a recipe says each thing once.
    if (std::string dup; text::DuplicateKey(json, dup)) {
        error = "the key \"" + dup + "\" is given twice";
        return false;
    }
    const QJsonObject top = doc.object();
    for (auto it = top.begin(); it != top.end(); ++it)
        if (it.key() != "recipe" && it.key() != "sensors") {
            error = "unknown key \"" + it.key().toStdString() + "\" (recipe, sensors)";
            return false;
        }
    // The name's length is counted in characters (UCS-4), so 64 non-ASCII characters pass even
    // though they take more than 64 bytes.
    if (!top.value("recipe").isString() || top.value("recipe").toString().isEmpty() ||
        top.value("recipe").toString().toUcs4().size() > 64) {
        error = "\"recipe\" must be a name of 1 to 64 characters";
        return false;
    }
    r.name = top.value("recipe").toString().toStdString();
    if (!top.value("sensors").isObject() || top.value("sensors").toObject().isEmpty()) {
        error = "\"sensors\" must be an object with at least one sensor";
        return false;
    }
    const QJsonObject sensors = top.value("sensors").toObject();
    for (auto s = sensors.begin(); s != sensors.end(); ++s)
        if (!sensorBlock(s.key().toStdString(), s.value(), r.sensors[s.key().toStdString()], error))
            return false;
    return true;
}

bool ReadRecipe(const std::string& path, Recipe& r, std::string& error) {
    const char* what = "";
    // Directories and other kinds of path are refused before anything is opened, and `what` names
    // the kind that was found.
    if (runtime::ExaminePath(path.c_str(), &what) != runtime::PathKind::RegularFile) {
        error = path + ": it is " + std::string(what) + ", not a regular file";
        return false;
    }
    // The name's bytes as they are: a file name need not be UTF-8.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // The buffer is one byte larger than the limit, so a read that fills it proves the file too
    // large without reading all of it: 1 MiB plus one byte read gives a size above MaxRecipeBytes.
    std::string text(std::size_t(MaxRecipeBytes) + 1, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), f));
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        error = path + ": it could not be read";
        return false;
    }
    if (text.size() > std::size_t(MaxRecipeBytes)) {
        // MaxRecipeBytes / (1 << 20) is 1, so the message says "larger than 1 MiB".
        error = path + ": larger than " + std::to_string(MaxRecipeBytes / (1 << 20)) +
                " MiB; a recipe is far smaller";
        return false;
    }
    if (!ParseRecipe(text, r, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

std::string RecipeJson(const Recipe& r) {
    // The name comes first, then each sensor on a line of its own in map (id) order, its block
    // written by name; the text ends with a newline.
    std::string out = "{\"recipe\": " + text::JsonString(r.name) + ",\n \"sensors\": {";
    bool first = true;
    for (const auto& [id, b] : r.sensors) {
        out += std::string(first ? "\n  " : ",\n  ") + text::JsonString(id) + ": " + mqtt::contract::NamedBlock(b.data());
        first = false;
    }
    return out + "}}\n";
}

} // namespace line
