// Who holds a serial device: every program that opens one through the seam claims it
// (claims.h) for as long as it has it open, with its pid and name, so that a program
// refused the device can say which one has it.
#include "claims.h"
#include "internal.h"
#include "log_categories.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cerrno>

#if defined(Q_OS_UNIX)
#include <signal.h>
#endif

namespace runtime::detail {

namespace {

// One claim per device, whatever path (a link, by-id) it was opened by.
std::string claimFor(const std::string& path) {
    const QString canonical = QFileInfo(QString::fromStdString(path)).canonicalFilePath();
    return "varno-port:" + (canonical.isEmpty() ? path : canonical.toStdString());
}

} // namespace

NameClaim HoldDevice(const std::string& path) {
    NameClaim claim;
    std::string holder;
    bool held = false;
    const std::string note = "pid " + std::to_string(QCoreApplication::applicationPid()) +
                             ", program " + QCoreApplication::applicationName().toStdString();
    // Only for telling who has it: the device is open whether or not this works.
    if (!claim.take(claimFor(path), note, holder, held))
        qCDebug(lcPort, "varno: %s opened unclaimed: %s", path.c_str(), holder.c_str());
    return claim;
}

bool DeviceHolder(const std::string& path, std::string& pid, std::string& program) {
    const auto fields = NoteFields(ClaimNote(claimFor(path)));
    const auto p = fields.find("pid"), name = fields.find("program");
    if (p == fields.end() || name == fields.end() || p->second.size() > 9 ||
        p->second[0] == '0' || p->second.find_first_not_of("0123456789") != std::string::npos)
        return false;
#if defined(Q_OS_UNIX)
    // Still running (the lock says so; this is the note's word for it).
    if (::kill(pid_t(std::stol(p->second)), 0) != 0 && errno != EPERM) return false;
#endif
    pid = p->second;
    program = name->second;
    return true;
}

} // namespace runtime::detail
