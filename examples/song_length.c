/* song_length FILE.mid: reads a MIDI file with the kwmidi library and prints
 * its length.  The smallest whole program that embeds the library. */
#include <kwmidi.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: song_length FILE.mid\n");
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    /* The library reads from memory: load the whole file first. */
    uint8_t *image = NULL;
    size_t length = 0, room = 0, n;
    do {
        if (length == room) {
            room = room ? 2 * room : 65536;
            uint8_t *bigger = realloc(image, room);
            if (!bigger) {
                free(image);
                fclose(f);
                fprintf(stderr, "%s: out of memory\n", argv[1]);
                return 1;
            }
            image = bigger;
        }
        n = fread(image + length, 1, room - length, f);
        length += n;
    } while (n > 0);
    fclose(f);

    MIDISong song = {0}; /* the caller owns the record; a zeroed one is an empty song */
    int32_t empty = MIDIParse(image, (uint32_t)length, &song);
    free(image); /* the song holds copies of everything it needs */
    if (empty || song.division <= 0) {
        fprintf(stderr, "%s: no MIDI events with a usable time base\n", argv[1]);
        MIDIDrop(&song);
        return 1;
    }
    MIDISort(&song); /* tracks merged into time order */
    MIDITime(&song); /* milliseconds and measure:beat:tick of every event */

    uint32_t ms = song.last->rTime, u = song.last->uTime;
    printf("%s: %u events in %d tracks, %u.%03u s, %u measures %u beats %u ticks\n", argv[1],
           song.numEvents, song.numTracks, ms / 1000, ms % 1000, u >> 18, (u >> 13) & 31u,
           u & 8191u);
    MIDIDrop(&song); /* releases every block of the song */
    return 0;
}
