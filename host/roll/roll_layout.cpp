/*
 * Turns a song into rectangles and text positions in pixels. The key range and the tick scale are
 * settled first, because measure lines, notes and legend all take their places from them; measure
 * lines and notes share `xOf`, so they line up. A backward walk over the events then works out how
 * long unpaired notes last, and a forward walk builds the note bars from that. The legend goes
 * below the grid last and sets the final height.
 */
#include "roll_layout.h"

#include <algorithm>
#include <unordered_map>

#include "words/event_words.h"

namespace kw::host {

namespace {

const uint32_t kPalette[] = {0x1F77B4, 0xD62728, 0x2CA02C, 0xFF7F0E, 0x9467BD, 0x8C564B,
                             0xE377C2, 0x17BECF, 0xBCBD22, 0x7F7F7F, 0x393B79, 0xAD494A};
const int kLeft = 40, kTop = 22, kRight = 12, kLegendRow = 14;
const int kMaxMeasureLines = 20000;

bool isBlackKey(unsigned key) {
    unsigned k = key % 12;
    return k == 1 || k == 3 || k == 6 || k == 8 || k == 10;
}

}  // namespace

Roll layoutRoll(const SongFile &file, int maxWidth) {
    const MIDISong &song = file.song();
    Roll roll;
    roll.title = file.path();

    // Starting with lo above hi lets a song without notes be recognised after the loop, since one
    // note is enough to make lo <= hi.
    unsigned lo = 127, hi = 0;
    uint32_t endTick = file.songEndTick();
    for (const MIDIEvent *e = song.first; e; e = e->next) {
        if (!isNoteStart(*e)) continue;
        lo = std::min<unsigned>(lo, e->data[0] & 0x7F);
        hi = std::max<unsigned>(hi, e->data[0] & 0x7F);
    }
    // Without notes, 60 to 72 is shown, widened below to 59 to 73: 15 rows of the largest height,
    // 12, so a grid 180 pixels high.
    if (lo > hi) lo = 60, hi = 72;
    // One spare row on either side. `lo` is unsigned, so subtracting from 0 would wrap round.
    lo = lo > 1 ? lo - 1 : 0;
    hi = std::min(127u, hi + 1);
    const int rows = static_cast<int>(hi - lo + 1);
    // All 128 keys give 480 / 128 = 3, raised to 4, so the grid is then 512 pixels high rather
    // than 480.
    const int rowH = std::clamp(480 / rows, 4, 12);
    const int gridH = rows * rowH;

    const uint32_t division = song.division > 0 ? static_cast<uint32_t>(song.division) : 96;
    // Gives a song of no length one quarter note of grid, and leaves no zero to divide by.
    if (endTick == 0) endTick = division;
    double scale = 40.0 / division;  // 40 pixels per quarter note
    const int usable = std::max(100, maxWidth - kLeft - kRight);
    // With division 480 and maxWidth 1252, 96000 ticks would take 8000 pixels; usable is 1200, so
    // the scale drops to 0.0125 pixels per tick.
    if (endTick * scale > usable) scale = usable / static_cast<double>(endTick);
    auto xOf = [&](uint32_t tick) { return kLeft + static_cast<int>(tick * scale); };
    // The extra pixel keeps a measure line that falls exactly on endTick inside the grid.
    const int gridW = xOf(endTick) - kLeft + 1;

    for (unsigned key = lo; key <= hi; ++key) {
        int y = kTop + static_cast<int>(hi - key) * rowH;
        if (isBlackKey(key)) roll.shading.push_back({kLeft, y, gridW, rowH, 0xECECEC});
        if (key % 12 == 0 && rowH >= 4)
            roll.labels.push_back({4, y + rowH / 2 - 3, noteName(key), 0x555555});
    }

    // Measure starts from the musical times: measure m begins at m:0:0.  Each
    // is converted from the time signature event in force, so no conversion
    // has to search back through the song for it.
    std::vector<const MIDIEvent *> signatures;
    // Passes over signatures with a zero numerator or a beat shorter than one tick: at division
    // 96, 384 >> 2 is 96 ticks, but 384 >> 9 is 0. The % 32 keeps the shift count below the width
    // of the type.
    for (const MIDIEvent *e = song.first; e; e = e->next)
        if (e->status == 0xFF && e->type == 0x58 && e->length == 4 && e->data[0] != 0 &&
            (static_cast<uint32_t>(division) * 4u >> (e->data[1] % 32u)) != 0)
            signatures.push_back(e);
    std::vector<std::pair<uint32_t, int>> measures;
    if (file.timed()) {
        uint32_t previous = 0;
        size_t inForce = 0;  // signatures[inForce - 1] is the one in force
        for (uint32_t m = 0; m < 16384 && measures.size() < kMaxMeasureLines; ++m) {
            uint32_t u = MIDIUNorm(&song, m, 0, 0);
            while (inForce < signatures.size() && signatures[inForce]->uTime <= u) ++inForce;
            const MIDIEvent *ref = inForce ? signatures[inForce - 1] : nullptr;
            uint32_t tick = MIDIbUtoM(&song, ref, u);
            // A tick that does not advance ends the loop, so the stored ticks strictly rise.
            // Measure 0 is exempt because `previous` also starts at 0.
            if (tick > endTick || (m > 0 && tick <= previous)) break;
            measures.emplace_back(tick, static_cast<int>(m));
            previous = tick;
        }
    }
    int every = 1;
    if (measures.size() > 1) {
        double avg = (xOf(measures.back().first) - xOf(measures.front().first)) /
                     static_cast<double>(measures.size() - 1);
        while (avg * every < 28) ++every;
    }
    for (const auto &[tick, m] : measures) {
        int x = xOf(tick);
        roll.measureLines.push_back({x, kTop, 1, gridH, 0x999999});
        // With `every` at 3, measures 0, 3 and 6 are labelled 1, 4 and 7.
        if (m % every == 0) roll.labels.push_back({x + 2, 6, std::to_string(m + 1), 0x333333});
    }

    // A start without a paired end (a key struck again before it was let go,
    // or never let go) lasts until the next start or end of the same key on
    // the same channel; only a note with neither after it lasts to the end.
    std::unordered_map<const MIDIEvent *, uint32_t> unpairedEnds;
    {
        // Walking back: `latest` is the tick of the last key event seen, `later`
        // the tick of the first one after that tick (the song's end if none).
        constexpr uint32_t kNone = UINT32_MAX;
        // One slot per channel and key, at channel * 128 + key.
        std::vector<uint32_t> latest(16 * 128, kNone), later(16 * 128, endTick);
        for (const MIDIEvent *e = song.last; e; e = e->prev) {
            unsigned kind = e->status & 0xF0;
            if ((kind != 0x80 && kind != 0x90) || e->length < 2) continue;
            size_t slot = (e->status & 0x0Fu) * 128u + (e->data[0] & 0x7Fu);
            // Events on one tick leave `later` alone, so an end on a note's own starting tick does
            // not cut it to nothing. For key events at 0, 480 and 960, the walk reaches 0 with
            // `later` at 480, which ends an unpaired note there.
            if (latest[slot] != e->mTime) {
                if (latest[slot] != kNone) later[slot] = latest[slot];
                latest[slot] = e->mTime;
            }
            // A partner earlier than its start counts as none.
            if (isNoteStart(*e) && !(e->partner && e->partner->mTime >= e->mTime))
                unpairedEnds[e] = std::max(later[slot], e->mTime);
        }
    }

    std::vector<bool> trackHasNotes(song.numTracks > 0 ? song.numTracks : 0, false);
    for (const MIDIEvent *e = song.first; e; e = e->next) {
        if (!isNoteStart(*e)) continue;
        RollNote n;
        n.track = e->track;
        n.channel = (e->status & 0x0Fu) + 1u;
        n.key = e->data[0] & 0x7F;
        n.velocity = e->data[1];
        n.startTick = e->mTime;
        auto unpaired = unpairedEnds.find(e);
        // `partner` is read only for starts the backward walk left out of the map, so both walks
        // must pick and test starts alike.
        n.endTick = unpaired != unpairedEnds.end() ? unpaired->second : e->partner->mTime;
        n.startMusical = file.timed() ? e->uTime : 0;
        int x = xOf(n.startTick);
        // Subtracting two rounded positions, rather than scaling the length, makes a note end
        // exactly where one starting at its end tick begins.
        int w = std::max(1, xOf(n.endTick) - x);
        int y = kTop + static_cast<int>(hi - n.key) * rowH;
        // Starting a pixel down and losing one in height leaves a gap between neighbouring keys.
        // Track 12 takes the colour of track 0 again.
        n.box = {x, y + 1, w, std::max(1, rowH - 1),
                 kPalette[static_cast<unsigned>(e->track) % std::size(kPalette)]};
        roll.notes.push_back(n);
        // A note whose track is out of range is still drawn, but gets no legend row.
        if (e->track >= 0 && static_cast<size_t>(e->track) < trackHasNotes.size())
            trackHasNotes[e->track] = true;
    }

    std::vector<std::string> names(trackHasNotes.size());
    // The first name that is not empty wins; later ones on the same track are ignored.
    for (const MIDIEvent *e = song.first; e; e = e->next)
        if (e->status == 0xFF && e->type == 0x03 && e->track >= 0 &&
            static_cast<size_t>(e->track) < names.size() && names[e->track].empty())
            names[e->track] = escapedText(e->data, e->length);
    int legendY = kTop + gridH + 10;
    for (size_t t = 0; t < trackHasNotes.size(); ++t) {
        if (!trackHasNotes[t]) continue;
        RollLegend l;
        l.track = static_cast<int>(t);
        l.swatch = {kLeft, legendY, 10, 10, kPalette[t % std::size(kPalette)]};
        l.label = "track " + std::to_string(t) + (names[t].empty() ? "" : " " + names[t]);
        l.textX = kLeft + 16;
        l.textY = legendY + 1;
        roll.legend.push_back(l);
        legendY += kLegendRow;
    }
    roll.width = kLeft + gridW + kRight;
    roll.height = legendY + 6;
    return roll;
}

}  // namespace kw::host
