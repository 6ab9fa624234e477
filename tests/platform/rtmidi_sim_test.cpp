// The RTMIDI model: what the player and the MCI sequencer rely on of the
// service, checked through the C interface on the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kwos/clock.h"
#include "kwos/rtmidi.h"
#include "kwos_sim.h"

namespace {

// Exercises a model of the RTMIDI service through its C calls, on a virtual clock that starts at
// 1000 ms. Each test begins with two classes and one hardware instance, synth; most then create an
// application instance and link it to synth or send from it. The checks look at return codes, at
// the records of sent messages, at the counts in state() and at the call text from log(). The
// clock is installed before the model and taken away after it, so that the model has a clock
// throughout its life.
class RtmidiSim : public ::testing::Test {
  protected:
    void SetUp() override {
        kwos_sim_clock_install(1000);
        kwos_sim_rtmidi_install();
        kwos_sim_rtmidi_add_class(1, "Hardware");
        kwos_sim_rtmidi_add_class(2, "Application");
        synth = kwos_sim_rtmidi_add_instance(1, "Synth", KWOS_RTMIDI_ATTR_HARDWARE);
    }
    void TearDown() override {
        kwos_sim_rtmidi_uninstall();
        kwos_sim_clock_uninstall();
    }
    static std::string log() {
        char text[4096];
        kwos_sim_rtmidi_call_log(text, sizeof text);
        return text;
    }
    static kwos_sim_rtmidi_state state() {
        kwos_sim_rtmidi_state s;
        kwos_sim_rtmidi_get_state(&s);
        return s;
    }
    uint32_t synth = 0;
};

TEST_F(RtmidiSim, ListsClassesAndInstancesAsConfigured) {
    uint32_t count = 0;
    ASSERT_EQ(kwos_rtmidi_class_count(&count), 0u);
    ASSERT_EQ(count, 2u);
    std::vector<kwos_rtmidi_class_info> classes(3);
    ASSERT_EQ(kwos_rtmidi_class_list(3, classes.data()), 0u);
    EXPECT_EQ(classes[0].number, 1u);
    EXPECT_STREQ(classes[0].name, "Hardware");
    EXPECT_STREQ(classes[1].name, "Application");
    EXPECT_EQ(classes[2].number, 0u) << "records past the classes are zero-filled";

    // An overlong name given to the simulation is cut to 31 characters, as the length check below
    // shows. kwos_rtmidi_create is stricter and refuses such a name with
    // KWOS_RTMIDI_E_INVALID_NAME.
    uint32_t plain =
        kwos_sim_rtmidi_add_instance(1, "A name that is longer than thirty-one characters", 0);
    ASSERT_EQ(kwos_rtmidi_instance_count(&count), 0u);
    ASSERT_EQ(count, 2u);
    std::vector<kwos_rtmidi_instance_info> inst(2);
    ASSERT_EQ(kwos_rtmidi_instance_list(2, inst.data()), 0u);
    EXPECT_EQ(inst[0].number, synth);
    EXPECT_EQ(inst[0].classNumber, 1u);
    EXPECT_EQ(inst[0].attributes, KWOS_RTMIDI_ATTR_HARDWARE);
    EXPECT_EQ(inst[1].number, plain);
    EXPECT_EQ(inst[1].attributes, 0u);

    char name[KWOS_RTMIDI_NAME_SIZE];
    ASSERT_EQ(kwos_rtmidi_instance_name(plain, name), 0u);
    EXPECT_EQ(std::strlen(name), 31u);
    EXPECT_EQ(kwos_rtmidi_instance_name(999, name), KWOS_RTMIDI_E_INVALID_INSTANCE);

    uint32_t version = 0;
    kwos_sim_rtmidi_set_version(0x4C00);
    ASSERT_EQ(kwos_rtmidi_version(&version), 0u);
    EXPECT_EQ(version, 0x4C00u);
}

TEST_F(RtmidiSim, CreateRefusesTakenBadAndMisplacedNames) {
    uint32_t a = 0, b = 0;
    ASSERT_EQ(kwos_rtmidi_create(2, &a, "KWPlay 2"), 0u);
    struct Case {
        uint32_t classNumber;
        const char *name;
        uint32_t rc;
    } cases[] = {
        {2, "KWPlay 2", KWOS_RTMIDI_E_DUPLICATE_NAME},
        {2, "Synth", KWOS_RTMIDI_E_DUPLICATE_NAME},  // hardware names count too
        {2, "", KWOS_RTMIDI_E_INVALID_NAME},
        {2, "0123456789012345678901234567890123", KWOS_RTMIDI_E_INVALID_NAME},
        {7, "KWPlay 3", KWOS_RTMIDI_E_INVALID_CLASS},
    };
    for (const Case &c : cases) {
        // Cleared for each case, so that the check after the call shows that a refused create
        // hands out no instance number.
        b = 0;
        EXPECT_EQ(kwos_rtmidi_create(c.classNumber, &b, c.name), c.rc) << c.name;
        EXPECT_EQ(b, 0u);
    }
    // Only "KWPlay 2" counts: the five refused creates added nothing, and synth is not an
    // application instance.
    EXPECT_EQ(state().applicationInstances, 1u);
    EXPECT_EQ(kwos_rtmidi_delete(synth), KWOS_RTMIDI_E_INVALID_INSTANCE)
        << "only our own instances go";
    ASSERT_EQ(kwos_rtmidi_delete(a), 0u);
    EXPECT_EQ(state().applicationInstances, 0u);
}

TEST_F(RtmidiSim, SetUpAndCleanUpAreLoggedAndCounted) {
    uint32_t app = 0;
    ASSERT_EQ(kwos_rtmidi_enable(synth, 1), 0u);
    ASSERT_EQ(kwos_rtmidi_create(2, &app, "KWPlay 2"), 0u);
    ASSERT_EQ(kwos_rtmidi_add_link(app, synth, 0), 0u);
    // A link between the same two instances in the same place is refused the second time, and the
    // count of links below stays at 1.
    EXPECT_EQ(kwos_rtmidi_add_link(app, synth, 0), KWOS_RTMIDI_E_INVALID_SETUP);
    // The direction matters: the source of a link has to be an instance made with
    // kwos_rtmidi_create, which synth is not.
    EXPECT_EQ(kwos_rtmidi_add_link(synth, app, 0), KWOS_RTMIDI_E_INVALID_INSTANCE);
    EXPECT_EQ(kwos_rtmidi_enable(synth, 2), KWOS_RTMIDI_E_INVALID_FLAG);
    kwos_sim_rtmidi_state s = state();
    EXPECT_EQ(s.applicationInstances, 1u);
    EXPECT_EQ(s.enabledInstances, 1u);
    EXPECT_EQ(s.links, 1u);
    ASSERT_EQ(kwos_rtmidi_remove_link(app, synth, 0), 0u);
    ASSERT_EQ(kwos_rtmidi_disable(synth, 1), 0u);
    EXPECT_EQ(kwos_rtmidi_disable(synth, 1), KWOS_RTMIDI_E_INVALID_SETUP);
    ASSERT_EQ(kwos_rtmidi_delete(app), 0u);
    s = state();
    EXPECT_EQ(s.applicationInstances + s.enabledInstances + s.links, 0u);
    // synth has number 1 and the created instance number 2. A successful create is logged with "->
    // number", and a refused call stays in the log with "= code": the second add_link, for
    // example, reads "add_link 2 1 0 = 7011". Reading the state leaves no entry, so the order is
    // that of the service calls alone.
    std::string expected =
        "enable 1 1\ncreate 2 KWPlay 2 -> 2\nadd_link 2 1 0\nadd_link 2 1 0 = 7011\n"
        "add_link 1 2 0 = 7009\nenable 1 2 = 7007\nremove_link 2 1 0\ndisable 1 1\n"
        "disable 1 1 = 7011\ndelete 2\n";
    EXPECT_EQ(log(), expected);
}

TEST_F(RtmidiSim, InjectedFailureHitsTheNthCallOnlyAndChangesNothing) {
    // The count runs from this call on: the first create passes, the second returns 7016 and the
    // third passes again.
    kwos_sim_rtmidi_fail(KWOS_SIM_RTMIDI_CREATE, 2, 7016);
    uint32_t a = 0, b = 0, c = 0;
    EXPECT_EQ(kwos_rtmidi_create(2, &a, "one"), 0u);
    EXPECT_EQ(kwos_rtmidi_create(2, &b, "two"), 7016u);
    EXPECT_EQ(b, 0u);
    // The name "two" is still free. Had the failed call registered it, this one would return
    // KWOS_RTMIDI_E_DUPLICATE_NAME.
    EXPECT_EQ(kwos_rtmidi_create(2, &c, "two"), 0u);
    EXPECT_EQ(state().applicationInstances, 2u);

    // The given code comes back unchanged, so a test may inject any value, even one like 4242 that
    // stands apart from the 70xx codes.
    kwos_sim_rtmidi_fail(KWOS_SIM_RTMIDI_VERSION, 1, 4242);
    uint32_t version = 0;
    EXPECT_EQ(kwos_rtmidi_version(&version), 4242u);
    EXPECT_EQ(kwos_rtmidi_version(&version), 0u);
}

TEST_F(RtmidiSim, SendsAreRecordedWithSourceDestinationBytesAndVirtualTime) {
    uint32_t app = 0;
    ASSERT_EQ(kwos_rtmidi_create(2, &app, "KWPlay 2"), 0u);
    ASSERT_EQ(kwos_rtmidi_add_link(app, synth, 0), 0u);
    // The 0x55 bytes are filler. A note on (0x90) has three bytes and a program change (0xC3) two,
    // so the records must hold {0x90, 60, 100} and {0xC3, 5} without them.
    kwos_rtmidi_message group[2] = {{app, 0, 0, {0x90, 60, 100, 0x55}},
                                    {app, 0, 0, {0xC3, 5, 0x55, 0x55}}};
    ASSERT_EQ(kwos_rtmidi_send(group, 2), 0u);
    ASSERT_EQ(kwos_rtmidi_wait_ms(25), 0u);
    // A system exclusive buffer starts with a 12-byte header, whose first four bytes take the
    // source instance in the machine's own byte order. Only the three bytes from 0xF0 on are
    // recorded as data.
    const uint8_t sysex[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x7E, 0xF7};
    uint8_t buf[sizeof sysex];
    std::memcpy(buf, sysex, sizeof buf);
    std::memcpy(buf, &app, 4);
    ASSERT_EQ(kwos_rtmidi_send_sysex(buf, sizeof buf), 0u);

    ASSERT_EQ(kwos_sim_rtmidi_sent_count(), 3u);
    // Both messages of the group share call number 0 and time 1000, since one send took them. The
    // system exclusive message is call 1, at 1000 + 25 = 1025 after the wait.
    struct Want {
        uint32_t call, sysex, time;
        std::vector<uint8_t> bytes;
    } want[] = {
        {0, 0, 1000, {0x90, 60, 100}}, {0, 0, 1000, {0xC3, 5}}, {1, 1, 1025, {0xF0, 0x7E, 0xF7}}};
    for (uint32_t i = 0; i < 3; ++i) {
        kwos_sim_rtmidi_sent e;
        uint8_t bytes[8] = {};
        ASSERT_EQ(kwos_sim_rtmidi_sent_get(i, &e, bytes, sizeof bytes), 0u);
        EXPECT_EQ(e.call, want[i].call) << i;
        EXPECT_EQ(e.sysex, want[i].sysex) << i;
        EXPECT_EQ(e.source, app);
        EXPECT_EQ(e.destination, synth);
        EXPECT_EQ(e.time, want[i].time) << i;
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + e.length), want[i].bytes) << i;
    }
    // Three records have the indices 0 to 2, so 3 is the first one out of range.
    EXPECT_EQ(kwos_sim_rtmidi_sent_get(3, nullptr, nullptr, 0), KWOS_RTMIDI_E_INVALID_PARAMETER);
}

