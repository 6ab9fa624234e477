/*
 * Folds the 32 messages of a controller reset into one monitor item. feed() compares each message
 * with the one due next and holds it while the sequence fits; on a mismatch the held ones go out
 * first, so the order is kept. monitorLine words either kind of item.
 */
#include "controller_reset.h"

#include <cstdio>

#include "words/time_format.h"

namespace kw::host {

namespace {

// Message `index` of a controller reset: on channel index / 2, controller
// 121 (reset all controllers) and then 120 (all sound off), value 0.
bool isResetMessage(const MidiBytes &m, size_t index) {
    // Index 5 is channel 2 and controller 120: the bytes B2 78 00.
    const auto channel = static_cast<uint8_t>(index / 2);
    const uint8_t controller = index % 2 == 0 ? 121 : 120;
    return index < ControllerResetFolder::kMessages && m.size() == 3 && m[0] == (0xB0 | channel) &&
           m[1] == controller && m[2] == 0;
}

}  // namespace

void ControllerResetFolder::feed(const MidiBytes &message, int32_t pos,
                                 std::vector<MonitorItem> &out) {
    // The number of messages held is also the index of the one due next.
    if (!isResetMessage(message, held_.size())) {
        flush(out);
        // After the flush nothing is held, and the message that broke one reset may itself begin
        // another.
        if (!isResetMessage(message, 0)) {
            out.push_back({pos, message, 0});
            return;
        }
    }
    if (held_.empty()) heldPos_ = pos;
    held_.push_back(message);
    if (held_.size() == kMessages) {
        out.push_back({heldPos_, held_.front(), kMessages});
        held_.clear();
    }
}

void ControllerResetFolder::flush(std::vector<MonitorItem> &out) {
    for (MidiBytes &m : held_) out.push_back({heldPos_, std::move(m), 0});
    held_.clear();
}

std::string monitorLine(const MonitorItem &item) {
    const uint32_t ms = item.pos > 0 ? static_cast<uint32_t>(item.pos) : 0;
    if (!item.resetMessages) return monitorLine(ms, item.message);
    char head[64];
    std::snprintf(head, sizeof head, "  %s  %-9s  ", formatClock(ms).c_str(), "B0..BF");
    return head + std::string("controller reset: 16 channels (") +
           std::to_string(item.resetMessages) + " messages)";
}

}  // namespace kw::host
