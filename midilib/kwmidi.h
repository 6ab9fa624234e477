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
 */
#ifndef KWMIDI_H
#define KWMIDI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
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
 * come in file order with mTime, track, length, status, type and data set.
 * Returns 0 when at least one event was read, 1 when the list is empty.
 * Oddities are reported as MIDI_WARN_* bits in song->flags.  The image is
 * only read; nothing keeps a pointer into it. */
int32_t MIDIParse(const uint8_t *image, uint32_t length, MIDISong *song);

/* Sets rTime (ms) and uTime (packed musical time) of every event in one pass.
 * Needs the list in time order.  Returns 1 for a song without events (nothing
 * touched), 0 otherwise; may add MIDI_WARN_TEMPO / MIDI_WARN_TIMESIG.
 * A division of 0 or below (no valid header, time-code division) leaves every
 * event's times unchanged and returns 1; a time signature with numerator 0 or
 * a denominator that makes the beat 0 ticks leaves the musical-time lengths
 * in force unchanged. */
int32_t MIDITime(MIDISong *song);

/* Writes the song as a Standard MIDI File image in one malloc'ed block stored
 * in *image (the caller frees it) and returns its length (at least 14).
 * Needs each track's events in time order within the list (file or sorted
 * order); the song is not changed. */
uint32_t MIDIUnparse(const MIDISong *song, uint8_t **image);

/* ---- Sort, index, rescan, drop ----------------------------------------- */

/* Puts the list in time order: by mTime, then track, then previous order. */
void MIDISort(MIDISong *song);

/* Builds the index array (owned by the song), pairs note starts with ends and
 * program changes with the bank select before them, and stamps port, bank and
 * program in force in each event's track.  Needs the list in time order. */
void MIDIIndex(MIDISong *song);

/* Marks with MIDI_EV_PLAY every event a player sends when starting at tick
 * `startTick`: all events from there on and the chased state before it.
 * Needs MIDIIndex.  Returns 1 when an event at or after the start, or a port
 * meta event, was marked, else 0. */
int32_t MIDIRescan(MIDISong *song, uint32_t startTick);

/* Releases every block of the song and leaves it empty (format 1, no tracks,
 * division 96).  The MIDISong record itself stays the caller's. */
void MIDIDrop(MIDISong *song);

/* ---- Event creation and editing ---------------------------------------- */

/* A new unlinked event with room for `length` data bytes; only `length` is set.
 * The caller owns it until it is linked into a song. */
MIDIEvent *MIDINewEvent(uint32_t length);
/* Changes the length of an unlinked event; returns it at its possibly new address. */
MIDIEvent *MIDIResizeEvent(MIDIEvent *event, uint32_t length);
/* Releases an unlinked event. */
void MIDIFreeEvent(MIDIEvent *event);
/* Links `event` behind `after`, or at the head when `after` is NULL.  No time is
 * checked or computed. */
void MIDIInsert(MIDISong *song, MIDIEvent *after, MIDIEvent *event);
/* Links `event` behind every event with the same or an earlier mTime and sets
 * its rTime and uTime.  Needs a current index (MIDIIndex). */
void MIDIInsertM(MIDISong *song, MIDIEvent *event);
/* Puts `replacement` where `old` was (taking its index value) and frees `old`. */
void MIDIReplace(MIDISong *song, MIDIEvent *old, MIDIEvent *replacement);
/* Unlinks `event` and frees it. */
void MIDIRemove(MIDISong *song, MIDIEvent *event);

/* ---- Track editing ----------------------------------------------------- */

/* Inserts `count` empty tracks in front of track `position`. */
void MIDIInsertTrks(MIDISong *song, int32_t position, int32_t count);
/* Deletes tracks start .. start+count-1 with their events, then runs MIDITime
 * and returns its result. */
int32_t MIDIDeleteTrks(MIDISong *song, int32_t start, int32_t count);

/* ---- Tick and real-time conversion (need MIDISort, MIDITime, MIDIIndex) - */

/* Reference event: the last event in index order whose key is not larger than
 * the position, or NULL. */
MIDIEvent *MIDIPrevM(const MIDISong *song, uint32_t mTime);
MIDIEvent *MIDIPrevR(const MIDISong *song, uint32_t rTime);
/* Ticks -> milliseconds. */
uint32_t MIDIMtoR(const MIDISong *song, uint32_t mTime);
uint32_t MIDIbMtoR(const MIDISong *song, const MIDIEvent *ref, uint32_t mTime);
/* Milliseconds -> ticks. */
uint32_t MIDIRtoM(const MIDISong *song, uint32_t rTime);
uint32_t MIDIbRtoM(const MIDISong *song, const MIDIEvent *ref, uint32_t rTime);

/* ---- Musical time, tempo, time signature ------------------------------- */

MIDIEvent *MIDIPrevU(const MIDISong *song, uint32_t uTime);
/* Ticks -> packed musical time. */
uint32_t MIDIMtoU(const MIDISong *song, uint32_t mTime);
uint32_t MIDIbMtoU(const MIDISong *song, const MIDIEvent *ref, uint32_t mTime);
/* Packed musical time -> ticks. */
uint32_t MIDIUtoM(const MIDISong *song, uint32_t uTime);
uint32_t MIDIbUtoM(const MIDISong *song, const MIDIEvent *ref, uint32_t uTime);
/* Distance a - b as a packed musical time. */
uint32_t MIDIUSub(const MIDISong *song, uint32_t a, uint32_t b);
/* Packs measure:beat:tick without carry. */
uint32_t MIDIUNorm(const MIDISong *song, uint32_t measure, uint32_t beat, uint32_t tick);
/* Microseconds per tick in force at `event` (NULL: the default tempo). */
int32_t MIDIGetTempo(const MIDISong *song, const MIDIEvent *event);
/* Numerator and denominator (the power of two itself) in force at `event`. */
void MIDIGetTimeSign(const MIDISong *song, const MIDIEvent *event, int32_t *numerator,
                     int32_t *denominator);

/* ---- Packed event buffer ------------------------------------------------ */

MIDIPacked *MIDIPackedNew(uint32_t value1, uint32_t value2, uint32_t value3);
MIDIPacked *MIDIPackedAdd(MIDIPacked *buffer, const MIDIEvent *event, uint32_t mTime,
                          uint32_t track);
MIDIPacked *MIDIPackedDone(MIDIPacked *buffer);
void MIDIPackedStart(MIDIPacked *buffer);
MIDIEvent *MIDIPackedGet(MIDIPacked *buffer);
void MIDIPackedDrop(MIDIPacked *buffer);

#ifdef __cplusplus
}
#endif

#endif /* KWMIDI_H */