TEST_F(RtmidiSim, SendRefusesBadCountsAndForeignSources) {
    uint32_t app = 0;
    ASSERT_EQ(kwos_rtmidi_create(2, &app, "KWPlay 2"), 0u);
    // One message more than a send accepts: the same array serves for the refused counts 0 and 33
    // and for the largest accepted count, 32.
    std::vector<kwos_rtmidi_message> many(33, kwos_rtmidi_message{app, 0, 0, {0x80, 1, 2, 0}});
    EXPECT_EQ(kwos_rtmidi_send(many.data(), 0), KWOS_RTMIDI_E_INVALID_PARAMETER);
    EXPECT_EQ(kwos_rtmidi_send(many.data(), 33), KWOS_RTMIDI_E_INVALID_PARAMETER);
    EXPECT_EQ(kwos_rtmidi_send(many.data(), 32), 0u);
    kwos_rtmidi_message foreign{synth, 0, 0, {0x80, 1, 2, 0}};
    EXPECT_EQ(kwos_rtmidi_send(&foreign, 1), KWOS_RTMIDI_E_INVALID_INSTANCE);
    // One byte short of the header, so there is not even room for the fields before the data.
    uint8_t header[KWOS_RTMIDI_SYSEX_HEADER - 1] = {};
    EXPECT_EQ(kwos_rtmidi_send_sysex(header, sizeof header), KWOS_RTMIDI_E_INVALID_PARAMETER);
    // A refused send records none of its messages, so only the 32 of the accepted call are there.
    EXPECT_EQ(kwos_sim_rtmidi_sent_count(), 32u);
}

