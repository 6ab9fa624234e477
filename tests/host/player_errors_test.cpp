// The second line kwhost adds to a player plug-in's error: for every code
// each plug-in returns (players/*/), what it means on Linux and what to do.
#include "players/player_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "kwos/mci.h"
#include "kwos/rtmidi.h"

using namespace kw::host;

namespace {

// One row of kCases: the call and code a plug-in failed with, the state of the machine at that
// moment, and a piece of text the explanation must contain. Rows are filled by position, so the
// order of the fields matters. The last three have defaults: a row that stops after expected
// describes a machine with a sequencer and a user who is not root and has no port access.
struct ErrorCase {
    const char *player;
    PlayerCall call;
    int32_t code;
    const char *info;  // the plug-in's own message
    // Arguments for the plug-in, as given after "--". The explanation takes the device, port or
    // program from them: "/nonexistent/ttyUSB7:31250" must come back as "/nonexistent/ttyUSB7",
    // without its rate, and {"-a", "100", "sh"} as 'sh', with the options skipped.
    std::vector<std::string> args;
    const char *expected;  // part of the explanation
    // False turns the same code into different advice: 7012 then says to load snd-seq with
    // modprobe, while with true it only says to check the module.
    bool sequencer = true;
    // Together with root this splits the mpu401 code 1 for port 330 three ways: neither set asks
    // for root or port access, root alone gives "even to root", and portAccess gives "no MPU-401
    // answered".
    bool portAccess = false;
    bool root = false;
};

// Builds the context by hand instead of through playerErrorContext, so the result does not depend
// on the groups, rights or temporary folder of the machine. "audio" and "/tmp" are fixed here
// because expected texts in kCases contain them. The call, the code and the expected text are not
// part of a context; callers pass the first two separately.
PlayerErrorContext contextOf(const ErrorCase &c) {
    PlayerErrorContext context;
    context.player = c.player;
    context.args = c.args;
    context.info = c.info;
    context.sequencer = c.sequencer;
    context.sequencerGroup = "audio";
    context.portAccess = c.portAccess;
    context.root = c.root;
    context.tempFolder = "/tmp";
    return context;
}

// The call is needed beside the code because the plug-ins return errno values from some calls and
// their own numbers from others: rtmidi gives EAGAIN from Start but 7009 from Init and Cleanup.
const PlayerCall kInit = PlayerCall::Init, kStart = PlayerCall::Start,
                 kCleanup = PlayerCall::Cleanup;

// A code alone does not settle the explanation, so several rows repeat one. EINVAL from serial's
// Init means a refused bit rate or a timer fault, told apart by the plug-in's message. ENOENT from
// extern's Start depends on the program: a bare name missing from PATH, a path that cannot be run,
// or "sh", which is found, so that the temporary file comes under suspicion too. These rows need
// "sh" on PATH and no program called kw-no-such-player. Keep the messages in step with the
// plug-ins' own.
const ErrorCase kCases[] = {
    // serial: the timer, each device's open and bit rate, no device, the thread.
    {"serial", kInit, 1, "No devices specified.", {}, "no serial device was given: name one"},
    {"serial",
     kInit,
     ENOENT,
     "Unable to open device.",
     {"/nonexistent/ttyUSB7:31250"},
     "/nonexistent/ttyUSB7: No such file or directory: 'kwhost ports serial' lists"},
    {"serial",
     kInit,
     EACCES,
     "Unable to open device.",
     {"/nonexistent/ttyS0"},
     "/nonexistent/ttyS0: Permission denied: add the user to the device's group"},
    {"serial",
     kInit,
     EBUSY,
     "Unable to open device.",
     {"/nonexistent/ttyS0"},
     "/nonexistent/ttyS0: Device or resource busy: another program holds it"},
    {"serial",
     kInit,
     EIO,
     "Unable to open device.",
     {"/nonexistent/ttyS0"},
     "/nonexistent/ttyS0: Input/output error"},
    {"serial",
     kInit,
     ENOTTY,
     "Unable to set baud rate.",
     {"/dev/null:31250"},
     "/dev/null is not a terminal, so it takes no bit rate: leave out :RATE"},
    {"serial",
     kInit,
     EINVAL,
     "Unable to set baud rate.",
     {"/dev/ttyS0:31250"},
     "/dev/ttyS0: the bit rate cannot be set: Invalid argument"},
    {"serial", kInit, ENOMEM, "Unable to open TIMER0$.", {}, "millisecond timer"},
    {"serial", kInit, EINVAL, "Unable to set TIMER0$ resolution.", {}, "please report it"},
    {"serial", kInit, EBADF, "Unable to get TIMER0$ pointer.", {}, "please report it"},
    {"serial", kStart, EAGAIN, "", {}, "playback thread could not be started: Resource"},
    {"serial", kCleanup, EIO, "", {}, "Input/output error"},
    // mpu401: the timer, no interface that answers (with and without port access).
    {"mpu401", kInit, 1, "No ports specified.", {}, "no MPU-401 base port was given"},
    {"mpu401",
     kInit,
     1,
     "No ports specified.",
     {"330"},
     "no access to the I/O ports 330: run kwhost as root, or grant it port access"},
    {"mpu401", kInit, 1, "No ports specified.", {"330"}, "even to root", true, false, true},
    {"mpu401", kInit, 1, "No ports specified.", {"330"}, "no MPU-401 answered at 330", true, true},
    {"mpu401", kInit, ENOMEM, "Unable to open TIMER0$.", {}, "millisecond timer"},
    {"mpu401", kStart, EAGAIN, "", {}, "playback thread could not be started"},
    // rtmidi: the sequencer's codes and the plug-in's own.
    {"rtmidi",
     kInit,
     7012,
     "No MIDI.SYS driver.",
     {},
     "load it with 'sudo modprobe snd-seq'",
     false},
    {"rtmidi", kInit, 7012, "No MIDI.SYS driver.", {}, "check that the snd-seq kernel module"},
    {"rtmidi",
     kInit,
     7014,
     "RTMIDI: Not allowed",
     {},
     "may not open /dev/snd/seq: add the user to group 'audio'"},
    {"rtmidi", kInit, 7016, "RTMIDI: Resource not available.", {}, "out of memory, ports"},
    {"rtmidi", kInit, 7002, "Hardware failed.", {}, "input/output error of the device"},
    {"rtmidi", kInit, 7001, "Duplicate instance name", {}, "another kwhost may be playing"},
    {"rtmidi", kInit, 7009, "Invalid instance number", {}, "the sequencer port went away"},
    {"rtmidi", kInit, 7011, "Invalid setup.", {}, "refused the connection to the port"},
    {"rtmidi", kInit, 7010, "RTMIDI: Invalid parameter.", {}, "refused a request as invalid"},
    {"rtmidi", kInit, 7017, "RTMIDI: Send only.", {}, "cannot be played to"},
    {"rtmidi", kInit, 7018, "RTMIDI: Receive only", {}, "cannot be played to"},
    {"rtmidi", kInit, 7003, "RTMIDI: Internal system error.", {}, "aconnect -l"},
    {"rtmidi", kInit, 7005, "Invalid class number.", {}, "please report it"},
    {"rtmidi", kInit, 7007, "Invalid flag.", {}, "please report it"},
    {"rtmidi", kInit, 7008, "Invalid instance name", {}, "please report it"},
    {"rtmidi", kInit, 7101, "Timer: Invalid parameter.", {}, "please report it"},
    {"rtmidi", kInit, 7102, "Timer: Internal system error.", {}, "please report it"},
    {"rtmidi",
     kInit,
     9000,
     "No hardware instances found.",
     {},
     "no hardware or synthesizer sequencer port to play to"},
    {"rtmidi",
     kInit,
     9001,
     "Instance not found.",
     {"Nosuch Port"},
     "no sequencer port is named Nosuch Port: give the name exactly as 'kwhost ports rtmidi'"},
    {"rtmidi", kInit, 4242, "Unknown error rc=4242", {}, "unknown sequencer code 4242"},
    {"rtmidi", kStart, EAGAIN, "", {}, "playback thread could not be started"},
    {"rtmidi", kCleanup, 7009, "", {}, "the sequencer port went away"},
    // extern: its arguments, and starting the program on the temporary file.
    {"extern", kInit, 1, "Parameter syntax error", {"-a"}, "[-h] [-d] [-a MS] PROGRAM"},
    {"extern",
     kStart,
     ENOENT,
     "",
     {"-h", "kw-no-such-player"},
     "the program 'kw-no-such-player' was not found on PATH"},
    {"extern",
     kStart,
     ENOENT,
     "",
     {"/nonexistent/player"},
     "the program /nonexistent/player cannot be run: No such file or directory"},
    {"extern",
     kStart,
     ENOENT,
     "",
     {"-a", "100", "sh"},
     "the temporary MIDI file in /tmp could not be written, or the program 'sh'"},
    {"extern", kStart, EACCES, "", {"sh"}, "the program 'sh' could not be started: Permission"},
    {"extern", kStart, ENOMEM, "", {"sh"}, "out of memory"},
    // mmos2: the MCI service's codes, and the temporary file.
    {"mmos2",
     kInit,
     5003,
     "Unable to open device: cdaudio",
     {"cdaudio"},
     "there is no MCI device 'cdaudio': 'kwhost ports mmos2'"},
    {"mmos2",
     kInit,
     5011,
     "Unable to open device: sequencer",
     {},
     "no hardware or synthesizer sequencer port"},
    {"mmos2", kInit, 5011, "Unable to open device: sequencer", {}, "sudo modprobe snd-seq", false},
    {"mmos2",
     kInit,
     5012,
     "Unable to open device: sequencer",
     {},
     "refused the output port: check that this user may open /dev/snd/seq"},
    {"mmos2", kInit, 5014, "Unable to open device: sequencer", {}, "out of memory"},
    {"mmos2", kInit, 5007, "Unable to open device: sequencer", {}, "open already"},
    {"mmos2", kStart, 5009, "", {}, "could not be read back"},
    {"mmos2", kStart, 5010, "", {}, "could not read the song's temporary MIDI file"},
    {"mmos2", kStart, 5015, "", {}, "playing thread could not be started"},
    {"mmos2",
     kStart,
     ENOSPC,
     "",
     {},
     "the temporary MIDI file in /tmp could not be written: No space left on device"},
    {"mmos2", kStart, 99999, "", {}, "unknown MCI code 99999"},
};

TEST(PlayerErrors, EveryCodeIsExplained) {
    for (const ErrorCase &c : kCases) {
        // Names the row in a failure report, since all rows share the same two checks. The player
        // and the message are joined to a std::string, so neither may be null; a row without a
        // message uses "".
        SCOPED_TRACE(std::string(c.player) + " " + std::to_string(c.code) + " " + c.info);
        std::string why = explainPlayerError(c.call, c.code, contextOf(c));
        // Only a part has to match, so the wording around it may change freely. An empty expected
        // text would be found in any explanation and prove nothing.
        EXPECT_NE(why.find(c.expected), std::string::npos) << why;
        // Nothing of the other system is named.
        for (const char *foreign : {"MIDI.SYS", "TIMER0$", "RTMIDI", "MMPM"})
            EXPECT_EQ(why.find(foreign), std::string::npos) << why;
    }
}

// Every code the rtmidi plug-in (and the sequencer it uses) and the MCI
// service can return has its own explanation, not the one for unknown codes.
TEST(PlayerErrors, NoKnownCodeFallsThrough) {
    // Kept by hand: a code added to the header is checked only once it is listed here too. 9000
    // and 9001 are the plug-in's own codes, for no port to play to and for a name that was not
    // found.
    std::vector<uint32_t> rtmidi = {KWOS_RTMIDI_E_DUPLICATE_NAME,
                                    KWOS_RTMIDI_E_HARDWARE,
                                    KWOS_RTMIDI_E_INTERNAL,
                                    KWOS_RTMIDI_E_INVALID_CLASS,
                                    KWOS_RTMIDI_E_INVALID_FLAG,
                                    KWOS_RTMIDI_E_INVALID_NAME,
                                    KWOS_RTMIDI_E_INVALID_INSTANCE,
                                    KWOS_RTMIDI_E_INVALID_PARAMETER,
                                    KWOS_RTMIDI_E_INVALID_SETUP,
                                    KWOS_RTMIDI_E_NO_DRIVER,
                                    KWOS_RTMIDI_E_NOT_ALLOWED,
                                    KWOS_RTMIDI_E_RESOURCE,
                                    KWOS_RTMIDI_E_SEND_ONLY,
                                    KWOS_RTMIDI_E_RECEIVE_ONLY,
                                    KWOS_RTMIDI_E_TIMER_PARAMETER,
                                    KWOS_RTMIDI_E_TIMER_INTERNAL,
                                    9000,
                                    9001};
    // The code 0 and the empty expected text are placeholders that contextOf does not copy. With
    // no arguments, 9001 has to be explained without a port name to quote.
    ErrorCase base{"rtmidi", kInit, 0, "", {}, ""};
    // Init and Cleanup are the calls for which kCases has sequencer codes; its Start row for
    // rtmidi carries an errno value instead.
    for (uint32_t code : rtmidi)
        for (PlayerCall call : {kInit, kCleanup}) {
            std::string why = explainPlayerError(call, static_cast<int32_t>(code), contextOf(base));
            // The fallback texts read "unknown sequencer code 4242" and "unknown MCI code 99999",
            // so this one word detects them. The explanation of a known code must therefore avoid
            // the word, even in another sense.
            EXPECT_EQ(why.find("unknown"), std::string::npos) << code << ": " << why;
        }
    base.player = "mmos2";
    // Walks every number from the first constant to the last, both included, so the codes between
    // them must have no gaps: an unassigned number would get the fallback text and fail. A code
    // added above KWOS_MCIERR_THREAD is not reached until the bound moves.
    for (uint32_t code = KWOS_MCIERR_NO_COMMAND; code <= KWOS_MCIERR_THREAD; ++code)
        for (PlayerCall call : {kInit, kStart}) {
            std::string why = explainPlayerError(call, static_cast<int32_t>(code), contextOf(base));
            EXPECT_EQ(why.find("unknown"), std::string::npos) << code << ": " << why;
            // An empty string does not contain "unknown" either, so the check before this one
            // would let a missing explanation through.
            EXPECT_FALSE(why.empty()) << code;
        }
    // A plug-in kwhost does not know gets no second line.
    base.player = "custom";
    // Code 1 has an explanation for serial, mpu401 and extern, so an empty result shows that the
    // player is looked up before the code.
    EXPECT_EQ(explainPlayerError(kInit, 1, contextOf(base)), "");
}

TEST(PlayerErrors, ContextNamesThePlayerFromItsModule) {
    // The player's name is what remains of the module's path without the folder, the "kwplay_" in
    // front and the ".so" behind.
    EXPECT_EQ(playerErrorContext("/usr/lib/kwmidi/kwplay_serial.so", {}, "\n x \n").player,
              "serial");
    // A bare file name has no slash to cut at and must give the name all the same.
    EXPECT_EQ(playerErrorContext("kwplay_rtmidi.so", {}, "").player, "rtmidi");
    // Newlines around the plug-in's message are trimmed, because the explanation tells some cases
    // apart by that text and kCases holds it without them.
    EXPECT_EQ(playerErrorContext("./kwplay_extern.so", {}, "\nNo ports specified.\n").info,
              "No ports specified.");
}

}  // namespace
