/*
 * kwmidi.h - the song model of the KW MIDI library and its 37 exports.
 *
 * A song is a caller-provided MIDISong record that owns a doubly linked list
 * of events, a table of tracks, the foreign chunks of the file it was read
 * from (kept byte for byte) and an index array over the events.
 *
 * The records below are a binary interface shared with separately built
 * modules (the real-time players walk a host's song directly): field order,
 * widths and signedness are fixed.  Every heap block hanging from a song, and
 * every block an export returns, comes from malloc/realloc and is released
 * with free (or the export named for it).
 *
 * Time scales, one letter each in the export names:
 *   M  mTime  ticks from the song start (`division` ticks per quarter note)
 *   R  rTime  milliseconds from the song start
 *   U  uTime  packed musical time: measure bits 31-18, beat bits 17-13,
 *             tick bits 12-0, all counted from 0
 *
 * A song is made ready in this order: MIDIParse, MIDISort, MIDITime,
 * MIDIIndex, then MIDIRescan for each start position.  Editing takes it back
 * to an earlier state; nothing is rebuilt behind the caller's back.
 *
 * This header compiles as C99 and as C++.
 *
 * Example: read a file, time it, walk its events, convert a time, write the
 * song back out and free it (a test compiles and runs this program).
 *
 *   #include <stdio.h>
 *   #include <stdlib.h>
 *   #include "kwmidi.h"
 *
 *   int main(int argc, char **argv) {
 *       if (argc != 3) return 2;
 *       // The library reads from memory: load the whole file.
 *       FILE *in = fopen(argv[1], "rb");
 *       if (!in) return 1;
 *       fseek(in, 0, SEEK_END);
 *       long size = ftell(in);
 *       rewind(in);
 *       uint8_t *image = size > 0 ? malloc((size_t)size) : NULL;
 *       size_t got = image ? fread(image, 1, (size_t)size, in) : 0;
 *       fclose(in);
 *       if (got == 0 || got != (size_t)size) {
 *           free(image);
 *           return 1;
 *       }
 *
 *       MIDISong song = {0};  // the caller's record; zero-filled is an empty song
 *       int32_t empty = MIDIParse(image, (uint32_t)size, &song);
 *       free(image);          // the song keeps copies of what it needs
 *       if (empty) {          // no events (song.flags says what was wrong)
 *           MIDIDrop(&song);
 *           return 1;
 *       }
 *       MIDISort(&song);      // the tracks merged into time order
 *       MIDITime(&song);      // rTime (ms) and uTime (measure:beat:tick) of each event
 *       MIDIIndex(&song);     // note pairs, port/bank/program; the lookups need it
 *
 *       for (const MIDIEvent *e = song.first; e; e = e->next) {
 *           if ((e->status & 0xF0) == 0x90 && e->length == 2 && e->data[1] != 0)
 *               printf("%u ms: note %u on channel %u, track %d\n", e->rTime, e->data[0],
 *                      e->status & 15u, e->track);
 *       }
 *       uint32_t bar2 = MIDIUtoM(&song, MIDIUNorm(NULL, 1, 0, 0));  // measure 1 from 0
 *       printf("the second measure starts at tick %u, %u ms\n", bar2, MIDIMtoR(&song, bar2));
 *
 *       uint8_t *out = NULL;
 *       uint32_t length = MIDIUnparse(&song, &out);  // 0 and NULL without memory
 *       FILE *file = fopen(argv[2], "wb");
 *       int ok = out && file && fwrite(out, 1, length, file) == length;
 *       if (file && fclose(file) != 0) ok = 0;
 *       free(out);
 *       MIDIDrop(&song);      // releases every block the song holds
 *       return ok ? 0 : 1;
 *   }
 */
#ifndef KWMIDI_H
#define KWMIDI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
/* Exports never throw; C++ callers and the definitions see them as noexcept. */
#define KWMIDI_NOEXCEPT noexcept
#else
#define KWMIDI_NOEXCEPT
#endif

