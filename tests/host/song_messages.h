// A MIDI file read back with the library as the messages a player sends:
// every event that is not a meta event, with its time in milliseconds and
// its bytes as they go over a cable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kwmidi.h"
#include "run_command.h"

namespace kw::test {

struct TimedMessage {
    uint32_t ms = 0;
    std::vector<uint8_t> bytes;
    int16_t track = 0;
};

// Also the song's format, division and first track's meta events, for the
// checks of a recorded file's layout.
struct SongMessages {
    bool read = false;
    int16_t format = -1, numTracks = 0, division = 0;
    uint32_t flags = 0;
    std::vector<TimedMessage> messages;
    std::vector<TimedMessage> metas;  // status FF: type first, then the data
};

inline SongMessages songMessages(const std::string &path) {
    SongMessages out;
    std::string image = readFile(path);
    MIDISong song{};
    if (image.empty() || MIDIParse(reinterpret_cast<const uint8_t *>(image.data()),
                                   static_cast<uint32_t>(image.size()), &song) > 1) {
        MIDIDrop(&song);
        return out;
    }
    out.read = true;
    out.format = song.format;
    out.numTracks = song.numTracks;
    out.division = song.division;
    out.flags = song.flags;
    MIDISort(&song);
    MIDITime(&song);
    for (const MIDIEvent *e = song.first; e; e = e->next) {
        TimedMessage m;
        m.ms = e->rTime;
        m.track = e->track;
        if (e->status == 0xFF) {
            m.bytes.push_back(e->type);
            m.bytes.insert(m.bytes.end(), e->data, e->data + e->length);
            out.metas.push_back(std::move(m));
            continue;
        }
        if (e->status != 0xF7)
            m.bytes.push_back(e->status);  // F7: an escape, its bytes as they are
        m.bytes.insert(m.bytes.end(), e->data, e->data + e->length);
        out.messages.push_back(std::move(m));
    }
    MIDIDrop(&song);
    return out;
}

}  // namespace kw::test
