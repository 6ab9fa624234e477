/* Pins the record layout that separately built modules share, from C99: an
 * accidental change to the header (or a C++-only construct in it) breaks this
 * program's build or makes it fail. */
#include <stddef.h>
#include <stdio.h>

#include "kwmidi.h"

/* Compares the offset, size and signedness of the shared record fields with fixed numbers and
   turns a mismatch into a nonzero exit code. The main function goes through the records one after
   the other; pin prints a mismatch and counts it in failures, and that count is read once at the
   end. A run therefore lists all its mismatches instead of stopping at the first. */
static int failures;

static void pin(const char *what, size_t got, size_t want) {
    if (got != want) {
        printf("%s is %zu, expected %zu\n", what, got, want);
        ++failures;
    }
}

/* The field name serves twice, as message text and as the argument of offsetof, so PIN(MIDIEvent,
   flags, 4) reports under "MIDIEvent.flags". */
#define PIN(rec, field, want) pin(#rec "." #field, offsetof(rec, field), want)

int main(void) {
    PIN(MIDIEvent, index, 0);
    PIN(MIDIEvent, flags, 4);
    PIN(MIDIEvent, mTime, 8);
    PIN(MIDIEvent, rTime, 12);
    PIN(MIDIEvent, uTime, 16);
    PIN(MIDIEvent, track, 20);
    /* The 2-byte track ends at 22, so two bytes of padding bring the pointer to 24; the steps of 8
       from here assume 64-bit pointers. */
    PIN(MIDIEvent, prev, 24);
    PIN(MIDIEvent, next, 32);
    PIN(MIDIEvent, partner, 40);
    PIN(MIDIEvent, port, 48);
    PIN(MIDIEvent, bank, 52);
    PIN(MIDIEvent, program, 56);
    PIN(MIDIEvent, length, 60);
    PIN(MIDIEvent, status, 64);
    PIN(MIDIEvent, type, 65);
    /* The data bytes stand directly behind `type`. */
    PIN(MIDIEvent, data, 66);

    PIN(MIDIChunk, prev, 0);
    PIN(MIDIChunk, next, 8);
    PIN(MIDIChunk, size, 16);
    PIN(MIDIChunk, bytes, 20);

    PIN(MIDITrack, user, 0);
    PIN(MIDITrack, mute, 4);
    PIN(MIDITrack, port, 8);
    PIN(MIDITrack, bank, 12);
    PIN(MIDITrack, program, 16);
    /* The tracks field points to an array, so this size is also the step from one entry to the
       next. */
    pin("sizeof(MIDITrack)", sizeof(MIDITrack), 20);

    PIN(MIDISong, firstChunk, 0);
    PIN(MIDISong, lastChunk, 8);
    PIN(MIDISong, format, 16);
    PIN(MIDISong, numTracks, 18);
    PIN(MIDISong, division, 20);
    PIN(MIDISong, numEvents, 24);
    PIN(MIDISong, flags, 28);
    PIN(MIDISong, first, 32);
    PIN(MIDISong, last, 40);
    PIN(MIDISong, index, 48);
    PIN(MIDISong, user, 56);
    PIN(MIDISong, tracks, 64);
    pin("sizeof(MIDISong)", sizeof(MIDISong), 72);

    /* Widths and signedness of the fields whose values cross the interface. */
    {
        MIDISong s;
        MIDIEvent e;
        s.numTracks = -1;
        s.division = -1;
        s.format = -1;
        e.track = -1;
        pin("sizeof(MIDISong.numTracks)", sizeof s.numTracks, 2);
        pin("sizeof(MIDIEvent.track)", sizeof e.track, 2);
        pin("sizeof(MIDIEvent.length)", sizeof e.length, 4);
        pin("sizeof(MIDIEvent.port)", sizeof e.port, 4);
        if (!(s.numTracks < 0 && s.division < 0 && s.format < 0 && e.track < 0)) {
            printf("format, numTracks, division and track must be signed\n");
            ++failures;
        }
        e.port = -1;
        e.mTime = 0;
        /* An unsigned mTime wraps from 0 to its largest value, which is above 0; a signed one
           would hold -1. */
        e.mTime -= 1;
        if (!(e.port < 0 && e.mTime > 0)) {
            printf("port must be signed and mTime unsigned\n");
            ++failures;
        }
    }
    if (failures) return 1;
    printf("layout ok\n");
    return 0;
}
