// The options of varno-sensor-sim: reading them, and the help text.
#include "sim_options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace simopt {

namespace {

constexpr const char* version = "3.0.0";

// Writes the help text to `out`; parseArgs passes stdout and then returns 0.
void usage(FILE* out) {
    std::fprintf(out,
                 "Usage: varno-sensor-sim [OPTIONS]\n"
                 "Simulates the edge-counting sensor on a new pseudo-terminal (its path is\n"
                 "printed on stdout) or on a serial device.\n"
                 "\n"
                 "  --link PATH             also create a symbolic link PATH to the terminal\n"
                 "                          (removed at exit)\n"
                 "  --device PATH           use the serial device PATH (4800 8N1 raw) instead\n"
                 "  --latency MS            delay from end of request to reply (default 2)\n"
                 "  --rate N                targets per second (default 20, 0 = none)\n"
                 "  --seed N                noise seed (default 1)\n"
                 "  --no-pacing             deliver bytes at once instead of at 4800 baud\n"
                 "  --eeprom FILE           load EEPROM from FILE (15 decimal numbers) if it\n"
                 "                          exists; save it after every EEPROM write\n"
                 "Conditions:\n"
                 "  --noise COUNTS          noise of both receivers, standard deviation\n"
                 "                          (default 2, 0 to 100)\n"
                 "  --depth PCT             share of the clear light a target removes at its\n"
                 "                          deepest, in percent (default 85, 0 to 100)\n"
                 "  --background PCT        light a background throws into the other receiver\n"
                 "                          on a clear beam, in percent of the clear light\n"
                 "                          (default 0, 0 to 100)\n"
                 "  --soil PCT              the lens loses PCT percent of its clean light per\n"
                 "                          minute (default 0, 0 to 100)\n"
                 "  --stats FILE            write the counts since start as one JSON line a\n"
                 "                          second: time, targets, edges, missed, extra\n"
                 "Faults:\n"
                 "  --silent                never reply\n"
                 "  --short                 drop the last byte of every reply\n"
                 "  --extra N               append N stray bytes to every reply\n"
                 "  --late MS               delay every reply by another MS\n"
                 "  --split N               send every reply in N parts\n"
                 "  --split-gap MS          gap between the parts (default 20)\n"
                 "  --wrong-linecheck       answer the line check with AA 03 01\n"
                 "  --disconnect-after S    after S seconds close the line and exit 0\n"
                 "\n"
                 "  --help                  show this text\n"
                 "  --version               show the version\n");
}

// Takes the whole string as a finite, non-negative number: "2.5" passes, while "2ms" fails because
// `end` stops at 'm', "-1" fails the sign test, "inf" and "nan" fail isfinite, and "1e999" sets
// ERANGE. `out` is written only on success, so a failed value leaves the option as it was.
bool toDouble(const char* s, double& out) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(s, &end);
    if (errno != 0 || end == s || *end != '\0' || !std::isfinite(v) || v < 0) return false;
    out = v;
    return true;
}

