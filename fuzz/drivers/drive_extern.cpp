// The external player driven at random: it starts a shell that ends at once
// or a little later, on temporary files in a folder of the rig's own.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "player_driver.h"

namespace {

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
        while (waitpid(-1, nullptr, 0) > 0) {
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
