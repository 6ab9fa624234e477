// The MCI sequencer player driven at random: its device plays through the
// RTMIDI model on the virtual clock, on temporary files in a folder of the
// rig's own.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "kwos/mci.h"
#include "kwos/rtmidi.h"
#include "kwos_sim.h"
#include "player_driver.h"

namespace {

class Mmos2Rig final : public kw::fuzz::Rig {
  public:
    void setUp() override {
        char folder[] = "/tmp/kw-mmos2-drive-XXXXXX";
        KW_DRIVE_EXPECT(!(!mkdtemp(folder)));
        folder_ = folder;
        setenv("TMP", folder, 1);
        // Gone again when the fuzzer ends.
        static std::string removeAtExit;
        removeAtExit = folder_;
        std::atexit([] { std::filesystem::remove_all(removeAtExit); });
        kwos_sim_rtmidi_install();
        kwos_sim_rtmidi_add_class(1, "Hardware");
        kwos_sim_rtmidi_add_class(2, "Application");
        kwos_sim_rtmidi_add_instance(1, "Synth", KWOS_RTMIDI_ATTR_HARDWARE);
    }
    bool realTime() const override { return false; }
    std::vector<std::string> arguments(kw::fuzz::Knobs &k, uint32_t &outputs) override {
        outputs = 0;
        switch (k.below(4)) {
            case 0:
                return {};
            case 1:
                return {"SEQUENCER"};
            case 2:
                return {"videodisc"};
            default:
                return {"sequencer alias x"};
        }
    }
    std::vector<kw::fuzz::Bytes> takeRecorded(uint32_t) override {
        kwos_sim_rtmidi_clear_record();
        return {};
    }
    void checkReleased() override {
        // The device is closed: its alias is free again.
        KW_DRIVE_EXPECT(
            !(kwos_mci_send_string("open sequencer alias myseq", nullptr, 0, 0, 0) != 0));
        kwos_mci_send_string("close myseq", nullptr, 0, 0, 0);
        kwos_sim_rtmidi_state state{};
        kwos_sim_rtmidi_get_state(&state);
        KW_DRIVE_EXPECT(!(state.applicationInstances || state.links));
        KW_DRIVE_EXPECT(!(!std::filesystem::is_empty(folder_)));
    }

  private:
    std::string folder_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Mmos2Rig rig;
    kw::fuzz::drivePlayer(rig, data, size);
    return 0;
}
