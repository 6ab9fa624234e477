// A file written through a temporary file beside it and a rename: the
// temporary file is made first, so a problem with the path shows before any
// work is done, and a failed or abandoned write leaves any old file as it was.
#pragma once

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

    // Makes the temporary file "PATH.kwhost-XXXXXX".  A directory at `path`
    // is refused.  On failure `error` says why.
    bool create(const std::string &path, std::string &error);
    // Writes the whole content and renames the temporary file to the path.
    bool commit(const uint8_t *bytes, size_t length, std::string &error);
    // For content another writer put into tempPath(): gives the file the
    // usual mode, syncs it and renames it to the path.
    bool commitWritten(std::string &error);
    const std::string &tempPath() const { return temp_; }

  private:
    void discard();

    std::string path_;
    std::string temp_;
    int fd_ = -1;
};

}  // namespace kw::host
