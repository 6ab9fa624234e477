// The external player driven at random: it starts a shell that ends at once
// or a little later, on temporary files in a folder of the rig's own.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "player_driver.h"

namespace {

// The programs the player started that have not been reaped: children of
// this process that lead a session of their own.  Other children are not
// waited for: the sanitizers' symbolizer, started once something is to be
// symbolized, runs until the process ends.
std::vector<pid_t> startedPrograms() {
    std::vector<pid_t> out;
    const pid_t self = getpid();
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;  // gone meanwhile
        // "pid (name) state ppid pgrp session ...": the name may hold blanks
        // and parentheses, the fields after its last ')' do not.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        long parent = 0, group = 0, session = 0;
        if (!(fields >> state >> parent >> group >> session)) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (parent == self && session == pid) out.push_back(pid);
    }
    return out;
}

class ExternRig final : public kw::fuzz::Rig {
  public:
    void setUp() override {
        char folder[] = "/tmp/kw-extern-drive-XXXXXX";
        KW_DRIVE_EXPECT(!(!mkdtemp(folder)));
        folder_ = folder;
        setenv("TMP", folder, 1);
        // Gone again when the fuzzer ends.
        static std::string removeAtExit;
        removeAtExit = folder_;
        std::atexit([] { std::filesystem::remove_all(removeAtExit); });
    }
    bool realTime() const override { return false; }
    std::vector<std::string> arguments(kw::fuzz::Knobs &k, uint32_t &outputs) override {
        outputs = 0;
        std::vector<std::string> args;
        if (k.below(2)) args.push_back("-h");
        if (k.below(3) == 0) args.push_back("-D");
        if (k.below(2)) args.insert(args.end(), {"-a", std::to_string(k.below(400))});
        if (k.below(8) == 0) return args;  // no program: a syntax error
        args.insert(args.end(), {"/bin/sh", "-c", k.below(2) ? "exit 0" : "sleep 0.2"});
        return args;
    }
    std::vector<kw::fuzz::Bytes> takeRecorded(uint32_t) override { return {}; }
    void checkReleased() override {
        // The temporary file is gone.  A program still running when
        // PlayCleanup came goes on by design (it plays on its own); the rig
        // waits for it, so that no input leaves one behind for the next.
        KW_DRIVE_EXPECT(std::filesystem::is_empty(folder_));
        for (const pid_t program : startedPrograms()) {
            while (waitpid(program, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }

  private:
    std::string folder_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static ExternRig rig;
    kw::fuzz::drivePlayer(rig, data, size);
    return 0;
}
