// The C face of the RTMIDI service: every call goes to the backend in force.
#include "kwos/rtmidi.h"

#include <cstddef>
#include <exception>
#include <new>

#include "backend_slot.h"
#include "rtmidi_backend.h"

namespace kw::os {
namespace {

// Turns C calls into virtual calls on the backend held in slot. An entry point first refuses
// arguments that are plainly unusable, such as a null result pointer, and then hands a lambda to
// guarded, which picks the backend and keeps exceptions from crossing into C. Status codes and
// output values come straight from the backend. kwos_backend_rtmidi exchanges the backend, and the
// assertions at the end pin the layout of the records passed across.
BackendSlot<RtmidiBackend> slot(alsaRtmidi);

// Fetches the backend anew for each call, inside the try block. The function is noexcept, so an
// exception that got past the handlers would end the process.
template <class F>
uint32_t guarded(F &&call) noexcept {
    try {
        return call(slot.get());
    } catch (const std::bad_alloc &) {
        // Lack of memory keeps its own code; the catch-all below takes whatever else is thrown and
        // has to come last.
        return KWOS_RTMIDI_E_RESOURCE;
    } catch (...) {
        return KWOS_RTMIDI_E_INTERNAL;
    }
}

}  // namespace

}  // namespace kw::os

using kw::os::guarded;
using kw::os::RtmidiBackend;

