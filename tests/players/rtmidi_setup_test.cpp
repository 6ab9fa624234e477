// PlayInit and PlayCleanup of the RTMIDI player against the model: selection,
// instance names, information and error texts, undo on failure, clean-up.
#include <unistd.h>

#include "kwos_sim.h"
#include "rtmidi_fixture.h"
#include "support/module_symbols.h"

namespace kw::test {
namespace {

// Drives the player's init and clean-up against a simulated RTMIDI service and compares four
// things: the return code, the text written to the caller's buffer, the logged service calls, and
// the counts of instances, enablings and links still held. A typical test registers instances in
// the model, may arm a failure, calls initWith and then reads the model back. The model keeps its
// instances, log and armed failures between calls within a test, so loops disarm failures and
// exact log comparisons clear the record first. The test without the sequencer device uses the
// plain plugin and no model.
TEST(RtmidiModule, ExportsExactlyTheSevenNamesAndDescribesItself) {
    std::set<std::string> want = {"PlayCleanup", "PlayIsPlaying", "PlayPos",  "PlayInit",
                                  "PlayStop",    "PlayStart",     "PlayEvent"};
    // Comparing whole sets ignores the order of the symbols but fails on an extra export as well
    // as on a missing one.
    EXPECT_EQ(exportedNames(rtmidiModule), want);
    std::string cmd = "readelf -p .kwdesc '" + rtmidiModule + "'";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    // A dump line longer than 255 characters arrives in pieces, which the appending joins again.
    char line[256];
    while (fgets(line, sizeof line, p)) out += line;
    pclose(p);
    EXPECT_NE(out.find("KW MIDI Player for RTMIDI v.0.02"), std::string::npos) << out;
}

using RtmidiSetup = RtmidiPlayerTest;

TEST_F(RtmidiSetup, AutomaticSelectionTakesMarkedHardwareInstancesOnly) {
    hardware("Thru port", 0);
    uint32_t synth = hardware("Synth");
    // This one has the hardware mark but sits in class 2, where the player creates its own
    // instances, while "Thru port" lacks the mark. Selection must therefore test both class and
    // mark.
    kwos_sim_rtmidi_add_instance(2, "Other program", KWOS_RTMIDI_ATTR_HARDWARE);
    std::string info;
    ASSERT_EQ(plugin.initWith({}, info), 0);
    EXPECT_EQ(info, "RTMIDI v.1.1.\n      Port 1: Synth\n");
    kwos_sim_rtmidi_state s = modelState();
    EXPECT_EQ(s.applicationInstances, 1u);  // ours
    EXPECT_EQ(s.enabledInstances, 1u);
    EXPECT_EQ(s.links, 1u);
    // The two lines must be adjacent: the hardware instance is enabled before our own is created.
    // The search stops at the arrow, so the new instance's number does not matter.
    EXPECT_NE(callLog().find("enable " + std::to_string(synth) + " 1\ncreate 2 KWPlay 2 -> "),
              std::string::npos);
}

TEST_F(RtmidiSetup, ClassNamesAreFoundWithoutRegardToCase) {
    // Installing the service afresh lets the two classes get other numbers, 5 and 9, so a player
    // with fixed class numbers would fail here.
    kwos_sim_rtmidi_uninstall();
    kwos_sim_rtmidi_install();
    kwos_sim_rtmidi_add_class(5, "application");
    kwos_sim_rtmidi_add_class(9, "HARDWARE");
    kwos_sim_rtmidi_add_instance(9, "Synth", KWOS_RTMIDI_ATTR_HARDWARE);
    kwos_sim_rtmidi_add_instance(1, "Wrong class", KWOS_RTMIDI_ATTR_HARDWARE);
    // The top two bits, 11, give the 3 and the next four, 1111, give the 15.
    kwos_sim_rtmidi_set_version(0xFC00);  // 3.15
    std::string info;
    ASSERT_EQ(plugin.initWith({}, info), 0);
    EXPECT_EQ(info, "RTMIDI v.3.15.\n      Port 1: Synth\n");
    EXPECT_NE(callLog().find("create 5 KWPlay 2"), std::string::npos);
}

TEST_F(RtmidiSetup, NamedSelectionMatchesExactlyAnyInstance) {
    hardware("Synth A");
    hardware("Synth B", 0);
    kwos_sim_rtmidi_add_instance(2, "Sequencer", 0);
    std::string info;
    // "Synth B" is unmarked and "Sequencer" is in class 2, yet both are accepted, as a name
    // overrides the automatic rules. Ports follow the order of the arguments, and a repeated name
    // gets a port and link of its own.
    ASSERT_EQ(plugin.initWith({"Synth B", "Sequencer", "Synth B"}, info), 0);
    EXPECT_EQ(
        info,
        "RTMIDI v.1.1.\n      Port 1: Synth B\n      Port 2: Sequencer\n      Port 3: Synth B\n");
    EXPECT_EQ(modelState().links, 3u);
}

TEST_F(RtmidiSetup, AtMost256OutputsAreTakenAndLaterArgumentsIgnored) {
    hardware("Synth");
    std::vector<std::string> args(256, "Synth");
    // Looking this name up would give 9001, so a return of 0 proves that the 257th argument was
    // not examined.
    args.push_back("No such instance");
    std::string info;
    // The port lines are at most 22 characters here, so 256 of them stay under 5,700 and nothing
    // is cut.
    ASSERT_EQ(plugin.initWith(args, info, nullptr, 16384), 0);
    EXPECT_EQ(modelState().links, 256u);
    EXPECT_NE(info.find("      Port 256: Synth\n"), std::string::npos);
    EXPECT_EQ(info.find("Port 257"), std::string::npos);
    // Numbering starts at 2, so the 256th output is named with 257.
    EXPECT_NE(callLog().find("create 2 KWPlay 257 -> "), std::string::npos);
}

TEST_F(RtmidiSetup, NamedInstanceMissingGives9001AndKeepsEarlierOutputs) {
    hardware("Synth A");
    std::string info;
    // The second name differs from the first in case alone: instance names are case-sensitive,
    // unlike class names.
    EXPECT_EQ(plugin.initWith({"Synth A", "synth a"}, info), 9001);
    // The error replaces the port line of the output that had already succeeded.
    EXPECT_EQ(info, "Instance not found.");
    EXPECT_EQ(modelState().links, 1u);
    EXPECT_EQ(plugin.cleanup(), 0);
    kwos_sim_rtmidi_state s = modelState();
    EXPECT_EQ(s.applicationInstances + s.enabledInstances + s.links, 0u);
}

TEST_F(RtmidiSetup, NoMarkedHardwareGives9000) {
    hardware("Thru port", 0);
    std::string info;
    EXPECT_EQ(plugin.initWith({}, info), 9000);
    EXPECT_EQ(info, "No hardware instances found.");
    // The selection fails before the timer is touched.
    EXPECT_EQ(callLog().find("timer_setup"), std::string::npos);
}

TEST_F(RtmidiSetup, InstanceNamesSkipTakenNumbersAndNeverTryOneTwice) {
    hardware("Synth A");
    hardware("Synth B");
    // Another instance already owns the first name the player would try.
    kwos_sim_rtmidi_add_instance(2, "KWPlay 2", 0);
    std::string info;
    ASSERT_EQ(plugin.initWith({}, info), 0);
    std::string log = callLog();
    // In the log "= 7001" marks the refused name and the arrow a created instance. The first
    // output moves on from 2 to 3.
    EXPECT_NE(log.find("create 2 KWPlay 2 = 7001\ncreate 2 KWPlay 3 -> "), std::string::npos)
        << log;
    // The second output continues at 4 rather than starting again at 2, and needs one attempt.
    EXPECT_NE(log.find("create 2 KWPlay 4 -> "), std::string::npos) << log;
    EXPECT_EQ(log.find("create 2 KWPlay 5"), std::string::npos) << log;
}

// Every set-up call that fails: its code and text, the outputs completed
// before it kept, nothing of the output under way left behind.
TEST_F(RtmidiSetup, EverySetUpFailureReportsItsCodeAndLeavesNothingHalfMade) {
    // The nth call of op fails with code. For example, when the second ENABLE fails, the first
    // output is complete and outputsKept is 1; TIMER_SETUP runs after both outputs, so 2 remain.
    // Codes without a text of their own give "Unknown error" with the number.
    struct Case {
        kwos_sim_rtmidi_op op;
        uint32_t nth, code;
        const char *text;
        uint32_t outputsKept;
    } cases[] = {
        {KWOS_SIM_RTMIDI_VERSION, 1, 7012, "No MIDI.SYS driver.", 0},
        {KWOS_SIM_RTMIDI_CLASS_COUNT, 1, 7003, "RTMIDI: Internal system error.", 0},
        {KWOS_SIM_RTMIDI_CLASS_LIST, 1, 7010, "RTMIDI: Invalid parameter.", 0},
        {KWOS_SIM_RTMIDI_INSTANCE_COUNT, 1, 7016, "RTMIDI: Resource not available.", 0},
        {KWOS_SIM_RTMIDI_INSTANCE_LIST, 1, 7002, "Hardware failed.", 0},
        {KWOS_SIM_RTMIDI_INSTANCE_NAME, 2, 7009, "Invalid instance number", 1},
        {KWOS_SIM_RTMIDI_ENABLE, 1, 7007, "Invalid flag.", 0},
        {KWOS_SIM_RTMIDI_ENABLE, 2, 7014, "RTMIDI: Not allowed", 1},
        {KWOS_SIM_RTMIDI_CREATE, 2, 7008, "Invalid instance name", 1},
        {KWOS_SIM_RTMIDI_CREATE, 1, 7005, "Invalid class number.", 0},
        {KWOS_SIM_RTMIDI_ADD_LINK, 1, 7011, "Invalid setup.", 0},
        {KWOS_SIM_RTMIDI_ADD_LINK, 2, 7017, "RTMIDI: Send only.", 1},
        {KWOS_SIM_RTMIDI_ADD_LINK, 2, 7018, "RTMIDI: Receive only", 1},
        {KWOS_SIM_RTMIDI_TIMER_SETUP, 1, 7101, "Timer: Invalid parameter.", 2},
        {KWOS_SIM_RTMIDI_TIMER_SETUP, 1, 7102, "Timer: Internal system error.", 2},
        {KWOS_SIM_RTMIDI_TIMER_SETUP, 1, 7004, "Unknown error rc=7004", 2},
        {KWOS_SIM_RTMIDI_CREATE, 1, 123456, "Unknown error rc=123456", 0},
    };
    hardware("Synth A");
    hardware("Synth B");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        kwos_sim_rtmidi_fail(c.op, c.nth, c.code);
        std::string info;
        EXPECT_EQ(plugin.initWith({}, info), static_cast<int32_t>(c.code));
        EXPECT_EQ(info, c.text);
        kwos_sim_rtmidi_state s = modelState();
        // The three counts must agree, otherwise an output was left with, say, an enabling but no
        // link.
        EXPECT_EQ(s.applicationInstances, c.outputsKept);
        EXPECT_EQ(s.enabledInstances, c.outputsKept);
        EXPECT_EQ(s.links, c.outputsKept);
        EXPECT_EQ(plugin.cleanup(), 0);
        s = modelState();
        EXPECT_EQ(s.applicationInstances + s.enabledInstances + s.links, 0u);
        // Disarms the failure so that it cannot reach the next case, which shares this model.
        kwos_sim_rtmidi_fail(c.op, 0, 0);
    }
}

TEST_F(RtmidiSetup, ErrorTextIsCutToTheBuffer) {
    kwos_sim_rtmidi_fail(KWOS_SIM_RTMIDI_VERSION, 1, 7012);
    std::string info;
    // Six bytes hold five characters and the terminator.
    EXPECT_EQ(plugin.initWith({}, info, nullptr, 6), 7012);
    EXPECT_EQ(info, "No MI");
    kwos_sim_rtmidi_fail(KWOS_SIM_RTMIDI_VERSION, 1, 7012);
    // One byte has room for the terminator alone; the code is still returned.
    EXPECT_EQ(plugin.initWith({}, info, nullptr, 1), 7012);
    EXPECT_EQ(info, "");
}

TEST_F(RtmidiSetup, CleanUpUndoesEachOutputInOrderAndStopsAtTheFirstFailure) {
    uint32_t a = hardware("Synth A");
    uint32_t b = hardware("Synth B");
    std::string info;
    ASSERT_EQ(plugin.initWith({}, info), 0);
    // Drops the calls made by init, since the log is compared as a whole below.
    kwos_sim_rtmidi_clear_record();
    kwos_sim_rtmidi_fail(KWOS_SIM_RTMIDI_DISABLE, 2, 7002);
    EXPECT_EQ(plugin.cleanup(), 7002);
    // Our instances were numbered after the two hardware ones.
    std::string A = std::to_string(a), B = std::to_string(b);
    // An output is undone in the order link, enabling, instance. The failing disable stops the run
    // before "delete 4".
    EXPECT_EQ(callLog(), "remove_link 3 " + A + " 0\ndisable " + A +
                             " 1\ndelete 3\nremove_link 4 " + B + " 0\ndisable " + B +
                             " 1 = 7002\n");
    // What was undone stays undone: a second call goes on where it stopped.
    kwos_sim_rtmidi_clear_record();
    EXPECT_EQ(plugin.cleanup(), 0);
    // The link of the second output is not removed again; work resumes at the call that failed.
    EXPECT_EQ(callLog(), "disable " + B + " 1\ndelete 4\n");
    EXPECT_EQ(plugin.cleanup(), 0);
    // The unchanged log shows that the third call had nothing left to undo.
    EXPECT_EQ(callLog(), "disable " + B + " 1\ndelete 4\n");
}

// On a machine without the sequencer device the real service has no driver.
TEST(RtmidiAlsaPlayer, WithoutSequencerDevicePlayInitReportsNoDriver) {
    if (access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "/dev/snd/seq exists on this machine";
    Plugin plugin;
    ASSERT_TRUE(plugin.load(rtmidiModule));
    std::string info;
    EXPECT_EQ(plugin.initWith({}, info), 7012);
    EXPECT_EQ(info, "No MIDI.SYS driver.");
    // Clean-up after a failed init succeeds with nothing to release.
    EXPECT_EQ(plugin.cleanup(), 0);
    plugin.unload();
}

// Found by the fuzzer: a second PlayInit without PlayCleanup left the first
// one's instances, enablings and links behind for good.
TEST_F(RtmidiSetup, SecondInitReleasesTheFirstOnesOutputs) {
    hardware("Synth A");
    hardware("Synth B");
    std::string info;
    ASSERT_EQ(plugin.initWith({"Synth A", "Synth B"}, info), 0);
    // Without the release there would be three of each here: two from the first init and one from
    // this.
    ASSERT_EQ(plugin.initWith({"Synth B"}, info), 0);
    kwos_sim_rtmidi_state s = modelState();
    EXPECT_EQ(s.applicationInstances, 1u);
    EXPECT_EQ(s.enabledInstances, 1u);
    EXPECT_EQ(s.links, 1u);
    EXPECT_EQ(plugin.cleanup(), 0);
    s = modelState();
    EXPECT_EQ(s.applicationInstances + s.enabledInstances + s.links, 0u);
}

}  // namespace
}  // namespace kw::test
