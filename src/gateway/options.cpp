// varno-gateway's command line and config file.
#include "options.h"

#include "runtime/cmdline.h"
#include "runtime/runtime.h"
#include "sensor/port_arg.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>

Q_DECLARE_LOGGING_CATEGORY(lcGateway)

namespace gateway {

// Returns one literal joined at compile time from adjacent strings, so callers get a pointer to
// static text with nothing to free.
const char* HelpText() {
    return "Usage: varno-gateway [OPTIONS]\n"
           "Publishes one sensor's state, parameters and live records to an MQTT broker and\n"
           "runs the commands sent to it (read, write, jumpbuf, check). One gateway per\n"
           "sensor port, each with its own MQTT connection and last will.\n"
           "\n"
           "Options (also in a config file, --config FILE, one \"name value\" a line):\n"
           "  --port PATH|N          the sensor's port: a device path or a COM number as\n"
           "                         the panel numbers them. Default: COM1\n"
           "  --broker URL           mqtt://host[:port] or mqtts://host[:port] (TLS).\n"
           "                         Default: mqtt://localhost:1883 (8883 for mqtts).\n"
           "                         Given more than once (or URL,URL): the nodes of a\n"
           "                         cluster, the first that answers is used, the next\n"
           "                         when its connection is lost\n"
           "  --mqtt 5|3.1.1|auto    the MQTT version. Default: auto (5, and 3.1.1 with a\n"
           "                         broker that refuses 5 or drops its connection)\n"
           "  --prefix P             topics are P/SENSOR/... Default: varno\n"
           "  --sensor ID            the sensor's name in the topics (letters, digits, - and\n"
           "                         _). Default: from the port, its /dev/serial/by-id name\n"
           "                         or device name\n"
           "  --allow-write none|ram|eeprom\n"
           "                         which writes cmd/write may make; eeprom allows ram too.\n"
           "                         Default: none\n"
           "  --username U           the broker account\n"
           "  --password-file F      its password, the first line of F (never on the\n"
           "                         command line)\n"
           "  --cafile F, --cert F, --key F\n"
           "                         TLS: the CA to trust, the client certificate and key\n"
           "  --keepalive S          MQTT keepalive in seconds (5 to 3600). A broker that\n"
           "                         stops answering is noticed within 1.5 x S. Default: 10\n"
           "  --buffer N             live records kept while the broker is away, the oldest\n"
           "                         dropped beyond (counted in status). Default: 36000\n"
           "  --reserve-every S      seconds between two reads of the jump buffer for the\n"
           "                         reserve (10 to 3600; 0: no reserve watch, no reserve\n"
           "                         message). Default: 60\n"
           "  --config FILE          read the options from FILE first\n"
           "  --trace                every frame sent and byte received, in hex, on stderr\n"
           "  --help                 show this text and exit\n"
           "  --version              show the version and exit\n"
           "\n"
           "Topics under PREFIX/SENSOR/: status (retained, and again every keepalive, not\n"
           "retained), params (retained), live, reply, audit, reserve (retained); commands\n"
           "on cmd/read, cmd/write, cmd/jumpbuf, cmd/check, cmd/teach. PREFIX/_line/hello\n"
           "is answered with status, meta, params and reserve again, not retained.\n"
           "\n"
           "Exit codes:\n"
           "  0  stopped by SIGTERM or SIGINT (offline status published first)\n"
           "  2  usage: unknown option, missing or wrong value\n"
           "  4  a file, port or configuration error that retrying cannot mend\n"
           "A sensor or broker that is not there yet is waited for.\n";
}

namespace {

// A port given as COM3, 3 or a path, as every program reads it.
bool validPort(const std::string& v) {
    // Any number of zero or more from sensor::PortNumber counts as a port; only a negative result
    // rejects the value.
    return sensor::PortNumber(v) >= 0;
}

// A bool's spellings, as the config file takes them.
bool boolValue(const std::string& v, bool& out) {
    // An empty value means true, so a bare "trace" line in the config file switches tracing on; on
    // an unknown spelling `out` is left untouched and false is returned.
    if (v.empty() || v == "true" || v == "yes" || v == "1")
        out = true;
    else if (v == "false" || v == "no" || v == "0")
        out = false;
    else
        return false;
    return true;
}

// Applies one option; `error` set when its value is wrong.
void apply(const std::string& name, const std::string& v, Options& o, std::string& error) {
    // Shared by the numeric branches. Like the port and sensor branches, they store the value even
    // when `error` is set; every caller stops on a non-empty `error`.
    long n = 0;
    if (name == "port") {
        if (!validPort(v))
            error = "--port wants a device path or a COM number from 1 to 255, not \"" + v + "\"";
        o.port = v;
    } else if (mqtt::ApplyBrokerOption(name, v, o, error)) {
        // the broker's: --broker, --prefix, --username, --password-file, --cafile, --cert, --key
    } else if (name == "sensor") {
        if (!ValidSensorId(v))
            error = "--sensor wants letters, digits, - and _ only, not \"" + v + "\"";
        else if (ReservedSensorId(v))
            error = "--sensor " + v + " is a name the topics themselves use: choose another";
        o.sensor = v;
    } else if (name == "allow-write") {
        if (v == "none")
            o.allowWrite = WriteAllow::None;
        else if (v == "ram")
            o.allowWrite = WriteAllow::Ram;
        else if (v == "eeprom")
            o.allowWrite = WriteAllow::Eeprom;
        else
            error = "--allow-write wants none, ram or eeprom, not \"" + v + "\"";
    } else if (name == "keepalive") {
        // The range is checked by mqtt::WholeNumber with both ends included, so 5 and 3600 pass
        // and 4 fails.
        if (!mqtt::WholeNumber(v, 5, 3600, n))
            error = "--keepalive wants whole seconds from 5 to 3600, not \"" + v + "\"";
        o.keepalive = int(n);
    } else if (name == "reserve-every") {
        // Zero passes as "off", but 1 to 9 are rejected: "5" passes WholeNumber and then fails the
        // n < 10 test.
        if (!mqtt::WholeNumber(v, 0, 3600, n) || (n > 0 && n < 10))
            error = "--reserve-every wants whole seconds from 10 to 3600 (0: off), not \"" + v +
                    "\"";
        o.reserveEvery = int(n);
    } else if (name == "buffer") {
        // Kept as the long that WholeNumber fills, with no cast to int as keepalive and
        // reserve-every have.
        if (!mqtt::WholeNumber(v, 1, 10000000, n))
            error = "--buffer wants a number of records from 1 to 10000000, not \"" + v + "\"";
        o.buffer = n;
    } else {
        error = "unknown option --" + name;
    }
}

// Names that must be followed by a value. "trace" takes no value and is handled apart. "config" is
// added only in takesValue, so configLine can tell it apart and refuse it.
constexpr const char* valued[] = {"port",        "broker",   "prefix",        "sensor",
                                  "allow-write", "username", "password-file", "cafile",
                                  "cert",        "key",      "keepalive",     "buffer",
                                  "reserve-every", "mqtt"};

// Also the test for a known name: an option missing from `valued` is reported as unknown by both
// the config reader and ParseArgs.
bool takesValue(const std::string& name) {
    for (const char* v : valued)
        if (name == v) return true;
    return name == "config";
}

// Reads the config file into `o`: "name value", "name=value" or "name = value" a line,
// '#' starting a comment, names with or without "--".
constexpr std::size_t maxLine = 4096;         // bytes of a config file's line
// configText reads one byte past this limit, so a file of exactly 1048576 bytes passes and one of
// 1048577 is refused.
constexpr qint64 maxConfig = 1024 * 1024;       // bytes of a config file

// Strips spaces, tabs and carriage returns, so files with CRLF line ends read the same. A string
// of only these characters gives "".
std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// The whole file, when it is a regular file of at most 1 MiB; ExitConfig with `error` else.
int configText(const std::string& path, std::string& text, std::string& error) {
    // What the path names is looked at first: a FIFO would hold the opening, a folder
    // reads as empty.
    const char* what = "";
    if (runtime::ExaminePath(path.c_str(), &what) != runtime::PathKind::RegularFile) {
        error = "the config file " + path + " is " + what + ", not a regular file";
        return ExitConfig;
    }
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        error = "the config file " + path + " cannot be read: " + file.errorString().toStdString();
        return ExitConfig;
    }
    // Reading maxConfig + 1 bytes is enough to tell whether the file is over the limit, without
    // reading all of a huge file.
    const QByteArray all = file.read(maxConfig + 1);
    if (all.size() > maxConfig) {
        error = "the config file " + path + " is larger than 1 MiB";
        return ExitConfig;
    }
    text = all.toStdString();
    return ExitDone;
}

// One line of the file (comments and blanks already gone) applied to `o`; `where` heads
// the message of a mistake.
int configLine(const std::string& line, const std::string& where, Options& o, std::string& error) {
    std::string name, value;
    // The name ends at the first space, tab or '='. "keepalive = 20" gives the rest " = 20",
    // trimmed to "= 20", and the '=' step below leaves "20". "keepalive=20" gives "20" at once.
    const auto sep = line.find_first_of(" \t=");
    name = line.substr(0, sep);
    if (sep != std::string::npos) value = trimmed(line.substr(sep + 1));
    if (!value.empty() && value[0] == '=') value = trimmed(value.substr(1));
    if (name.rfind("--", 0) == 0) name = name.substr(2);
    // Checked before takesValue because trace is not in `valued`; a line "trace" alone has an
    // empty value and turns tracing on.
    if (name == "trace") {
        if (boolValue(value, o.trace)) return ExitDone;
        error = where + "trace wants true or false";
        return ExitConfig;
    }
    // A config file cannot name another config file, even though takesValue accepts "config".
    if (!takesValue(name) || name == "config") {
        error = where + "unknown option \"" + name + "\"";
        return ExitConfig;
    }
    if (value.empty()) {
        error = where + name + " needs a value";
        return ExitConfig;
    }
    apply(name, value, o, error);
    if (error.empty()) return ExitDone;
    error = where + error;
    return ExitConfig;
}

// Lines are numbered from 1, and every error message starts with the path and that number.
int readConfig(const std::string& path, Options& o, std::string& error) {
    std::string text;
    if (int rc = configText(path, text, error); rc != ExitDone) return rc;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string where = path + " line " + std::to_string(number) + ": ";
        // getline does not stop at a NUL, so a line of binary content would otherwise reach the
        // parser.
        if (line.find('\0') != std::string::npos) {
            error = where + "holds a NUL byte";
            return ExitConfig;
        }
        if (line.size() > maxLine) {
            error = where + "longer than " + std::to_string(maxLine) + " bytes";
            return ExitConfig;
        }
        // A '#' anywhere starts a comment, so no value can contain '#': "key /a#b" becomes "key
        // /a".
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        line = trimmed(line);
        if (line.empty()) continue;
        if (int rc = configLine(line, where, o, error); rc != ExitDone) return rc;
    }
    return ExitDone;
}

} // namespace

