/*
 * Turns the rest of a song into a MIDI image in memory, writes it to the player's named file and
 * later deletes that file. The written flag in TempFile links the two: deletion does nothing until
 * a start has set it.
 */
#include "temp_file.h"

#include <cerrno>
#include <cstdlib>

#include "kwos/file.h"
#include "temp_image.h"

namespace kw::play {

int32_t writeFileImage(const char *name, const uint8_t *bytes, uint32_t size, int32_t &written) {
    int32_t handle = -1;
    if (int32_t error = kwos_file_create_new(name, &handle)) return error;
    // Set before the write, so that a file left incomplete by a failed write is still deleted
    // later.
    written = 1;
    const int32_t error = kwos_file_write(handle, bytes, size);
    // Closed after a failed write too, so the handle does not leak; the write's error is returned
    // ahead of the close's.
    const int32_t closed = kwos_file_close(handle);
    return error ? error : closed;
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
    if (file.written && file.name[0] != '\0') (void)kwos_file_delete(file.name);
}

}  // namespace kw::play
