// The RTMIDI player driven at random over the RTMIDI model: three hardware
// instances, named by argument or all taken when there is none.
#include <algorithm>
#include <vector>

#include "kwos/rtmidi.h"
#include "kwos_sim.h"
#include "player_driver.h"

namespace {

// instances_ keeps this order, so one index serves both a name and its instance.
const char *const kNames[] = {"Synth A", "Synth B", "Port C"};

class RtmidiRig final : public kw::fuzz::Rig {
  public:
    void setUp() override {
        kwos_sim_rtmidi_install();
        kwos_sim_rtmidi_add_class(1, "Hardware");
        kwos_sim_rtmidi_add_class(2, "Application");
        for (const char *name : kNames)
            instances_.push_back(kwos_sim_rtmidi_add_instance(1, name, KWOS_RTMIDI_ATTR_HARDWARE));
    }
    std::vector<std::string> arguments(kw::fuzz::Knobs &k, uint32_t &outputs) override {
        std::vector<std::string> args;
        chosen_.clear();
        if (k.below(3) == 0) {
            // Output numbers then follow the order in which setUp added the instances.
            chosen_ = instances_;  // no arguments: every hardware instance
        } else {
            const uint32_t n = 1 + k.below(3);
            for (uint32_t i = 0; i < n; ++i) {
                // Two steps can land on the same name, which is then skipped, so that an instance
                // stands for one output only.
                const uint32_t which = (i + k.below(2)) % 3;
                bool seen = false;
                for (uint32_t c : chosen_) seen = seen || c == instances_[which];
                if (seen) continue;
                args.push_back(kNames[which]);
                chosen_.push_back(instances_[which]);
            }
        }
        outputs = static_cast<uint32_t>(chosen_.size());
        kwos_sim_rtmidi_clear_record();
        return args;
    }
    // Must give the bytes the model records for a message, since they are compared with
    // takeRecorded. An empty result marks a message this player does not send, and scheduleOf
    // takes it out of the comparison.
    kw::fuzz::Bytes wire(uint8_t status, const uint8_t *data, uint32_t length) const override {
        if (status <= 0xEF) {
            // Program change and channel pressure carry one data byte, the other channel messages
            // two: 0xC5 with two bytes becomes C5 and the first byte. The minimum keeps short data
            // from being read past its end.
            const uint32_t n = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
            kw::fuzz::Bytes b{status};
            b.insert(b.end(), data, data + std::min(n, length));
            return b;
        }
        if (status == 0xF0) return Rig::wire(status, data, length);
        // The status of an 0xF7 event is not part of what goes out, only its data.
        if (status == 0xF7) return kw::fuzz::Bytes(data, data + length);
        return {};
    }
    std::vector<kw::fuzz::Bytes> takeRecorded(uint32_t outputs) override {
        std::vector<kw::fuzz::Bytes> out(outputs);
        const uint32_t n = kwos_sim_rtmidi_sent_count();
        for (uint32_t i = 0; i < n; ++i) {
            kwos_sim_rtmidi_sent entry{};
            // Fetches the length alone, which sizes the buffer for the second call.
            kwos_sim_rtmidi_sent_get(i, &entry, nullptr, 0);
            std::vector<uint8_t> bytes(entry.length);
            kwos_sim_rtmidi_sent_get(i, &entry, bytes.data(), entry.length);
            for (uint32_t o = 0; o < outputs; ++o)
                if (entry.destination == chosen_[o])
                    out[o].insert(out[o].end(), bytes.begin(), bytes.end());
        }
        kwos_sim_rtmidi_clear_record();
        return out;
    }
    void checkReleased() override {
        kwos_sim_rtmidi_state state{};
        kwos_sim_rtmidi_get_state(&state);
        KW_DRIVE_EXPECT(state.applicationInstances == 0 && state.enabledInstances == 0);
        KW_DRIVE_EXPECT(state.links == 0 && state.timerRunning == 0);
    }

  private:
    std::vector<uint32_t> instances_, chosen_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Static because drivePlayer calls setUp once per process, and later inputs reuse the
    // instances made then.
    static RtmidiRig rig;
    kw::fuzz::drivePlayer(rig, data, size);
    return 0;
}
