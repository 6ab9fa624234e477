// The serial player driven at random into three pseudo-terminals, read back
// by a thread of the rig's own so that a full terminal never holds it up.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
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
            terminals_->masters[i] = master;
            paths_[i] = ptsname(master);
            // Held open, so that the player closing its end hangs nothing up.
            slaves_[i] = open(paths_[i].c_str(), O_RDWR | O_NOCTTY);
        }
        // The reader touches only the terminals, which outlive it: it runs
        // until the process ends, past this rig's destructor, and it makes no
        // call whose dynamic type UBSan checks (that check opens a pipe for a
        // moment, which would spoil the drivers' count of open descriptors).
        std::thread([t = terminals_] {
            t->reading = true;
            for (;;) {
                pollfd fds[3];
                for (int i = 0; i < 3; ++i) fds[i] = {t->masters[i], POLLIN, 0};
                poll(fds, 3, 5);
                t->drain();
            }
        }).detach();
        // The thread's start is past (UBSan checks the call into it).
        while (!terminals_->reading) std::this_thread::sleep_for(std::chrono::microseconds(100));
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
    // The master ends and what has been read from them so far.
    struct Terminals {
        int masters[3] = {-1, -1, -1};
        std::atomic<bool> reading{false};
        std::mutex lock;
        kw::fuzz::Bytes received[3];

        void drain() {
            std::lock_guard<std::mutex> hold(lock);
            uint8_t buffer[4096];
            for (int i = 0; i < 3; ++i) {
                ssize_t n;
                while ((n = read(masters[i], buffer, sizeof buffer)) > 0)
                    received[i].insert(received[i].end(), buffer, buffer + n);
            }
        }
        size_t total() {
            std::lock_guard<std::mutex> hold(lock);
            size_t n = 0;
            for (auto &r : received) n += r.size();
            return n;
        }
    };

    // Everything written so far: read until the terminals are empty twice.
    std::vector<kw::fuzz::Bytes> take(int) {
        for (int quiet = 0; quiet < 2;) {
            const size_t before = terminals_->total();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            terminals_->drain();
            quiet = terminals_->total() == before ? quiet + 1 : 0;
        }
        std::lock_guard<std::mutex> hold(terminals_->lock);
        std::vector<kw::fuzz::Bytes> out(terminals_->received, terminals_->received + 3);
        for (auto &r : terminals_->received) r.clear();
        return out;
    }

    Terminals *const terminals_ = new Terminals;  // lives as long as the process
    int slaves_[3] = {-1, -1, -1};
    std::string paths_[3];
    std::vector<int> chosen_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static SerialRig rig;
    kw::fuzz::drivePlayer(rig, data, size);
    return 0;
}
