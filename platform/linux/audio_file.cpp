// The sound-file backend of the audio output service: a 16-bit WAV or FLAC
// file written through libsndfile as fast as frames come.
#include <sndfile.h>

#include <atomic>
#include <cerrno>

#include "audio_output_backend.h"

namespace kw::os {
namespace {

class FileOutput final : public AudioOutput {
  public:
    FileOutput(SNDFILE *file, uint32_t rate) : file_(file), rate_(rate) {}
    ~FileOutput() override {
        if (file_) sf_close(file_);
    }

    kwos_audio_format format() const override { return {rate_, 64, 64, 0}; }

    int32_t write(const float *frames, uint32_t count) override {
        if (failed_) return failed_;
        sf_count_t n = sf_writef_float(file_, frames, count);
        if (n != static_cast<sf_count_t>(count)) {
            failed_ = errno ? errno : EIO;
            return failed_;
        }
        written_.fetch_add(count);
        return 0;
    }

    uint64_t played() const override { return written_.load(); }
    uint64_t written() const override { return written_.load(); }
    uint32_t underruns() const override { return 0; }
    int32_t finish(bool) override { return failed_; }

    int32_t close() override {
        // The header's sizes are written now; a full disk shows here too.
        sf_write_sync(file_);
        int rc = sf_close(file_);
        file_ = nullptr;
        if (failed_) return failed_;
        return rc ? EIO : 0;
    }

  private:
    SNDFILE *file_;
    uint32_t rate_;
    int32_t failed_ = 0;
    std::atomic<uint64_t> written_{0};
};

}  // namespace

int32_t openFileOutput(const char *path, bool flac, uint32_t rate,
                       std::unique_ptr<AudioOutput> &out) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 2;
    info.format = (flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
    errno = 0;
    SNDFILE *file = sf_open(path, SFM_WRITE, &info);
    if (!file) return errno ? errno : EIO;
    // Samples beyond full scale are clipped, not wrapped round.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    out = std::make_unique<FileOutput>(file, rate);
    return 0;
}

}  // namespace kw::os
