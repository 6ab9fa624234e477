// The RTMIDI model for tests: classes and instances as the test configures
// them, name collisions, failure injection for every call, and a record of
// every send stamped with the OS layer's clock (virtual when a test installed
// the simulated clock).
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kwos/clock.h"
#include "kwos/rtmidi.h"
#include "kwos_sim.h"
#include "rtmidi_backend.h"

namespace kw::os {
namespace {

// Plays the part of the RTMIDI service: one model holds classes, instances, links and a timer,
// answers the backend's calls from them and returns an error code where a call does not fit the
// state. A typical call takes the model's lock, counts down an injected failure, checks its
// arguments, and only then changes anything. Sends go to a record of their own, while
// configuration calls leave a line in the call log. The C functions set the model up and read it
// back through current(), and without an installed model they do nothing or give an empty or
// failing result.
struct SimClass {
    uint32_t number;
    std::string name;
};

struct SimInstance {
    uint32_t number;
    uint32_t classNumber;
    std::string name;
    uint32_t attributes;
    bool application;  // created through the service, not configured by the test
    uint32_t enabled;  // enables not yet undone
};

struct SimLink {
    uint32_t source;
    uint32_t destination;
};

struct SimSent {
    kwos_sim_rtmidi_sent entry;
    std::vector<uint8_t> bytes;
};

// One countdown per operation, so setting up a failure for one call does not disturb the others.
struct Injection {
    uint32_t nth = 0;  // calls to go until the failure; 0: none
    uint32_t code = 0;
};

uint32_t clockNow() { return kwos_clock_now_ms(); }

// Real time, not the virtual clock's, so sends made within one virtual millisecond can still be
// compared. The seconds are widened to 64 bits before they are multiplied.
uint64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

class SimRtmidi final : public RtmidiBackend {
  public:
    // Everything below is guarded by mutex_, except the timer (its own lock).
    std::mutex mutex_;
    uint32_t version_ = 0x4400;  // 1.1
    std::vector<SimClass> classes_;
    std::vector<SimInstance> instances_;
    std::vector<SimLink> links_;
    std::array<Injection, KWOS_SIM_RTMIDI_OP_COUNT> injections_{};
    std::string log_;
    std::vector<SimSent> sent_;
    uint32_t sendCalls_ = 0;
    // One counter serves configured and created instances alike. Removal does not give a number
    // back, so a removed instance's number is not handed out again.
    uint32_t nextInstance_ = 1;
    RtmidiTimer timer_{clockNow};

    // Counts the call down towards its injected failure; the code, or 0.
    uint32_t injected(kwos_sim_rtmidi_op op) {
        // With nth at 3 the first two calls leave 2 and 1 and pass; the third reaches 0 and
        // returns the code. It then stays 0, so later calls pass again. The backend calls ask here
        // before checking their arguments, so a call that fails by itself is counted as well.
        Injection &in = injections_[op];
        if (in.nth == 0) return 0;
        if (--in.nth != 0) return 0;
        return in.code;
    }

    // The code is added only on failure: a successful enable of instance 3 reads "enable 3 1".
    // Callers hold mutex_.
    void logCall(const std::string &text, uint32_t rc) {
        log_ += text;
        if (rc) log_ += " = " + std::to_string(rc);
        log_ += '\n';
    }

    // The result points into instances_, so it is good only under mutex_ and until an instance is
    // added or erased.
    SimInstance *find(uint32_t number) {
        for (auto &i : instances_)
            if (i.number == number) return &i;
        return nullptr;
    }

    // Treats a configured instance as not found, so it cannot be removed, sent from or used as the
    // source of a link.
    SimInstance *findApplication(uint32_t number) {
        SimInstance *i = find(number);
        return i && i->application ? i : nullptr;
    }

    // With several links on one source the earliest added wins. Numbering starts at 1, so 0 can
    // stand for no link.
    uint32_t destinationOf(uint32_t source) const {
        for (auto &l : links_)
            if (l.source == source) return l.destination;
        return 0;
    }

    // ---- RtmidiBackend ----

    uint32_t version(uint32_t *version) override {
        std::lock_guard lock(mutex_);
        uint32_t rc = injected(KWOS_SIM_RTMIDI_VERSION);
        if (!rc) *version = version_;
        logCall("version", rc);
        return rc;
    }

    uint32_t classCount(uint32_t *count) override {
        std::lock_guard lock(mutex_);
        uint32_t rc = injected(KWOS_SIM_RTMIDI_CLASS_COUNT);
        if (!rc) *count = static_cast<uint32_t>(classes_.size());
        logCall("class_count", rc);
        return rc;
    }

