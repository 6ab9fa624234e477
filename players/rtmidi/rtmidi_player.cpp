// PlayInit and PlayCleanup of the RTMIDI player: find the classes, pick the
// hardware instances (all marked ones, or the ones named), and give each an
// application instance of ours linked to it.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/player.h"
#include "kwos/rtmidi.h"
#include "kwplay.h"
#include "rtmidi/error_text.h"
#include "rtmidi/rtmidi_output.h"
#include "text/info_text.h"

KW_DESCRIPTION("KW MIDI Player for RTMIDI v.0.02");

namespace kw::play {
namespace {

int32_t failWith(InfoText &info, uint32_t code) noexcept {
    if (const char *text = rtmidiErrorText(code))
        info.error(text);
    else
        info.errorf("Unknown error rc=%u", code);
    return static_cast<int32_t>(code);
}

struct Classes {
    uint32_t hardware = 0;
    uint32_t application = 0;
};

uint32_t findClasses(Classes &classes) {
    uint32_t count = 0;
    if (uint32_t rc = kwos_rtmidi_class_count(&count)) return rc;
    std::vector<kwos_rtmidi_class_info> list(count);
    if (uint32_t rc = kwos_rtmidi_class_list(count, list.data())) return rc;
    for (const auto &c : list) {
        char name[sizeof c.name + 1] = {};
        std::memcpy(name, c.name, sizeof c.name);
        if (strcasecmp(name, "Hardware") == 0) classes.hardware = c.number;
        if (strcasecmp(name, "Application") == 0) classes.application = c.number;
    }
    return 0;
}

// Sets up one output towards `hardware`: enable it, create our instance under
// the next free "KWPlay <n>" and link the two.  On failure what was done for
// this output is undone, and the entry is left empty.
uint32_t configure(RtmidiEntry &e, uint32_t hardware, const char *name, uint32_t applicationClass,
                   uint32_t &counter) {
    e = {};
    e.hardware = hardware;
    std::snprintf(e.name, sizeof e.name, "%s", name);
    uint32_t rc = kwos_rtmidi_enable(hardware, 1);
    if (rc) return rc;
    e.enabled = true;
    do {
        ++counter;
        char instanceName[KWOS_RTMIDI_NAME_SIZE];
        std::snprintf(instanceName, sizeof instanceName, "KWPlay %u", counter);
        rc = kwos_rtmidi_create(applicationClass, &e.application, instanceName);
    } while (rc == KWOS_RTMIDI_E_DUPLICATE_NAME);
    if (!rc) {
        e.created = true;
        e.slot = 0;
        rc = kwos_rtmidi_add_link(e.application, hardware, e.slot);
        if (!rc) {
            e.linked = true;
            return 0;
        }
        (void)kwos_rtmidi_delete(e.application);
    }
    (void)kwos_rtmidi_disable(hardware, 1);
    e = {};
    return rc;
}

// Undoes each output's set-up in table order: link, enabling, instance.  The
// first failing call ends it with its code; what was undone stays undone, so
// a later call goes on from there.
uint32_t releaseOutputs() noexcept {
    RtmidiOutput &out = rtmidiOutput();
    const uint32_t count = playState.outputCount.load();
    for (uint32_t n = 0; n < count; ++n) {
        RtmidiEntry &e = out.table[n];
        if (e.linked) {
            if (uint32_t rc = kwos_rtmidi_remove_link(e.application, e.hardware, e.slot)) return rc;
            e.linked = false;
        }
        if (e.enabled) {
            if (uint32_t rc = kwos_rtmidi_disable(e.hardware, 1)) return rc;
            e.enabled = false;
        }
        if (e.created) {
            if (uint32_t rc = kwos_rtmidi_delete(e.application)) return rc;
            e.created = false;
        }
    }
    playState.outputCount.store(0);
    return 0;
}

}  // namespace
}  // namespace kw::play

using namespace kw::play;

// The exports throw nothing: the vectors' allocation failures are caught.
extern "C" int32_t PlayInit(char *const *args, const uint8_t *resetMessage, char *infoBuffer,
                            int32_t infoSize) noexcept {
    setResetMessage(resetMessage);
    InfoText info(infoBuffer, infoSize);
    RtmidiOutput &out = rtmidiOutput();
    try {
        uint32_t version = 0;
        if (uint32_t rc = kwos_rtmidi_version(&version)) return failWith(info, rc);
        Classes classes;
        if (uint32_t rc = findClasses(classes)) return failWith(info, rc);
        uint32_t instanceCount = 0;
        if (uint32_t rc = kwos_rtmidi_instance_count(&instanceCount)) return failWith(info, rc);
        std::vector<kwos_rtmidi_instance_info> instances(instanceCount);
        if (uint32_t rc = kwos_rtmidi_instance_list(instanceCount, instances.data()))
            return failWith(info, rc);

        // The outputs of an earlier PlayInit that was not cleaned up would
        // otherwise stay set up for good.
        if (uint32_t rc = releaseOutputs()) return failWith(info, rc);
        uint32_t outputs = 0;
        uint32_t counter = 1;
        char name[KWOS_RTMIDI_NAME_SIZE];
        auto add = [&](uint32_t hardware) -> uint32_t {
            uint32_t rc =
                configure(out.table[outputs], hardware, name, classes.application, counter);
            if (!rc) playState.outputCount.store(++outputs);
            return rc;
        };
        if (!args || !args[0]) {
            for (const auto &i : instances) {
                if (outputs >= kMaxOutputs) break;
                if (i.classNumber != classes.hardware ||
                    !(i.attributes & KWOS_RTMIDI_ATTR_HARDWARE))
                    continue;
                if (uint32_t rc = kwos_rtmidi_instance_name(i.number, name))
                    return failWith(info, rc);
                if (uint32_t rc = add(i.number)) return failWith(info, rc);
            }
        } else {
            for (char *const *arg = args; *arg && outputs < kMaxOutputs; ++arg) {
                const kwos_rtmidi_instance_info *found = nullptr;
                for (const auto &i : instances) {
                    if (uint32_t rc = kwos_rtmidi_instance_name(i.number, name))
                        return failWith(info, rc);
                    name[KWOS_RTMIDI_NAME_SIZE - 1] = 0;
                    if (std::strcmp(name, *arg) == 0) {
                        found = &i;
                        break;
                    }
                }
                if (!found) return failWith(info, kInstanceNotFound);
                if (uint32_t rc = add(found->number)) return failWith(info, rc);
            }
        }
        if (outputs == 0) return failWith(info, kNoHardwareInstances);

        if (uint32_t rc = kwos_rtmidi_timer_setup()) return failWith(info, rc);
        out.useServiceTimer();

        info.linef("RTMIDI v.%lu.%lu.\n", static_cast<unsigned long>((version >> 14) & 0x3),
                   static_cast<unsigned long>((version >> 10) & 0xF));
        for (uint32_t n = 0; n < outputs; ++n)
            info.linef("      Port %u: %s\n", n + 1, out.table[n].name);
        return 0;
    } catch (...) {
        return failWith(info, KWOS_RTMIDI_E_RESOURCE);
    }
}

extern "C" int32_t PlayCleanup(void) noexcept {
    endPlayback();
    return static_cast<int32_t>(releaseOutputs());
}
