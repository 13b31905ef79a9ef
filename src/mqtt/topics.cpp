// Topic and id rules.
#include "mqtt/topics.h"

#include "text/isotime.h"
#include "text/json.h"

#include <QRandomGenerator>

#include <cctype>
#include <cstdio>

namespace mqtt {

bool ValidUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        // ASCII bytes pass one at a time. A lead byte goes to Utf8Length, and a length of zero (a
        // malformed or cut-off sequence) refuses the whole string.
        if (static_cast<unsigned char>(s[i]) < 0x80) continue;
        const std::size_t n = text::Utf8Length(s, i);
        if (!n) return false;
        // Adding n - 1 here, with the loop's ++i, steps past the whole sequence.
        i += n - 1;
    }
    return true;
}

bool ValidPrefix(const std::string& p) {
    // A leading, trailing or doubled slash would make an empty topic level. Topics starting with
    // '$' are the broker's own.
    if (p.empty() || p.front() == '/' || p.back() == '/' || p.size() > 200) return false;
    if (p.front() == '$' || !ValidUtf8(p)) return false;
    for (unsigned char c : p)
        if (c == '+' || c == '#' || c < 0x20 || c == 0x7F) return false;
    // Example: "plant/line1" passes, "plant//line1" is refused.
    return p.find("//") == std::string::npos;
}

bool ReservedSensorId(const std::string& id) {
    // <prefix>/cmd/... would be read as commands by the gateway of <prefix>'s last level;
    // _line is the line's own topic.
    return id == "cmd" || id == "_line";
}

bool ValidSensorId(const std::string& id) {
    // Only letters, digits, '-' and '_' are allowed, so an id is always a single topic level with
    // no slash or wildcard.
    if (id.empty() || id.size() > 128) return false;
    for (unsigned char c : id)
        if (!std::isalnum(c) && c != '-' && c != '_') return false;
    return true;
}

bool ValidResponseTopic(const std::string& t, std::size_t maxBytes, std::string& error) {
    // The length is checked first, so an overlong topic is reported by its size even when it also
    // holds a wildcard.
    if (t.size() > maxBytes) {
        error = "the response topic has " + std::to_string(t.size()) + " bytes, more than " +
                std::to_string(maxBytes);
        return false;
    }
    if (t.find_first_of("+#") != std::string::npos || t.find('\0') != std::string::npos) {
        error = "the response topic holds a wildcard (+ or #): a reply cannot be published there";
        return false;
    }
    if (!ValidUtf8(t)) {
        error = "the response topic is not UTF-8";
        return false;
    }
    return true;
}

std::string NewId(const char* kind) {
    char rnd[17];
    // Two 32-bit draws, each as eight hex digits, fill 16 characters; rnd holds 17 for the
    // terminator.
    std::snprintf(rnd, sizeof rnd, "%08x%08x", QRandomGenerator::global()->generate(),
                  QRandomGenerator::global()->generate());
    // Example: kind "req" gives "req-", the current ISO time, "-" and 16 hex digits.
    return std::string(kind) + "-" + text::IsoNow() + "-" + rnd;
}

} // namespace mqtt