    uint32_t classList(uint32_t count, kwos_rtmidi_class_info *classes) override {
        std::lock_guard lock(mutex_);
        uint32_t rc = injected(KWOS_SIM_RTMIDI_CLASS_LIST);
        if (!rc) {
            for (uint32_t n = 0; n < count; ++n) {
                kwos_rtmidi_class_info &c = classes[n];
                std::memset(&c, 0, sizeof c);
                // Entries past the known classes stay zeroed, size included: with 2 classes and a
                // count of 3 the third entry has size 0. A smaller count simply cuts the list
                // short.
                if (n >= classes_.size()) continue;
                c.size = sizeof c;
                c.number = classes_[n].number;
                std::snprintf(c.name, sizeof c.name, "%s", classes_[n].name.c_str());
            }
        }
        logCall("class_list " + std::to_string(count), rc);
        return rc;
    }

    uint32_t instanceCount(uint32_t *count) override {
        std::lock_guard lock(mutex_);
        uint32_t rc = injected(KWOS_SIM_RTMIDI_INSTANCE_COUNT);
        if (!rc) *count = static_cast<uint32_t>(instances_.size());
        logCall("instance_count", rc);
        return rc;
    }

    uint32_t instanceList(uint32_t count, kwos_rtmidi_instance_info *instances) override {
        std::lock_guard lock(mutex_);
        uint32_t rc = injected(KWOS_SIM_RTMIDI_INSTANCE_LIST);
        if (!rc) {
            for (uint32_t n = 0; n < count; ++n) {
                kwos_rtmidi_instance_info &r = instances[n];
                std::memset(&r, 0, sizeof r);
                if (n >= instances_.size()) continue;
                const SimInstance &i = instances_[n];
                r.size = sizeof r;
                r.number = i.number;
                r.classNumber = i.classNumber;
                std::snprintf(r.name, sizeof r.name, "%s", i.name.c_str());
                r.attributes = i.attributes;
            }
        }
        logCall("instance_list " + std::to_string(count), rc);
        return rc;
    }

    uint32_t instanceName(uint32_t instance, char *name) override {
        std::lock_guard lock(mutex_);
        uint32_t rc = injected(KWOS_SIM_RTMIDI_INSTANCE_NAME);
        const SimInstance *i = find(instance);
        if (!rc && !i) rc = KWOS_RTMIDI_E_INVALID_INSTANCE;
        if (!rc) std::snprintf(name, KWOS_RTMIDI_NAME_SIZE, "%s", i->name.c_str());
        logCall("instance_name " + std::to_string(instance), rc);
        return rc;
    }

    // The model has no sequencer addresses: its instances are described by
    // their names and attributes alone (not logged: players never ask).
    uint32_t instancePort(uint32_t instance, kwos_rtmidi_port_info *info) override {
        std::lock_guard lock(mutex_);
        const SimInstance *i = find(instance);
        if (!i) return KWOS_RTMIDI_E_INVALID_INSTANCE;
        std::memset(info, 0, sizeof *info);
        info->size = sizeof *info;
        info->client = info->port = -1;
        info->kind = (i->attributes & KWOS_RTMIDI_ATTR_HARDWARE) ? KWOS_RTMIDI_KIND_HARDWARE
                                                                 : KWOS_RTMIDI_KIND_SOFTWARE;
        std::snprintf(info->portName, sizeof info->portName, "%s", i->name.c_str());
        return 0;
    }

    // The checks stop at the first failure: injected code, unknown instance, a flag other than 1,
    // then a disable with no enable left to undo. This order also keeps a null `i` from being
    // used.
    uint32_t enableOrDisable(kwos_sim_rtmidi_op op, uint32_t instance, uint32_t flag) {
        std::lock_guard lock(mutex_);
        bool enable = op == KWOS_SIM_RTMIDI_ENABLE;
        uint32_t rc = injected(op);
        SimInstance *i = find(instance);
        if (!rc && !i) rc = KWOS_RTMIDI_E_INVALID_INSTANCE;
        if (!rc && flag != 1) rc = KWOS_RTMIDI_E_INVALID_FLAG;
        if (!rc && !enable && i->enabled == 0) rc = KWOS_RTMIDI_E_INVALID_SETUP;
        if (!rc) {
            // Enables nest: after two enables, one disable leaves the count at 1 and the instance
            // still enabled.
            if (enable)
                ++i->enabled;
            else
                --i->enabled;
        }
        logCall(std::string(enable ? "enable " : "disable ") + std::to_string(instance) + ' ' +
                    std::to_string(flag),
                rc);
        return rc;
    }

