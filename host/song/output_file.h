// A file written whole, as careful tools write one.  A regular file (new, or
// one that exists) is written through a temporary file beside it and a
// rename: the temporary file is made first, so a problem with the path shows
// before any work is done, and a failed or abandoned write leaves any old
// file as it was; the new file keeps the old one's mode (and its owner and
// group, where this user may set them).  A symbolic link is followed: the
// temporary file and the rename are beside the file it leads to, and the link
// stays.  Anything else (a device such as /dev/null, a FIFO, a terminal) is
// opened and written in place.  "-" is standard output.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kw::host {

class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();  // an uncommitted temporary file is removed
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Makes the temporary file "TARGET.kwhost-XXXXXX" (TARGET: the path, or
    // where its symbolic links lead), or opens the device or FIFO.  A
    // directory at `path` is refused.  On failure `error` says why.
    bool create(const std::string &path, std::string &error);
    // Writes the whole content and puts it in place: renames the temporary
    // file to the target, or closes the device.
    bool commit(const uint8_t *bytes, size_t length, std::string &error);
    // For content another writer put into tempPath(): gives the file its
    // mode, syncs it and renames it to the target.
    bool commitWritten(std::string &error);
    // The temporary file; empty when the output is a device, a FIFO or
    // standard output, which are written in place.
    const std::string &tempPath() const { return temp_; }

  private:
    enum class Kind { None, Replace, InPlace, StandardOutput };
    void discard();

    Kind kind_ = Kind::None;
    std::string target_;
    std::string temp_;
    int fd_ = -1;
    bool existed_ = false;  // target_ was a regular file: `old_` holds its status
    struct stat old_ {};
};

}  // namespace kw::host