/* Event flag bits (MIDIEvent.flags). */
#define MIDI_EV_PLAY 0x0001u /* send when playing from the last MIDIRescan position */

/* Song warning bits (MIDISong.flags): repairs and omissions, never failures. */
#define MIDI_WARN_TEMPO 0x0001u     /* tempo meta event whose length is not 3 (ignored) */
#define MIDI_WARN_HEADER 0x0002u    /* MThd of bad length, format > 1, 0 tracks or division 0 */
#define MIDI_WARN_FORMAT0 0x0004u   /* format 0 with a track count other than 1 */
#define MIDI_WARN_SYSTEM 0x0008u    /* status F1-F6/F8-FE in a track; rest of track dropped */
#define MIDI_WARN_NOSTATUS 0x0010u  /* data byte without running status; rest of track dropped */
#define MIDI_WARN_TRACKEND 0x0020u  /* track events do not end exactly at the chunk end */
#define MIDI_WARN_CHUNK 0x0040u     /* chunk of length 0 or reaching past the image; reading stopped */
#define MIDI_WARN_NOHEADER 0x0080u  /* no MThd chunk at all */
#define MIDI_WARN_TRACKS 0x0100u    /* number of MTrk chunks differs from the header's count */
#define MIDI_WARN_HEADER2 0x0200u   /* a second MThd after one was accepted */
#define MIDI_WARN_TIMESIG 0x0400u   /* time signature meta event whose length is not 4 (ignored) */

typedef struct MIDIEvent MIDIEvent;
typedef struct MIDIChunk MIDIChunk;

/* One event: one heap block, `length` data bytes directly behind `type`. */
struct MIDIEvent {
    uint32_t index;     /* position in the song's index array (MIDIIndex) */
    uint32_t flags;     /* MIDI_EV_PLAY (MIDIRescan) */
    uint32_t mTime;     /* ticks from the song start */
    uint32_t rTime;     /* milliseconds from the song start; 0xFFFFFFFF until timed */
    uint32_t uTime;     /* packed measure:beat:tick */
    int16_t track;      /* 0-based track number, index into MIDISong.tracks */
    MIDIEvent *prev;    /* previous event, NULL for the first */
    MIDIEvent *next;    /* next event, NULL for the last */
    MIDIEvent *partner; /* note start <-> note end; program change -> bank select (MIDIIndex) */
    int32_t port;       /* port in force in the track, -1 if none (MIDIIndex) */
    int32_t bank;       /* bank select in force in the track, -1 if none (MIDIIndex) */
    int32_t program;    /* program change in force in the track, -1 if none (MIDIIndex) */
    uint32_t length;    /* number of data bytes */
    uint8_t status;     /* 0x80-0xEF channel message, 0xF0/0xF7 system exclusive, 0xFF meta */
    uint8_t type;       /* meta type for status 0xFF, else 0 */
    uint8_t data[];     /* `length` data bytes */
};

/* Per-track state: numTracks entries in one heap block. */
typedef struct MIDITrack {
    int32_t user;    /* the application's word */
    int32_t mute;    /* nonzero: track muted (MIDIRescan and the players skip it) */
    int32_t port;    /* running/last port value (MIDIIndex) */
    int32_t bank;    /* running/last bank select value (MIDIIndex) */
    int32_t program; /* running/last program value (MIDIIndex) */
} MIDITrack;

/* A chunk of the file that is neither MThd nor MTrk, kept byte for byte. */
struct MIDIChunk {
    MIDIChunk *prev;
    MIDIChunk *next;
    uint32_t size;   /* bytes in `bytes`: 8 + the chunk's data length */
    uint8_t bytes[]; /* identifier, big-endian length, data, exactly as read */
};

