// varno-line: the sensors of a line on the broker, as a whole.
#include "line/commands.h"
#include "line/options.h"
#include "line/session.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <csignal>
#include <cstdio>

#ifndef VARNO_VERSION
// The version that --version prints when the build defines none.
#define VARNO_VERSION "3.0"
#endif

int main(int argc, char** argv) {
    // The runtime is handed a count of one, so it sees only argv[0]; the whole command line is
    // read by ParseArgs alone.
    static int engineArgc = 1;
    runtime::InitRuntimeNoDisplay(&engineArgc, argv);
    runtime::log::Install();
    runtime::log::SetProgramName("varno-line");
    // The MQTT client's notes (connected, ...) are for a service's log, not for a
    // command-line tool's output. Its warnings stay.
    QLoggingCategory::setFilterRules(QStringLiteral("varno.mqtt.info=false"));
    // With SIGPIPE ignored, writing to a closed pipe (output piped into a reader that has quit)
    // makes the write fail instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    line::Options o;
    std::string error;
    if (!line::ParseArgs(argc, argv, o, error)) {
        std::fprintf(stderr, "varno-line: %s\n(varno-line --help lists commands and options)\n",
                     error.c_str());
        // With --json the usage error is also written to stdout as the JSON object, after the
        // plain text on stderr; the exit code is ExitUsage either way.
        if (o.json) line::Fail(o, stdout, line::ExitUsage, error);
        return line::ExitUsage;
    }
    if (o.command == line::Command::Help) {
        std::fputs(line::HelpText(), stdout);
        return line::ExitDone;
    }
    if (o.command == line::Command::Version) {
        std::printf("varno-line (VARNO-Redev) %s\n", VARNO_VERSION);
        return line::ExitDone;
    }
    // A recipe is checked before anything is sent.
    line::Recipe recipe;
    // checkCommand has made sure that apply and diff have exactly one word, so words[0] is the
    // recipe file; a broken recipe ends with ExitFile before any connection is made.
    if ((o.command == line::Command::Apply || o.command == line::Command::Diff) &&
        !line::ReadRecipe(o.words[0], recipe, error))
        return line::Fail(o, stdout, line::ExitFile, error + "; nothing was sent");
    mqtt::Settings b;
    if (!line::BrokerFrom(o, b, error)) return line::Fail(o, stdout, line::ExitFile, error);
    line::Session s(b, o.broker.prefix);
    // --by names whoever runs the command in the hello's "from" field.
    if (!o.by.empty()) s.helloFrom = "varno-line (" + o.by + ")";
    // connect gives up at the first failure or after 10 s; once connected, it also waits for the
    // retained messages to arrive.
    if (!s.connect(10.0, error))
        return line::Fail(o, stdout, line::ExitFile, "broker " + o.broker.broker + ": " + error);
    int rc = line::ExitDone;
    switch (o.command) {
    case line::Command::Status:
        rc = line::CmdStatus(o, s, stdout);
        break;
    case line::Command::Save:
        rc = line::CmdSave(o, s, stdout);
        break;
    case line::Command::Diff:
        rc = line::CmdDiff(o, recipe, s, stdout);
        break;
    case line::Command::Apply:
        rc = line::CmdApply(o, recipe, s, stdout);
        break;
    case line::Command::Teach:
        rc = line::CmdTeach(o, s, stdout);
        break;
    // Help and Version have returned above and None cannot get past ParseArgs, so only Yield and
    // Resume reach CmdYield.
    default:
        rc = line::CmdYield(o, s, stdout);
        break;
    }
    // The client is stopped after whichever command ran, and then that command's code is returned.
    s.close();
    return rc;
}
