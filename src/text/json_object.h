// A JSON object built key by key, in order, for every payload a program publishes or
// prints: strings through the one escaper (always valid UTF-8). Plain C++.
#pragma once

#include <string>

namespace text {

class JsonObject {
  public:
    JsonObject& str(const char* key, const std::string& v);
    JsonObject& num(const char* key, long long v);
    JsonObject& real(const char* key, double v, int decimals);
    JsonObject& boolean(const char* key, bool v);
    JsonObject& null(const char* key);
    JsonObject& array(const char* key, const unsigned char* v, int n);
    JsonObject& raw(const char* key, const std::string& json); // a value already in JSON
    std::string done() const { return body_ + "}"; }

  private:
    JsonObject& key(const char* k);
    std::string body_ = "{";
};

} // namespace text
