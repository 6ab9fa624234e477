// Differential reading: established MIDI file readers from Debian's packages
// (python3-mido, midicsv) and the library must see the same events per track
// in the files the project generates.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "kwmidi.h"
#include "midilib/song_files.h"

namespace {

using kw::test::TrackEvent;
using kw::test::ParsedSong;
using kw::test::Tracks;

// Runs the command through the shell and gathers its output until end of file, before pclose waits
// for the child. The status is the raw wait status: 0 means a normal exit with code 0, a failing
// or killed command gives another value, and -1 means popen could not start it.
std::string runAndCapture(const std::string &cmd, int &status) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    status = pclose(p);
    return out;
}

// Holds a fresh directory for as long as the object lives and deletes it with all its contents
// afterwards. The path is empty when mkdtemp failed, so callers check it before building file
// names.
class TempDir {
public:
    TempDir() {
        std::string t = ::testing::TempDir() + "kwdiffXXXXXX";
        // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated
        // copy.
        std::vector<char> b(t.begin(), t.end());
        b.push_back('\0');
        path_ = mkdtemp(b.data()) ? b.data() : "";
    }
    ~TempDir() {
        // The error_code overload reports failures without throwing a filesystem_error, which must
        // not leave a destructor.
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Takes two digits per byte, so "903C64" gives 0x90, 0x3C, 0x64. A single digit left at the end is
// dropped, and stoul throws on a pair that does not start as a number.
std::vector<uint8_t> fromHex(const std::string &hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Reads one event per line as "track tick status type hex", with decimal numbers and tracks
// counted from 0. Starting with the expected number of tracks lets a track without events still
// compare as an empty list.
Tracks parseMidoDump(const std::string &text, size_t tracks) {
    Tracks t(tracks);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        size_t track;
        unsigned tick, status, type;
        std::string hex;
        l >> track >> tick >> status >> type;
        // An event without data has no fifth field; the extraction then fails and hex stays empty,
        // which gives empty data.
        l >> hex;
        if (track >= t.size()) t.resize(track + 1);
        t[track].push_back({tick, static_cast<uint8_t>(status), static_cast<uint8_t>(type), fromHex(hex)});
    }
    return t;
}

// midicsv's rows back into events: "track, tick, Type, fields...".
Tracks parseMidicsv(const std::string &text, size_t tracks) {
    Tracks t(tracks);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::string cell;
        std::istringstream l(line);
        while (std::getline(l, cell, ',')) {
            // Strips the padding spaces after the commas. Spaces inside a quoted text are kept,
            // since the quotes are the outermost characters.
            size_t a = cell.find_first_not_of(' '), b = cell.find_last_not_of(' ');
            f.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
        }
        if (f.size() < 3) continue;
        const std::string &kind = f[2];
        // Both at() and stoul throw, so a missing or non-numeric field cannot pass as a zero.
        auto num = [&](size_t i) { return static_cast<uint32_t>(std::stoul(f.at(i))); };
        auto bytesFrom = [&](size_t i) {
            std::vector<uint8_t> d;
            for (; i < f.size(); ++i) d.push_back(static_cast<uint8_t>(num(i)));
            return d;
        };
        // Splitting at commas may have cut a text apart, so the pieces are joined again before the
        // outer quotes are taken off.
        auto text2 = [&](size_t i) {
            std::string s = f.at(i);
            for (size_t k = i + 1; k < f.size(); ++k) s += "," + f[k];
            s = s.substr(1, s.size() - 2); // only letters are generated: no escapes inside
            return std::vector<uint8_t>(s.begin(), s.end());
        };
        static const std::pair<const char *, uint8_t> channel[] = {
            {"Note_off_c", 0x80},       {"Note_on_c", 0x90}, {"Poly_aftertouch_c", 0xA0},
            {"Control_c", 0xB0},        {"Program_c", 0xC0}, {"Channel_aftertouch_c", 0xD0}};
        static const std::pair<const char *, uint8_t> texts[] = {
            {"Text_t", 0x01}, {"Copyright_t", 0x02}, {"Title_t", 0x03}, {"Instrument_name_t", 0x04},
            {"Lyric_t", 0x05}, {"Marker_t", 0x06}, {"Cue_point_t", 0x07}};
        TrackEvent e;
        bool known = true;
        // These rows frame the file and the tracks and give no event, so the lists compared later
        // must hold none for the end of a track either.
        if (kind == "Header" || kind == "Start_track" || kind == "End_track" || kind == "End_of_file") continue;
        e.mTime = num(1);
        bool done = false;
        for (const auto &[name, st] : channel)
            if (kind == name) {
                // Field 3 is the channel: Program_c on channel 2 gives 0xC0 | 2 = 0xC2. The data
                // bytes follow from field 4.
                e.status = static_cast<uint8_t>(st | num(3));
                e.data = bytesFrom(4);
                done = true;
            }
        for (const auto &[name, ty] : texts)
            if (kind == name) {
                e.status = 0xFF;
                e.type = ty;
                e.data = text2(3);
                done = true;
            }
        // The empty branch keeps a row already matched by one of the tables from falling through
        // to the unknown case.
        if (done) {
        } else if (kind == "Pitch_bend_c") {
            e.status = static_cast<uint8_t>(0xE0 | num(3));
            // The bend is one 14-bit number and goes back to two 7-bit bytes, low part first: 8192
            // becomes 0x00, 0x40.
            e.data = {static_cast<uint8_t>(num(4) & 0x7F), static_cast<uint8_t>(num(4) >> 7)};
        } else if (kind == "System_exclusive" || kind == "System_exclusive_packet") {
            e.status = kind == "System_exclusive" ? 0xF0 : 0xF7;
            // Field 3 holds the length, so the data starts at field 4.
            e.data = bytesFrom(4);
        } else if (kind == "Tempo") {
            uint32_t v = num(3);
            e.status = 0xFF;
            e.type = 0x51;
            // Three bytes, high byte first: 500000 becomes 0x07, 0xA1, 0x20.
            e.data = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        } else if (kind == "Time_signature") {
            e.status = 0xFF;
            e.type = 0x58;
            e.data = bytesFrom(3);
        } else if (kind == "MIDI_port") {
            e.status = 0xFF;
            e.type = 0x21;
            e.data = bytesFrom(3);
        } else if (kind == "Sequencer_specific") {
            e.status = 0xFF;
            e.type = 0x7F;
            e.data = bytesFrom(4);
        } else if (kind == "Unknown_meta_event") {
            e.status = 0xFF;
            e.type = static_cast<uint8_t>(num(3));
            // Here the type comes first and the length second, which moves the data to field 5.
            e.data = bytesFrom(5);
        } else {
            known = false;
        }
        // midicsv counts tracks from 1. The file-level rows carry track 0 and must have been
        // skipped above, as 0 - 1 would wrap to a huge index.
        size_t track = num(0) - 1;
        if (track >= t.size()) t.resize(track + 1);
        // A row of unknown kind still takes its place in the track, with status 0 and its name as
        // data, so it shows up as a difference instead of vanishing.
        if (known)
            t[track].push_back(std::move(e));
        else
            t[track].push_back({e.mTime, 0, 0, std::vector<uint8_t>(kind.begin(), kind.end())});
    }
    return t;
}

// The command goes to the shell and must end in a space, because the quoted file path is appended
// directly.
struct Peer {
    const char *name;
    const char *program;       // must exist for the peer to run
    std::string command;       // the file's path is appended
    Tracks (*parse)(const std::string &, size_t);
    bool f7Packets;            // reads F7 packets as their own kind
};

std::vector<Peer> peers() {
    return {
        {"python3-mido", "/usr/bin/python3", "/usr/bin/python3 " KW_SOURCE_DIR "/tests/midilib/mido_dump.py ",
         parseMidoDump, false},
        {"midicsv", "/usr/bin/midicsv", "/usr/bin/midicsv ", parseMidicsv, true},
    };
}

// Sets the reason only when it returns false. For mido the interpreter alone is not enough, so a
// trial import decides.
bool havePeer(const Peer &p, std::string &why) {
    if (access(p.program, X_OK) != 0) {
        why = std::string(p.program) + " is missing (scripts/setup.sh installs it)";
        return false;
    }
    if (std::string(p.name) == "python3-mido") {
        int status = 0;
        runAndCapture("/usr/bin/python3 -c 'import mido' 2>/dev/null", status);
        if (status != 0) {
            why = "python3-mido is not installed for /usr/bin/python3";
            return false;
        }
    }
    return true;
}

// For each seed, the peer and the library read the same generated image and must agree; then the
// peer reads what the library writes from it. The skip and the ASSERT checks return from this
// function only, so the calling test goes on with its next peer.
void compareWithPeer(const Peer &peer, uint32_t seeds, const kw::test::GenOptions &options) {
    std::string why;
    if (!havePeer(peer, why)) GTEST_SKIP() << why;
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    for (uint32_t seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE(std::string(peer.name) + ", seed " + std::to_string(seed));
        kw::test::GenSong g = kw::test::generateSong(seed * 7919, options);
        const std::string file = dir.path() + "/song" + std::to_string(seed) + ".mid";
        ASSERT_TRUE(kw::test::writeBytes(file, g.image));
        ParsedSong ours(g.image);
        ASSERT_EQ(ours.result, 0);
        const Tracks mine = kw::test::eventsPerTrack(ours.s);
        int status = 0;
        // Error output is merged in so that a failure message can show it; it also means that
        // anything the peer prints there reaches the parser.
        const std::string out = runAndCapture(peer.command + "'" + file + "' 2>&1", status);
        ASSERT_EQ(status, 0) << out.substr(0, 2000);
        const Tracks theirs = peer.parse(out, mine.size());
        // The sizes must match before the loops below index both lists side by side.
        ASSERT_EQ(theirs.size(), mine.size());
        for (size_t t = 0; t < mine.size(); ++t) {
            ASSERT_EQ(theirs[t].size(), mine[t].size()) << "track " << t;
            for (size_t i = 0; i < mine[t].size(); ++i) ASSERT_EQ(theirs[t][i], mine[t][i]) << "track " << t << " event " << i;
        }

        // What the library writes the peer reads as the same events too.
        const std::string written = dir.path() + "/written" + std::to_string(seed) + ".mid";
        ASSERT_TRUE(kw::test::writeBytes(written, ours.write()));
        const std::string out2 = runAndCapture(peer.command + "'" + written + "' 2>&1", status);
        ASSERT_EQ(status, 0) << out2.substr(0, 2000);
        // Compared with the events of the first read, so a change made by writing cannot hide.
        EXPECT_EQ(peer.parse(out2, mine.size()), mine);
    }
}

// Leaves out what a peer cannot report in comparable form: F7 packets are generated only for a
// peer that keeps them apart, and odd meta events for neither.
kw::test::GenOptions forPeers(const Peer &p, kw::test::GenOptions o) {
    o.escapeSysex = p.f7Packets;
    o.oddMeta = false;
    return o;
}

TEST(Differential, FormatOneSongsWithEveryKindOfEvent) {
    for (const Peer &p : peers()) compareWithPeer(p, 6, forPeers(p, {4, 1, 96, 300}));
}

TEST(Differential, FormatZeroSongWithLongDeltas) {
    for (const Peer &p : peers()) compareWithPeer(p, 3, forPeers(p, {1, 0, 480, 2000}));
}

TEST(Differential, ManyTracks) {
    for (const Peer &p : peers()) compareWithPeer(p, 2, forPeers(p, {60, 1, 192, 40}));
}

} // namespace
