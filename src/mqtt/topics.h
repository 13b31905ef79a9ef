// What may stand in a topic and an id here: prefixes, sensor ids, response topics, and
// the ids of requests and changeovers.
#pragma once

#include <string>

namespace mqtt {

// A topic prefix a broker takes: UTF-8 without control characters or DEL, no wildcard, no
// empty level, not starting with '$', at most 200 bytes.
bool ValidPrefix(const std::string& p);
// Letters, digits, '-' and '_' only, 1 to 128 of them.
bool ValidSensorId(const std::string& id);
// A sensor id the topics themselves use ("cmd", "_line"): refused.
bool ReservedSensorId(const std::string& id);
// A response topic a reply may be published on: UTF-8, no NUL, no wildcard, at most
// `maxBytes`. False, with `error` saying why, when not.
bool ValidResponseTopic(const std::string& t, std::size_t maxBytes, std::string& error);
// Well-formed UTF-8.
bool ValidUtf8(const std::string& s);
// A new id for a request or a changeover: the kind, the time and 64 random bits.
std::string NewId(const char* kind);

} // namespace mqtt
