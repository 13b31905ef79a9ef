// varno-line's options, on the one reader of argv.
#include "line/options.h"

#include "mqtt/topics.h"
#include "runtime/cmdline.h"
#include "sensor/params.h"
#include "sensor/protocol.h"

namespace line {

const char* HelpText() {
    return "Usage: varno-line [BROKER OPTIONS] COMMAND [ARGUMENTS] [--json]\n"
           "The sensors of a line on the broker, as a whole: their state, a product's\n"
           "parameter sets (recipes) saved, compared and applied all or nothing, and a\n"
           "gateway's port given away for a while.\n"
           "\n"
           "Commands:\n"
           "  status [--recipes DIR]      one row per sensor: id, state, since, and the recipe\n"
           "                              of DIR its parameter block matches\n"
           "  save FILE [--sensors a,b] [--from ram|eeprom] [--name NAME]\n"
           "                              the sensors' blocks into a recipe file (--from\n"
           "                              eeprom asks each gateway to read its EEPROM)\n"
           "  diff FILE                   per sensor, the parameters that differ, old and new\n"
           "  apply FILE --to ram|eeprom [--by NAME] [--dry-run]\n"
           "                              every sensor of the recipe online first; then each\n"
           "                              block read, the recipe's written with verify, all at\n"
           "                              once; if any fails, the others set back\n"
           "  teach --to ram|eeprom [--sensors a,b] [--seconds N] [--by NAME]\n"
           "                              every sensor (or those named) online first; each\n"
           "                              gateway measures N s (3 to 60, default 10) and\n"
           "                              proposes threshold and hysteresis; only if every one\n"
           "                              has a proposal, they are written as apply writes\n"
           "  yield SENSOR SECONDS        the gateway gives its port away (1 to 3600 s)\n"
           "  resume SENSOR               and takes it back now\n"
           "\n"
           "  --wait S                    status, save, diff, apply and teach first ask the\n"
           "                              line's hello and wait for the gateways' answers:\n"
           "                              until none came for 0.5 s, at most S seconds (0.5\n"
           "                              to 120, default 3); a sensor whose gateway did not\n"
           "                              answer is stale and is neither applied nor taught\n"
           "\n"
           "Broker options (as varno-gateway takes them):\n"
           "  --broker URL (again for each broker of a cluster: tried in turn)\n"
           "  --mqtt 5|3.1.1|auto  --prefix P  --username U  --password-file F\n"
           "  --cafile F  --cert F  --key F\n"
           "\n"
           "Exit codes: 0 done, 1 a sensor did not answer, is not online or refused, 2 usage,\n"
           "3 a verify found a difference, 4 a file or broker error, 5 a changeover failed\n"
           "and some sensors could not be set back (they are named).\n";
}

namespace {

// TargetByName gives 0 for a name it does not know; `t` is then left as it was, so Options::target
// keeps its value.
bool targetOf(const std::string& v, int& t) {
    const int named = sensor::TargetByName(v);
    if (named) t = named;
    return named != 0;
}

// A command word, the Command it selects, and the number of bare words that must follow it.
struct Named {
    const char* name;
    Command command;
    std::size_t words;
};
// The word counts are the arguments: save, diff and apply take FILE, resume takes SENSOR, yield
// takes SENSOR SECONDS.
constexpr Named commands[] = {{"status", Command::Status, 0}, {"save", Command::Save, 1},
                              {"diff", Command::Diff, 1},     {"apply", Command::Apply, 1},
                              {"teach", Command::Teach, 0},   {"yield", Command::Yield, 2},
                              {"resume", Command::Resume, 1}};

// One option with a value; false, with `error`, when it is wrong.
bool valued(const std::string& name, const std::string& v, Options& o, std::string& error) {
    if (mqtt::ApplyBrokerOption(name, v, o.broker, error)) {
        // as varno-gateway takes it
    } else if (name == "recipes") {
        o.recipes = v;
    } else if (name == "sensors") {
        // Splits on commas, and every piece must be a sensor id. For "a,b": the first pass finds
        // the comma at 1 and takes "a"; the next starts at 2, finds none and takes "b". A second
        // --sensors appends to the first, and repeated ids are kept.
        std::size_t at = 0;
        while (at <= v.size()) {
            const std::size_t comma = v.find(',', at);
            const std::string id = v.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            if (!mqtt::ValidSensorId(id)) {
                error = "--sensors wants sensor ids separated by commas, not \"" + v + "\"";
                return false;
            }
            o.only.push_back(id);
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
    } else if (name == "from" || name == "to") {
        // --from and --to set the same field, so the last one given wins. targetGiven is set even
        // when the name is wrong, but the error already ends the parse.
        if (!targetOf(v, o.target)) error = "--" + name + " wants ram or eeprom, not \"" + v + "\"";
        o.targetGiven = true;
    } else if (name == "seconds") {
        // One or two digits with no leading zero, so stoi cannot throw or overflow: "7" passes to
        // the range check, while "07" and "100" are refused before it.
        bool digits = !v.empty() && v.size() <= 2 && v[0] != '0';
        for (char ch : v) digits = digits && ch >= '0' && ch <= '9';
        if (!digits || std::stoi(v) < 3 || std::stoi(v) > 60)
            error = "--seconds wants 3 to 60, not \"" + v + "\"";
        else
            o.seconds = std::stoi(v);
        // Set even on error, because checkCommand uses it to refuse --seconds on any command but
        // teach.
        o.secondsGiven = true;
    } else if (name == "wait") {
        // Seconds in plain decimals: 3, 0.5, 12.25.
        const std::size_t dot = v.find('.');
        // At most 7 characters, only digits and dots, neither first nor last a dot, and no second
        // dot after the first one. That makes stod read all of it: "0.5" and "003" pass, while
        // ".5", "1.2.3" and "1e2" are refused.
        bool plain = !v.empty() && v.size() <= 7 && v[0] != '.' && v.back() != '.' &&
                     v.find('.', dot == std::string::npos ? v.size() : dot + 1) == std::string::npos;
        for (char ch : v) plain = plain && ((ch >= '0' && ch <= '9') || ch == '.');
        const double w = plain ? std::stod(v) : 0.0;
        if (!plain || w < 0.5 || w > 120)
            error = "--wait wants seconds from 0.5 to 120, not \"" + v + "\"";
        else
            o.wait = w;
        o.waitGiven = true;
    } else if (name == "by") {
        // The length is counted in bytes, while a recipe's own name is counted in characters.
        if (v.empty() || v.size() > 64) error = "--by wants a name of 1 to 64 characters";
        o.by = v;
    } else if (name == "name") {
        if (v.empty() || v.size() > 64) error = "--name wants a recipe name of 1 to 64 characters";
        o.name = v;
    } else {
        error = "unknown option --" + name;
    }
    return error.empty();
}

// The names that take a value. A name listed here that neither the broker layer nor `valued` knows
// still ends as an unknown option.
bool takesValue(const std::string& n) {
    for (const char* v : {"broker", "mqtt", "prefix", "username", "password-file", "cafile", "cert",
                          "key", "recipes", "sensors", "from", "to", "by", "name", "seconds", "wait"})
        if (n == v) return true;
    return false;
}

// Which options go with which command.
bool checkCommand(Options& o, std::string& error) {
    const Named* c = nullptr;
    for (const Named& n : commands)
        if (o.commandName == n.name) c = &n;
    // Only the first error is kept. When the command is missing, unknown or has the wrong number
    // of words, the function returns before `c` is used.
    if (o.commandName.empty()) error = "no command given";
    else if (!c) error = "unknown command \"" + o.commandName + "\"";
    else if (o.words.size() != c->words)
        error = o.commandName + (c->words == 0   ? " takes no arguments"
                                 : c->command == Command::Yield ? " wants SENSOR SECONDS"
                                 : c->command == Command::Resume ? " wants SENSOR"
                                                                 : " wants FILE");
    // Past this return, `c` is non-null and the word count matches.
    if (!error.empty()) return false;
    o.command = c->command;
    const bool teach = o.command == Command::Teach;
    // The checks that pair options with commands run in order, and the first that fails is the one
    // reported; for example, "status --to ram" gets "--to goes with apply and teach, --from with
    // save".
    if (o.command == Command::Apply && !o.targetGiven) error = "apply wants --to ram or --to eeprom";
    else if (teach && !o.targetGiven) error = "teach wants --to ram or --to eeprom";
    else if (o.secondsGiven && !teach) error = "--seconds goes with teach";
    else if (o.dryRun && o.command != Command::Apply) error = "--dry-run goes with apply";
    else if (o.waitGiven && (o.command == Command::Yield || o.command == Command::Resume))
        error = "--wait goes with status, save, diff, apply and teach";
    else if (!o.recipes.empty() && o.command != Command::Status) error = "--recipes goes with status";
    else if (!o.only.empty() && o.command != Command::Save && !teach)
        error = "--sensors goes with save and teach";
    else if (!o.name.empty() && o.command != Command::Save) error = "--name goes with save";
    else if (!o.by.empty() && o.command != Command::Apply && !teach)
        error = "--by goes with apply and teach";
    else if (o.targetGiven && o.command != Command::Apply && o.command != Command::Save && !teach)
        error = "--to goes with apply and teach, --from with save";
    else if ((o.command == Command::Yield || o.command == Command::Resume) &&
             !mqtt::ValidSensorId(o.words[0]))
        error = "\"" + o.words[0] + "\" is no sensor id";
    else if (o.command == Command::Yield) {
        const std::string& s = o.words[1];
        // One to four digits with no leading zero, so the value is at least 1 and stoi stays
        // within 9999; then anything above 3600 is refused.
        bool digits = !s.empty() && s.size() <= 4 && s[0] != '0';
        for (char ch : s) digits = digits && ch >= '0' && ch <= '9';
        if (!digits || std::stoi(s) > 3600)
            error = "yield wants SECONDS from 1 to 3600, not \"" + s + "\"";
    }
    if (!error.empty()) return false;
    // The broker options are checked only after the command and its options pass.
    return mqtt::CheckBrokerOptions(o.broker, error);
}

} // namespace

bool ParseArgs(int argc, const char* const* argv, Options& o, std::string& error) {
    // Both outputs are reset, so nothing from an earlier call is left behind.
    o = Options{};
    error.clear();
    runtime::Args args(argc, argv);
    runtime::Arg a;
    while (args.next(a)) {
        // --help or --version wins as soon as it is reached, but an error in an argument before it
        // is reported first: "--help --bogus" prints help, while "--bogus --help" is a usage
        // error.
        if ((a.given == "--help" || a.given == "-h")) {
            o.command = Command::Help;
            return true;
        }
        if (a.given == "--version") {
            o.command = Command::Version;
            return true;
        }
        if (a.dashes == 0) {
            (o.commandName.empty() ? o.commandName : o.words.emplace_back()) = a.given;
            continue;
        }
        if (a.given == "--json") {
            o.json = true;
            continue;
        }
        if (a.given == "--dry-run") {
            o.dryRun = true;
            continue;
        }
        // Any spelling of a password option is refused with a pointer to --password-file, before
        // the check for unknown options.
        if (a.name == "password") {
            error = "a password is never given on the command line: use --password-file";
            return false;
        }
        // Apart from -h, an option with one dash is refused, as is any two-dash name that does not
        // take a value.
        if (a.dashes != 2 || !takesValue(a.name)) {
            error = "unknown option " + a.given;
            return false;
        }
        if (!args.takeValue(a)) {
            error = "--" + a.name + " needs a value";
            return false;
        }
        if (!valued(a.name, a.value, o, error)) return false;
    }
    // The command and its options are judged together only after every argument has been read.
    return checkCommand(o, error);
}

bool BrokerFrom(const Options& o, mqtt::Settings& b, std::string& error) {
    // The files are checked first, and the settings are built only when they pass.
    return mqtt::CheckBrokerFiles(o.broker, error) && mqtt::SettingsFrom(o.broker, b, error);
}

} // namespace line