/* The song record.  The caller provides it; a zero-filled record is an empty song. */
typedef struct MIDISong {
    MIDIChunk *firstChunk; /* first kept foreign chunk, NULL if none */
    MIDIChunk *lastChunk;  /* last kept foreign chunk */
    int16_t format;        /* 0 or 1 */
    int16_t numTracks;     /* entries of `tracks` */
    int16_t division;      /* ticks per quarter note; 0 when no valid header was read */
    uint32_t numEvents;    /* events in the list */
    uint32_t flags;        /* MIDI_WARN_* bits */
    MIDIEvent *first;      /* first event, NULL if the list is empty */
    MIDIEvent *last;       /* last event, NULL if the list is empty */
    MIDIEvent **index;     /* numEvents event pointers in list order (MIDIIndex), or NULL */
    uint32_t user;         /* the application's word */
    MIDITrack *tracks;     /* numTracks entries, or NULL */
} MIDISong;

/*
 * Packed event buffer: one heap block, all fields little-endian, no alignment.
 *   header (20 bytes): 0 u16 value1, 2 u16 value2, 4 u16 value3, 6 u16 unused,
 *     8 u32 reserved (0), 12 u32 end offset (20 when empty),
 *     16 u32 allocated size while building / read offset from MIDIPackedStart on
 *   record (16 + n bytes): 0 u32 MIDI time, 4 u16 track, 6 u16 unused,
 *     8 u32 length n, 12 u8 status, 13 u8 type, 14 u16 unused, 16 n data bytes
 */
typedef struct MIDIPacked MIDIPacked;
#define MIDI_PACKED_HEADER_SIZE 20u
#define MIDI_PACKED_RECORD_SIZE 16u

/* ---- Reader, timing pass, writer ------------------------------------- */

/* Reads a Standard MIDI File image into `song`, overwriting every field
 * without releasing anything (drop a song that holds blocks first).  Events
 * come in file order with mTime, track, length, status, type and data set
 * (rTime 0xFFFFFFFF; uTime 0, partner NULL, port/bank/program -1 until timed
 * and indexed).  Returns 0 when at least one event was read, 1 when the list
 * is empty (then no track table).  Oddities are reported as MIDI_WARN_* bits
 * in song->flags.  The image is only read, never past `length` nor past the
 * chunk being read; nothing keeps a pointer into it.
 * A track's last event that its chunk cuts off (delta time, status, type,
 * length field or data missing, including an end-of-track event without its
 * length byte) is dropped with MIDI_WARN_TRACKEND; no block is ever sized
 * from a length field larger than the bytes that are there.  Track numbers
 * are 16-bit: MTrk chunks after the 32767th are skipped with
 * MIDI_WARN_TRACKS, so every event's track lies in 0 .. numTracks-1. */
int32_t MIDIParse(const uint8_t *image, uint32_t length, MIDISong *song) KWMIDI_NOEXCEPT;

/* Sets rTime (ms) and uTime (packed musical time) of every event in one pass,
 * without allocating.  Needs the list in time order.  Returns 1 for a song
 * without events (nothing touched), 0 otherwise; may add MIDI_WARN_TEMPO /
 * MIDI_WARN_TIMESIG, never clears a bit.
 * Division 0 (no valid header) has no tick length: every event's times stay
 * unchanged and the result is 1.  A negative (time-code) division is not
 * interpreted; times come out of the same signed, truncating arithmetic and
 * have no meaning.  A time signature with numerator 0, or one whose beat
 * comes to 0 ticks (division*4 below the denominator), is ignored: beats per
 * measure and ticks per beat keep the values in force.  An index built before
 * keeps working, without its speed-ups, until MIDIIndex runs again. */
int32_t MIDITime(MIDISong *song) KWMIDI_NOEXCEPT;

