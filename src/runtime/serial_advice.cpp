// What the operator can do about a serial device that will not open.
#include "claims.h"
#include "internal.h"
#include "runtime.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSerialPortInfo>

#if defined(Q_OS_UNIX)
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <functional>
#include <cstdio>
#include <cstring>
#include <string>

namespace runtime {

namespace serial_advice {
std::function<std::string(const std::string&, const std::string&)> holderAdvice;
} // namespace serial_advice

void SetBusyPortAdvice(std::function<std::string(const std::string& path, const std::string& pid)> f) {
    serial_advice::holderAdvice = std::move(f);
}

} // namespace runtime

namespace runtime::detail {

namespace {

using serial_advice::holderAdvice;

// Who holds a busy device, as far as is known: a gateway with how to get it, another
// program by its name, or just that another program does.
std::string busyAdvice(const std::string& path, const std::string& why) {
    std::string pid, program;
    // This process holding it on another port (only tests do) is no one to name.
    if (DeviceHolder(path, pid, program) &&
        pid != std::to_string(QCoreApplication::applicationPid())) {
        if (holderAdvice)
            if (std::string advice = holderAdvice(path, pid); !advice.empty()) return advice;
        return path + ": busy: " + program + " (pid " + pid + ") holds it (" + why +
               "). Close that program.";
    }
    return path + ": busy: another program holds it (" + why + "). Close that program.";
}

} // namespace

std::string PermissionAdvice(const std::string& path, const std::string& owner,
                             const std::string& group, unsigned gid, unsigned mode) {
    // Joining the group helps only when the group may read and write the device; the root
    // group is never one to join for it.
    const bool groupMayUse = (mode & 060u) == 060u && gid != 0 && group != "root" && !group.empty();
    if (groupMayUse)
        return path + ": permission denied. The device belongs to the group \"" + group +
               "\"; add yourself to it with\n  sudo usermod -aG " + group +
               " $USER\nthen log out and in again.";
    char bits[8];
    std::snprintf(bits, sizeof bits, "%04o", mode & 07777u);
    return path + ": permission denied. Only its owner (\"" + owner + "\") may open it (mode " +
           bits + ", group \"" + group +
           "\"). An administrator can give it a group that may read and write it (a udev "
           "rule, e.g. GROUP=\"dialout\", MODE=\"0660\"); then join that group.";
}

std::string ExplainOpenFailure(const std::string& path, bool notFound, const std::string& osText,
                               OpenFailureKind* kind) {
    OpenFailureKind unused;
    OpenFailureKind& k = kind ? *kind : unused;
    k = OpenFailureKind::Other;
    std::string why = osText.empty() ? std::string("it cannot be opened") : osText;
    if (notFound) {
        k = OpenFailureKind::NotThere;
        return path + ": no such device (" + why + ")";
    }
    // Only a terminal is a serial device; what else is there is named, never called busy.
    k = OpenFailureKind::NotSerial;
    if (std::string what; NotASerialDevice(path, what))
        return path + ": not a serial device (it is " + what + ")";
#if defined(Q_OS_UNIX)
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && osText == std::strerror(ENOTTY))
        return path + ": not a serial device (a character device that is not a terminal)";
    k = OpenFailureKind::Permission;
    if (::stat(path.c_str(), &st) == 0 && ::access(path.c_str(), R_OK | W_OK) != 0) {
        std::string group = std::to_string(st.st_gid), owner = std::to_string(st.st_uid);
        if (const struct group* g = ::getgrgid(st.st_gid)) group = g->gr_name;
        if (const struct passwd* u = ::getpwuid(st.st_uid)) owner = u->pw_name;
        return PermissionAdvice(path, owner, group, unsigned(st.st_gid), unsigned(st.st_mode));
    }
    k = OpenFailureKind::Busy;
    if (::stat(path.c_str(), &st) == 0) {
        return busyAdvice(path, why);
    }
#endif
    k = OpenFailureKind::Other;
    return path + ": " + why;
}

bool NotASerialDevice(const std::string& path, std::string& what) {
#if defined(Q_OS_UNIX)
    const char* w = "";
    const PathKind kind = ExaminePath(path.c_str(), &w);
    what = w;
    return kind == PathKind::RegularFile ||
           (kind == PathKind::NotAFile && std::strcmp(w, "a character device") != 0);
#else
    (void)path;
    what.clear();
    return false;
#endif
}

bool DevicePresent(const std::string& path) {
#if defined(Q_OS_WIN)
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        if (info.portName().compare(QString::fromStdString(path), Qt::CaseInsensitive) == 0)
            return true;
    return false;
#else
    return QFileInfo::exists(QString::fromStdString(path)); // follows a re-pointed link
#endif
}

} // namespace runtime::detail
