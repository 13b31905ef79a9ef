// The logger: categories, the handler and the trace switch.
#include "log.h"

#include "log_categories.h"

#include <QByteArray>
#include <QString>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

// Info and above are on by default; debug is off until a rule or EnableTrace turns it on.
Q_LOGGING_CATEGORY(lcLink, "varno.link", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPort, "varno.port", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRecord, "varno.record", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCli, "varno.cli", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPanel, "varno.panel", QtInfoMsg)

namespace runtime::log {

namespace {

bool installed = false;
// Null means stderr: SetSink(nullptr) goes back to stderr.
std::FILE* sinkFile = nullptr; // null: stderr
QtMessageHandler previous = nullptr;
// Empty means messages are printed without a program-name prefix.
std::string program; // "" : messages as they are

const QLoggingCategory& cat(Category c) {
    switch (c) {
    case Link:
        return lcLink();
    case Port:
        return lcPort();
    case Record:
        return lcRecord();
    case Cli:
        return lcCli();
    case Panel:
        break;
    }
    // Panel, and any value not listed, logs under varno.panel.
    return lcPanel();
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const char* category = context.category ? context.category : "";
    // Only categories starting with "varno." are printed here; Qt's own and others go to the
    // handler found at install, or to stderr when there was none.
    if (std::strncmp(category, "varno.", 6) != 0) {
        if (previous)
            previous(type, context, message);
        else
            std::fprintf(stderr, "%s\n", qPrintable(message));
        return;
    }
    std::FILE* out = sinkFile ? sinkFile : stderr;
    QByteArray text = message.toUtf8();
    // Warnings and information lines get the program's name in front unless they already start
    // with it: with the name "varno-cli", "read ram: no reply" prints as "varno-cli: read ram: no
    // reply".
    if (type != QtDebugMsg && !program.empty() &&
        !text.startsWith(QByteArray::fromStdString(program + ": ")))
        text.prepend(QByteArray::fromStdString(program + ": "));
    // Debug lines show their category instead of the program name.
    if (type == QtDebugMsg)
        std::fprintf(out, "%s: %s\n", category, text.constData());
    else
        std::fprintf(out, "%s\n", text.constData());
    // Each line is flushed as written, so it appears straight away even when the sink is a file.
    std::fflush(out);
}

} // namespace

void SetProgramName(const char* name) {
    program = name ? name : "";
}

void Install() {
    // A second install would record our own handler as the previous one, so it returns at once.
    if (installed) return;
    installed = true;
    previous = qInstallMessageHandler(handler);
}

std::FILE* SetSink(std::FILE* sink) {
    // Hands back stderr rather than null when no sink was set, so the caller can pass it back
    // later to restore the earlier output.
    std::FILE* old = sinkFile ? sinkFile : stderr;
    sinkFile = sink;
    return old;
}

void EnableTrace() {
    // Turns on debug for varno.link only; the other categories keep their levels.
    QLoggingCategory::setFilterRules(QStringLiteral("varno.link.debug=true"));
}

bool DebugOn(Category category) {
    return cat(category).isDebugEnabled();
}

void Debug(Category category, const std::string& text) {
    const QLoggingCategory& c = cat(category);
    if (c.isDebugEnabled())
        QMessageLogger(nullptr, 0, nullptr, c.categoryName()).debug("%s", text.c_str());
}

void Info(Category category, const std::string& text) {
    const QLoggingCategory& c = cat(category);
    if (c.isInfoEnabled())
        QMessageLogger(nullptr, 0, nullptr, c.categoryName()).info("%s", text.c_str());
}

void Warning(Category category, const std::string& text) {
    const QLoggingCategory& c = cat(category);
    if (c.isWarningEnabled())
        QMessageLogger(nullptr, 0, nullptr, c.categoryName()).warning("%s", text.c_str());
}

void WarningF(Category category, const char* format, ...) {
    if (!cat(category).isWarningEnabled()) return;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // The first pass only measures the length; it uses up args, so the text is formatted from the
    // copy. A negative length, from a formatting error, gives an empty message.
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::vector<char> text(n > 0 ? std::size_t(n) + 1 : 1, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    Warning(category, text.data());
}

} // namespace runtime::log
