// kwhost record OUT --source serial|rtmidi [options] -- DEVICE-OR-PORT: what a
// MIDI input sends into a file, with a metronome, thru, or a song playing.
#include <cstdio>

#include "command_common.h"
#include "commands.h"
#include "record/record_options.h"
#include "record/record_session.h"

namespace kw::host {

namespace {

// Checks the command line of a recording and hands it over to recordToFile(), which does the work.
// parseRecordOptions() turns the words into options, or leaves an error text or the help flag.
// What passes is then held against two further points: the output must not be standard output, and
// a tempo and division that make the timing drift earn a warning. The recording's return value
// becomes the command's.
const char kHelp[] =
    "usage: kwhost record OUT --source serial|rtmidi [--seconds S] [--division N]\n"
    "                     [--tempo BPM] [--time-signature N/D] [--keep-realtime]\n"
    "                     [--metronome] [--count-in BARS] [--click PLAYER [-- ARGS]]\n"
    "                     [--thru serial|rtmidi [-- ARGS]] [--thru-channel N]\n"
    "                     [--play SONG [--from POS] [--take-only] [--player P [-- ARGS]]]\n"
    "                     -- DEVICE-OR-PORT\n"
    "Records what a serial MIDI device or an ALSA sequencer port sends into OUT, a\n"
    "Standard MIDI File of format 1: track 0 the tempo and time signature, track 1\n"
    "the messages.\n"
    "  --source serial     DEVICE is a path, optionally with a bit rate:\n"
    "                      -- /dev/ttyUSB0:31250 (without one the device's rate stays)\n"
    "  --source rtmidi     PORT is a sequencer port's name as 'aconnect -i' lists it\n"
    "                      (or CLIENT:PORT): -- \"Midi Through Port-0\"\n"
    "  --seconds S         stop after S seconds (else at Ctrl-C)\n"
    "  --division N        ticks per quarter note (default 500)\n"
    "  --tempo BPM         the file's tempo (default 120: with division 500, 1 tick = 1 ms)\n"
    "  --time-signature N/D  the file's time signature (default 4/4), such as 3/4 or 6/8\n"
    "  --keep-realtime     keep MIDI clock and active sensing (left out by default)\n"
    "  --metronome         a click on every beat at the tempo and time signature:\n"
    "                      channel 10, note 76 on beat 1 and 77 on the others\n"
    "  --count-in BARS     that many bars of clicks before time 0 (0-16)\n"
    "  --click PLAYER      the clicks' output, with its words after -- as play takes\n"
    "                      them (default: the synth player on the default audio device)\n"
    "  --thru serial|rtmidi  send every message on as it arrives: -- /dev/ttyUSB1:31250,\n"
    "                      or -- PORT (none: the first hardware or synthesizer port)\n"
    "  --thru-channel N    thru moves channel messages to channel N (1-16)\n"
    "  --play SONG         play SONG while recording (overdub): the take is timed by the\n"
    "                      song's tempo map and division, and time 0 is the song's start\n"
    "                      or --from POS; the recording ends with the song; with\n"
    "                      --metronome and --count-in the clicks follow the song's bars\n"
    "  --player P          the song's output, with its words after -- (default: a\n"
    "                      hardware or synthesizer sequencer port, else the synth)\n"
    "  --take-only         OUT holds the song's conductor track and the take; without\n"
    "                      it OUT holds the song with the take as a new last track\n"
    "The words after each -- belong to the option before it among --source, --click,\n"
    "--thru and --player, up to the next of record's options.  Time 0 is the first\n"
    "message, or with clicks or a song the beat it says; a message before time 0 is\n"
    "stored at time 0.  The clicks are not recorded.  Every message is shown as it\n"
    "arrives.  Ctrl-C ends the recording, and so does a broken pipe on standard\n"
    "output (kwhost record ... | head, exit status 141); the file then holds\n"
    "everything received.  It is written through a temporary file and a rename, or\n"
    "in place when OUT is a device or a FIFO (OUT cannot be -).  Exit status 1 when\n"
    "the device hangs up or the input overran (the file holds what was received).";

}  // namespace

// Every way out before the last line leaves without calling recordToFile(), so a refused command
// line starts no recording.
int runRecord(const Args &args) {
    std::string error;
    // Help has a flag of its own because an empty options result alone could not tell a request
    // for help from a mistake.
    bool help = false;
    // The words go to the parser untouched, since a "--" can occur several times here, each one
    // opening the words of the option before it. The general readCommandLine() is not used.
    auto options = parseRecordOptions(args, error, &help);
    // Tested before options, so that asking for help prints to standard output and returns 0
    // instead of ending as a usage error.
    if (help) {
        std::puts(kHelp);
        return 0;
    }
    // From here on options holds a value, which the dereferences below rely on.
    if (!options) return usageError("record", error);
    // The monitor is given stdout further down, so the bytes of a MIDI file there would be mixed
    // with its text. Only the exact word "-" is refused; a name such as "./-" passes as a file.
    if (options->out == "-")
        return usageError("record",
                          "OUT cannot be - (standard output): the monitor lines go there");
    // An empty string means there is nothing to warn about. Otherwise the text goes to standard
    // error, apart from the monitor lines, and the recording goes ahead all the same.
    std::string drift = driftWarning(options->scale);
    if (!drift.empty()) std::fprintf(stderr, "kwhost record: warning: %s\n", drift.c_str());
    // The stream passed here is where the monitor lines are written.
    return recordToFile(*options, stdout);
}

}  // namespace kw::host