TEST_F(RtmidiSim, TimerRunsOnlyBetweenStartAndStop) {
    ASSERT_EQ(kwos_rtmidi_timer_setup(), 0u);
    uint32_t t0 = kwos_rtmidi_timer_now_ms();
    kwos_sim_clock_advance(50);
    EXPECT_EQ(kwos_rtmidi_timer_now_ms(), t0) << "stands still before the start";
    ASSERT_EQ(kwos_rtmidi_timer_control(KWOS_RTMIDI_TIMER_START), 0u);
    EXPECT_EQ(state().timerRunning, 1u);
    // The service's own wait moves the virtual clock just as an advance does: 30 + 10 gives t0 +
    // 40.
    kwos_rtmidi_wait_ms(30);
    kwos_sim_clock_advance(10);
    EXPECT_EQ(kwos_rtmidi_timer_now_ms(), t0 + 40);
    ASSERT_EQ(kwos_rtmidi_timer_control(KWOS_RTMIDI_TIMER_STOP), 0u);
    kwos_sim_clock_advance(500);
    EXPECT_EQ(kwos_rtmidi_timer_now_ms(), t0 + 40);
    // Starting again does not reset the timer. The 500 ms that passed while it was stopped are
    // left out, so 5 ms more give t0 + 45.
    ASSERT_EQ(kwos_rtmidi_timer_control(KWOS_RTMIDI_TIMER_START), 0u);
    kwos_sim_clock_advance(5);
    EXPECT_EQ(kwos_rtmidi_timer_now_ms(), t0 + 45) << "runs on from where it stopped";
    EXPECT_EQ(kwos_rtmidi_timer_control(3), KWOS_RTMIDI_E_TIMER_PARAMETER);
}

}  // namespace