    uint32_t enable(uint32_t instance, uint32_t flag) override {
        return enableOrDisable(KWOS_SIM_RTMIDI_ENABLE, instance, flag);
    }

    uint32_t disable(uint32_t instance, uint32_t flag) override {
        return enableOrDisable(KWOS_SIM_RTMIDI_DISABLE, instance, flag);
    }

    uint32_t create(uint32_t classNumber, uint32_t *instance, const char *name) override {
        std::lock_guard lock(mutex_);
        uint32_t rc = injected(KWOS_SIM_RTMIDI_CREATE);
        // The search stops at the buffer size, so a name without a terminator there gives that
        // very size and is refused below.
        size_t len = strnlen(name, KWOS_RTMIDI_NAME_SIZE);
        bool classKnown = std::any_of(classes_.begin(), classes_.end(),
                                      [&](const SimClass &c) { return c.number == classNumber; });
        if (!rc && !classKnown) rc = KWOS_RTMIDI_E_INVALID_CLASS;
        if (!rc && (len == 0 || len >= KWOS_RTMIDI_NAME_SIZE)) rc = KWOS_RTMIDI_E_INVALID_NAME;
        // Reached only once the length has passed, so `name` is known to end. Configured instances
        // and those of other classes are compared too, which lets a test set up a collision.
        if (!rc && std::any_of(instances_.begin(), instances_.end(),
                               [&](const SimInstance &i) { return i.name == name; }))
            rc = KWOS_RTMIDI_E_DUPLICATE_NAME;
        std::string text = "create " + std::to_string(classNumber) + ' ' + std::string(name, len);
        if (!rc) {
            uint32_t number = nextInstance_++;
            instances_.push_back({number, classNumber, std::string(name, len), 0, true, 0});
            *instance = number;
            text += " -> " + std::to_string(number);
        }
        logCall(text, rc);
        return rc;
    }

    uint32_t remove(uint32_t instance) override {
        std::lock_guard lock(mutex_);
        uint32_t rc = injected(KWOS_SIM_RTMIDI_DELETE);
        if (!rc && !findApplication(instance)) rc = KWOS_RTMIDI_E_INVALID_INSTANCE;
        if (!rc) {
            // Deleting an instance takes its links with it.
            std::erase_if(links_, [&](const SimLink &l) { return l.source == instance; });
            std::erase_if(instances_, [&](const SimInstance &i) { return i.number == instance; });
        }
        logCall("delete " + std::to_string(instance), rc);
        return rc;
    }

    uint32_t linkOp(kwos_sim_rtmidi_op op, uint32_t source, uint32_t destination, uint32_t slot) {
        std::lock_guard lock(mutex_);
        bool add = op == KWOS_SIM_RTMIDI_ADD_LINK;
        uint32_t rc = injected(op);
        auto it = std::find_if(links_.begin(), links_.end(), [&](const SimLink &l) {
            return l.source == source && l.destination == destination;
        });
        if (!rc && (!findApplication(source) || !find(destination)))
            rc = KWOS_RTMIDI_E_INVALID_INSTANCE;
        if (!rc && slot != 0) rc = KWOS_RTMIDI_E_INVALID_PARAMETER;
        // Adding a link that exists and removing one that does not are refused by the same test:
        // `add` and "found" are then both true or both false. Whatever passes either adds a new
        // pair or has a valid iterator to erase.
        if (!rc && add == (it != links_.end())) rc = KWOS_RTMIDI_E_INVALID_SETUP;
        if (!rc) {
            if (add)
                links_.push_back({source, destination});
            else
                links_.erase(it);
        }
        logCall(std::string(add ? "add_link " : "remove_link ") + std::to_string(source) + ' ' +
                    std::to_string(destination) + ' ' + std::to_string(slot),
                rc);
        return rc;
    }

    uint32_t addLink(uint32_t source, uint32_t destination, uint32_t slot) override {
        return linkOp(KWOS_SIM_RTMIDI_ADD_LINK, source, destination, slot);
    }

    uint32_t removeLink(uint32_t source, uint32_t destination, uint32_t slot) override {
        return linkOp(KWOS_SIM_RTMIDI_REMOVE_LINK, source, destination, slot);
    }

    uint32_t timerSetup() override {
        std::lock_guard lock(mutex_);
        uint32_t rc = injected(KWOS_SIM_RTMIDI_TIMER_SETUP);
        logCall("timer_setup", rc);
        return rc;
    }

