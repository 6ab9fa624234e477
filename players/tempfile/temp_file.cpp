#include "temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "temp_image.h"

namespace kw::play {

namespace {

// Removes a file of ours left under `name` by an earlier start.  Anything
// else under the name is refused and left alone: a symbolic link, a file
// that is not regular or not ours, and a file with a second hard link,
// which may be someone else's file under our name.  Removing only takes the
// name away; nothing that exists is ever written.
int32_t removeLeftover(const char *name) {
    struct stat st;
    if (lstat(name, &st) != 0) return errno == ENOENT ? 0 : errno;
    if (S_ISLNK(st.st_mode)) return ELOOP;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) return EPERM;
    if (unlink(name) != 0 && errno != ENOENT) return errno;
    return 0;
}

// Creates `name` anew for writing.  O_EXCL fails on anything that appeared
// under the name meanwhile (a symbolic link included), so only the new
// file of our own is ever written.
int openSafely(const char *name, int32_t &error) {
    error = removeLeftover(name);
    if (error != 0) return -1;
    int fd;
    do {
        fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) error = errno;
    return fd;
}

}  // namespace

int32_t writeFileImage(const char *name, const uint8_t *bytes, uint32_t size, int32_t &written) {
    int32_t error = 0;
    const int fd = openSafely(name, error);
    if (fd < 0) return error;
    written = 1;

    uint32_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (n == 0) {
            error = EIO;
            break;
        }
        done += static_cast<uint32_t>(n);
    }
    if (close(fd) != 0 && error == 0) error = errno;
    return error;
}

TempWriteResult writeTempSong(TempFile &file, const MIDISong *song, uint32_t start,
                              int32_t leadIn) {
    uint8_t *image = nullptr;
    bool outOfMemory = false;
    const uint32_t size = MakeTempImage(song, &image, start, leadIn, &outOfMemory);
    if (size == 0) {
        if (outOfMemory) return {TempWrite::Failed, ENOMEM};
        return {TempWrite::Nothing, 0};
    }
    // A name that did not fit was never built: the start is refused rather
    // than writing to a shortened name.
    if (file.name[0] == '\0') {
        std::free(image);
        return {TempWrite::Failed, ENAMETOOLONG};
    }
    const int32_t error = writeFileImage(file.name, image, size, file.written);
    std::free(image);
    if (error != 0) return {TempWrite::Failed, error};
    return {TempWrite::Written, 0};
}

void deleteTempFile(const TempFile &file) {
    if (file.written && file.name[0] != '\0') unlink(file.name);
}

}  // namespace kw::play
