// Keys given twice in one JSON object. Readers of JSON keep the last of them without a
// word; a file whose author wrote a key twice has to be told instead.
#include "text/json.h"

#include <set>
#include <vector>

namespace text {

namespace {

// There is one frame for each open '{' or '['. `keys` holds this object's decoded keys, and `name`
// is used to build the path of a duplicate.
struct Frame {
    bool object = false;
    bool wantKey = false; // an object, just after '{' or ','
    std::set<std::string> keys;
    std::string name;     // the key under which this value lies
};

void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

bool hex4(const std::string& s, std::size_t at, unsigned& v) {
    if (at + 4 > s.size()) return false;
    v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
        const char c = s[k];
        v <<= 4;
        if (c >= '0' && c <= '9') v |= unsigned(c - '0');
        else if (c >= 'a' && c <= 'f') v |= unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') v |= unsigned(c - 'A' + 10);
        else return false;
    }
    return true;
}

// The string that starts at s[i] (a quote), decoded; i is left after its closing quote.
bool readString(const std::string& s, std::size_t& i, std::string& out) {
    out.clear();
    for (++i; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            ++i;
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= s.size()) return false;
        switch (s[i]) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            unsigned cp = 0;
            if (!hex4(s, i + 1, cp)) return false;
            i += 4;
            unsigned lo = 0;
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 < s.size() && s[i + 1] == '\\' &&
                s[i + 2] == 'u' && hex4(s, i + 3, lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                i += 6;
            }
            appendUtf8(out, cp);
            break;
        }
        default: out += s[i]; break;
        }
    }
    return false;
}

} // namespace

// Only strings, brackets and commas steer the scan; colons, numbers and literals are skipped one
// character at a time. Strings are read whole, so brackets inside them do not count. A string is a
// key only when the innermost frame is an object waiting for one. For example, {"a":{"b":1,"b":2}}
// gives the path "a.b".
bool DuplicateKey(const std::string& json, std::string& path) {
    std::vector<Frame> stack;
    std::string pendingKey, str;
    for (std::size_t i = 0; i < json.size();) {
        const char c = json[i];
        if (c == '"') {
            if (!readString(json, i, str)) return false;
            if (!stack.empty() && stack.back().object && stack.back().wantKey) {
                Frame& f = stack.back();
                f.wantKey = false;
                // insert reports false when the decoded key is already in this object.
                if (!f.keys.insert(str).second) {
                    path.clear();
                    for (const Frame& g : stack)
                        if (!g.name.empty()) path += g.name + ".";
                    path += str;
                    return true;
                }
                // The last key is remembered so that an object or array opened as its value is
                // named by it.
                pendingKey = str;
            }
            continue;
        }
        if (c == '{' || c == '[') {
            Frame f;
            f.object = c == '{';
            f.wantKey = f.object;
            // Frames inside an array get no name, so array levels leave no part in the path.
            f.name = !stack.empty() && stack.back().object ? pendingKey : std::string();
            stack.push_back(std::move(f));
        } else if (c == '}' || c == ']') {
            // A closing bracket with nothing open ends the scan as no JSON; text that ends with
            // brackets still open also gives false.
            if (stack.empty()) return false;
            stack.pop_back();
        } else if (c == ',') {
            // A comma inside an object makes the next string a key again.
            if (!stack.empty() && stack.back().object) stack.back().wantKey = true;
        }
        ++i;
    }
    return false;
}

} // namespace text
