// What each player plug-in can play to on this machine, as `kwhost ports`
// lists it: the sequencer ports, the serial devices, the MPU-401 interfaces
// and the MCI devices, found through the OS layer (libkwos).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kwos/serial.h"

namespace kw::host {

struct SequencerPort {
    int32_t client = -1, port = -1;  // -1: the service gives no address
    uint32_t kind = 0;               // KWOS_RTMIDI_KIND_*
    bool automatic = false;          // taken when rtmidi is given no port name
    std::string name;                // exactly as the rtmidi plug-in takes it
    std::string clientName;
};

struct SequencerListing {
    uint32_t error = 0;  // the service's code when it could not be asked
    std::vector<SequencerPort> ports;
};

// The instances of the RTMIDI service's "Hardware" class, in its order.
SequencerListing listSequencerPorts();
std::vector<kwos_serial_device_info> listSerialDevices();

// The sections of the listing, each a block of lines.
std::string formatSequencerPorts(const SequencerListing &listing);
std::string formatSerialDevices(const std::vector<kwos_serial_device_info> &devices);
// `access`: 0 or the errno of the request for the ports; `answers`: for each
// of 0x300 and 0x330 whether an MPU-401 answered (unused without access).
std::string formatMpu401(int32_t access, const bool answers[2]);
// The MCI device types; the sequencer plays to the first port rtmidi takes by itself.
std::string formatMci(const std::vector<std::string> &types, const SequencerListing &listing);

}  // namespace kw::host
