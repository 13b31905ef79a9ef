// A JSON object built key by key, in order.
#include "text/json_object.h"

#include "text/json.h"

#include <cstdio>

namespace text {

JsonObject& JsonObject::key(const char* k) {
    // `body_` starts as "{", so a longer body already has a member and needs a comma first. For
    // example, after str("a", "x"), the next key writes ,"b":.
    if (body_.size() > 1) body_ += ',';
    body_ += text::JsonString(k);
    body_ += ':';
    return *this;
}

JsonObject& JsonObject::str(const char* k, const std::string& v) {
    key(k).body_ += text::JsonString(v);
    return *this;
}

JsonObject& JsonObject::num(const char* k, long long v) {
    key(k).body_ += std::to_string(v);
    return *this;
}

JsonObject& JsonObject::real(const char* k, double v, int decimals) {
    char b[64];
    // `decimals` digits after the point; for example, 3.14159 with 2 gives 3.14.
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    key(k).body_ += b;
    return *this;
}

JsonObject& JsonObject::boolean(const char* k, bool v) {
    key(k).body_ += v ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::null(const char* k) {
    key(k).body_ += "null";
    return *this;
}

// Each byte is written as a decimal number; an `n` of zero or less gives [].
JsonObject& JsonObject::array(const char* k, const unsigned char* v, int n) {
    std::string a = "[";
    for (int i = 0; i < n; ++i)
        a += (i ? "," : "") + std::to_string(v[i]);
    key(k).body_ += a + "]";
    return *this;
}

// The text is appended as given, with no check or escaping.
JsonObject& JsonObject::raw(const char* k, const std::string& json) {
    key(k).body_ += json;
    return *this;
}

} // namespace text
