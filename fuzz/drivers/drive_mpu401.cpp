// The MPU-401 player driven at random over simulated interfaces at 330, 300
// and 320 (an argument for 340 names one that does not answer).
#include <cstdio>
#include <vector>

#include "kwos/ioport.h"
#include "kwos_sim.h"
#include "player_driver.h"

namespace {

const uint16_t kBases[] = {0x330, 0x300, 0x320};

class Mpu401Rig final : public kw::fuzz::Rig {
  public:
    void setUp() override {
        kwos_sim_ioport_install();
        for (uint16_t base : kBases) kwos_sim_mpu401_add(base, 0);
    }
    std::vector<std::string> arguments(kw::fuzz::Knobs &k, uint32_t &outputs) override {
        std::vector<std::string> args;
        bases_.clear();
        const uint32_t n = 1 + k.below(3);
        for (uint32_t i = 0; i < n; ++i) {
            char text[32];
            // Each step picks its own base or the next one, so neighbours can collide: i = 0
            // drawing 1 and i = 1 drawing 0 both give 0x300, and the second is skipped. The first
            // pick has nothing to collide with, so at least one output remains.
            const uint16_t base = kBases[(i + k.below(2)) % 3];
            bool seen = false;
            for (uint16_t b : bases_) seen = seen || b == base;
            if (seen) continue;  // one output per interface: their bytes stay apart
            const uint32_t delay = k.below(3);
            std::snprintf(text, sizeof text, delay ? "%X:%u" : "%X", base, delay);
            args.push_back(text);
            bases_.push_back(base);
            // Not entered in bases_, so outputs does not count it.
            if (k.below(6) == 0) args.push_back("340");
        }
        outputs = static_cast<uint32_t>(bases_.size());
        kwos_sim_ioport_clear_log();
        return args;
    }
    std::vector<kw::fuzz::Bytes> takeRecorded(uint32_t outputs) override {
        // The first call only yields the count that sizes the buffer; the second fills it.
        std::vector<kwos_sim_port_access> log(kwos_sim_ioport_log(nullptr, 0));
        log.resize(kwos_sim_ioport_log(log.data(), log.size()));
        kwos_sim_ioport_clear_log();
        std::vector<kw::fuzz::Bytes> out(outputs);
        // Reads, and writes to a port other than a base itself, are dropped. The order of bases_
        // from the last arguments() call gives the output numbers.
        for (const auto &a : log)
            for (uint32_t o = 0; o < outputs; ++o)
                if (a.write && a.port == bases_[o]) out[o].push_back(a.value);
        return out;
    }
    void checkReleased() override {}

  private:
    std::vector<uint16_t> bases_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Mpu401Rig rig;
    kw::fuzz::drivePlayer(rig, data, size);
    return 0;
}
