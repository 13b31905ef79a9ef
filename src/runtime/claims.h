// Names a running program claims on this machine, so that a second program cannot take the
// same one unnoticed: a lock file per name under /run/lock (or the temporary folder), held
// with flock while the program runs and let go by the system when it ends, however it
// ends. The file holds a line that says who holds it, for the one who is refused; it is
// removed when the claim is let go (a file left by a process that was killed is taken over).
//
// The folder is shared with every user of the machine, so nothing in it is taken on trust:
// links are never followed, a note is believed only from a regular file of root's or of
// this user's own, and only when every field of it is plain words (NoteFields). A file
// someone else left where a claim goes is removed and made anew, never written through.
// VARNO_CLAIM_DIR, when set, names another folder (the tests keep theirs apart with it).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace runtime {

// A claim on a name for as long as this object (and the process) lives.
class NameClaim {
  public:
    NameClaim() = default;
    ~NameClaim() { release(); }
    NameClaim(NameClaim&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
    NameClaim& operator=(NameClaim&& o) noexcept;
    NameClaim(const NameClaim&) = delete;
    NameClaim& operator=(const NameClaim&) = delete;

    // Claims `name`, writing `note` into its file. False when another process holds it:
    // `holder` then gets that process's note ("another process" when its note is not one
    // to believe), or why the claim could not be made, in which case `held` is false and
    // the caller may go on without.
    bool take(const std::string& name, const std::string& note, std::string& holder,
              bool& held);
    // Lets go of the claim and removes its file.
    void release();
    bool holding() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
    std::string path_;
};

// Claims `name` for the life of this process (NameClaim::take).
bool ClaimName(const std::string& name, const std::string& note, std::string& holder,
               bool& held);

// The note of the process that holds `name` now; "" when none does or its note is not one
// to believe.
std::string ClaimNote(const std::string& name);

// The notes to believe of every name claimed by a running process whose name starts with
// `prefix`.
std::vector<std::string> ClaimedNotes(const std::string& prefix);

// A note's fields: "pid 12, device /dev/ttyUSB0" gives {pid: 12, device: /dev/ttyUSB0}.
// Empty when any field is not plain words (a value of letters, digits and /._-:@ only, a
// key of letters, digits and -) or a key comes twice: such a note is not believed at all.
std::map<std::string, std::string> NoteFields(const std::string& note);

// The file that holds the claim on `name`.
std::string ClaimFile(const std::string& name);

// What the application knows to say of a busy serial device's holder: given the device
// and the pid holding it (from the device's claim), advice naming that holder and how to
// get the port ("" when it knows nothing of that pid). Without it, the holder is named by
// the program its claim names.
void SetBusyPortAdvice(
    std::function<std::string(const std::string& path, const std::string& pid)> advice);

} // namespace runtime
