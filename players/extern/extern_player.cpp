// kwplay_extern: writes the song from the start position to the temporary
// MIDI file and starts the user's MIDI file player program on it.  The
// program plays on its own; the plug-in only knows its process.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "extern_args.h"
#include "kwos/clock.h"
#include "kwos/session.h"
#include "kwplay.h"
#include "tempfile/temp_file.h"
#include "text/info_text.h"

KW_DESCRIPTION("KW MIDI Player for External player v.0.02");

namespace kw::play {
namespace {

// How long PlayCleanup waits for a program that PlayStop has ended to go,
// so that it can be reaped.  One that ended by itself is reaped at once; one
// that still runs is left running.
constexpr uint32_t kCleanupReapMs = 1000;

ExternConfig config;
std::string extArgs;         // the program's arguments as shown in the information text
int32_t extPid = 0;          // the started program's process, 0 when none is known to run
uint32_t extStartPos = 0;    // startPos of the last successful PlayStart
uint32_t extStartClock = 0;  // the clock at the end of that start, in 1/100 s
TempFile tempFile;

// The millisecond counter as it read when the plug-in was loaded.
const uint32_t loadMs = kwos_clock_now_ms();

// Hundredths of a second since the plug-in was loaded.
uint32_t clockCs() { return (kwos_clock_now_ms() - loadMs) / 10u; }

// Programs that have ended, by themselves or after PlayStop, are reaped
// here, at the latest on the next call.
void reapEnded() { kwos_session_reap(0); }

int32_t startProgram(uint32_t startPos) {
    try {
        const ExternCommand command = buildExternCommand(config, tempFile.name);
        std::vector<char *> argv;
        argv.reserve(command.argv.size() + 1);
        for (const std::string &arg : command.argv) argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);

        const int32_t mode = config.foreground ? KWOS_SESSION_FOREGROUND
                             : config.hidden   ? KWOS_SESSION_INVISIBLE
                                               : KWOS_SESSION_MINIMIZED;
        int32_t pid = 0;
        const int32_t rc = kwos_session_start(argv.data(), mode, &pid);
        if (rc != 0) return rc;
        extPid = pid;
        extStartPos = startPos;
        extStartClock = clockCs();
        return 0;
    } catch (...) {
        return ENOMEM;
    }
}

}  // namespace
}  // namespace kw::play

using namespace kw::play;

extern "C" int32_t PlayInit(char *const *args, const uint8_t *, char *info,
                            int32_t infoSize) noexcept {
    InfoText text(info, infoSize);
    try {
        if (!parseExternArgs(args, config)) {
            text.replace("Parameter syntax error");
            return 1;
        }
        extArgs = joinedArgs(config);
    } catch (...) {
        text.replace("Parameter syntax error");
        return 1;
    }
    buildTempName(tempFile.name);
    text.append("\n      ");
    text.append(std::string_view(config.program).substr(0, kTempNameSize - 1));
    text.append(extArgs);
    text.append("\n");
    return 0;
}

extern "C" int32_t PlayCleanup(void) noexcept {
    kwos_session_reap(kCleanupReapMs);
    deleteTempFile(tempFile);
    return 0;
}

// Ends the program with its whole process group, so that a player started
// by a wrapper script stops too.  A program that has already ended (also
// one that the host reaped itself) is not running: nothing is signalled and
// the result is 0.
extern "C" int32_t PlayStop(void) noexcept {
    reapEnded();
    if (extPid == 0) return 0;
    const int32_t rc = kwos_session_end(extPid);
    extPid = 0;
    return rc == ESRCH ? 0 : rc;
}

extern "C" int32_t PlayStart(MIDISong *song, uint32_t startPos) noexcept {
    PlayStop();
    const TempWriteResult written = writeTempSong(tempFile, song, startPos, 0);
    if (written.what == TempWrite::Nothing) return 0;
    if (written.what == TempWrite::Failed) return written.error;
    return startProgram(startPos);
}

extern "C" int32_t PlayIsPlaying(void) noexcept {
    reapEnded();
    if (extPid == 0) return 0;
    if (kwos_session_alive(extPid)) return 1;
    extPid = 0;
    return 0;
}

extern "C" MIDIEvent *PlayEvent(void) noexcept {
    reapEnded();
    return nullptr;
}

extern "C" int32_t PlayPos(void) noexcept {
    reapEnded();
    const uint32_t elapsed = (clockCs() - extStartClock) * 10u;
    const uint32_t delay = static_cast<uint32_t>(config.delay);
    if (elapsed > delay) return static_cast<int32_t>(extStartPos + elapsed - delay);
    return static_cast<int32_t>(extStartPos);
}
