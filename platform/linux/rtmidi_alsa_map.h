// How the ALSA sequencer's clients and ports appear as RTMIDI classes and
// instances.  Pure functions, so the mapping is checked without a device.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "kwos/rtmidi.h"

namespace kw::os::alsa {

constexpr uint32_t hardwareClass = 1;
constexpr uint32_t applicationClass = 2;
constexpr uint32_t versionWord = 0x4000;  // 1.0

// Port capability and type bits, and the client type, as <alsa/seq.h>
// defines them.
constexpr unsigned capWrite = 1u << 1;
constexpr unsigned capSubsWrite = 1u << 6;
constexpr unsigned capNoExport = 1u << 7;
constexpr unsigned typeSynth = 1u << 10;
constexpr unsigned typeHardware = 1u << 16;
constexpr unsigned typeSoftware = 1u << 17;
constexpr unsigned typeSynthesizer = 1u << 18;
constexpr unsigned typePort = 1u << 19;
constexpr unsigned typeApplication = 1u << 20;
constexpr int systemClient = 0;
constexpr int kernelClientType = 2;

// Instance numbers keep client and port recoverable and are never 0.
constexpr uint32_t instanceNumber(int client, int port) {
    return 0x10000u | (static_cast<uint32_t>(client & 0xFF) << 8) |
           static_cast<uint32_t>(port & 0xFF);
}
constexpr bool isInstanceNumber(uint32_t number) { return (number >> 16) == 1; }
constexpr int clientOf(uint32_t number) { return static_cast<int>((number >> 8) & 0xFF); }
constexpr int portOf(uint32_t number) { return static_cast<int>(number & 0xFF); }

// The class a port belongs to, or 0 when it is no instance at all: our own
// ports are application instances; a port of another client is a hardware
// instance when others may write to it and subscribe to it.
constexpr uint32_t classOfPort(int client, int ownClient, unsigned capability) {
    if (client == ownClient) return applicationClass;
    if (client == systemClient) return 0;
    if ((capability & (capWrite | capSubsWrite)) != (capWrite | capSubsWrite)) return 0;
    if (capability & capNoExport) return 0;
    return hardwareClass;
}

// What a port of another client is to someone who wants to hear the song:
// a synthesizer (its type says it makes sound, or it is a user-space endpoint
// that is neither an application nor a route onwards, as TiMidity++'s ports
// of type MIDI_GENERIC alone are), a hardware port, or software (the kernel's
// loopbacks Midi Through and VirMIDI, of type SOFTWARE|PORT; applications;
// user-space routes of type PORT).
constexpr uint32_t kindOfPort(unsigned type, bool kernelClient) {
    if (type & (typeSynth | typeSynthesizer)) return KWOS_RTMIDI_KIND_SYNTHESIZER;
    if (type & typeHardware) return KWOS_RTMIDI_KIND_HARDWARE;
    if (!kernelClient && !(type & (typeApplication | typePort)))
        return KWOS_RTMIDI_KIND_SYNTHESIZER;
    return KWOS_RTMIDI_KIND_SOFTWARE;
}

// Automatic selection takes the hardware and synthesizer ports.
constexpr uint32_t attributesOfPort(unsigned type, bool kernelClient) {
    return kindOfPort(type, kernelClient) == KWOS_RTMIDI_KIND_SOFTWARE ? 0u
                                                                       : KWOS_RTMIDI_ATTR_HARDWARE;
}

// A port name as an instance name: cut to 31 characters.
inline void instanceName(const char *portName, char out[KWOS_RTMIDI_NAME_SIZE]) {
    size_t n = portName ? strnlen(portName, KWOS_RTMIDI_NAME_SIZE - 1) : 0;
    if (n) std::memcpy(out, portName, n);
    out[n] = 0;
}

// The service's code for a failed sequencer call (`err` is a negative errno).
constexpr uint32_t resultOf(int err) {
    switch (-err) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return KWOS_RTMIDI_E_NO_DRIVER;
        case EPERM:
        case EACCES:
            return KWOS_RTMIDI_E_NOT_ALLOWED;
        case ENOMEM:
        case ENOSPC:
        case EAGAIN:
        case EBUSY:
            return KWOS_RTMIDI_E_RESOURCE;
        case EINVAL:
            return KWOS_RTMIDI_E_INVALID_PARAMETER;
        case EIO:
            return KWOS_RTMIDI_E_HARDWARE;
        default:
            return KWOS_RTMIDI_E_INTERNAL;
    }
}

}  // namespace kw::os::alsa
