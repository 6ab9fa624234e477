/*
 * Delivers a finished block of bytes to a regular file, a device or standard output. create
 * settles which way is used and opens the descriptor; commit writes the bytes and, except for
 * standard output, leaves the finishing to commitWritten. An fd_ of 0 or more means a write is
 * pending: both commit functions clear it, so a second commit without a new create fails and the
 * destructor finds nothing to undo. Dropping a pending replacement removes its temporary file.
 */
#include "output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kw::host {

namespace {

// Where the symbolic links at `path` lead: the last name of the chain, which
// need not exist.  Links within the folder names are left to the system.
bool followLinks(std::string path, std::string &target, std::string &error) {
    // The limit ends a circular chain of links, which is then reported as ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        // A name that cannot be examined also ends the chain, so a new file or a link to a missing
        // one still gives a target.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            target = path;
            return true;
        }
        // Some file systems report size 0 for a link, hence the fallback. readlink adds no
        // terminator, so the string is built from the returned count.
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
        ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size() - 1);
        if (n < 0) {
            error = std::strerror(errno);
            return false;
        }
        std::string next(buf.data(), static_cast<size_t>(n));
        // A relative link counts from the folder that holds it: /a/b leading to c/d becomes
        // /a/c/d.
        if (next.empty() || next[0] != '/') {
            size_t slash = path.rfind('/');
            next = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + next;
        }
        path = next;
    }
    error = std::strerror(ELOOP);
    return false;
}

bool writeAll(int fd, const uint8_t *bytes, size_t length, std::string &error) {
    size_t done = 0;
    // write may take only part of the bytes, so the loop goes on from where it stopped; a call
    // interrupted by a signal is repeated.
    while (done < length) {
        ssize_t n = ::write(fd, bytes + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

// Standard output is left open because this object did not open it. A second call does nothing.
void OutputFile::discard() {
    if (fd_ >= 0 && kind_ != Kind::StandardOutput) {
        ::close(fd_);
        if (kind_ == Kind::Replace) ::unlink(temp_.c_str());
    }
    fd_ = -1;
    kind_ = Kind::None;
}

bool OutputFile::create(const std::string &path, std::string &error) {
    // An object can be used again; a pending output from an earlier create is dropped first.
    discard();
    existed_ = false;
    if (path == "-") {
        kind_ = Kind::StandardOutput;
        fd_ = STDOUT_FILENO;
        target_ = path;
        return true;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = "is a directory";
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            // A device or a FIFO: no file can take its place.
            int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (fd < 0) {
                error = std::strerror(errno);
                return false;
            }
            kind_ = Kind::InPlace;
            target_ = path;
            fd_ = fd;
            return true;
        }
        existed_ = true;
        old_ = st;
    }
    std::string target;
    if (!followLinks(path, target, error)) return false;
    // The temporary file sits beside the target because rename cannot cross file systems.
    std::string pattern = target + ".kwhost-XXXXXX";
    // mkostemp writes the chosen name over the X's, so it needs a writable, terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    kind_ = Kind::Replace;
    target_ = target;
    temp_ = name.data();
    fd_ = fd;
    return true;
}

bool OutputFile::commit(const uint8_t *bytes, size_t length, std::string &error) {
    if (fd_ < 0) {
        error = "no file to write";
        return false;
    }
    if (kind_ == Kind::StandardOutput) {
        // What the command printed before goes first.
        std::fflush(stdout);
        fd_ = -1;
        kind_ = Kind::None;
        return writeAll(STDOUT_FILENO, bytes, length, error);
    }
    if (!writeAll(fd_, bytes, length, error)) {
        discard();
        return false;
    }
    return commitWritten(error);
}

bool OutputFile::commitWritten(std::string &error) {
    if (fd_ < 0) {
        error = "no file to write";
        return false;
    }
    int fd = fd_;
    fd_ = -1;
    if (kind_ == Kind::InPlace) {
        kind_ = Kind::None;
        if (::close(fd) != 0) {
            error = std::strerror(errno);
            return false;
        }
        return true;
    }
    kind_ = Kind::None;
    if (existed_) {
        // The owner first: a change of owner clears the set-user-ID bits.
        if (old_.st_uid != ::geteuid() || old_.st_gid != ::getegid()) {
            // When changing both is refused, the group alone is tried; -1 leaves the owner as it
            // is.
            if (::fchown(fd, old_.st_uid, old_.st_gid) != 0) (void)!::fchown(fd, -1, old_.st_gid);
        }
        ::fchmod(fd, old_.st_mode & 07777);
    } else {
        // mkstemp makes the file private; a new MIDI file gets the usual mode.
        mode_t mask = umask(0);
        umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    // The data is synced before the rename, so that the target's name does not move to content
    // still waiting to reach the disk.
    bool synced = ::fsync(fd) == 0;
    if (!synced) error = std::strerror(errno);
    // An error from close is reported only if fsync succeeded; otherwise the first error stands.
    if (::close(fd) != 0 && synced) {
        synced = false;
        error = std::strerror(errno);
    }
    if (!synced) {
        ::unlink(temp_.c_str());
        return false;
    }
    // Until this call the target is untouched, and each failure only removes the temporary file.
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        error = std::strerror(errno);
        ::unlink(temp_.c_str());
        return false;
    }
    return true;
}

}  // namespace kw::host
