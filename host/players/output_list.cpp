/*
 * Lists the MIDI outputs of the machine and formats them as text, one block per player plug-in.
 * The two listing functions query the kwos layer and return plain data; the format functions work
 * from data they are handed and do no probing. The sequencer listing feeds both the rtmidi block
 * and the MCI block, and it carries its own error code, so a failed query is still printed as a
 * sentence.
 */
#include "output_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kwos/rtmidi.h"

namespace kw::host {

namespace {

// Nine spaces, the width of the padded player names such as "rtmidi   ", so that continuation
// lines start under the text of the first.
constexpr const char *kIndent = "         ";

const char *kindName(uint32_t kind) {
    switch (kind) {
        case KWOS_RTMIDI_KIND_HARDWARE:
            return "hardware";
        case KWOS_RTMIDI_KIND_SYNTHESIZER:
            return "synthesizer";
        default:
            return "software";
    }
}

// Gives client:port, such as 20:0, or a dash when the client number is negative.
std::string address(const SequencerPort &p) {
    if (p.client < 0) return "-";
    return std::to_string(p.client) + ":" + std::to_string(p.port);
}

std::string sequencerProblem(uint32_t code) {
    switch (code) {
        case KWOS_RTMIDI_E_NO_DRIVER:
            return "no ALSA sequencer on this machine (/dev/snd/seq is missing: load snd-seq)";
        case KWOS_RTMIDI_E_NOT_ALLOWED:
            return "this user may not use the ALSA sequencer (/dev/snd/seq: group audio)";
        default:
            return "the ALSA sequencer cannot be asked (error " + std::to_string(code) + ")";
    }
}

}  // namespace

// Works in two rounds, classes and then instances, each asking for a count and then filling a
// vector of that size. Ports are added only after the last query that can set the error, so a
// listing with an error has no ports.
SequencerListing listSequencerPorts() {
    SequencerListing out;
    uint32_t count = 0;
    if ((out.error = kwos_rtmidi_class_count(&count)) != 0) return out;
    std::vector<kwos_rtmidi_class_info> classes(count);
    // With a count of zero the list call is skipped, and the empty vector is used as it is.
    if (count && (out.error = kwos_rtmidi_class_list(count, classes.data())) != 0) return out;
    uint32_t hardware = 0;
    for (const auto &c : classes)
        if (strncasecmp(c.name, "Hardware", sizeof c.name) == 0) hardware = c.number;
    if ((out.error = kwos_rtmidi_instance_count(&count)) != 0) return out;
    std::vector<kwos_rtmidi_instance_info> instances(count);
    if (count && (out.error = kwos_rtmidi_instance_list(count, instances.data())) != 0) return out;
    for (const auto &i : instances) {
        // Keeps the instances of the class named Hardware, and leaves out instance number 0.
        if (i.number == 0 || i.classNumber != hardware) continue;
        SequencerPort p;
        // strnlen stops at the end of the array, so a name that fills it without a NUL is still
        // read correctly.
        p.name.assign(i.name, strnlen(i.name, sizeof i.name));
        // This flag comes from the instance and the kind below from the port query, so they are
        // separate facts; chooseDefaultPlayer tests both.
        p.automatic = (i.attributes & KWOS_RTMIDI_ATTR_HARDWARE) != 0;
        kwos_rtmidi_port_info info;
        // A port that went away meanwhile is still listed, with what is known.
        if (kwos_rtmidi_instance_port(i.number, &info) == 0) {
            p.client = info.client;
            p.port = info.port;
            p.kind = info.kind;
            p.clientName.assign(info.clientName, strnlen(info.clientName, sizeof info.clientName));
        }
        out.ports.push_back(std::move(p));
    }
    return out;
}

// The first call, with no buffer, only asks how many entries to make room for.
std::vector<kwos_serial_device_info> listSerialDevices() {
    std::vector<kwos_serial_device_info> devices(kwos_serial_list(nullptr, 0));
    // Devices may come or go between the two calls; those that came wait for the next listing.
    uint32_t n = kwos_serial_list(devices.data(), static_cast<uint32_t>(devices.size()));
    // Only shrinks: if 3 devices were counted and 2 are then reported, the unfilled third entry is
    // dropped.
    if (n < devices.size()) devices.resize(n);
    return devices;
}

std::string formatSequencerPorts(const SequencerListing &listing) {
    std::string s = "rtmidi   ";
    if (listing.error) return s + sequencerProblem(listing.error) + "\n";
    if (listing.ports.empty()) return s + "no sequencer port takes MIDI\n";
    s += "ALSA sequencer ports that take MIDI (--player rtmidi -- \"NAME\"; auto: taken when\n" +
         std::string(kIndent) + "no name is given)\n";
    char line[256];
    // The heading uses the same column widths as the rows below, so a change to one format must be
    // made in the other.
    std::snprintf(line, sizeof line, "%s%-8s %-12s %-4s  %-33s  %s\n", kIndent, "port", "kind",
                  "auto", "name", "client");
    s += line;
    for (const SequencerPort &p : listing.ports) {
        // The quotes are added before padding, so a name of up to 31 characters fits the 33-wide
        // column.
        std::snprintf(line, sizeof line, "%s%-8s %-12s %-4s  %-33s  %s\n", kIndent,
                      address(p).c_str(), kindName(p.kind), p.automatic ? "yes" : "no",
                      ('"' + p.name + '"').c_str(), p.clientName.c_str());
        s += line;
    }
    return s;
}

// Devices are sorted into two groups in one pass: those with a UART get a line each, while the
// others are gathered by name into a single closing line.
std::string formatSerialDevices(const std::vector<kwos_serial_device_info> &devices) {
    std::string s = "serial   ";
    std::string empty;  // ttyS nodes without a UART
    std::string lines;
    for (const auto &d : devices) {
        std::string path(d.path, strnlen(d.path, sizeof d.path));
        if (d.noDevice) {
            // Keeps what follows the last slash, so /dev/ttyS4 is listed as ttyS4. Without a
            // slash, npos + 1 is 0 and the whole path is kept.
            empty += " " + path.substr(path.rfind('/') + 1);
            continue;
        }
        char line[256];
        std::string state = "this user may open it";
        // An errno value, with 0 meaning that the device may be opened. The group is named only
        // for EACCES, and only when one is known.
        if (d.access) {
            state = std::string("this user may not open it: ") + std::strerror(d.access);
            if (d.access == EACCES && d.group[0])
                state += std::string(" (members of group ") + d.group + " may)";
        }
        std::snprintf(line, sizeof line, "%s%-14s %s\n", kIndent, path.c_str(), state.c_str());
        lines += line;
    }
    if (lines.empty())
        s += "no serial device (/dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*) with a UART behind it\n";
    else
        s += "serial devices (--player serial -- DEVICE[:RATE])\n" + lines;
    if (!empty.empty()) s += std::string(kIndent) + "no UART behind:" + empty + "\n";
    return s;
}

// `access` is an errno value, or 0 when ports may be used; `answers` is read only in that case and
// holds the results for 0x300 and 0x330, in this order.
std::string formatMpu401(int32_t access, const bool answers[2]) {
    std::string s = "mpu401   ";
    if (access) {
        const char *why = access == EPERM || access == EACCES ? " (port I/O needs root on x86)"
                          : access == ENOSYS                  ? " (no port I/O on this system)"
                                                              : "";
        return s + "no port access: " + std::strerror(access) + why +
               "; 0x300 and 0x330 not probed\n";
    }
    s += "port access granted";
    // Kept without 0x because the same text is shown as the plug-in argument: an answer at the
    // second base prints --player mpu401 -- 330.
    const char *bases[2] = {"300", "330"};
    for (int i = 0; i < 2; ++i)
        s += std::string("; 0x") + bases[i] +
             (answers[i] ? ": an MPU-401 answers (--player mpu401 -- " + std::string(bases[i]) + ")"
                         : ": no MPU-401 answers");
    return s + "\n";
}

// Only the sequencer type gets a description; other types are listed by name alone.
std::string formatMci(const std::vector<std::string> &types, const SequencerListing &listing) {
    std::string s = "mmos2    ";
    if (types.empty()) return s + "no MCI device\n";
    s += "MCI devices (--player mmos2 -- DEVICE)\n";
    for (const std::string &t : types) {
        std::string what;
        if (t == "sequencer") {
            // The first automatic port in listing order, whatever its kind. The error and null
            // cases are handled before it is dereferenced.
            const SequencerPort *first = nullptr;
            for (const SequencerPort &p : listing.ports)
                if (p.automatic && !first) first = &p;
            if (listing.error)
                what = "no output: " + sequencerProblem(listing.error);
            else if (!first)
                what = "no output: no sequencer port is taken without a name";
            else
                what = "plays to " + address(*first) + " \"" + first->name + "\"";
        }
        char line[256];
        std::snprintf(line, sizeof line, "%s%-14s %s\n", kIndent, t.c_str(), what.c_str());
        s += line;
    }
    return s;
}

}  // namespace kw::host
