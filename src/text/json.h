// A JSON string from any bytes, for every program's JSON: quotes, backslashes and control
// characters escaped, and every byte that is not part of well-formed UTF-8 replaced by
// U+FFFD, so that the result is always valid JSON. Plain C++.
#pragma once

#include <string>

namespace text {

std::string JsonString(const std::string& s);

// The length of the well-formed UTF-8 sequence at s[i], or 0 when it is not one (a stray
// byte, an overlong form, a surrogate, beyond U+10FFFF, cut short).
std::size_t Utf8Length(const std::string& s, std::size_t i);

// The first key that an object of the JSON text `json` holds twice, by its decoded name
// ("\u0061" and "a" are the same key), with the keys of the objects it lies in before it
// ("sensors.s1.power"). False when no object repeats a key, or when the text is no JSON
// (its reader says why).
bool DuplicateKey(const std::string& json, std::string& path);

} // namespace text