// Base-10 whole-string parse checked against [lo, hi]. A value beyond the range of long sets
// ERANGE and fails instead of being clamped, and "--split 0" fails because lo is 1.
bool toInt(const char* s, long lo, long hi, long& out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    if (errno != 0 || end == s || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

// One word of the command line, "--rate=5" split at its '=' into name and value.
struct Word {
    std::string name;
    std::string value;
    bool hasValue = false;
};

// Only words starting with "--" are split, and only at the first '=': "--link=a=b" gives name
// "--link" and value "a=b". "--link=" gives an empty value with hasValue set, which toPath then
// refuses. A word without "--", such as "x=1", stays whole as its name.
Word splitAtEquals(const char* text) {
    Word w;
    w.name = text;
    if (const auto eq = w.name.find('='); w.name.rfind("--", 0) == 0 && eq != std::string::npos) {
        w.value = w.name.substr(eq + 1);
        w.name = w.name.substr(0, eq);
        w.hasValue = true;
    }
    return w;
}

// Sets the switch `name` (an option without a value); false when there is no such switch.
bool setSwitch(const std::string& name, Options& o) {
    if (name == "--no-pacing")
        o.pacing = false;
    else if (name == "--silent")
        o.silent = true;
    else if (name == "--short")
        o.shortReply = true;
    else if (name == "--wrong-linecheck")
        o.wrongLineCheck = true;
    else
        return false;
    return true;
}

// Refuses an empty path such as "--stats=", so an empty string in Options always means the option
// was not given.
bool toPath(const std::string& s, std::string& out) {
    if (s.empty()) return false;
    out = s;
    return true;
}

bool toDoubleIn(const std::string& s, double hi, double& out) {
    double v = 0;
    if (!toDouble(s.c_str(), v) || v > hi) return false;
    out = v;
    return true;
}

// The value is checked as a long against lo..hi before the cast, so T receives only values the
// range admits: "--split 65" fails before anything is stored in the int.
template <typename T> bool toIntIn(const std::string& s, long lo, long hi, T& out) {
    long l = 0;
    if (!toInt(s.c_str(), lo, hi, l)) return false;
    out = static_cast<T>(l);
    return true;
}

// An option that takes a value, and how the value is stored: false when it is not one the
// option takes (the options then unchanged).
struct ValueOption {
    const char* name;
    // Returns false without touching `o`, because every helper assigns only after its checks pass.
    bool (*set)(const std::string& value, Options& o);
    const char* range = nullptr; // said after a value out of range, when there is a range
};

// findValueOption searches this table in order. Only the four percentage and noise entries carry a
// range to quote; the time and rate entries accept any finite non-negative number.
const ValueOption valueOptions[] = {
    {"--link", [](const std::string& v, Options& o) { return toPath(v, o.link); }},
    {"--device", [](const std::string& v, Options& o) { return toPath(v, o.device); }},
    {"--eeprom", [](const std::string& v, Options& o) { return toPath(v, o.eepromFile); }},
    {"--latency",
     [](const std::string& v, Options& o) { return toDouble(v.c_str(), o.latencyMs); }},
    {"--rate", [](const std::string& v, Options& o) { return toDouble(v.c_str(), o.rate); }},
    {"--seed", [](const std::string& v, Options& o) { return toIntIn(v, 0, 0xFFFFFFFFL, o.seed); }},
    {"--extra", [](const std::string& v, Options& o) { return toIntIn(v, 0, 4096, o.extra); }},
    {"--late", [](const std::string& v, Options& o) { return toDouble(v.c_str(), o.lateMs); }},
    {"--split", [](const std::string& v, Options& o) { return toIntIn(v, 1, 64, o.split); }},
    {"--split-gap",
     [](const std::string& v, Options& o) { return toDouble(v.c_str(), o.splitGapMs); }},
    {"--disconnect-after",
     [](const std::string& v, Options& o) { return toDouble(v.c_str(), o.disconnectAfter); }},
    {"--noise", [](const std::string& v, Options& o) { return toDoubleIn(v, 100, o.noise); },
     "0 to 100"},
    {"--depth", [](const std::string& v, Options& o) { return toDoubleIn(v, 100, o.depthPct); },
     "0 to 100"},
    {"--background",
     [](const std::string& v, Options& o) { return toDoubleIn(v, 100, o.backgroundPct); },
     "0 to 100"},
    {"--soil", [](const std::string& v, Options& o) { return toDoubleIn(v, 100, o.soilPct); },
     "0 to 100"},
    {"--stats", [](const std::string& v, Options& o) { return toPath(v, o.statsFile); }},
};

// Exact name match by linear search; nullptr tells parseArgs the option is unknown.
const ValueOption* findValueOption(const std::string& name) {
    for (const ValueOption& v : valueOptions)
        if (name == v.name) return &v;
    return nullptr;
}

} // namespace

// Reads argv left to right, so a repeated option keeps its last value. An error stops at the first
// bad word; --help or --version ends parsing at once with 0, ignoring whatever follows.
int parseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        Word w = splitAtEquals(argv[i]);
        // "--help=x" has a value, so it is not the help; it falls through and is reported as
        // unknown.
        if (w.name == "--help" && !w.hasValue) {
            usage(stdout);
            return 0;
        }
        if (w.name == "--version" && !w.hasValue) {
            std::printf("varno-sensor-sim %s\n", version);
            return 0;
        }
        // A switch counts only without '='. "--silent=1" matches neither table and ends with exit
        // code 2.
        if (!w.hasValue && setSwitch(w.name, o)) continue;
        const ValueOption* option = findValueOption(w.name);
        if (!option) {
            std::fprintf(stderr, "varno-sensor-sim: unknown option '%s' (try --help)\n", argv[i]);
            return 2;
        }
        // Without '=', the next word is taken verbatim even if it looks like an option: "--link
        // --silent" makes the link path "--silent".
        if (!w.hasValue) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "varno-sensor-sim: %s needs a value\n", w.name.c_str());
                return 2;
            }
            // The pre-increment consumes the value word, so the loop does not read it again as an
            // option.
            w.value = argv[++i];
        }
        // For example "--noise 150" prints "invalid value for --noise: '150' (0 to 100)"; options
        // without a range get no parenthesis.
        if (!option->set(w.value, o)) {
            std::fprintf(stderr, "varno-sensor-sim: invalid value for %s: '%s'%s%s%s\n",
                         w.name.c_str(), w.value.c_str(), option->range ? " (" : "",
                         option->range ? option->range : "", option->range ? ")" : "");
            return 2;
        }
    }
    // Checked after the loop, so the order in which the two options appear does not matter.
    if (!o.link.empty() && !o.device.empty()) {
        std::fprintf(stderr, "varno-sensor-sim: --link and --device exclude each other\n");
        return 2;
    }
    // -1 is the only result that tells the caller to go on.
    return -1;
}

} // namespace simopt