/* Writes the song as a Standard MIDI File image in one malloc'ed block of
 * exactly the image's size, stored in *image (the caller frees it), and
 * returns its length (at least 14): header, kept chunks, then one MTrk chunk
 * per track 0 .. numTracks-1 with running status and a closing end-of-track
 * event.  Events whose track has no chunk are not written.  A delta time of
 * 2^28 ticks or more is written as a 5-byte variable-length quantity.  Needs
 * each track's events in time order within the list (file or sorted order);
 * the song is not changed.  Writes nothing (NULL, result 0) only when memory
 * cannot be had or the image would not fit 32 bits. */
uint32_t MIDIUnparse(const MIDISong *song, uint8_t **image) KWMIDI_NOEXCEPT;

/* ---- Sort, index, rescan, drop ----------------------------------------- */

/* Puts the list in time order: by mTime, then track (signed), then previous
 * order (a stable sort).  Runs already in order, such as the tracks of a file
 * just read, are merged, not sorted again.  Does nothing for numEvents below
 * 2; otherwise sorts the whole list.  Index, rTime and uTime are not touched. */
void MIDISort(MIDISong *song) KWMIDI_NOEXCEPT;

/* Builds the index array (owned by the song), pairs note starts with ends and
 * program changes with the bank select before them, and stamps port, bank and
 * program in force in each event's track.  Needs the list in time order.
 * Linear in the number of events.  The array is one heap block, released
 * with free (or MIDIDrop) together with everything MIDIIndex keeps for the
 * lookups; an array the caller builds itself (numEvents pointers in list
 * order) serves them too, only more slowly.  A test on a data byte that an
 * event does not have (beyond its `length`) is false, and a value it would
 * give is not taken.  An event whose track has no table entry is indexed and
 * gets partner NULL and port, bank and program -1, and takes part in nothing. */
void MIDIIndex(MIDISong *song) KWMIDI_NOEXCEPT;

/* Marks with MIDI_EV_PLAY every event a player sends when starting at tick
 * `startTick`: all events from there on and the chased state before it.
 * Needs MIDIIndex.  Returns 1 when an event at or after the start, or a port
 * meta event, was marked, else 0.  Only MIDI_EV_PLAY of `flags` is changed.
 * An event from the start on also marks its partner when that lies no later:
 * the bank select before a program change, and the start of a note still
 * sounding, which is one whose end lies after the start (a note ending
 * exactly at the start is not struck again).  Before the start, programs
 * and system exclusive are all marked; a chased value (pitch bend; channel
 * pressure; controllers 1, 5, 7, 10, 11, 64-67, 84, 91-94) unmarks the
 * marked run of earlier events with its status (controller) and port back to
 * the first unmarked one, an event of a muted track included, so only its
 * last value is sent.
 * Linear in the number of events.  An event whose track has no table entry is
 * treated as muted. */
int32_t MIDIRescan(MIDISong *song, uint32_t startTick) KWMIDI_NOEXCEPT;

/* Releases every block of the song and leaves it empty (format 1, no tracks,
 * division 96).  The MIDISong record itself stays the caller's. */
void MIDIDrop(MIDISong *song) KWMIDI_NOEXCEPT;

/* ---- Event creation and editing ---------------------------------------- */
/* None of these rebuilds derived data: after them the index array, partner,
 * port/bank/program and the times of other events are stale until MIDISort,
 * MIDITime and MIDIIndex run again as far as the change requires. */

/* A new unlinked event with room for `length` data bytes; `length` is set and
 * every other field and data byte is 0.  The caller owns it (MIDIFreeEvent)
 * until it is linked into a song.  NULL when memory cannot be had. */
MIDIEvent *MIDINewEvent(uint32_t length) KWMIDI_NOEXCEPT;
/* Sets the length of an unlinked event.  A larger length may move the block
 * (new data bytes are 0); a smaller or equal one keeps it.  Returns the event
 * at its possibly new address, or NULL when memory cannot be had (the old
 * event is then unchanged and still the caller's).  Never on a linked event. */
