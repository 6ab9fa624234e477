// cmake --install puts a usable toolkit in place: a C program built against
// the installed package with pkg-config (and another with find_package) runs,
// and the installed kwhost finds the installed plug-ins.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "paths.h"
#include "run_command.h"

using namespace kw::test;

namespace {

// All tests share one installation, made once per suite because it is slow to repeat and the tests
// only add to it. The static members carry the prefix and the outcome from the suite's set-up to
// each test.
class InstalledPackage : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        prefix_ = makeTempDir();
        // cmake --install copies what is already built and builds nothing itself, so the build
        // tree has to be complete. Standard output is thrown away, while the error text is kept
        // for the failure message.
        RunResult r =
            run({"/bin/sh", "-c",
                 "cmake --install '" KW_BUILD_DIR "' --prefix '" + prefix_ + "' >/dev/null"});
        installed_ = r.status == 0;
        installError_ = r.err;
    }
    // Removes the whole tree, which also holds the programs and projects that the tests build
    // under the prefix.
    static void TearDownTestSuite() { run({"/bin/rm", "-rf", prefix_}); }

    // A failed installation fails each test here, with the error text, before its body runs.
    void SetUp() override { ASSERT_TRUE(installed_) << installError_; }

    static std::string prefix_;
    static bool installed_;
    static std::string installError_;
};

std::string InstalledPackage::prefix_;
bool InstalledPackage::installed_ = false;
std::string InstalledPackage::installError_;

// The sanitizer builds install sanitized libraries; a program that loads them
// needs the same runtime.
const std::string kExtraFlags = KW_SANITIZER_FLAGS;

TEST_F(InstalledPackage, CProgramBuildsWithPkgConfigAndRuns) {
    std::string program = prefix_ + "/song_length";
    // The variable pc is expanded without quotes so that the shell splits it into the command and
    // its option. The rpath lets the program find the shared library at run time, as the temporary
    // prefix is not on the loader's search path. With -Werror, a warning from the installed
    // headers in C99 mode fails the build.
    std::string build =
        "export PKG_CONFIG_PATH='" + prefix_ +
        "/" KW_INSTALL_LIBDIR
        "/pkgconfig'; "
        // A tree configured for /usr (the packages' build) writes that prefix
        // into the file; it is set to where this test installed.
        "pc='pkg-config --define-variable=prefix=" +
        prefix_ +
        "'; "
        "cc -std=c99 -Wall -Werror " +
        kExtraFlags + " '" KW_SOURCE_DIR "/examples/song_length.c' -o '" + program +
        "' $($pc --cflags --libs kwmidi) -Wl,-rpath,$($pc --variable=libdir kwmidi)";
    RunResult b = run({"/bin/sh", "-c", build});
    ASSERT_EQ(b.status, 0) << b.err;
    RunResult r = run({program, kDemoSong});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(": 316 events in 4 tracks, 17.810 s, 8 measures 3 beats 88 ticks"),
              std::string::npos)
        << r.out;
}

TEST_F(InstalledPackage, CMakeProjectFindsThePackage) {
    std::string src = prefix_ + "/app", bin = prefix_ + "/app-build";
    // The directory must exist first, because opening an output stream does not create it.
    mkdir(src.c_str(), 0700);
    // The stream is a temporary that closes at the end of this statement, so the project file is
    // complete on disk before cmake reads it.
    std::ofstream(src + "/CMakeLists.txt")
        << "cmake_minimum_required(VERSION 3.20)\n"
           "project(app C)\n"
           "find_package(kwmidi 0.2 REQUIRED)\n"
           "add_executable(song_length " KW_SOURCE_DIR
           "/examples/song_length.c)\n"
           "target_link_libraries(song_length PRIVATE kwmidi::kwmidi)\n"
           "set_target_properties(song_length PROPERTIES BUILD_RPATH "
           "\"${kwmidi_PLAYER_DIR}/..\")\n";
    // The extra flags go to both the compiler and the linker. The build step runs only if
    // configuring succeeded, so one exit status covers both.
    std::string build = "cmake -S '" + src + "' -B '" + bin + "' -DCMAKE_PREFIX_PATH='" + prefix_ +
                        "' -DCMAKE_C_FLAGS='" + kExtraFlags + "' -DCMAKE_EXE_LINKER_FLAGS='" +
                        kExtraFlags + "' >/dev/null && cmake --build '" + bin + "' >/dev/null";
    RunResult b = run({"/bin/sh", "-c", build});
    ASSERT_EQ(b.status, 0) << b.err;
    RunResult r = run({bin + "/song_length", kDemoSong});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("316 events"), std::string::npos) << r.out;
}

TEST_F(InstalledPackage, InstalledKwhostFindsInstalledPlugins) {
    RunResult r = run({prefix_ + "/bin/kwhost", "players"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The full path under the prefix is expected, so a plug-in found in some other place, such as
    // the build tree, would not pass.
    EXPECT_NE(r.out.find(prefix_ + "/" KW_INSTALL_LIBDIR "/kwmidi/kwplay_serial.so"),
              std::string::npos)
        << r.out;
    struct stat st {};
    for (const char *file : {"/include/kwmidi.h", "/include/kwplay.h", "/include/kwos/clock.h"})
        EXPECT_EQ(stat((prefix_ + file).c_str(), &st), 0) << file;
}

TEST_F(InstalledPackage, BashCompletionNamesTheInstalledPlayers) {
    const std::string script = prefix_ + "/share/bash-completion/completions/kwhost";
    struct stat st {};
    ASSERT_EQ(stat(script.c_str(), &st), 0) << script;
    if (access("/usr/share/bash-completion/bash_completion", R_OK) != 0)
        GTEST_SKIP() << "bash-completion is not installed";
    const std::string kwhost = prefix_ + "/bin/kwhost";
    // Plays the part of an interactive shell by filling in the completion variables by hand. The
    // words count from 0, so COMP_CWORD=4 points at "se", the word after --player, and COMP_POINT
    // puts the cursor at the end of the line. The builtin compopt fails when no completion is in
    // progress, so an empty function takes its place.
    RunResult r =
        run({"/bin/bash", "-c",
             "source /usr/share/bash-completion/bash_completion && source '" + script +
                 "' && compopt() { :; } && COMP_WORDS=('" + kwhost +
                 "' play x.mid --player se) && COMP_CWORD=4 && COMP_LINE=\"${COMP_WORDS[*]}\" "
                 "&& COMP_POINT=${#COMP_LINE} && _kwhost; printf '%s\\n' \"${COMPREPLY[@]}\""});
    EXPECT_EQ(r.status, 0) << r.err;
    // Exactly one line: players that do not start with "se" must have been filtered out.
    EXPECT_EQ(r.out, "serial\n");
}

}  // namespace
