// Opening a gap of empty tracks in a song and cutting a run of tracks out.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "index_tail.h"
#include "kwmidi.h"

namespace {

constexpr int32_t kMaxTracks = 32767;  // numTracks and track are signed 16-bit fields

}  // namespace

extern "C" void MIDIInsertTrks(MIDISong *song, int32_t position, int32_t count) noexcept {
    const int32_t oldCount = song->numTracks;
    // The table copy below indexes by these values: out of range they would
    // reach outside both tables, so such a call changes nothing.
    if (position < 0 || position > oldCount || count <= 0 || count > kMaxTracks - oldCount) return;
    const int32_t newCount = oldCount + count;

    auto *table = static_cast<MIDITrack *>(std::calloc(size_t(newCount), sizeof(MIDITrack)));
    if (table == nullptr) return;

    for (MIDIEvent *e = song->first; e != nullptr; e = e->next) {
        if (e->track >= position) e->track = static_cast<int16_t>(e->track + count);
    }
    if (song->tracks != nullptr) {
        std::memcpy(table, song->tracks, size_t(position) * sizeof(MIDITrack));
        std::memcpy(table + position + count, song->tracks + position,
                    size_t(oldCount - position) * sizeof(MIDITrack));
        std::free(song->tracks);
    }
    song->tracks = table;
    song->numTracks = static_cast<int16_t>(newCount);
}

extern "C" int32_t MIDIDeleteTrks(MIDISong *song, int32_t start, int32_t count) noexcept {
    const int32_t oldCount = song->numTracks;
    // A run past the last track is cut there; one that starts outside the
    // table, or is empty, deletes nothing.
    if (start < 0 || start >= oldCount || count <= 0) return 1;
    if (count > oldCount - start) count = oldCount - start;
    const int32_t newCount = oldCount - count;
    const int32_t end = start + count;

    MIDITrack *table = nullptr;
    if (newCount > 0) {
        table = static_cast<MIDITrack *>(std::calloc(size_t(newCount), sizeof(MIDITrack)));
        if (table == nullptr) return 1;
    }

    kw::midi::markListChanged(song);
    MIDIEvent *e = song->first;
    while (e != nullptr) {
        MIDIEvent *next = e->next;
        if (e->track >= end) {
            e->track = static_cast<int16_t>(e->track - count);
        } else if (e->track >= start) {
            if (e->prev != nullptr) {
                e->prev->next = next;
            } else {
                song->first = next;
            }
            if (next != nullptr) {
                next->prev = e->prev;
            } else {
                song->last = e->prev;
            }
            song->numEvents--;
            std::free(e);
        }
        e = next;
    }

    if (song->tracks != nullptr) {
        if (table != nullptr) {
            std::memcpy(table, song->tracks, size_t(start) * sizeof(MIDITrack));
            std::memcpy(table + start, song->tracks + end,
                        size_t(oldCount - end) * sizeof(MIDITrack));
        }
        std::free(song->tracks);
    }
    song->tracks = table;
    song->numTracks = static_cast<int16_t>(newCount);
    return MIDITime(song);
}