MIDIEvent *MIDIResizeEvent(MIDIEvent *event, uint32_t length) KWMIDI_NOEXCEPT;
/* Releases an unlinked event (NULL is allowed). */
void MIDIFreeEvent(MIDIEvent *event) KWMIDI_NOEXCEPT;
/* Links `event` directly behind `after` (an event of the song), or at the head
 * when `after` is NULL; numEvents grows by 1 and the song owns the event.  No
 * time is checked or computed: the list may leave time order (MIDISort). */
void MIDIInsert(MIDISong *song, MIDIEvent *after, MIDIEvent *event) KWMIDI_NOEXCEPT;
/* Links `event` behind every event whose mTime is not larger than its own and
 * sets its rTime (MIDIbMtoR) and uTime (MIDIbMtoU) from that reference event;
 * at the head, from 0 ms and 0:0:0 at the default tempo and 4/4, when there is
 * none.  Needs a sorted, timed list and, to search rather than walk, an index
 * built after the last change (MIDIIndex again before each further
 * MIDIInsertM; see the lookups below).  Other events' times are
 * not changed, even by an inserted tempo event.  With division 0 the event gets
 * the reference event's rTime (0 without one) and uTime 0. */
void MIDIInsertM(MIDISong *song, MIDIEvent *event) KWMIDI_NOEXCEPT;
/* Puts `replacement` (unlinked) where `old` was, gives it old's index value and
 * frees `old`.  numEvents is unchanged; no time is computed. */
void MIDIReplace(MIDISong *song, MIDIEvent *old, MIDIEvent *replacement) KWMIDI_NOEXCEPT;
/* Unlinks `event` from the song, numEvents drops by 1, and frees it. */
void MIDIRemove(MIDISong *song, MIDIEvent *event) KWMIDI_NOEXCEPT;

/* ---- Track editing ----------------------------------------------------- */

/* Inserts `count` empty tracks (all-zero table entries) in front of track
 * `position` (at the end when it equals numTracks): events of that track and
 * later ones are renumbered, surviving entries are carried over whole, and the
 * table is replaced by a new one.  No time changes.  Nothing is changed when
 * position lies outside 0..numTracks, count is 0 or less, the result would
 * pass 32767 tracks, or memory cannot be had.  A zero-filled song is fine. */
void MIDIInsertTrks(MIDISong *song, int32_t position, int32_t count) KWMIDI_NOEXCEPT;
/* Deletes tracks start .. start+count-1 (a run past the last track is cut
 * there) with all their events, renumbers later tracks, replaces the table
 * (NULL when no track is left; all zeros when the song had none), then runs
 * MIDITime and returns its result (1 when no event is left, or for division
 * 0).  The index array is stale afterwards (MIDIIndex).  Deletes nothing and
 * returns 1 when start is negative or not below numTracks, or count is 0 or
 * less. */
int32_t MIDIDeleteTrks(MIDISong *song, int32_t start, int32_t count) KWMIDI_NOEXCEPT;

/* ---- Tick and real-time conversion ------------------------------------- */
/* All need a song that is sorted, timed and indexed after its last change
 * (MIDISort, MIDITime, MIDIIndex).  With an index that MIDIIndex built after
 * the last change (MIDITime included), the reference event and the tempo and
 * time signature in force are found in O(log n); without one the results are
 * the same, only slower.  An index that is older than the last insert,
 * remove, replace, sort or track deletion, or visibly older than the list
 * (its last entry is not the song's last event), is never read, as it may name
 * events that were freed: the list itself is searched, in O(n), with the
 * result a new index would give.  A tempo or time signature
 * event changed in place needs MIDITime (as its times do) before the next
 * conversion.  They change nothing.  A `b` form takes its reference event
 * from the caller (or NULL for the song start); it must lie at or before the
 * position, else the distance wraps and the result is meaningless.  Arithmetic is unsigned 32-bit
 * with quotients cut toward zero.  Microseconds per tick are the tempo in force
 * at the reference event (nearest tempo event of 3 bytes at or before it, else
 * 500000 us per quarter) divided by division; division 0 makes them 0. */

