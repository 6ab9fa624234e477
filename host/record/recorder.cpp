#include "recorder.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kw::host {

namespace {

constexpr uint64_t kMaxDelta = 0x0FFFFFFF;  // the most four 7-bit bytes hold

// The scratch event starts with room for any message but system exclusive;
// a longer one makes it grow.
constexpr uint32_t kScratchStart = 4096;

bool leftOutRealtime(uint8_t status) { return status == 0xF8 || status == 0xFE; }

}  // namespace

Recorder::Recorder(const TickScale &scale, bool keepRealtime, Monitor monitor, size_t maxSysex)
    : scale_(scale),
      keepRealtime_(keepRealtime),
      monitor_(std::move(monitor)),
      parser_(MidiStreamParser::RealTimeInside::Behind, maxSysex) {
    scratch_ = MIDINewEvent(kScratchStart);
    if (!scratch_) throw std::bad_alloc();
    scratchRoom_ = kScratchStart;
}

Recorder::~Recorder() { MIDIFreeEvent(scratch_); }

void Recorder::setOrigin(uint64_t us) {
    started_ = true;
    originSet_ = true;
    firstUs_ = us;
}

uint32_t Recorder::msOf(uint64_t stamp) const {
    if (!started_ || stamp <= firstUs_) return 0;
    const uint64_t ms = (stamp - firstUs_ + 500) / 1000;
    return ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
}

bool Recorder::take(const uint8_t *bytes, size_t length, uint64_t timeUs) {
    messages_.clear();
    parser_.feed(bytes, length, timeUs, messages_);
    for (const StreamMessage &m : messages_)
        if (!keep(m)) return false;
    return true;
}

bool Recorder::finish() {
    messages_.clear();
    parser_.finish(messages_);
    for (const StreamMessage &m : messages_)
        if (!keep(m)) return false;
    return true;
}

// Every message is shown; what a file can hold is stored: channel messages
// as they are, system exclusive as F0 events (closed with F7 where the input
// did not close it), other system messages as F7 escape events that carry
// their bytes.
bool Recorder::keep(const StreamMessage &m) {
    using Kind = StreamMessage::Kind;
    const MidiBytes &b = m.bytes;
    if (m.kind == Kind::Cut || m.kind == Kind::Stray) {
        counts_.bytesDropped += b.size();
        if (monitor_) monitor_(msOf(m.stamp), m);
        return true;
    }
    if (!keepRealtime_ && b.size() == 1 && leftOutRealtime(b[0])) {
        ++counts_.realtimeLeftOut;
        return true;
    }
    if (!started_) {
        started_ = true;
        firstUs_ = m.stamp;
    }
    if (monitor_) monitor_(msOf(m.stamp), m);
    const uint8_t status = b[0];
    if (status < 0xF0) return store(status, b.data() + 1, b.size() - 1, false, m.stamp);
    if (status == 0xF0) {
        ++counts_.sysex;
        const bool close = m.kind != Kind::Complete;
        if (close) ++counts_.sysexClosed;
        return store(0xF0, b.data() + 1, b.size() - 1, close, m.stamp);
    }
    return store(0xF7, b.data(), b.size(), false, m.stamp);
}

bool Recorder::store(uint8_t status, const uint8_t *data, size_t length, bool closeSysex,
                     uint64_t stamp) {
    const uint64_t us = stamp > firstUs_ ? stamp - firstUs_ : 0;
    // A time before the last one (an input whose stamps step back) takes
    // the last tick: the track stays in time order.
    const uint64_t tick = std::max<uint64_t>(tickOf_ ? tickOf_(us) : scale_.tickAt(us), lastTick_);
    if (tick > UINT32_MAX) {
        problem_ = "the recording has grown longer than a file's ticks can count";
        return false;
    }
    // A pause longer than a delta time holds (four 7-bit bytes) is bridged
    // with empty text events, as many as it takes: a reader finds every
    // delta time within the four bytes a Standard MIDI File allows.
    while (tick - lastTick_ > kMaxDelta) {
        const uint64_t bridge = lastTick_ + kMaxDelta;
        scratch_->status = 0xFF;
        scratch_->type = 0x01;
        scratch_->length = 0;
        if (!log_.add(*scratch_, static_cast<uint32_t>(bridge), track_)) {
            problem_ = "out of memory";
            return false;
        }
        lastTick_ = bridge;
    }
    // The scratch event grows to the largest message so far; otherwise only
    // its length changes.
    const size_t need = length + (closeSysex ? 1 : 0);
    if (need > scratchRoom_) {
        MIDIEvent *larger =
            need <= UINT32_MAX ? MIDINewEvent(static_cast<uint32_t>(need)) : nullptr;
        if (!larger) {
            problem_ = "out of memory";
            return false;
        }
        MIDIFreeEvent(scratch_);
        scratch_ = larger;
        scratchRoom_ = static_cast<uint32_t>(need);
    }
    scratch_->status = status;
    scratch_->type = 0;
    if (length) std::memcpy(scratch_->data, data, length);
    if (closeSysex) scratch_->data[length++] = 0xF7;
    scratch_->length = static_cast<uint32_t>(length);
    if (!log_.add(*scratch_, static_cast<uint32_t>(tick), track_)) {
        problem_ = "out of memory";
        return false;
    }
    ++counts_.messages;
    if (originSet_ && stamp < firstUs_) ++counts_.beforeZero;
    lastTick_ = tick;
    lastMs_ = std::max(lastMs_, msOf(stamp));
    return true;
}

bool Recorder::buildSong(MIDISong &song, uint8_t numerator, uint8_t power) {
    song.format = 1;
    song.division = static_cast<int16_t>(scale_.division);
    MIDIInsertTrks(&song, 0, 2);
    MIDIEvent *tempo = MIDINewEvent(3);
    MIDIEvent *signature = MIDINewEvent(4);
    if (song.numTracks != 2 || !tempo || !signature) {
        MIDIFreeEvent(tempo);
        MIDIFreeEvent(signature);
        return false;
    }
    tempo->status = 0xFF;
    tempo->type = 0x51;
    tempo->data[0] = static_cast<uint8_t>(scale_.tempo >> 16);
    tempo->data[1] = static_cast<uint8_t>(scale_.tempo >> 8);
    tempo->data[2] = static_cast<uint8_t>(scale_.tempo);
    signature->status = 0xFF;
    signature->type = 0x58;
    // A MIDI clock click per quarter note, 8 32nds per quarter.
    const uint8_t meter[4] = {numerator, power, 24, 8};
    std::memcpy(signature->data, meter, 4);
    MIDIInsert(&song, nullptr, tempo);
    MIDIInsert(&song, tempo, signature);
    return log_.appendTo(song);
}

}  // namespace kw::host
