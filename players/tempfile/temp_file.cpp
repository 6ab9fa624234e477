#include "temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "temp_image.h"

namespace kw::play {

namespace {

// Opens `name` for writing and empties it.  O_NOFOLLOW refuses a symbolic
// link; O_NONBLOCK keeps a FIFO planted under the name from blocking the open
// before the check below refuses it.
int openSafely(const char *name, int32_t &error) {
    int fd;
    do {
        fd = open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        error = errno;
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        error = EPERM;
        close(fd);
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ftruncate(fd, 0) != 0) {
        error = errno;
        close(fd);
        return -1;
    }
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
