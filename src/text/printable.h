// Text from elsewhere (a broker, a file) made safe for a terminal: what could move the
// cursor, change colours or reorder what is shown is written as an escape instead.
#pragma once

#include <string>

namespace text {

// `s` with control characters (C0, DEL, C1), the bidirectional controls (U+200E/F,
// U+202A..U+202E, U+2066..U+2069) and bytes that are not UTF-8 written as \xNN or \uNNNN;
// a backslash stays a backslash.
std::string Printable(const std::string& s);

} // namespace text
