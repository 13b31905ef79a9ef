// Lock files held with flock: gone with their process, whatever ends it.
#include "claims.h"

#include <QCryptographicHash>
#include <QDir>

#include <cerrno>
#include <cstring>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace runtime {

namespace {

bool plainChar(char c, const char* extra) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr(extra, c) != nullptr);
}

bool plain(const std::string& s, const char* extra) {
    if (s.empty()) return false;
    for (char c : s)
        if (!plainChar(c, extra)) return false;
    return true;
}

// A name as it shows in a file name: what is not a letter or digit becomes '-'.
std::string readable(const std::string& s) {
    std::string out;
    for (char c : s)
        out += plainChar(c, "") ? c : '-';
    return out;
}

std::string folder() {
    if (const QByteArray set = qgetenv("VARNO_CLAIM_DIR"); !set.isEmpty())
        return set.toStdString();
#if defined(Q_OS_UNIX)
    if (::access("/run/lock", W_OK) == 0) return "/run/lock";
#endif
    return QDir::tempPath().toStdString();
}

} // namespace

std::map<std::string, std::string> NoteFields(const std::string& note) {
    std::map<std::string, std::string> out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = note.find(", ", at);
        const std::string field = note.substr(at, end == std::string::npos ? end : end - at);
        const std::size_t space = field.find(' ');
        if (space == std::string::npos) return {};
        const std::string key = field.substr(0, space), value = field.substr(space + 1);
        if (!plain(key, "-") || !plain(value, "/._-:@") || !out.emplace(key, value).second)
            return {};
        if (end == std::string::npos) return out;
        at = end + 2;
    }
}

// The file for a name: the name itself may hold anything, so it is hashed.
std::string ClaimFile(const std::string& name) {
    const QByteArray h =
        QCryptographicHash::hash(QByteArray::fromStdString(name), QCryptographicHash::Sha256)
            .toHex()
            .left(24);
    return folder() + "/" + readable(name.substr(0, name.find(':'))) + "." + h.toStdString() +
           ".lock";
}

NameClaim& NameClaim::operator=(NameClaim&& o) noexcept {
    if (this != &o) {
        release();
        fd_ = o.fd_;
        path_ = std::move(o.path_);
        o.fd_ = -1;
    }
    return *this;
}

bool ClaimName(const std::string& name, const std::string& note, std::string& holder,
               bool& held) {
    static std::vector<NameClaim> kept; // until the process ends
    NameClaim c;
    if (!c.take(name, note, holder, held)) return false;
    if (c.holding()) kept.push_back(std::move(c));
    return true;
}

#if defined(Q_OS_UNIX)

namespace {

// An existing claim file, to look at: never through a link, never waiting on a FIFO.
int openToRead(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

bool regular(int fd, struct stat& st) {
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// The path still names the file open as `fd` (it was not removed or replaced meanwhile).
bool stillThere(int fd, const std::string& path) {
    struct stat open {}, there {};
    return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &there) == 0 &&
           open.st_dev == there.st_dev && open.st_ino == there.st_ino;
}

// This user's own claim file, open for writing: the only kind ever written.
bool own(int fd) {
    struct stat st {};
    return regular(fd, st) && st.st_uid == ::geteuid() &&
           (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR;
}

// A running process holds the file's lock (this one, through another descriptor, too).
bool heldByOther(int fd) {
    return ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// The note in a claim file, when it is one to believe: a regular file of root's or of this
// user's own, every field plain words. "" otherwise.
std::string believedNote(int fd) {
    struct stat st {};
    if (!regular(fd, st) || (st.st_uid != 0 && st.st_uid != ::geteuid())) return {};
    char buf[1024];
    const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    if (n <= 0 || std::size_t(n) == sizeof buf) return {};
    std::string s(buf, std::size_t(n));
    if (s.back() == '\n') s.pop_back();
    return NoteFields(s).empty() ? std::string() : s;
}

std::string holderOf(int fd, const std::string& path) {
    std::string note = believedNote(fd);
    return note.empty() ? "another process holds " + path : note;
}

} // namespace

bool NameClaim::take(const std::string& name, const std::string& note, std::string& holder,
                     bool& held) {
    release();
    held = false;
    const std::string path = ClaimFile(name);
    for (int attempt = 0; attempt < 5; ++attempt) {
        bool fresh = true;
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) {
            fresh = false;
            fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0 && errno == EACCES) fd = openToRead(path);
            if (fd < 0 && errno == ENOENT) continue; // gone meanwhile: made anew
        }
        // ELOOP: a link where the file goes, removed below.
        if (fd < 0 && errno != ELOOP) {
            holder = path + ": " + std::strerror(errno);
            return false;
        }
        if (fd >= 0 && (fresh || own(fd))) {
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                const int e = errno;
                held = e == EWOULDBLOCK;
                holder = held ? holderOf(fd, path) : path + ": " + std::strerror(e);
                ::close(fd);
                return false;
            }
            // Its holder let go and removed it between our opening and locking: the
            // file is nobody's claim any more.
            if (!stillThere(fd, path)) {
                ::close(fd);
                continue;
            }
            // The note is for every user to read, whatever the umask.
            if (fresh) (void)!::fchmod(fd, 0644);
            if (::ftruncate(fd, 0) == 0) {
                const std::string line = note + "\n";
                (void)!::pwrite(fd, line.data(), line.size(), 0);
            }
            fd_ = fd;
            path_ = path;
            return true;
        }
        // Someone else's file, a link, a FIFO...: never written through. Held by a running
        // process, it is that process's claim; else it is removed and made anew.
        if (fd >= 0) {
            struct stat st {};
            if (regular(fd, st) && heldByOther(fd)) {
                held = true;
                holder = holderOf(fd, path);
                ::close(fd);
                return false;
            }
            ::close(fd);
        }
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            holder = path + ": left there by another user and cannot be replaced (" +
                     std::strerror(errno) + "); remove it";
            return false;
        }
    }
    holder = path + ": replaced by someone else again and again";
    return false;
}

void NameClaim::release() {
    if (fd_ < 0) return;
    // Removed while still locked: one who opened it meanwhile finds it gone once it has
    // the lock, and makes it anew.
    if (stillThere(fd_, path_)) ::unlink(path_.c_str());
    ::close(fd_); // the lock goes with it
    fd_ = -1;
}

std::string ClaimNote(const std::string& name) {
    const int fd = openToRead(ClaimFile(name));
    if (fd < 0) return {};
    std::string note = heldByOther(fd) ? believedNote(fd) : std::string();
    ::close(fd);
    return note;
}

std::vector<std::string> ClaimedNotes(const std::string& prefix) {
    std::vector<std::string> out;
    const QDir dir(QString::fromStdString(folder()));
    for (const QString& f : dir.entryList({QString::fromStdString(readable(prefix)) + ".*.lock"},
                                          QDir::Files)) {
        const int fd = openToRead(dir.filePath(f).toStdString());
        if (fd < 0) continue;
        // A lock we can take is nobody's: its process ended.
        if (heldByOther(fd))
            if (std::string note = believedNote(fd); !note.empty()) out.push_back(note);
        ::close(fd);
    }
    return out;
}

#else
// Elsewhere no claim is made: every name is free.
bool NameClaim::take(const std::string&, const std::string&, std::string&, bool& held) {
    held = false;
    return true;
}
void NameClaim::release() {
    fd_ = -1;
}
std::string ClaimNote(const std::string&) {
    return {};
}
std::vector<std::string> ClaimedNotes(const std::string&) {
    return {};
}
#endif

} // namespace runtime
