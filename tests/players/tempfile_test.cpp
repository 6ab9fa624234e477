// The temporary file of the file-based players: its name, the image made
// from a song, and the safe way it is written.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "extern_args.h"
#include "file_song.h"
#include "temp_file.h"
#include "temp_image.h"

namespace fs = std::filesystem;
using namespace kw::play;
using kw::test::expectedEvents;
using kw::test::FileEvent;
using kw::test::HandSong;
using kw::test::readImage;

namespace {

// Follows a song on its way to a file on disk, and then to the command line of an external player.
// HandSong builds the source song, with the event's mark as the third argument of add;
// MakeTempImage turns it into an image in memory, which readImage decodes for comparison.
// writeTempSong joins the image and the file write, under a name that buildTempName must have
// stored in the TempFile before. The tests change environment variables and the umask, which
// belong to the whole process, so they must not run in parallel threads.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kwtempXXXXXX").string();
        // mkdtemp writes the final name over the six X characters, so it needs the writable buffer
        // of a string and not a literal.
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &leaf) const { return path_ + "/" + leaf; }

  private:
    std::string path_;
};

// Sets or clears an environment variable for one test and restores it after.
class EnvVar {
  public:
    // The name is kept as a pointer and must outlive the object; the literals used here do. The
    // old value is copied, because a later setenv may overwrite what getenv returned.
    EnvVar(const char *name, std::optional<std::string> value) : name_(name) {
        if (const char *old = std::getenv(name)) old_ = old;
        // nullopt removes the variable, while an empty string sets it to an empty value. The name
        // tests need both cases.
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~EnvVar() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char *name_;
    std::optional<std::string> old_;
};

// The process id in lowercase hexadecimal makes the name: id 419 gives "KWPL1a3.MID". Even 16
// digits need just 25 bytes with the terminator, so 32 are enough.
std::string leafName() {
    char leaf[32];
    std::snprintf(leaf, sizeof leaf, "KWPL%lx.MID", static_cast<unsigned long>(getpid()));
    return leaf;
}

std::string fileText(const std::string &path) {
    auto bytes = kw::test::readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(TempName, DirectoryFromTheEnvironment) {
    using Opt = std::optional<std::string>;
    // The rows fix the order TMP, TEMP, TMPDIR, then /tmp. A relative directory is put behind the
    // current one as it stands, so "./t2/" keeps its "./". The test creates none of the named
    // directories: building a name does not depend on them.
    struct Case {
        Opt tmp, temp, tmpdir;
        std::string dir;
    } cases[] = {
        {"/var/spool", "/t2", "/t3", "/var/spool/"},
        {"/var/spool/", std::nullopt, std::nullopt, "/var/spool/"},  // no doubled separator
        {std::nullopt, "/t2", "/t3", "/t2/"},
        {"", "/t2", std::nullopt, "/t2/"},  // an empty value counts as not set
        {std::nullopt, std::nullopt, "/t3", "/t3/"},
        {std::nullopt, std::nullopt, std::nullopt, "/tmp/"},
        {"/", std::nullopt, std::nullopt, "/"},
        {"spool", std::nullopt, std::nullopt, fs::current_path().string() + "/spool/"},
        {std::nullopt, "./t2/", std::nullopt, fs::current_path().string() + "/./t2/"},
    };
    for (const Case &c : cases) {
        // All three variables are set or cleared for each row, so values from the caller's
        // environment cannot decide the result. They are restored at the end of each pass.
        EnvVar tmp("TMP", c.tmp), temp("TEMP", c.temp), tmpdir("TMPDIR", c.tmpdir);
        char name[kTempNameSize];
        ASSERT_TRUE(buildTempName(name));
        EXPECT_EQ(std::string(name), c.dir + leafName());
    }
}

TEST(TempName, TooLongIsRefusedNotCut) {
    // Longest directory that still fits. With 260 bytes and the 11-character leaf "KWPL1a3.MID",
    // room is 260 - 1 - 11 - 1 = 247: the terminator, the leaf and the separator are taken off.
    const std::size_t room = kTempNameSize - 1 - leafName().size() - 1;  // dir + '/' + leaf = 259
    char name[kTempNameSize];
    {
        // The slash counts towards room, hence room - 1 letters. TMP alone is enough, since it
        // comes before the other two.
        EnvVar tmp("TMP", "/" + std::string(room - 1, 'd'));
        ASSERT_TRUE(buildTempName(name));
        EXPECT_EQ(std::strlen(name), kTempNameSize - 1);
    }
    {
        // One letter more than fits. The result must be false with an empty name, because a
        // shortened name would point to some other file; writeTempSong in turn refuses an empty
        // name.
        EnvVar tmp("TMP", "/" + std::string(room, 'd'));
        EXPECT_FALSE(buildTempName(name));
        EXPECT_STREQ(name, "");
    }
}

TEST(MakeTempImage, NothingToPlayMakesNoImage) {
    // A marker address that is never dereferenced. If it is still there afterwards, a size of 0
    // means that the pointer was not set and there is nothing to free.
    uint8_t *image = reinterpret_cast<uint8_t *>(0x1);
    HandSong empty(1, 1);
    EXPECT_EQ(MakeTempImage(&empty.song, &image, 0, 0), 0u);
    EXPECT_EQ(image, reinterpret_cast<uint8_t *>(0x1));

    // Marked events to chase exist, but none at or after the start.
    HandSong before(1, 2);
    before.add(0, 1, true, {0xC0, 5});
    before.add(100, 1, true, {0xB0, 7, 90});
    before.add(500, 1, false, {0x90, 60, 100});
    // The start at 400 leaves the marked events at 0 and 100 behind it, and the note at 500 has no
    // mark. Chased events alone do not make an image.
    EXPECT_EQ(MakeTempImage(&before.song, &image, 400, 0), 0u);
    EXPECT_EQ(image, reinterpret_cast<uint8_t *>(0x1));
}

struct ImageCase {
    const char *what;
    uint32_t start, leadIn;
};

class MakeTempImageTimes : public ::testing::TestWithParam<ImageCase> {};

// A format 1 song with a muted track: chased events land on the lead-in, the
// rest keep their distance from the start; the muted track is written empty.
TEST_P(MakeTempImageTimes, Format1) {
    const ImageCase c = GetParam();
    HandSong src(1, 3);
    src.add(0, 0, false, {0xFF, 0x51, 0x07, 0xA1, 0x20});
    src.add(0, 1, true, {0xC0, 12});
    src.add(0, 2, false, {0xC1, 40});  // muted track: never marked
    // The mark depends on the start: a note that began earlier is not struck again. With start 450
    // this note is left out, while its release at 600 is still written.
    src.add(300, 1, c.start <= 300, {0x90, 60, 100});
    src.add(300, 0, true, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    src.add(600, 1, true, {0x80, 60, 0});
    src.add(600, 2, false, {0x91, 64, 90});
    src.add(900, 1, true, {0xE0, 0x00, 0x50});
    uint8_t *image = nullptr;
    const uint32_t size = MakeTempImage(&src.song, &image, c.start, c.leadIn);
    ASSERT_NE(size, 0u) << c.what;
    const auto file = readImage(image, size);
    // The image belongs to the caller and is released with free. The decoded copy is used after
    // this, so it must not point into the image.
    std::free(image);
    EXPECT_EQ(file.format, 1);
    EXPECT_EQ(file.tracks, 3);
    EXPECT_EQ(file.division, 480);
    // An event at or after the start gets the time tick - start + leadIn. With start 600 and
    // lead-in 200, the events at 600 and 900 land on 200 and 500; with start 450 and no lead-in,
    // on 150 and 450.
    EXPECT_EQ(file.events, expectedEvents(src.song, c.start, c.leadIn)) << c.what;
    for (const FileEvent &e : file.events) EXPECT_NE(e.track, 2) << c.what;
    // The event exactly at the start lies at the lead-in.
    if (c.start == 600) {
        // The fields are track, tick, status, meta type and data. This expectation is written by
        // hand, so it does not depend on the calculation in expectedEvents.
        const FileEvent off{1, c.leadIn, 0x80, 0, {60, 0}};
        EXPECT_NE(std::find(file.events.begin(), file.events.end(), off), file.events.end());
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, MakeTempImageTimes,
                         ::testing::Values(ImageCase{"start 0, no lead-in", 0, 0},
                                           ImageCase{"start 0, lead-in 200", 0, 200},
                                           ImageCase{"start at an event", 600, 200},
                                           ImageCase{"start between events", 450, 0},
                                           ImageCase{"start at the last event", 900, 200}));

TEST(MakeTempImage, StartZeroKeepsEveryTime) {
    HandSong src(1, 2);
    src.add(0, 1, true, {0x90, 60, 100});
    src.add(1234, 1, true, {0x80, 60, 0});
    uint8_t *image = nullptr;
    const uint32_t size = MakeTempImage(&src.song, &image, 0, 0);
    ASSERT_NE(size, 0u);
    const auto file = readImage(image, size);
    std::free(image);
    // Two events go in and three come out: the image has one more in front, so the song's own
    // events are at index 1 and 2.
    ASSERT_EQ(file.events.size(), 3u);
    EXPECT_EQ(file.events[1].tick, 0u);
    EXPECT_EQ(file.events[2].tick, 1234u);
}

// A channel event goes to the track of its low status nibble plus one: 0x99 has nibble 9 and goes
// to track 10, 0xBF to track 16. With track 0 for the tempo this makes 17 tracks, and the count
// stays 17 when most are empty.
TEST(MakeTempImage, Format0SpreadsChannelsOver17Tracks) {
    HandSong src(0, 1);
    src.add(0, 0, true, {0xFF, 0x21, 0x01});        // port: track 1
    src.add(0, 0, true, {0xF0, 0x43, 0x10, 0xF7});  // system exclusive: track 1
    src.add(10, 0, true, {0x99, 36, 100});          // channel 10: track 10
    src.add(20, 0, true, {0x90, 60, 100});          // channel 1: track 1
    src.add(30, 0, true, {0xBF, 7, 100});           // channel 16: track 16
    src.add(40, 0, false, {0x92, 60, 100});         // not marked: nowhere
    uint8_t *image = nullptr;
    // Start 5 turns the ticks 10, 20 and 30 into 5, 15 and 25; the two events at 0 are chased and
    // land on the lead-in, here 0.
    const uint32_t size = MakeTempImage(&src.song, &image, 5, 0);
    ASSERT_NE(size, 0u);
    const auto file = readImage(image, size);
    std::free(image);
    EXPECT_EQ(file.tracks, 17);
    // The list runs track by track, not by time. The song has no tempo event, yet track 0 gets
    // one: 0x075300 is 480000 microseconds per quarter note, or 125 beats per minute.
    const std::vector<FileEvent> want = {
        {0, 0, 0xFF, 0x51, {0x07, 0x53, 0x00}},
        {1, 0, 0xFF, 0x21, {0x01}},
        {1, 0, 0xF0, 0, {0x43, 0x10, 0xF7}},
        {1, 15, 0x90, 0, {60, 100}},
        {10, 5, 0x99, 0, {36, 100}},
        {16, 25, 0xBF, 0, {7, 100}},
    };
    EXPECT_EQ(file.events, want);
}

TEST(TempFileWrite, SafeOpen) {
    TempDir dir;
    const uint8_t bytes[] = {'M', 'T', 'h', 'd'};
    // With an empty mask, the mode 0600 checked below must come from the writer itself and not
    // from the user's umask.
    const mode_t oldMask = umask(0);

    {  // a new file belongs to us alone
        int32_t written = 0;
        EXPECT_EQ(writeFileImage((dir / "new").c_str(), bytes, 4, written), 0);
        // A flag for success, not a byte count: four bytes were written.
        EXPECT_EQ(written, 1);
        struct stat st {};
        ASSERT_EQ(stat((dir / "new").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(fileText(dir / "new"), "MThd");
    }
    {  // a leftover file of ours is replaced by a new one, never written through
        std::ofstream(dir / "old") << "a much longer old content";
        struct stat before {};
        ASSERT_EQ(stat((dir / "old").c_str(), &before), 0);
        // An open stream stays tied to the old file even when its name is given to a new one. Had
        // the writer truncated the file in place, the first read below would find "MThd" instead
        // of the old text.
        std::ifstream holder(dir / "old");  // still open elsewhere
        int32_t written = 0;
        EXPECT_EQ(writeFileImage((dir / "old").c_str(), bytes, 4, written), 0);
        EXPECT_EQ(fileText(dir / "old"), "MThd");
        struct stat after {};
        ASSERT_EQ(stat((dir / "old").c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 0777, 0600u);
        std::string kept;
        std::getline(holder, kept);
        EXPECT_EQ(kept, "a much longer old content");
    }
    {  // a hard link to a file of ours is refused, and the file is left alone
        std::ofstream(dir / "victim") << "keep";
        // Both names now lead to the same file, so writing through one would change what the other
        // shows.
        ASSERT_EQ(link((dir / "victim").c_str(), (dir / "hardlink").c_str()), 0);
        int32_t written = 0;
        EXPECT_NE(writeFileImage((dir / "hardlink").c_str(), bytes, 4, written), 0);
        EXPECT_EQ(written, 0);
        EXPECT_EQ(fileText(dir / "victim"), "keep");
    }
    {  // never through a symbolic link
        std::ofstream(dir / "target") << "keep";
        fs::create_symlink(dir / "target", dir / "link");
        int32_t written = 0;
        EXPECT_NE(writeFileImage((dir / "link").c_str(), bytes, 4, written), 0);
        EXPECT_EQ(written, 0);
        EXPECT_EQ(fileText(dir / "target"), "keep");
    }
    {  // a FIFO is refused without blocking
        // Opening a FIFO for writing normally waits until a reader appears. There is none here, so
        // a blocking open would hang the test.
        ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
        int32_t written = 0;
        EXPECT_NE(writeFileImage((dir / "fifo").c_str(), bytes, 4, written), 0);
        EXPECT_EQ(written, 0);
    }
    {  // a directory in the way
        fs::create_directory(dir / "sub");
        int32_t written = 0;
        EXPECT_NE(writeFileImage((dir / "sub").c_str(), bytes, 4, written), 0);
        EXPECT_EQ(written, 0);
    }
    {  // no such directory
        int32_t written = 0;
        // The return value is an errno number, with 0 for success.
        EXPECT_EQ(writeFileImage((dir / "none/file").c_str(), bytes, 4, written), ENOENT);
        EXPECT_EQ(written, 0);
    }
    umask(oldMask);
}

TEST(TempFileWrite, RefusesAFileOfAnotherUser) {
    // Root passes the ordinary permission checks, so the EPERM expected below has to come from the
    // writer's own check of the owner.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
    TempDir dir;
    std::ofstream(dir / "theirs") << "theirs";
    ASSERT_EQ(chown((dir / "theirs").c_str(), 65534, 65534), 0);
    const uint8_t bytes[] = {'M', 'T', 'h', 'd'};
    int32_t written = 0;
    EXPECT_EQ(writeFileImage((dir / "theirs").c_str(), bytes, 4, written), EPERM);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(fileText(dir / "theirs"), "theirs");
}

TEST(TempFileWrite, SongToFileAndDeletion) {
    TempDir dir;
    // TMP must be set before buildTempName runs, so that the file lands in the test directory.
    EnvVar tmp("TMP", dir.path());
    TempFile file{};
    ASSERT_TRUE(buildTempName(file.name));

    HandSong nothing(1, 1);
    // An empty song is reported as Nothing, apart from Failed, and leaves no file behind.
    EXPECT_EQ(writeTempSong(file, &nothing.song, 0, 0).what, TempWrite::Nothing);
    EXPECT_FALSE(fs::exists(file.name));
    deleteTempFile(file);  // never written: nothing to delete, nothing fails

    HandSong src(1, 1);
    src.add(100, 0, true, {0x90, 60, 100});
    const auto r = writeTempSong(file, &src.song, 0, 200);
    EXPECT_EQ(r.what, TempWrite::Written);
    EXPECT_EQ(file.written, 1);
    const auto bytes = kw::test::readFileBytes(file.name);
    const auto back = readImage(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // The note at tick 100 is found at 300 in the file, after the lead-in of 200.
    EXPECT_EQ(back.events, expectedEvents(src.song, 0, 200));

    deleteTempFile(file);
    EXPECT_FALSE(fs::exists(file.name));

    // A name that could not be built refuses the start.
    TempFile unnamed{};
    const auto refused = writeTempSong(unnamed, &src.song, 0, 0);
    EXPECT_EQ(refused.what, TempWrite::Failed);
    EXPECT_EQ(refused.error, ENAMETOOLONG);
}

TEST(ExternCommand, ArgumentsGoAsGivenWithTheFileLast) {
    ExternConfig config;
    // The number is read past the leading blank and up to the first other character, so " 250x"
    // gives 250. The list ends with a null pointer, as no count is passed.
    char *args[] = {const_cast<char *>("-A"),        const_cast<char *>(" 250x"),
                    const_cast<char *>("-H"),        const_cast<char *>("player"),
                    const_cast<char *>("-d"),        const_cast<char *>("a b"),
                    const_cast<char *>("$(true);|"), nullptr};
    ASSERT_TRUE(parseExternArgs(args, config));
    EXPECT_EQ(config.delay, 250);
    EXPECT_EQ(config.hidden, 1);
    EXPECT_EQ(config.foreground, 0);  // "-d" after the program is the program's
    EXPECT_EQ(joinedArgs(config), " -d a b $(true);|");
    const ExternCommand cmd = buildExternCommand(config, "/tmp/KWPL1a3.MID");
    // argv keeps "a b" as one argument and the shell characters as plain text. parameters is one
    // flat string joined with blanks, in which that boundary no longer shows.
    const std::vector<std::string> argv = {"player", "-d", "a b", "$(true);|", "/tmp/KWPL1a3.MID"};
    EXPECT_EQ(cmd.argv, argv);
    EXPECT_EQ(cmd.parameters, " -d a b $(true);| /tmp/KWPL1a3.MID");

    ExternConfig bare;
    char *only[] = {const_cast<char *>("player"), nullptr};
    ASSERT_TRUE(parseExternArgs(only, bare));
    // Without arguments the file name stands alone, with no blank in front, unlike the joined form
    // above.
    EXPECT_EQ(buildExternCommand(bare, "/tmp/f.MID").parameters, "/tmp/f.MID");
}
