/*
 * Turns a plug-in's result code into one line of cause and advice. playerErrorContext first probes
 * the machine and reduces the module's path to a bare player name; explainPlayerError then picks,
 * by call and by that name, the helper that knows the code's meaning, since the same number may be
 * an errno value for one plug-in and a service code for another. Where the code alone is
 * ambiguous, the helpers look at the plug-in's message, its arguments or the file system. The
 * machine is examined after the failure, so the text describes its state at that moment.
 */
#include "player_errors.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kwos/ioport.h"
#include "kwos/mci.h"
#include "kwos/rtmidi.h"

namespace kw::host {

namespace {

// The rtmidi plug-in's own codes (players/rtmidi/error_text.h).
constexpr int32_t kNoHardwarePorts = 9000;
// Both share a switch with the KWOS_RTMIDI_E_* codes in rtmidiCode, so their values must differ
// from all of those.
constexpr int32_t kPortNotFound = 9001;

// The probe in playerErrorContext and the messages use this one path, so the text names the device
// that was really looked at.
const char kSequencerDevice[] = "/dev/snd/seq";

// A string shorter than the prefix compares unequal, so no length check is needed.
bool startsWith(const std::string &s, const char *prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string errnoText(int32_t code) { return std::strerror(code); }

std::string joined(const std::vector<std::string> &words) {
    std::string s;
    for (const std::string &w : words) s += (s.empty() ? "" : ", ") + w;
    return s;
}

// A serial plug-in argument "PATH[:RATE]": the path.
std::string serialPath(const std::string &argument) {
    // Only digits after the last colon count as a rate: "/dev/ttyUSB0:31250" gives "/dev/ttyUSB0",
    // while "/dev/ttyUSB0:" and "/dev/x:1a" stay whole, so device names that hold colons
    // themselves survive.
    size_t colon = argument.rfind(':');
    if (colon == std::string::npos || colon + 1 == argument.size()) return argument;
    for (size_t i = colon + 1; i < argument.size(); ++i)
        if (argument[i] < '0' || argument[i] > '9') return argument;
    return argument.substr(0, colon);
}

// The device the serial plug-in failed on: it opens them in order and stops
// at the first that fails, which is the first this user cannot open.
std::string failedDevice(const std::vector<std::string> &args, bool rate) {
    // For a bit rate the arguments without one are left out, and a single one remaining must be
    // the culprit. For opening, the first path without read and write access is returned at once.
    // If neither settles it, the answer is "one of a, b", which is text for the message and not a
    // path.
    std::vector<std::string> candidates;
    for (const std::string &a : args) {
        std::string path = serialPath(a);
        if (rate && path == a) continue;  // no rate given: nothing was set
        if (!rate && ::access(path.c_str(), R_OK | W_OK) != 0) return path;
        candidates.push_back(path);
    }
    if (candidates.size() == 1) return candidates[0];
    return "one of " + joined(candidates);
}

// Only ENOMEM is put down to the machine; any other code is worded as a fault of kwmidi.
std::string timerProblem(int32_t code) {
    return "the player's millisecond timer (the system's monotonic clock) could not be set up: " +
           errnoText(code) +
           (code == ENOMEM ? "" : "; this is a fault of kwmidi, please report it");
}

std::string threadProblem(int32_t code) {
    std::string s = "the playback thread could not be started: " + errnoText(code);
    // Thread creation reports EAGAIN when a limit on threads or processes is hit, which the plain
    // errno text does not tell the user.
    if (code == EAGAIN) s += " (the limit of threads or processes is reached; see ulimit -u)";
    return s;
}

// If the group is unknown the sentence says "its group", while the suggested command falls back to
// "audio" so that it can still be typed as shown.
std::string sequencerAccess(const PlayerErrorContext &c) {
    std::string group = c.sequencerGroup.empty() ? "its group" : "group '" + c.sequencerGroup + "'";
    return std::string("this user may not open ") + kSequencerDevice + ": add the user to " +
           group + " (sudo usermod -aG " +
           (c.sequencerGroup.empty() ? std::string("audio") : c.sequencerGroup) +
           " $USER) and log in again";
}

// A device node that exists does not prove that the sequencer answers, so the two cases get
// different advice: check the module, or load it.
std::string noSequencer(const PlayerErrorContext &c) {
    if (c.sequencer)
        return std::string(kSequencerDevice) +
               " is there but the ALSA sequencer did not answer: check that the snd-seq "
               "kernel module is loaded (lsmod | grep snd_seq; sudo modprobe snd-seq)";
    return std::string("no ALSA sequencer on this machine (") + kSequencerDevice +
           " is missing): load it with 'sudo modprobe snd-seq'";
}

// Ends without a full stop because rtmidiCode appends a further hint to it; mciCode uses it as it
// is.
std::string noOutputPort() {
    return "no hardware or synthesizer sequencer port to play to: plug in a MIDI interface, "
           "or start a synthesizer (fluidsynth -a alsa FONT.sf2, timidity -iA); 'kwhost ports "
           "rtmidi' lists the ports";
}

// For codes that stem from a wrong request and not from the user's setup. The number stays in the
// text so that a report identifies the case.
std::string internalFault(int32_t code, const char *what) {
    return std::string(what) + " refused a request of kwmidi's (code " + std::to_string(code) +
           "): this is a fault of kwmidi, please report it";
}

// Takes codes of the sequencer service as well as the plug-in's own two. The service's constants
// are cast to int32_t to match the type of the switch. A code without a case still yields text,
// with its number.
std::string rtmidiCode(int32_t code, const PlayerErrorContext &c) {
    switch (code) {
        case static_cast<int32_t>(KWOS_RTMIDI_E_NO_DRIVER):
            return noSequencer(c);
        case static_cast<int32_t>(KWOS_RTMIDI_E_NOT_ALLOWED):
            return sequencerAccess(c);
        case static_cast<int32_t>(KWOS_RTMIDI_E_RESOURCE):
            return "the ALSA sequencer is out of memory, ports or queues, or busy: close other "
                   "MIDI programs and try again";
        case static_cast<int32_t>(KWOS_RTMIDI_E_HARDWARE):
            return "the ALSA sequencer reported an input/output error of the device: check the "
                   "MIDI interface, its cable and its driver (dmesg)";
        case static_cast<int32_t>(KWOS_RTMIDI_E_DUPLICATE_NAME):
            return "a sequencer port of kwhost's of that name exists already: another kwhost may "
                   "be playing; try again";
        case static_cast<int32_t>(KWOS_RTMIDI_E_INVALID_INSTANCE):
            return "the sequencer port went away while kwhost connected to it (a device "
                   "unplugged, a synthesizer ended): 'kwhost ports rtmidi' lists the ports there "
                   "now";
        case static_cast<int32_t>(KWOS_RTMIDI_E_INVALID_SETUP):
            return "the ALSA sequencer refused the connection to the port: it may take no "
                   "subscriptions ('aconnect -o' lists the ports that do)";
        case static_cast<int32_t>(KWOS_RTMIDI_E_INVALID_PARAMETER):
            return "the ALSA sequencer refused a request as invalid (EINVAL): the port may not "
                   "take MIDI; 'kwhost ports rtmidi' lists those that do";
        case static_cast<int32_t>(KWOS_RTMIDI_E_SEND_ONLY):
        case static_cast<int32_t>(KWOS_RTMIDI_E_RECEIVE_ONLY):
            return "the sequencer port cannot be played to: 'kwhost ports rtmidi' lists those "
                   "that can";
        case static_cast<int32_t>(KWOS_RTMIDI_E_INTERNAL):
            return "the ALSA sequencer failed in an unexpected way: check it with 'aconnect -l' "
                   "and try again";
        // These concern how kwmidi forms its requests, which the user cannot mend, so they share
        // the internal-fault text.
        case static_cast<int32_t>(KWOS_RTMIDI_E_INVALID_CLASS):
        case static_cast<int32_t>(KWOS_RTMIDI_E_INVALID_FLAG):
        case static_cast<int32_t>(KWOS_RTMIDI_E_INVALID_NAME):
        case static_cast<int32_t>(KWOS_RTMIDI_E_TIMER_PARAMETER):
        case static_cast<int32_t>(KWOS_RTMIDI_E_TIMER_INTERNAL):
            return internalFault(code, "the ALSA sequencer layer");
        case kNoHardwarePorts:
            return noOutputPort() + ", or name a port after --";
        // The arguments are joined into one name here, separated by ", " if there are several.
        case kPortNotFound:
            return "no sequencer port is named " + joined(c.args) +
                   ": give the name exactly as 'kwhost ports rtmidi' shows it, or CLIENT:PORT";
        default:
            return "unknown sequencer code " + std::to_string(code);
    }
}

// One code carries two number ranges: the MCI service's errors, each with a case of its own, and
// errno values from writing the temporary file, which the default branch picks out.
std::string mciCode(int32_t code, const PlayerErrorContext &c) {
    switch (code) {
        case static_cast<int32_t>(KWOS_MCIERR_UNKNOWN_DEVICE):
            // The first argument is the device name; without arguments the message shows an empty
            // name instead of reading past the list.
            return "there is no MCI device '" + (c.args.empty() ? std::string() : c.args[0]) +
                   "': 'kwhost ports mmos2' lists them (the sequencer device plays MIDI files)";
        case static_cast<int32_t>(KWOS_MCIERR_NO_OUTPUT):
            // A missing sequencer also means there are no outputs, so it is tested first; advice
            // to start a synthesizer would not help then.
            if (!c.sequencer) return noSequencer(c);
            return noOutputPort();
        case static_cast<int32_t>(KWOS_MCIERR_OUTPUT_FAILED):
            if (!c.sequencer) return noSequencer(c);
            return "the ALSA sequencer refused the output port: check that this user may open " +
                   std::string(kSequencerDevice) + " (" + sequencerAccess(c) +
                   ") and that the port still exists ('kwhost ports rtmidi')";
        case static_cast<int32_t>(KWOS_MCIERR_FILE_UNREADABLE):
            return "the temporary MIDI file in " + c.tempFolder +
                   " could not be read back: check that folder (TMP, TEMP, TMPDIR)";
        case static_cast<int32_t>(KWOS_MCIERR_INVALID_FILE):
            return "the sequencer device could not read the song's temporary MIDI file: this is "
                   "a fault of kwmidi, please report it";
        case static_cast<int32_t>(KWOS_MCIERR_OUT_OF_MEMORY):
            return "out of memory";
        case static_cast<int32_t>(KWOS_MCIERR_THREAD):
            return "the sequencer device's playing thread could not be started (the limit of "
                   "threads or processes may be reached; see ulimit -u)";
        case static_cast<int32_t>(KWOS_MCIERR_DUPLICATE_ALIAS):
            return "the MCI device is open already (a PlayInit without PlayCleanup): this is a "
                   "fault of the program that loaded the plug-in";
        case static_cast<int32_t>(KWOS_MCIERR_NO_COMMAND):
        case static_cast<int32_t>(KWOS_MCIERR_UNKNOWN_COMMAND):
        case static_cast<int32_t>(KWOS_MCIERR_UNKNOWN_ALIAS):
        case static_cast<int32_t>(KWOS_MCIERR_UNKNOWN_KEYWORD):
        case static_cast<int32_t>(KWOS_MCIERR_MISSING_PARAMETER):
        case static_cast<int32_t>(KWOS_MCIERR_BAD_QUOTES):
        case static_cast<int32_t>(KWOS_MCIERR_NO_FILE):
            return internalFault(code, "the MCI service");
        // Reached only by codes no case above claims. Values from 1 to 4095 are read as errno, so
        // 28 (ENOSPC) would report a full disk; 0, negative values and 4096 upwards end as unknown
        // codes.
        default:
            // The temporary file: an errno value.
            if (code > 0 && code < 4096)
                return "the temporary MIDI file in " + c.tempFolder +
                       " could not be written: " + errnoText(code) +
                       " (TMP, TEMP or TMPDIR choose the folder)";
            return "unknown MCI code " + std::to_string(code);
    }
}

// Whether `program` names an executable file, directly or on PATH.
bool programFound(const std::string &program) {
    // A name with a slash is never looked up on PATH, as in a shell.
    if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
    const char *path = std::getenv("PATH");
    // Only an unset PATH takes the default; one that is set but empty is searched as a single
    // empty entry, the current folder.
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t at = 0;
    // "<=" lets an empty last entry be visited: in "/usr/bin:" the colon is at 8, so at becomes 9,
    // equal to the size, and the rest is "". With "<" the current folder would be missed there.
    while (at <= dirs.size()) {
        size_t colon = dirs.find(':', at);
        std::string dir =
            dirs.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        std::string file = (dir.empty() ? std::string(".") : dir) + "/" + program;
        struct stat st {};
        // Folders carry the execute bit too, so access alone would accept a folder of the
        // program's name.
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(file.c_str(), X_OK) == 0)
            return true;
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    return false;
}

// The program in the extern plug-in's arguments: the first word that is not
// one of its options (-h, -d, -a MS, in any case).
std::string externProgram(const std::vector<std::string> &args) {
    for (size_t i = 0; i < args.size(); ++i) {
        std::string w = args[i];
        // Lower case is for the comparison only; the word is returned as typed. The cast matters
        // because tolower is undefined for negative char values.
        for (char &ch : w) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (w == "-h" || w == "-d") continue;
        if (w == "-a") {
            // Skips the option's value as well: "-A 50 timidity -iA" gives "timidity". If -a is
            // the last word the loop ends and the result is "".
            ++i;
            continue;
        }
        return args[i];
    }
    return "";
}

// Looks for the program first, because a missing program explains the failure better than the code
// does. The codes are weighed only once it is found.
std::string externStart(int32_t code, const PlayerErrorContext &c) {
    const std::string program = externProgram(c.args);
    if (!programFound(program)) {
        if (program.find('/') != std::string::npos)
            return "the program " + program + " cannot be run: " + errnoText(code);
        return "the program '" + program + "' was not found on PATH: install it or give its path";
    }
    if (code == ENOMEM) return "out of memory";
    if (code == EACCES || code == ENOEXEC || code == E2BIG || code == ETXTBSY)
        return "the program '" + program + "' could not be started: " + errnoText(code);
    // What remains could come from writing the file or from starting the program, and the code
    // does not tell which, so the message names both.
    return "the temporary MIDI file in " + c.tempFolder +
           " could not be written, or the program '" + program +
           "' could not be started: " + errnoText(code);
}

// The code is an errno value that does not say which step failed, so the plug-in's message
// decides. These prefixes must match the plug-in's texts; any message not recognised is taken as a
// failure of the timer.
std::string serialInit(int32_t code, const PlayerErrorContext &c) {
    if (startsWith(c.info, "No devices specified"))
        return "no serial device was given: name one after --, such as -- /dev/ttyUSB0:31250 "
               "('kwhost ports serial' lists them)";
    if (startsWith(c.info, "Unable to set baud rate")) {
        std::string device = failedDevice(c.args, true);
        if (code == ENOTTY)
            return device + " is not a terminal, so it takes no bit rate: leave out :RATE";
        return device + ": the bit rate cannot be set: " + errnoText(code);
    }
    if (startsWith(c.info, "Unable to open device")) {
        std::string device = failedDevice(c.args, false);
        std::string s = device + ": " + errnoText(code);
        if (code == ENOENT) return s + ": 'kwhost ports serial' lists the serial devices";
        if (code == EACCES || code == EPERM) {
            struct stat st {};
            std::string group;
            // stat needs no right to the device itself, so it can name the group even though
            // opening was refused. If it fails, as for the "one of ..." text, the group stays
            // empty and the brackets are left out.
            if (::stat(serialPath(device).c_str(), &st) == 0)
                if (const struct group *g = ::getgrgid(st.st_gid)) group = g->gr_name;
            return s + ": add the user to the device's group" +
                   (group.empty() ? std::string() : " (" + group + ")") +
                   " and log in again, or run as root";
        }
        if (code == EBUSY) return s + ": another program holds it";
        return s;
    }
    return timerProblem(code);
}

// The one message "No ports specified" covers three situations, told apart in this order: no
// argument, no access to I/O ports, and access but no answer. Access has to be ruled out before
// the interface can be blamed.
std::string mpu401Init(int32_t code, const PlayerErrorContext &c) {
    if (!startsWith(c.info, "No ports specified")) return timerProblem(code);
    if (c.args.empty())
        return "no MPU-401 base port was given: name it in hex after --, such as -- 330";
    // Comes before the general test, since advice to run as root is useless to root.
    if (!c.portAccess && c.root)
        return "this system refuses access to the I/O ports " + joined(c.args) +
               " even to root (a container or virtual machine without port access?)";
    if (!c.portAccess)
        return "no access to the I/O ports " + joined(c.args) +
               ": run kwhost as root, or grant it port access (sudo setcap cap_sys_rawio+ep "
               "$(command -v kwhost))";
    return "no MPU-401 answered at " + joined(c.args) +
           ": check the base port (in hex) and that no driver (snd-mpu401) holds the interface";
}

}  // namespace

PlayerErrorContext playerErrorContext(const std::string &module,
                                      const std::vector<std::string> &args,
                                      const std::string &info) {
    PlayerErrorContext c;
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole name is kept:
    // "/x/kwplay_serial.so" and "serial" both end as "serial".
    std::string name = module.substr(module.rfind('/') + 1);
    if (startsWith(name, "kwplay_")) name.erase(0, 7);
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
        name.resize(name.size() - 3);
    c.player = name;
    c.args = args;
    // The ends are trimmed because the helpers compare the message from its first character; a
    // leading newline would make every prefix test fail.
    c.info = info;
    while (!c.info.empty() && (c.info.back() == '\n' || c.info.back() == ' ')) c.info.pop_back();
    while (!c.info.empty() && (c.info.front() == '\n' || c.info.front() == ' ')) c.info.erase(0, 1);
    struct stat st {};
    // Tests presence only. Whether this user may open the device is a separate matter, which the
    // result code reports.
    c.sequencer = ::stat(kSequencerDevice, &st) == 0;
    if (c.sequencer)
        if (const struct group *g = ::getgrgid(st.st_gid)) c.sequencerGroup = g->gr_name;
    // Access is requested only for the plug-in that uses it, so false for any other player means
    // "not asked". The pair at 0x330 stands for all ports, whatever base the arguments name.
    if (name == "mpu401") c.portAccess = kwos_ioport_request(0x330, 2) == 0;
    c.root = ::geteuid() == 0;
    // The first variable that is set and not empty wins, then /tmp. The order must agree with the
    // plug-ins' own, or the messages name the wrong folder.
    for (const char *v : {"TMP", "TEMP", "TMPDIR"}) {
        const char *dir = std::getenv(v);
        if (dir && *dir) {
            c.tempFolder = dir;
            break;
        }
    }
    if (c.tempFolder.empty()) c.tempFolder = "/tmp";
    return c;
}

// The bare player name selects the helper, so a new plug-in needs a branch under each call; until
// then it gets "" and no second line.
std::string explainPlayerError(PlayerCall call, int32_t code, const PlayerErrorContext &c) {
    const std::string &p = c.player;
    const bool threaded = p == "serial" || p == "mpu401" || p == "rtmidi";
    switch (call) {
        case PlayerCall::Init:
            if (p == "serial") return serialInit(code, c);
            if (p == "mpu401") return mpu401Init(code, c);
            if (p == "rtmidi") return rtmidiCode(code, c);
            // The code is ignored here: a failed Init of this plug-in is answered with its usage.
            if (p == "extern")
                return "the words after -- are [-h] [-d] [-a MS] PROGRAM [ARGS...]: the "
                       "program plays the song's MIDI file, such as -- timidity";
            if (p == "mmos2") return mciCode(code, c);
            return "";
        case PlayerCall::Start:
            if (threaded) return threadProblem(code);
            if (p == "extern") return externStart(code, c);
            if (p == "mmos2") return mciCode(code, c);
            return "";
        case PlayerCall::Cleanup:
            if (p == "rtmidi") return rtmidiCode(code, c);
            if (p == "mmos2") return mciCode(code, c);
            if (threaded || p == "extern") return errnoText(code);
            return "";
    }
    // Reached only for a value outside the enumeration. Leaving default out of the switch lets the
    // compiler warn when a call is added without a branch.
    return "";
}

}  // namespace kw::host
