// Making, sizing and freeing single events, and linking them into a song.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "kwmidi.h"
#include "lookup.h"

namespace {

// Sizes are counted from where the data bytes begin, not from sizeof, which may include padding.
constexpr size_t kEventHeader = offsetof(MIDIEvent, data);

}  // namespace

extern "C" MIDIEvent *MIDINewEvent(uint32_t length) noexcept {
    // Cleared, so an event linked before all its fields are filled holds zeros
    // rather than leftovers.
    auto *e = static_cast<MIDIEvent *>(std::calloc(1, kEventHeader + size_t{length}));
    if (e == nullptr) return nullptr;
    e->length = length;
    return e;
}

// Shrinking only lowers the length and keeps the block. Growing may move the event, and no list
// links are mended here, so the caller must use the returned pointer from then on, also in the
// neighbours of a linked event.
extern "C" MIDIEvent *MIDIResizeEvent(MIDIEvent *event, uint32_t length) noexcept {
    if (length > event->length) {
        auto *grown = static_cast<MIDIEvent *>(std::realloc(event, kEventHeader + size_t{length}));
        if (grown == nullptr) return nullptr;  // the old block stays valid and unchanged
        // The moved header still holds the old length, which marks where the new bytes start;
        // growing from 2 to 5 clears bytes 2 to 4. The length may therefore be updated only
        // afterwards.
        std::memset(grown->data + grown->length, 0, length - grown->length);
        event = grown;
    }
    event->length = length;
    return event;
}

extern "C" void MIDIFreeEvent(MIDIEvent *event) noexcept { std::free(event); }

// A null `after` puts the event at the front. The position is taken as given: times are neither
// set nor compared.
extern "C" void MIDIInsert(MIDISong *song, MIDIEvent *after, MIDIEvent *event) noexcept {
    kw::midi::markListChanged(song);
    if (after != nullptr) {
        if (after->next != nullptr) {
            after->next->prev = event;
        } else {
            song->last = event;
        }
        // Must be read before after->next is overwritten, or the rest of the list would be lost.
        event->next = after->next;
        event->prev = after;
        after->next = event;
    } else {
        if (song->first != nullptr) {
            song->first->prev = event;
        } else {
            song->last = event;
        }
        event->next = song->first;
        event->prev = nullptr;
        song->first = event;
    }
    song->numEvents++;
}

// The caller fills in mTime; the other two times are computed from it, starting at the same
// reference event that the new one is then linked behind.
extern "C" void MIDIInsertM(MIDISong *song, MIDIEvent *event) noexcept {
    MIDIEvent *ref = kw::midi::findReference(song, event->mTime, kw::midi::TimeKey::m);
    event->rTime = MIDIbMtoR(song, ref, event->mTime);
    event->uTime = MIDIbMtoU(song, ref, event->mTime);
    MIDIInsert(song, ref, event);
}

// The replacement takes over links and index but not times, and the event count stays the same. It
// must be a different block from `old`, which is freed at the end.
extern "C" void MIDIReplace(MIDISong *song, MIDIEvent *old, MIDIEvent *replacement) noexcept {
    kw::midi::markListChanged(song);
    if (old->prev != nullptr) {
        old->prev->next = replacement;
    } else {
        song->first = replacement;
    }
    if (old->next != nullptr) {
        old->next->prev = replacement;
    } else {
        song->last = replacement;
    }
    replacement->prev = old->prev;
    replacement->next = old->next;
    replacement->index = old->index;
    std::free(old);
}

// Frees the event as well, so a caller walking the list must fetch its next pointer first.
// Removing the sole event leaves first and last null.
extern "C" void MIDIRemove(MIDISong *song, MIDIEvent *event) noexcept {
    kw::midi::markListChanged(song);
    if (event->prev != nullptr) {
        event->prev->next = event->next;
    } else {
        song->first = event->next;
    }
    if (event->next != nullptr) {
        event->next->prev = event->prev;
    } else {
        song->last = event->prev;
    }
    song->numEvents--;
    std::free(event);
}
