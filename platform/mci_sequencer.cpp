/*
 * Plays a parsed MIDI file to an RTMIDI output in real time. Commands run one at a time under
 * commandLock_, and play() starts a thread that walks the event list, waits for each event's time
 * and sends it. That thread reads the song and the instance number without a lock, so whatever
 * replaces or frees them must first join it through stopLocked(). It never takes commandLock_,
 * which is why joining while holding that lock cannot deadlock. doneLock_ ties the final position
 * to the end of playing, for position() and waitUntilStopped().
 */
#include "mci_sequencer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "kwos/clock.h"
#include "kwos/mci.h"
#include "kwos/rtmidi.h"

namespace kw::os {

namespace {

// Longest single wait, so that a stop is noticed within this time.
constexpr uint32_t kWaitSliceMs = 20;

std::atomic<uint32_t> instanceCounter{0};

// Returns the number of the class with this name, or 0 when there is none or the service fails; a
// class numbered 0 is therefore passed over.
uint32_t findClass(const char *name) {
    uint32_t count = 0;
    if (kwos_rtmidi_class_count(&count) != 0 || count == 0) return 0;
    std::vector<kwos_rtmidi_class_info> classes(count);
    if (kwos_rtmidi_class_list(count, classes.data()) != 0) return 0;
    for (const auto &c : classes)
        if (c.number != 0 && std::strncmp(c.name, name, sizeof c.name) == 0) return c.number;
    return 0;
}

// The first output of the service: the first hardware instance that is a
// device or synthesizer.
uint32_t firstOutput(uint32_t hardwareClass) {
    uint32_t count = 0;
    if (kwos_rtmidi_instance_count(&count) != 0 || count == 0) return 0;
    std::vector<kwos_rtmidi_instance_info> instances(count);
    if (kwos_rtmidi_instance_list(count, instances.data()) != 0) return 0;
    for (const auto &i : instances)
        if (i.number != 0 && i.classNumber == hardwareClass &&
            (i.attributes & KWOS_RTMIDI_ATTR_HARDWARE))
            return i.number;
    return 0;
}

// Running out of memory while the vector grows throws, which load() catches.
bool readFile(const std::string &path, std::vector<uint8_t> &bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Reaching the end of the file does not set bad(); a read error does.
    return !in.bad();
}

}  // namespace

MciSequencer::MciSequencer() { std::memset(&song_, 0, sizeof song_); }

// The thread has to be joined here, because destroying a joinable std::thread terminates the
// process.
MciSequencer::~MciSequencer() { close(); }

// Each failure undoes the steps before it in reverse order. The members are set only once all
// steps have succeeded, so close() after a failed open() has no output to release.
uint32_t MciSequencer::open() {
    std::lock_guard<std::mutex> hold(commandLock_);
    const uint32_t hardware = findClass("Hardware");
    const uint32_t application = findClass("Application");
    const uint32_t output = hardware ? firstOutput(hardware) : 0;
    if (!output || !application) return KWOS_MCIERR_NO_OUTPUT;

    if (kwos_rtmidi_enable(output, 1) != 0) return KWOS_MCIERR_OUTPUT_FAILED;
    char name[KWOS_RTMIDI_NAME_SIZE];
    // The counter gives each sequencer in the process its own number, starting at 1.
    std::snprintf(name, sizeof name, "KW Sequencer %u", instanceCounter.fetch_add(1) + 1);
    uint32_t instance = 0;
    if (kwos_rtmidi_create(application, &instance, name) != 0) {
        kwos_rtmidi_disable(output, 1);
        return KWOS_MCIERR_OUTPUT_FAILED;
    }
    if (kwos_rtmidi_add_link(instance, output, 0) != 0) {
        kwos_rtmidi_delete(instance);
        kwos_rtmidi_disable(output, 1);
        return KWOS_MCIERR_OUTPUT_FAILED;
    }
    application_ = instance;
    output_ = output;
    return KWOS_MCI_OK;
}

void MciSequencer::close() {
    std::lock_guard<std::mutex> hold(commandLock_);
    // Must come first: the playing thread still sends through application_ and reads song_.
    stopLocked();
    // The zeroed numbers and the cleared loaded_ make a second close(), such as the destructor's,
    // do nothing more.
    if (application_) {
        kwos_rtmidi_remove_link(application_, output_, 0);
        kwos_rtmidi_delete(application_);
        kwos_rtmidi_disable(output_, 1);
        application_ = output_ = 0;
    }
    if (loaded_.load()) MIDIDrop(&song_);
    std::memset(&song_, 0, sizeof song_);
    loaded_.store(false);
    length_.store(0);
    position_.store(0);
}

uint32_t MciSequencer::load(const std::string &path) {
    std::lock_guard<std::mutex> hold(commandLock_);
    stopLocked();
    std::vector<uint8_t> bytes;
    try {
        if (!readFile(path, bytes)) return KWOS_MCIERR_FILE_UNREADABLE;
    } catch (...) {
        return KWOS_MCIERR_OUT_OF_MEMORY;
    }
    if (bytes.size() > UINT32_MAX) return KWOS_MCIERR_INVALID_FILE;

    MIDISong song;
    std::memset(&song, 0, sizeof song);
    MIDIParse(bytes.data(), static_cast<uint32_t>(bytes.size()), &song);
    // Without a header there is no file; a time-code division gives no
    // millisecond times.
    if ((song.flags & MIDI_WARN_NOHEADER) || song.division <= 0) {
        MIDIDrop(&song);
        return KWOS_MCIERR_INVALID_FILE;
    }
    MIDISort(&song);
    MIDITime(&song);
    MIDIIndex(&song);

    // The old song is dropped only now that the new one is complete, and no thread is walking it
    // since stopLocked(). The plain copy hands the event list over to song_, so the local song
    // must not be dropped.
    if (loaded_.load()) MIDIDrop(&song_);
    song_ = song;
    length_.store(song_.last ? song_.last->rTime : 0);
    loaded_.store(true);
    position_.store(0);
    return KWOS_MCI_OK;
}

uint32_t MciSequencer::play() {
    std::lock_guard<std::mutex> hold(commandLock_);
    if (!loaded_.load()) return KWOS_MCIERR_NO_FILE;
    if (playing_.load()) return KWOS_MCI_OK;
    // A thread that reached the end of the song is still joinable, and assigning over a joinable
    // std::thread would terminate the process.
    if (thread_.joinable()) thread_.join();
    uint32_t from = position_.load();
    if (from >= length_.load()) from = 0;
    // The clock value at which position 0 would have fallen. With the clock at 10000 and a start
    // from 1500 it is 8500, so an event at 2000 is due at 10500. Unsigned wrap-around keeps this
    // right when the clock is smaller than the position.
    base_.store(kwos_clock_now_ms() - from);
    run_.store(true);
    // Set before the thread exists, so that a waitUntilStopped() right after play() does not
    // return at once.
    playing_.store(true);
    try {
        thread_ = std::thread(&MciSequencer::run, this, from);
    } catch (...) {
        run_.store(false);
        playing_.store(false);
        return KWOS_MCIERR_THREAD;
    }
    return KWOS_MCI_OK;
}

void MciSequencer::waitUntilStopped() {
    // Takes doneLock_ and not commandLock_, so another thread can stop the playing during the
    // wait.
    std::unique_lock<std::mutex> hold(doneLock_);
    done_.wait(hold, [this] { return !playing_.load(); });
}

void MciSequencer::stop() {
    std::lock_guard<std::mutex> hold(commandLock_);
    stopLocked();
}

// The caller holds commandLock_, which guards thread_. The join returns after the playing thread
// has noticed run_, sent its silence and stored its position. Without a thread it does nothing.
void MciSequencer::stopLocked() {
    run_.store(false);
    if (thread_.joinable()) thread_.join();
}

const char *MciSequencer::mode() const {
    if (playing_.load()) return "playing";
    return loaded_.load() ? "stopped" : "not ready";
}

uint32_t MciSequencer::position() const {
    // Under the lock with which the playing thread fixes its last position,
    // so that no reading taken while it plays lies past that one.
    std::lock_guard<std::mutex> hold(doneLock_);
    if (!playing_.load()) return position_.load();
    // Capped because the clock can pass the end before the thread has recorded it.
    return std::min(kwos_clock_now_ms() - base_.load(), length_.load());
}

uint32_t MciSequencer::length() const { return length_.load(); }

void MciSequencer::run(uint32_t from) {
    const uint32_t base = base_.load();
    const uint32_t length = length_.load();
    bool stopped = false;
    for (const MIDIEvent *ev = song_.first; ev && !stopped; ev = ev->next) {
        // Events before the start are skipped, not caught up, so earlier program or controller
        // changes are not sent again. Meta events (0xFF) belong to the file and are not sent to a
        // device.
        if (ev->rTime < from || ev->status == 0xFF) continue;
        // Deadlines come from the clock, so waiting in slices does not drift.
        const uint32_t due = base + ev->rTime;
        for (;;) {
            if (!run_.load()) {
                stopped = true;
                break;
            }
            // The signed difference stays right when the 32-bit clock wraps: due 5 with the clock
            // at 4294967291 leaves 10. An event already late gives 0 or less and goes out at once.
            const int32_t left = static_cast<int32_t>(due - kwos_clock_now_ms());
            if (left <= 0) break;
            // With 50 ms left this waits 20, 20 and 10, checking run_ before each.
            kwos_clock_wait_ms(std::min<uint32_t>(static_cast<uint32_t>(left), kWaitSliceMs));
        }
        if (!stopped) send(ev);
    }
    if (stopped) silence();
    {
        std::lock_guard<std::mutex> hold(doneLock_);
        // Position and flag change together under the lock, so position() never sees one without
        // the other and a waiter cannot miss the notification between its test and its sleep.
        position_.store(stopped ? std::min(kwos_clock_now_ms() - base, length) : length);
        playing_.store(false);
    }
    done_.notify_all();
}

void MciSequencer::send(const MIDIEvent *ev) {
    if (ev->status == 0xF0 || ev->status == 0xF7) {
        // An F0 event goes out as F0 and its bytes; an F7 event (a packet
        // or escape) as its bytes alone.
        const uint32_t lead = ev->status == 0xF0 ? 1u : 0u;
        // An F7 event without bytes has nothing to send.
        if (ev->length + lead == 0) return;
        std::vector<uint8_t> buffer;
        try {
            buffer.resize(KWOS_RTMIDI_SYSEX_HEADER + lead + ev->length);
        } catch (...) {
            // The event is dropped and playing goes on; an exception leaving the thread would end
            // the process.
            return;
        }
        // The buffer starts with the sending instance, and the MIDI bytes follow the header. An F0
        // event with 5 data bytes takes the header size plus 6.
        std::memcpy(buffer.data(), &application_, sizeof application_);
        if (lead) buffer[KWOS_RTMIDI_SYSEX_HEADER] = 0xF0;
        if (ev->length)
            std::memcpy(buffer.data() + KWOS_RTMIDI_SYSEX_HEADER + lead, ev->data, ev->length);
        kwos_rtmidi_send_sysex(buffer.data(), static_cast<uint32_t>(buffer.size()));
        return;
    }
    // Only channel messages, 0x80 to 0xEF, pass from here on.
    if (ev->status < 0x80 || ev->status > 0xEF) return;
    kwos_rtmidi_message message{};
    message.instance = application_;
    message.bytes[0] = ev->status;
    // At most two data bytes follow the status. A program change has one, and the third byte stays
    // 0 from the initialisation.
    const uint32_t n = std::min<uint32_t>(ev->length, 2);
    if (n) std::memcpy(message.bytes + 1, ev->data, n);
    kwos_rtmidi_send(&message, 1);
}

// All notes off on every channel: a stopped sequencer leaves nothing sounding.
void MciSequencer::silence() {
    kwos_rtmidi_message messages[16]{};
    for (uint32_t ch = 0; ch < 16; ++ch) {
        messages[ch].instance = application_;
        // Control change on channel ch, with controller 123 and value 0: channel index 9 gets B9
        // 7B 00.
        messages[ch].bytes[0] = static_cast<uint8_t>(0xB0 | ch);
        messages[ch].bytes[1] = 123;
        messages[ch].bytes[2] = 0;
    }
    kwos_rtmidi_send(messages, 16);
}

}  // namespace kw::os
