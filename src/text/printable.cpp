// Terminal-safe text: every character that is not shown as itself becomes an escape.
#include "text/printable.h"

#include "text/json.h"

#include <cstdio>

namespace text {

namespace {

// `n` must come from Utf8Length, so the bytes are known to be well-formed; any other `n` is read
// as four bytes. For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
unsigned codePoint(const std::string& s, std::size_t i, std::size_t n) {
    const auto b = [&](std::size_t k) { return unsigned(static_cast<unsigned char>(s[i + k])); };
    if (n == 2) return ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
    if (n == 3) return ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    return ((b(0) & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
}

// The C1 controls and the bidirectional marks, embeddings, overrides and isolates.
bool hidden(unsigned cp) {
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0x200E || cp == 0x200F ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

} // namespace

std::string Printable(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    char esc[12];
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // Printable ASCII, including the backslash, stays itself. C0 controls and DEL become \xNN,
        // for example ESC becomes \x1B.
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else if (c < 0x80) {
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        } else if (const std::size_t n = Utf8Length(s, i)) {
            const unsigned cp = codePoint(s, i, n);
            if (hidden(cp)) {
                std::snprintf(esc, sizeof esc, "\\u%04X", cp);
                out += esc;
            } else {
                out.append(s, i, n);
            }
            i += n - 1;
        } else {
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        }
    }
    return out;
}

} // namespace text