extern "C" {

kw::os::RtmidiBackend *kwos_backend_rtmidi(kw::os::RtmidiBackend *backend) noexcept {
    return kw::os::slot.install(backend);
}

uint32_t kwos_rtmidi_version(uint32_t *version) noexcept {
    if (!version) return KWOS_RTMIDI_E_INVALID_PARAMETER;
    return guarded([&](RtmidiBackend &b) { return b.version(version); });
}

uint32_t kwos_rtmidi_class_count(uint32_t *count) noexcept {
    if (!count) return KWOS_RTMIDI_E_INVALID_PARAMETER;
    return guarded([&](RtmidiBackend &b) { return b.classCount(count); });
}

uint32_t kwos_rtmidi_class_list(uint32_t count, kwos_rtmidi_class_info *classes) noexcept {
    // A null array is refused only when count asks for entries: null with 0 reaches the backend,
    // null with 3 does not.
    if (!classes && count) return KWOS_RTMIDI_E_INVALID_PARAMETER;
    return guarded([&](RtmidiBackend &b) { return b.classList(count, classes); });
}

uint32_t kwos_rtmidi_instance_count(uint32_t *count) noexcept {
    if (!count) return KWOS_RTMIDI_E_INVALID_PARAMETER;
    return guarded([&](RtmidiBackend &b) { return b.instanceCount(count); });
}

uint32_t kwos_rtmidi_instance_list(uint32_t count, kwos_rtmidi_instance_info *instances) noexcept {
    if (!instances && count) return KWOS_RTMIDI_E_INVALID_PARAMETER;
    return guarded([&](RtmidiBackend &b) { return b.instanceList(count, instances); });
}

uint32_t kwos_rtmidi_instance_name(uint32_t instance, char name[KWOS_RTMIDI_NAME_SIZE]) noexcept {
    if (!name) return KWOS_RTMIDI_E_INVALID_PARAMETER;
    return guarded([&](RtmidiBackend &b) { return b.instanceName(instance, name); });
}

uint32_t kwos_rtmidi_instance_port(uint32_t instance, kwos_rtmidi_port_info *info) noexcept {
    if (!info) return KWOS_RTMIDI_E_INVALID_PARAMETER;
    return guarded([&](RtmidiBackend &b) { return b.instancePort(instance, info); });
}

// Neither value is checked here, so judging the instance and the flag is left to the backend.
uint32_t kwos_rtmidi_enable(uint32_t instance, uint32_t flag) noexcept {
    return guarded([&](RtmidiBackend &b) { return b.enable(instance, flag); });
}

uint32_t kwos_rtmidi_disable(uint32_t instance, uint32_t flag) noexcept {
    return guarded([&](RtmidiBackend &b) { return b.disable(instance, flag); });
}

uint32_t kwos_rtmidi_create(uint32_t classNumber, uint32_t *instance, const char *name) noexcept {
    // Tested before the name, so a call with both pointers null gets the parameter code, not the
    // name code.
    if (!instance) return KWOS_RTMIDI_E_INVALID_PARAMETER;
    if (!name) return KWOS_RTMIDI_E_INVALID_NAME;
    return guarded([&](RtmidiBackend &b) { return b.create(classNumber, instance, name); });
}

uint32_t kwos_rtmidi_delete(uint32_t instance) noexcept {
    return guarded([&](RtmidiBackend &b) { return b.remove(instance); });
}

// The parameter slot belongs to the link and goes to the backend; it is unrelated to the slot
// variable that guarded reads.
uint32_t kwos_rtmidi_add_link(uint32_t source, uint32_t destination, uint32_t slot) noexcept {
    return guarded([&](RtmidiBackend &b) { return b.addLink(source, destination, slot); });
}

uint32_t kwos_rtmidi_remove_link(uint32_t source, uint32_t destination, uint32_t slot) noexcept {
    return guarded([&](RtmidiBackend &b) { return b.removeLink(source, destination, slot); });
}

uint32_t kwos_rtmidi_timer_setup(void) noexcept {
    return guarded([&](RtmidiBackend &b) { return b.timerSetup(); });
}

uint32_t kwos_rtmidi_timer_now_ms(void) noexcept {
    return guarded([&](RtmidiBackend &b) { return b.timerNow(); });
}

uint32_t kwos_rtmidi_timer_control(uint32_t command) noexcept {
    return guarded([&](RtmidiBackend &b) { return b.timerControl(command); });
}

uint32_t kwos_rtmidi_wait_ms(uint32_t ms) noexcept {
    return guarded([&](RtmidiBackend &b) { return b.wait(ms); });
}

uint32_t kwos_rtmidi_send(const kwos_rtmidi_message *messages, uint32_t count) noexcept {
    // Unlike the list calls, an empty group is an error even with a valid pointer. A backend
    // therefore gets 1 to KWOS_RTMIDI_MAX_GROUP messages.
    if (!messages || count == 0 || count > KWOS_RTMIDI_MAX_GROUP)
        return KWOS_RTMIDI_E_INVALID_PARAMETER;
    return guarded([&](RtmidiBackend &b) { return b.send(messages, count); });
}

uint32_t kwos_rtmidi_send_sysex(const uint8_t *buffer, uint32_t length) noexcept {
    // A buffer of exactly the header length passes, so a backend can read a whole header but
    // cannot count on bytes after it.
    if (!buffer || length < KWOS_RTMIDI_SYSEX_HEADER) return KWOS_RTMIDI_E_INVALID_PARAMETER;
    return guarded([&](RtmidiBackend &b) { return b.sendSysex(buffer, length); });
}

}  // extern "C"

// The records keep the sizes and field offsets the service's users rely on.
static_assert(sizeof(kwos_rtmidi_class_info) == 48);
static_assert(offsetof(kwos_rtmidi_class_info, number) == 4);
static_assert(offsetof(kwos_rtmidi_class_info, name) == 8);
static_assert(sizeof(kwos_rtmidi_instance_info) == 52);
static_assert(offsetof(kwos_rtmidi_instance_info, number) == 4);
static_assert(offsetof(kwos_rtmidi_instance_info, classNumber) == 8);
static_assert(offsetof(kwos_rtmidi_instance_info, attributes) == 48);
static_assert(sizeof(kwos_rtmidi_message) == 16);
// Four bytes remain from offset 12 to the end of the 16-byte record, enough for the longest
// message messageLength reports, 3 bytes.
static_assert(offsetof(kwos_rtmidi_message, bytes) == 12);