/* Reference event: the last event in index order whose mTime (ticks) / rTime
 * (ms) is not larger than the position, of several equal ones the last; NULL
 * for an empty song or a position before the first event.  Precisely: NULL
 * below the first event's key, the last event from its key on, else the
 * bisection over the index (low 0, high numEvents; middle = (low + high) / 2;
 * below key(middle) high = middle, else below key(middle + 1) the answer is
 * middle, else low = middle).  On keys out of order (musical times once the
 * beat passes 31, real times past 2^32 ms) that is the first middle met whose
 * key is not larger than the position while the next one's is.  The event
 * belongs to the song. */
MIDIEvent *MIDIPrevM(const MIDISong *song, uint32_t mTime) KWMIDI_NOEXCEPT;
MIDIEvent *MIDIPrevR(const MIDISong *song, uint32_t rTime) KWMIDI_NOEXCEPT;
/* Ticks -> milliseconds: ref's rTime + d * us-per-tick / 1000 for a distance d
 * of up to 429496 ticks, else + (d / 1000) * us-per-tick (the last d mod 1000
 * ticks are dropped).  At ref's own mTime the result is its rTime.  Division 0:
 * the reference time (0 without one). */
uint32_t MIDIMtoR(const MIDISong *song, uint32_t mTime) KWMIDI_NOEXCEPT;
uint32_t MIDIbMtoR(const MIDISong *song, const MIDIEvent *ref, uint32_t mTime) KWMIDI_NOEXCEPT;
/* Milliseconds -> ticks: ref's mTime + d * 1000 / us-per-tick for a distance d
 * of up to 4294967 ms, else + (d / us-per-tick) * 1000.  When the microseconds
 * per tick are 0 (division 0, or a tempo smaller than the division) the result
 * is the reference event's mTime (0 without one). */
uint32_t MIDIRtoM(const MIDISong *song, uint32_t rTime) KWMIDI_NOEXCEPT;
uint32_t MIDIbRtoM(const MIDISong *song, const MIDIEvent *ref, uint32_t rTime) KWMIDI_NOEXCEPT;

/* ---- Musical time, tempo, time signature -------------------------------- */
/* Same state and reference-event rules as above.  Musical time is packed
 * measure:beat:tick (bits 31-18, 17-13, 12-0); packing cuts each part to its
 * field and never carries.  The time signature in force at an event is the
 * nearest time signature event of 4 bytes at or before it (numerator = byte 0,
 * denominator = 2^(byte 1 mod 32)), else 4/4; a beat is division*4/denominator
 * ticks. */

/* Reference event for a packed musical time, as MIDIPrevM. */
MIDIEvent *MIDIPrevU(const MIDISong *song, uint32_t uTime) KWMIDI_NOEXCEPT;
/* Ticks -> packed musical time, counted on from ref's uTime: ticks carry into
 * beats and, only then, beats into measures.  A beat of 0 ticks (division 0, or
 * division*4 below the denominator) gives 0.  A numerator of 0 carries nothing
 * into the measure: the beats stay in the beat field (cut to 5 bits). */
uint32_t MIDIMtoU(const MIDISong *song, uint32_t mTime) KWMIDI_NOEXCEPT;
uint32_t MIDIbMtoU(const MIDISong *song, const MIDIEvent *ref, uint32_t mTime) KWMIDI_NOEXCEPT;
/* Packed musical time -> ticks: ref's mTime + tick difference + beat length *
 * (beat difference + numerator * measure difference), wrapping at 2^32; parts
 * beyond the signature are multiplied out (in 4/4, 0:5:0 equals 1:1:0).  A beat
 * of 0 ticks counts only the tick parts. */