// The ID is kept only to letters, digits, '-' and '_', at most 128 bytes. It is taken from a by-id
// link name when there is one, and from the device name otherwise.
std::string SensorIdFor(const std::string& device) {
    auto reduce = [](const std::string& s) {
        std::string out;
        for (unsigned char c : s)
            if (std::isalnum(c) || c == '-' || c == '_') out += char(c);
        return out.substr(0, 128);
    };
    const QFileInfo info(QString::fromStdString(device));
    // A path already under /dev/serial/by-id is used by its own name, without following the link.
    if (info.absolutePath() == "/dev/serial/by-id") return reduce(info.fileName().toStdString());
    // canonicalFilePath is empty for a path that does not exist, and the by-id search is then
    // skipped.
    const QString canon = info.canonicalFilePath();
    if (!canon.isEmpty()) {
        const QDir byId("/dev/serial/by-id");
        // QDir::System keeps the entries whose links lead to device nodes, which are not regular
        // files. A link is picked when it resolves to the same canonical path as the device.
        for (const QFileInfo& link : byId.entryInfoList(QDir::System | QDir::Files))
            if (link.canonicalFilePath() == canon) return reduce(link.fileName().toStdString());
    }
    // Only the first "/dev/" is stripped, so subfolders stay in the name: "/dev/pts/3" gives
    // "pts/3", which reduce turns into "pts3".
    std::string name =
        device.rfind("/dev/", 0) == 0 ? device.substr(5) : info.fileName().toStdString();
    std::string id = reduce(name);
    // A name with nothing left after reduce, such as "/dev/…", falls back to "sensor".
    return id.empty() ? "sensor" : id;
}