    uint32_t timerNow() override { return timer_.now(); }

    uint32_t timerControl(uint32_t command) override {
        std::lock_guard lock(mutex_);
        uint32_t rc = injected(KWOS_SIM_RTMIDI_TIMER_CONTROL);
        // An injected failure keeps the command from the timer, so the timer's state does not
        // change.
        if (!rc) rc = timer_.control(command);
        logCall("timer_control " + std::to_string(command), rc);
        return rc;
    }

    uint32_t wait(uint32_t ms) override {
        {
            std::lock_guard lock(mutex_);
            if (uint32_t rc = injected(KWOS_SIM_RTMIDI_WAIT)) return rc;
        }
        // Outside the lock: a test may hold this wait on the virtual clock.
        kwos_clock_wait_ms(ms);
        return 0;
    }

    uint32_t send(const kwos_rtmidi_message *messages, uint32_t count) override {
        std::lock_guard lock(mutex_);
        uint32_t rc = injected(KWOS_SIM_RTMIDI_SEND);
        // The whole batch is checked before anything is recorded, so one bad message among three
        // leaves the record as it was. Testing `rc` in the condition ends the loop at the first
        // error and skips it after an injected one.
        for (uint32_t n = 0; !rc && n < count; ++n) {
            if (!findApplication(messages[n].instance))
                rc = KWOS_RTMIDI_E_INVALID_INSTANCE;
            else if (messageLength(messages[n].bytes[0]) == 0)
                rc = KWOS_RTMIDI_E_INVALID_PARAMETER;
        }
        if (rc) return rc;
        uint32_t now = kwos_clock_now_ms();
        uint64_t nowNs = monotonicNs();
        for (uint32_t n = 0; n < count; ++n) {
            const kwos_rtmidi_message &m = messages[n];
            uint32_t len = messageLength(m.bytes[0]);
            SimSent s;
            // Messages of one call share its number and its times. After a send of three messages
            // and then a sysex, the record shows calls 0, 0, 0 and 1. The second field is 0 here
            // and 1 for a sysex.
            s.entry = {sendCalls_, 0, m.instance, destinationOf(m.instance), now, len, nowNs};
            s.bytes.assign(m.bytes, m.bytes + len);
            sent_.push_back(std::move(s));
        }
        // Counted after success only. A send with a count of 0 records nothing but still takes a
        // call number.
        ++sendCalls_;
        return 0;
    }

    uint32_t sendSysex(const uint8_t *buffer, uint32_t length) override {
        std::lock_guard lock(mutex_);
        uint32_t rc = injected(KWOS_SIM_RTMIDI_SEND_SYSEX);
        uint32_t source;
        // The buffer begins with the source instance's number. Copying it out means the buffer
        // need not be aligned for a 32-bit read.
        std::memcpy(&source, buffer, sizeof source);
        if (!rc && !findApplication(source)) rc = KWOS_RTMIDI_E_INVALID_INSTANCE;
        if (rc) return rc;
        SimSent s;
        // `length` covers the header and the data and must not be less than the header, as the
        // subtraction is unsigned. A header followed by 6 bytes is recorded with a length of 6.
        uint32_t len = length - KWOS_RTMIDI_SYSEX_HEADER;
        s.entry = {sendCalls_++,        1,   source,       destinationOf(source),
                   kwos_clock_now_ms(), len, monotonicNs()};
        s.bytes.assign(buffer + KWOS_RTMIDI_SYSEX_HEADER, buffer + length);
        sent_.push_back(std::move(s));
        return 0;
    }
};

// Guards the pointer, while the model's own mutex_ guards its contents. current() gives this lock
// up before its caller uses the model, so install and uninstall must not run alongside the other
// functions.
std::mutex installMutex;
std::unique_ptr<SimRtmidi> model;

// The model in force; tests configure it only while it is installed.
SimRtmidi *current() {
    std::lock_guard lock(installMutex);
    return model.get();
}

}  // namespace
}  // namespace kw::os

using kw::os::current;

