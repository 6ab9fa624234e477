// The serial player driven at random into three pseudo-terminals, read back
// by a thread of the rig's own so that a full terminal never holds it up.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "player_driver.h"

namespace {

class SerialRig final : public kw::fuzz::Rig {
  public:
    void setUp() override {
        for (int i = 0; i < 3; ++i) {
            const int master = posix_openpt(O_RDWR | O_NOCTTY);
            KW_DRIVE_EXPECT(!(master < 0 || grantpt(master) != 0 || unlockpt(master) != 0));
            fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
            masters_[i] = master;
            paths_[i] = ptsname(master);
            // Held open, so that the player closing its end hangs nothing up.
            slaves_[i] = open(paths_[i].c_str(), O_RDWR | O_NOCTTY);
        }
        std::thread([this] {
            for (;;) {
                pollfd fds[3];
                for (int i = 0; i < 3; ++i) fds[i] = {masters_[i], POLLIN, 0};
                poll(fds, 3, 5);
                drain();
            }
        }).detach();
    }
    std::vector<std::string> arguments(kw::fuzz::Knobs &k, uint32_t &outputs) override {
        std::vector<std::string> args;
        chosen_.clear();
        const uint32_t n = 1 + k.below(3);
        for (uint32_t i = 0; i < n; ++i) {
            const int which = static_cast<int>((i + k.below(2)) % 3);
            bool seen = false;
            for (int c : chosen_) seen = seen || c == which;
            if (seen) continue;
            static const char *const rates[] = {"", ":31250", ":38400", ":9600"};
            args.push_back(paths_[which] + rates[k.below(4)]);
            chosen_.push_back(which);
        }
        outputs = static_cast<uint32_t>(chosen_.size());
        take(3);  // what earlier inputs left
        return args;
    }
    std::vector<kw::fuzz::Bytes> takeRecorded(uint32_t outputs) override {
        std::vector<kw::fuzz::Bytes> all = take(3), out(outputs);
        for (uint32_t o = 0; o < outputs; ++o) out[o] = all[chosen_[o]];
        return out;
    }
    void checkReleased() override {}

  private:
    void drain() {
        std::lock_guard<std::mutex> hold(lock_);
        uint8_t buffer[4096];
        for (int i = 0; i < 3; ++i) {
            ssize_t n;
            while ((n = read(masters_[i], buffer, sizeof buffer)) > 0)
                received_[i].insert(received_[i].end(), buffer, buffer + n);
        }
    }
    // Everything written so far: read until the terminals are empty twice.
    std::vector<kw::fuzz::Bytes> take(int) {
        for (int quiet = 0; quiet < 2;) {
            size_t before = 0, after = 0;
            {
                std::lock_guard<std::mutex> hold(lock_);
                for (auto &r : received_) before += r.size();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            drain();
            {
                std::lock_guard<std::mutex> hold(lock_);
                for (auto &r : received_) after += r.size();
            }
            quiet = after == before ? quiet + 1 : 0;
        }
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<kw::fuzz::Bytes> out(received_, received_ + 3);
        for (auto &r : received_) r.clear();
        return out;
    }

    int masters_[3] = {-1, -1, -1}, slaves_[3] = {-1, -1, -1};
    std::string paths_[3];
    std::vector<int> chosen_;
    std::mutex lock_;
    kw::fuzz::Bytes received_[3];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static SerialRig rig;
    kw::fuzz::drivePlayer(rig, data, size);
    return 0;
}