uint32_t MIDIUtoM(const MIDISong *song, uint32_t uTime) KWMIDI_NOEXCEPT;
uint32_t MIDIbUtoM(const MIDISong *song, const MIDIEvent *ref, uint32_t uTime) KWMIDI_NOEXCEPT;
/* Distance a - b as packed musical time, with the time signature in force at
 * a's reference event: a negative tick difference borrows beats, a negative
 * beat difference borrows measures; nothing carries upward.  A negative measure
 * difference keeps its low 14 bits.  With a beat of 0 ticks (or a numerator of
 * 0) nothing can be borrowed and the negative tick (beat) difference likewise
 * keeps its low 13 (5) bits. */
uint32_t MIDIUSub(const MIDISong *song, uint32_t a, uint32_t b) KWMIDI_NOEXCEPT;
/* Packs measure:beat:tick, each cut to its field, without carry.  The song is
 * not read and may be NULL. */
uint32_t MIDIUNorm(const MIDISong *song, uint32_t measure, uint32_t beat,
                   uint32_t tick) KWMIDI_NOEXCEPT;
/* Microseconds per tick (not per quarter note) in force at `event`, the
 * default tempo for NULL: tempo / division cut toward zero; 0 for division 0. */
int32_t MIDIGetTempo(const MIDISong *song, const MIDIEvent *event) KWMIDI_NOEXCEPT;
/* Writes the numerator and the denominator (the power of two itself) in force
 * at `event`; 4 and 4 for NULL or when there is none.  An exponent byte of 31
 * gives 2^31, written as its bit pattern 0x80000000.  A NULL output pointer is
 * skipped.  The song may be NULL: the list is then walked back from the event
 * (the song's index only makes the answer faster). */
void MIDIGetTimeSign(const MIDISong *song, const MIDIEvent *event, int32_t *numerator,
                     int32_t *denominator) KWMIDI_NOEXCEPT;

/* ---- Packed event buffer ------------------------------------------------ */
/* Life cycle: MIDIPackedNew, MIDIPackedAdd..., optionally MIDIPackedDone; then
 * MIDIPackedStart and MIDIPackedGet until NULL (again after another Start);
 * MIDIPackedDrop at any time.  No Add after Done or Start.  The block belongs
 * to its creator and comes from malloc. */

/* A new 65536-byte buffer holding the low 16 bits of the three values (never
 * read by the library), no records; NULL when memory cannot be had. */
MIDIPacked *MIDIPackedNew(uint32_t value1, uint32_t value2, uint32_t value3) KWMIDI_NOEXCEPT;
/* Appends a copy of the event's length, status, type and data with the given
 * MIDI time (ticks) and track (low 16 bits); the event itself stays the
 * caller's.  Grows the block in steps of 65536 bytes and returns its possibly
 * new address.  When memory cannot be had, or the end offset would pass 32
 * bits, the buffer comes back unchanged without the record (NULL stays NULL). */
MIDIPacked *MIDIPackedAdd(MIDIPacked *buffer, const MIDIEvent *event, uint32_t mTime,
                          uint32_t track) KWMIDI_NOEXCEPT;
/* Trims the block to its end offset; returns its possibly new address (the
 * untrimmed block when the trim fails). */
MIDIPacked *MIDIPackedDone(MIDIPacked *buffer) KWMIDI_NOEXCEPT;
/* Starts reading at the first record. */
void MIDIPackedStart(MIDIPacked *buffer) KWMIDI_NOEXCEPT;
/* The next record as a new unlinked event (mTime, track, length, status, type,
 * data set; all else 0) that the caller owns; NULL when all records are read,
 * before MIDIPackedStart, at a record that runs past the end offset, or when
 * memory cannot be had. */
MIDIEvent *MIDIPackedGet(MIDIPacked *buffer) KWMIDI_NOEXCEPT;
/* Releases the buffer (NULL is allowed). */
void MIDIPackedDrop(MIDIPacked *buffer) KWMIDI_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KWMIDI_H */
