/*
 * Replaces a file in one step: create opens a temporary file next to the target, commit fills it,
 * and commitWritten syncs it and renames it over the path. fd_ tells whether a temporary file is
 * pending; it is -1 before create and after a commit, and then discard does nothing.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kw::host {

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temp_.c_str());
    }
    fd_ = -1;
}

bool OutputFile::create(const std::string &path, std::string &error) {
    discard();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = "is a directory";
        return false;
    }
    // Being in the target's directory keeps the rename on one file system, where it can replace
    // the old file in one step.
    std::string pattern = path + ".kwhost-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    path_ = path;
    temp_ = name.data();
    fd_ = fd;
    return true;
}

bool OutputFile::commit(const uint8_t *bytes, size_t length, std::string &error) {
    if (fd_ < 0) {
        error = "no file to write";
        return false;
    }
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::write(fd_, bytes + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The reason is read before discard, whose own calls may change errno.
            error = std::strerror(errno);
            discard();
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return commitWritten(error);
}

bool OutputFile::commitWritten(std::string &error) {
    if (fd_ < 0) {
        error = "no file to write";
        return false;
    }
    // mkstemp makes the file private; a written file gets the usual mode.
    mode_t mask = umask(0);
    // The umask call reads the mask only by setting it, so the old one is put back at once; a mask
    // of 022 gives mode 0644.
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
    int fd = fd_;
    // From here discard would find nothing to remove, so the failures below unlink the file
    // themselves.
    fd_ = -1;
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        error = std::strerror(errno);
        ::unlink(temp_.c_str());
        return false;
    }
    if (::rename(temp_.c_str(), path_.c_str()) != 0) {
        error = std::strerror(errno);
        ::unlink(temp_.c_str());
        return false;
    }
    return true;
}

}  // namespace kw::host