extern "C" {

void kwos_sim_rtmidi_install(void) noexcept {
    std::lock_guard lock(kw::os::installMutex);
    // The backend is detached before the old model goes, so it is not left pointing to a destroyed
    // one. If the allocation fails, the model is empty and the call below passes null.
    kwos_backend_rtmidi(nullptr);
    try {
        kw::os::model = std::make_unique<kw::os::SimRtmidi>();
    } catch (...) {
        kw::os::model.reset();
    }
    kwos_backend_rtmidi(kw::os::model.get());
}

void kwos_sim_rtmidi_uninstall(void) noexcept {
    std::lock_guard lock(kw::os::installMutex);
    kwos_backend_rtmidi(nullptr);
    kw::os::model.reset();
}

void kwos_sim_rtmidi_set_version(uint32_t version) noexcept {
    if (auto *m = current()) {
        std::lock_guard lock(m->mutex_);
        m->version_ = version;
    }
}

void kwos_sim_rtmidi_add_class(uint32_t number, const char *name) noexcept {
    auto *m = current();
    if (!m || !name) return;
    try {
        std::lock_guard lock(m->mutex_);
        m->classes_.push_back({number, name});
    } catch (...) {
    }
}

// Returns the new number, or 0 when nothing was added. Neither the class nor the name is checked,
// so a test can set up unknown classes and duplicate names. The name is cut at 31 characters.
uint32_t kwos_sim_rtmidi_add_instance(uint32_t classNumber, const char *name,
                                      uint32_t attributes) noexcept {
    auto *m = current();
    if (!m || !name) return 0;
    try {
        std::lock_guard lock(m->mutex_);
        uint32_t number = m->nextInstance_++;
        m->instances_.push_back(
            {number, classNumber, std::string(name, strnlen(name, 31)), attributes, false, 0});
        return number;
    } catch (...) {
        return 0;
    }
}

// Replaces a countdown already set for `op` instead of adding to it; an nth or a code of 0 clears
// it. The range check matters because `op` indexes the array.
void kwos_sim_rtmidi_fail(kwos_sim_rtmidi_op op, uint32_t nth, uint32_t code) noexcept {
    auto *m = current();
    if (!m || op < 0 || op >= KWOS_SIM_RTMIDI_OP_COUNT) return;
    std::lock_guard lock(m->mutex_);
    m->injections_[op] = code ? kw::os::Injection{nth, code} : kw::os::Injection{};
}

// The state is cleared before the model is looked up, so without a model it is all zero. An
// instance enabled three times counts once.
void kwos_sim_rtmidi_get_state(kwos_sim_rtmidi_state *state) noexcept {
    if (!state) return;
    *state = {};
    auto *m = current();
    if (!m) return;
    std::lock_guard lock(m->mutex_);
    for (auto &i : m->instances_) {
        if (i.application) ++state->applicationInstances;
        if (i.enabled) ++state->enabledInstances;
    }
    state->links = static_cast<uint32_t>(m->links_.size());
    state->timerRunning = m->timer_.running() ? 1 : 0;
}

// Returns the full length without the terminator, so a result of `size` or more means the text was
// cut. A null text asks for the length alone.
uint32_t kwos_sim_rtmidi_call_log(char *text, uint32_t size) noexcept {
    auto *m = current();
    if (!m) {
        if (text && size) text[0] = 0;
        return 0;
    }
    std::lock_guard lock(m->mutex_);
    if (text && size) std::snprintf(text, size, "%s", m->log_.c_str());
    return static_cast<uint32_t>(m->log_.size());
}

uint32_t kwos_sim_rtmidi_sent_count(void) noexcept {
    auto *m = current();
    if (!m) return 0;
    std::lock_guard lock(m->mutex_);
    return static_cast<uint32_t>(m->sent_.size());
}

// `entry` and `bytes` may each be null. At most `size` bytes are copied, but the entry still
// carries the message's full length.
uint32_t kwos_sim_rtmidi_sent_get(uint32_t index, kwos_sim_rtmidi_sent *entry, uint8_t *bytes,
                                  uint32_t size) noexcept {
    auto *m = current();
    if (!m) return KWOS_RTMIDI_E_INVALID_PARAMETER;
    std::lock_guard lock(m->mutex_);
    if (index >= m->sent_.size()) return KWOS_RTMIDI_E_INVALID_PARAMETER;
    const auto &s = m->sent_[index];
    if (entry) *entry = s.entry;
    if (bytes) std::memcpy(bytes, s.bytes.data(), std::min<size_t>(size, s.bytes.size()));
    return 0;
}

// Send calls are numbered from 0 again, while instances, links, the timer and pending failures
// stay as they are.
void kwos_sim_rtmidi_clear_record(void) noexcept {
    if (auto *m = current()) {
        std::lock_guard lock(m->mutex_);
        m->sent_.clear();
        m->log_.clear();
        m->sendCalls_ = 0;
    }
}

}  // extern "C"
