// kwhost record OUT --source serial|rtmidi [--seconds S] [--division N] [--tempo BPM]
//                   [--keep-realtime] -- DEVICE-OR-PORT
#include <cstdio>

#include "command_common.h"
#include "commands.h"
#include "record/record_options.h"
#include "record/record_session.h"

namespace kw::host {

namespace {

const char kHelp[] =
    "usage: kwhost record OUT --source serial|rtmidi [--seconds S] [--division N]\n"
    "                     [--tempo BPM] [--keep-realtime] -- DEVICE-OR-PORT\n"
    "Records what a serial MIDI device or an ALSA sequencer port sends into OUT, a\n"
    "Standard MIDI File of format 1: track 0 the tempo and 4/4, track 1 the messages.\n"
    "  --source serial     DEVICE is a path, optionally with a bit rate:\n"
    "                      -- /dev/ttyUSB0:31250 (without one the device's rate stays)\n"
    "  --source rtmidi     PORT is a sequencer port's name as 'aconnect -i' lists it\n"
    "                      (or CLIENT:PORT): -- \"Midi Through Port-0\"\n"
    "  --seconds S         stop after S seconds (else at Ctrl-C)\n"
    "  --division N        ticks per quarter note (default 500)\n"
    "  --tempo BPM         the file's tempo (default 120: with division 500, 1 tick = 1 ms)\n"
    "  --keep-realtime     keep MIDI clock and active sensing (left out by default)\n"
    "Time 0 is the first message.  Every message is shown as it arrives.  Ctrl-C ends\n"
    "the recording, and so does a broken pipe on standard output (kwhost record ...\n"
    "| head, exit status 141); the file then holds everything received.  It is\n"
    "written through a temporary file and a rename, or in place when OUT is a device\n"
    "or a FIFO (OUT cannot be -).  Exit status 1 when the device hangs up or the\n"
    "input overran (the file holds what was received).";

}  // namespace

int runRecord(const Args &args) {
    std::string error;
    bool help = false;
    auto options = parseRecordOptions(args, error, &help);
    if (help) {
        std::puts(kHelp);
        return 0;
    }
    if (!options) return usageError("record", error);
    if (options->out == "-")
        return usageError("record",
                          "OUT cannot be - (standard output): the monitor lines go there");
    std::string drift = driftWarning(options->scale);
    if (!drift.empty()) std::fprintf(stderr, "kwhost record: warning: %s\n", drift.c_str());
    return recordToFile(*options, stdout);
}

}  // namespace kw::host
