// kwplay_mmos2: writes the song from the start position to the temporary
// MIDI file, 200 ms later than the song, and plays it on the MCI sequencer
// opened under the alias "myseq".

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "kwos/mci.h"
#include "kwplay.h"
#include "tempfile/temp_file.h"
#include "text/arg_parse.h"
#include "text/ascii.h"
#include "text/info_text.h"

KW_DESCRIPTION("KW MIDI Player for MMOS/2 v.0.02");

namespace kw::play {
namespace {

// The sequencer plays the file from 0; the song begins 200 ms in.
constexpr int32_t kLeadIn = 200;
constexpr std::size_t kDeviceSize = 32;  // 31 characters and the terminator
constexpr uint32_t kReplySize = 32;

// startPos of the last start whose load succeeded.  A host may ask PlayPos
// from another thread while PlayStart runs: the device's file and the start
// position change together under `startLock`, and PlayPos reads the two
// under it, so that no position adds one start position to the time of
// another's file.
std::atomic<uint32_t> mciStartPos{0};
std::mutex startLock;
TempFile tempFile;

// `text` as one word of a command string: a device or file name with blanks
// or quotes in it cannot add words of its own.
std::string mciWord(const char *text) {
    std::string word(kwos_mci_quote_word(text, nullptr, 0) + 1, '\0');
    kwos_mci_quote_word(text, word.data(), static_cast<uint32_t>(word.size()));
    word.pop_back();
    return word;
}

int32_t send(const std::string &command, char *reply = nullptr, uint32_t replySize = 0) {
    return static_cast<int32_t>(kwos_mci_send_string(command.c_str(), reply, replySize, 0, 0));
}

}  // namespace
}  // namespace kw::play

using namespace kw::play;

extern "C" int32_t PlayInit(char *const *args, const uint8_t *, char *info,
                            int32_t infoSize) noexcept {
    InfoText text(info, infoSize);
    char device[kDeviceSize] = "sequencer";
    if (args && args[0]) {
        std::memset(device, 0, sizeof device);
        std::strncpy(device, args[0], sizeof device - 1);
    }
    buildTempName(tempFile.name);

    int32_t rc;
    try {
        // A name that is no device type's name is refused by the interpreter.
        rc = send("open " + mciWord(device) + " ALIAS myseq WAIT");
        if (rc == 0) rc = send("set myseq TIME FORMAT MILLISECONDS WAIT");
    } catch (...) {
        rc = static_cast<int32_t>(KWOS_MCIERR_OUT_OF_MEMORY);
    }
    if (rc != 0) {
        text.append("Unable to open device: ");
        text.append(device);
        return rc;
    }
    text.append("\n      Device: ");
    text.append(device);
    text.append("\n");
    return 0;
}

extern "C" int32_t PlayCleanup(void) noexcept {
    try {
        send("close myseq WAIT");
    } catch (...) {
    }
    deleteTempFile(tempFile);
    return 0;
}

extern "C" int32_t PlayStop(void) noexcept {
    try {
        return send("stop myseq WAIT");
    } catch (...) {
        return static_cast<int32_t>(KWOS_MCIERR_OUT_OF_MEMORY);
    }
}

extern "C" int32_t PlayStart(MIDISong *song, uint32_t startPos) noexcept {
    PlayStop();
    const TempWriteResult written = writeTempSong(tempFile, song, startPos, kLeadIn);
    if (written.what == TempWrite::Nothing) return 0;
    if (written.what == TempWrite::Failed) return written.error;
    try {
        const std::string load = "load myseq " + mciWord(tempFile.name) + " WAIT";
        {
            std::lock_guard<std::mutex> hold(startLock);
            const int32_t rc = send(load);
            if (rc != 0) return rc;
            mciStartPos.store(startPos);
        }
        return send("play myseq");
    } catch (...) {
        return static_cast<int32_t>(KWOS_MCIERR_OUT_OF_MEMORY);
    }
}

extern "C" int32_t PlayIsPlaying(void) noexcept {
    char reply[kReplySize] = {};
    try {
        if (send("status myseq MODE WAIT", reply, sizeof reply) != 0) return 0;
    } catch (...) {
        return 0;
    }
    return equalsNoCase(reply, "playing") ? 1 : 0;
}

extern "C" MIDIEvent *PlayEvent(void) noexcept { return nullptr; }

extern "C" int32_t PlayPos(void) noexcept {
    char reply[kReplySize] = {};
    uint32_t start = 0;
    try {
        std::lock_guard<std::mutex> hold(startLock);
        if (send("status myseq POSITION WAIT", reply, sizeof reply) != 0) return 0;
        start = mciStartPos.load();
    } catch (...) {
        return 0;
    }
    const uint32_t position = static_cast<uint32_t>(parseSignedDecimal(reply));
    if (position > static_cast<uint32_t>(kLeadIn))
        return static_cast<int32_t>(position - kLeadIn + start);
    return static_cast<int32_t>(start);
}