namespace {

// The --config file named on the command line (one only), "" when none.
int findConfig(int argc, const char* const* argv, std::string& file, std::string& error) {
    // A first pass over the arguments, so the config file is read before any command-line option
    // is applied.
    runtime::Args args(argc, argv);
    runtime::Arg a;
    while (args.next(a)) {
        if (a.dashes != 2 || a.name != "config") continue;
        if (!args.takeValue(a)) break; // said when the options are read
        if (a.value.empty()) {
            error = "--config needs a file name";
            return ExitUsage;
        }
        if (!file.empty()) {
            error = "--config is given twice (one config file only)";
            return ExitUsage;
        }
        file = a.value;
    }
    return ExitDone;
}

} // namespace

// Starts from default Options and an empty error on every call. Values from the config file are
// applied first, and later command-line values overwrite them.
int ParseArgs(int argc, const char* const* argv, Options& o, std::string& error) {
    o = Options{};
    error.clear();
    // The config file first, so that the command line wins.
    std::string file;
    if (int rc = findConfig(argc, argv, file, error); rc != ExitDone) return rc;
    if (!file.empty()) {
        o.config = file;
        if (int rc = readConfig(file, o, error); rc != ExitDone) return rc;
    }
    mqtt::NewBrokerList(o); // a --broker on the command line replaces the file's list
    runtime::Args args(argc, argv);
    runtime::Arg a;
    while (args.next(a)) {
        // Help and version return as soon as they are met. In "--bogus --help", --bogus is
        // reported first; in "--help --bogus", help wins.
        if ((a.given == "--help" || a.given == "-h")) {
            o.help = true;
            return ExitDone;
        }
        if (a.given == "--version") {
            o.version = true;
            return ExitDone;
        }
        if (a.dashes == 2 && a.name == "trace") {
            // Only an inline value (--trace=false) is read. A bare --trace never takes the next
            // argument, so in "--trace false" the word "false" becomes an unexpected argument.
            if (a.inlineValue ? !boolValue(a.value, o.trace) : !boolValue("", o.trace)) {
                error = "--trace wants true or false, not \"" + a.value + "\"";
                return ExitUsage;
            }
            continue;
        }
        if (a.dashes != 2) {
            error = "unexpected argument \"" + a.given + "\" (options start with --)";
            return ExitUsage;
        }
        // Checked before takesValue, so --password gets its own message instead of "unknown
        // option".
        if (a.name == "password") {
            error = "a password is never given on the command line: use --password-file";
            return ExitUsage;
        }
        if (!takesValue(a.name)) {
            error = "unknown option --" + a.name;
            return ExitUsage;
        }
        // A value is required even for --config, whose value the first pass already used; taking
        // it here keeps the file name from being read as an argument.
        if (!args.takeValue(a)) {
            error = "--" + a.name + " needs a value";
            return ExitUsage;
        }
        if (a.name == "config") continue; // read above
        apply(a.name, a.value, o, error);
        if (!error.empty()) return ExitUsage;
    }
    // When a config file was read, a failed broker check exits with ExitConfig, since the bad
    // value may come from the file; otherwise it exits with ExitUsage.
    if (!mqtt::CheckBrokerOptions(o, error)) return o.config.empty() ? ExitUsage : ExitConfig;
    // Broker files are checked only after the options passed, and a failure here always exits with
    // ExitConfig.
    return mqtt::CheckBrokerFiles(o, error) ? ExitDone : ExitConfig;
}

} // namespace gateway
