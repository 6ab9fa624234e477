// The MCI command-string interpreter: splits a command into words, finds the
// device by its alias and carries the command out on it.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kwos/mci.h"
#include "mci_sequencer.h"
#include "mci_words.h"

namespace kw::os {

namespace {

// Changes only the ASCII letters A to Z, whatever the locale, so other bytes in an alias must
// match exactly.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The lock guards the map alone, not the sequencers in it. Shared ownership lets a command finish
// on its sequencer after another thread has removed the alias.
struct Devices {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<MciSequencer>> byAlias;  // aliases in lower case
};

// Never destroyed: a device still open at exit would otherwise be closed
// after the RTMIDI service it plays through has gone.
Devices &devices() {
    static Devices *d = new Devices;
    return *d;
}

std::shared_ptr<MciSequencer> findDevice(const std::string &alias) {
    Devices &d = devices();
    std::lock_guard<std::mutex> hold(d.lock);
    auto it = d.byAlias.find(lower(alias));
    // The pointer is copied under the lock and used after it is released, so a long command on one
    // device does not block the others.
    return it == d.byAlias.end() ? nullptr : it->second;
}

// The size counts the terminator: "playing" with size 5 is cut to "play" and a null byte. A null
// reply or a size of 0 means that the caller wants no text.
void setReply(char *reply, uint32_t size, std::string_view text) {
    if (!reply || size == 0) return;
    const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(reply, text.data(), n);
    reply[n] = '\0';
}

// The words after the verb and the device: what a command reads in turn.
class Words {
  public:
    // Keeps a reference, so the vector must outlive this object. Passing Words by value copies the
    // position too, and the callee's reading does not move the caller's.
    Words(const std::vector<std::string> &words, std::size_t from) : words_(words), at_(from) {}
    bool done() const { return at_ >= words_.size(); }
    // Does no bounds check; callers test done() first.
    const std::string &next() { return words_[at_++]; }
    std::string nextLower() { return lower(next()); }

  private:
    const std::vector<std::string> &words_;
    std::size_t at_;
};

// Whatever is left may only be "wait".
uint32_t onlyWait(Words &rest, bool *wait = nullptr) {
    while (!rest.done()) {
        if (rest.nextLower() != "wait") return KWOS_MCIERR_UNKNOWN_KEYWORD;
        if (wait) *wait = true;
    }
    return KWOS_MCI_OK;
}

// The device types "open" knows, in lower case.
constexpr const char *kDeviceTypes[] = {"sequencer"};

uint32_t doOpen(const std::string &device, Words rest) {
    // Without an "alias" word the device name serves as the alias, so "open sequencer" is later
    // addressed as "sequencer".
    std::string alias = device;
    while (!rest.done()) {
        const std::string word = rest.nextLower();
        if (word == "wait") continue;
        if (word != "alias") return KWOS_MCIERR_UNKNOWN_KEYWORD;
        if (rest.done()) return KWOS_MCIERR_MISSING_PARAMETER;
        alias = rest.next();
        // A quoted empty word ("") reaches this point as an empty string.
        if (alias.empty()) return KWOS_MCIERR_MISSING_PARAMETER;
    }
    if (lower(device) != kDeviceTypes[0]) return KWOS_MCIERR_UNKNOWN_DEVICE;

    Devices &d = devices();
    const std::string key = lower(alias);
    {
        // This early check avoids taking an output for an alias already in use. The lock is
        // dropped before open() so that its service calls do not hold up commands on other
        // devices.
        std::lock_guard<std::mutex> hold(d.lock);
        if (d.byAlias.count(key)) return KWOS_MCIERR_DUPLICATE_ALIAS;
    }
    auto sequencer = std::make_shared<MciSequencer>();
    const uint32_t rc = sequencer->open();
    if (rc != KWOS_MCI_OK) return rc;
    // If the alias was taken in between, the new sequencer has no owner left once this function
    // returns, and its destructor gives the output back.
    std::lock_guard<std::mutex> hold(d.lock);
    // Another thread may have opened the same alias meanwhile.
    if (!d.byAlias.emplace(key, sequencer).second) return KWOS_MCIERR_DUPLICATE_ALIAS;
    return KWOS_MCI_OK;
}

uint32_t doClose(const std::string &alias, Words rest) {
    if (const uint32_t rc = onlyWait(rest)) return rc;
    std::shared_ptr<MciSequencer> sequencer;
    {
        Devices &d = devices();
        std::lock_guard<std::mutex> hold(d.lock);
        auto it = d.byAlias.find(lower(alias));
        if (it == d.byAlias.end()) return KWOS_MCIERR_UNKNOWN_ALIAS;
        // Taking the entry out under the lock lets just one of two simultaneous closes find it.
        // The close() call comes after the lock is released, because it joins the playing thread.
        sequencer = std::move(it->second);
        d.byAlias.erase(it);
    }
    sequencer->close();
    return KWOS_MCI_OK;
}

// Only checks the command, since the device has no setting to change: "set x time format ms"
// succeeds and alters nothing.
uint32_t doSet(MciSequencer &, Words rest) {
    if (rest.done()) return KWOS_MCIERR_MISSING_PARAMETER;
    // Tells a command with a real setting from one such as "set x wait", which ends as a missing
    // parameter.
    bool format = false;
    while (!rest.done()) {
        const std::string word = rest.nextLower();
        if (word == "wait") continue;
        if (word != "time") return KWOS_MCIERR_UNKNOWN_KEYWORD;
        if (rest.done()) return KWOS_MCIERR_MISSING_PARAMETER;
        if (rest.nextLower() != "format") return KWOS_MCIERR_UNKNOWN_KEYWORD;
        if (rest.done()) return KWOS_MCIERR_MISSING_PARAMETER;
        const std::string unit = rest.nextLower();
        // Milliseconds is the one time format this device has.
        if (unit != "milliseconds" && unit != "ms") return KWOS_MCIERR_UNKNOWN_KEYWORD;
        format = true;
    }
    return format ? KWOS_MCI_OK : KWOS_MCIERR_MISSING_PARAMETER;
}

// Reads every word before writing the reply, so a command that fails leaves the empty reply set by
// carryOut(). "wait" may stand before or after the item.
uint32_t doStatus(MciSequencer &sequencer, Words rest, char *reply, uint32_t replySize) {
    std::string item;
    while (!rest.done()) {
        const std::string word = rest.nextLower();
        if (word == "wait") continue;
        // One item per command: "status x mode length" fails at "length".
        if (!item.empty()) return KWOS_MCIERR_UNKNOWN_KEYWORD;
        if (word == "time") {
            if (rest.done()) return KWOS_MCIERR_MISSING_PARAMETER;
            if (rest.nextLower() != "format") return KWOS_MCIERR_UNKNOWN_KEYWORD;
            item = "time format";
        } else if (word == "mode" || word == "position" || word == "length") {
            item = word;
        } else {
            return KWOS_MCIERR_UNKNOWN_KEYWORD;
        }
    }
    if (item.empty()) return KWOS_MCIERR_MISSING_PARAMETER;
    if (item == "mode")
        setReply(reply, replySize, sequencer.mode());
    else if (item == "position")
        setReply(reply, replySize, std::to_string(sequencer.position()));
    else if (item == "length")
        setReply(reply, replySize, std::to_string(sequencer.length()));
    else
        setReply(reply, replySize, "milliseconds");
    return KWOS_MCI_OK;
}

uint32_t carryOut(const char *command, char *reply, uint32_t replySize) {
    // Cleared first, so that every error below leaves an empty string and not the caller's old
    // buffer contents.
    setReply(reply, replySize, "");
    if (!command) return KWOS_MCIERR_NO_COMMAND;
    std::vector<std::string> words;
    if (const uint32_t rc = splitMciWords(command, words)) return rc;
    if (words.empty()) return KWOS_MCIERR_NO_COMMAND;

    const std::string verb = lower(words[0]);
    static const char *const verbs[] = {"open", "close", "set", "load", "play", "stop", "status"};
    // Checked before the word count, so a lone "foo" is an unknown command while a lone "play"
    // lacks a parameter.
    if (std::none_of(std::begin(verbs), std::end(verbs), [&](const char *v) { return verb == v; }))
        return KWOS_MCIERR_UNKNOWN_COMMAND;
    if (words.size() < 2) return KWOS_MCIERR_MISSING_PARAMETER;
    const std::string &device = words[1];
    // Word 0 is the verb and word 1 the device, so the parameters start at index 2.
    Words rest(words, 2);

    // These two go before the lookup: "open" names a device type that need not have an entry yet,
    // and "close" must find and remove its entry under one lock.
    if (verb == "open") return doOpen(device, rest);
    if (verb == "close") return doClose(device, rest);

    const std::shared_ptr<MciSequencer> sequencer = findDevice(device);
    if (!sequencer) return KWOS_MCIERR_UNKNOWN_ALIAS;
    if (verb == "set") return doSet(*sequencer, rest);
    if (verb == "status") return doStatus(*sequencer, rest, reply, replySize);
    if (verb == "load") {
        if (rest.done()) return KWOS_MCIERR_MISSING_PARAMETER;
        const std::string file = rest.next();
        // The rest is checked before load() runs, because load() stops the playing even when the
        // file then proves unreadable. A mistyped word thus disturbs nothing.
        if (const uint32_t rc = onlyWait(rest)) return rc;
        return sequencer->load(file);
    }
    bool wait = false;
    if (const uint32_t rc = onlyWait(rest, &wait)) return rc;
    if (verb == "stop") {
        sequencer->stop();
        return KWOS_MCI_OK;
    }
    // play
    const uint32_t rc = sequencer->play();
    // Blocks this caller until the song ends or is stopped. The registry lock is not held here, so
    // another thread can still send "stop" or "close" for the same alias.
    if (rc == KWOS_MCI_OK && wait) sequencer->waitUntilStopped();
    return rc;
}

}  // namespace

}  // namespace kw::os

extern "C" uint32_t kwos_mci_send_string(const char *command, char *reply, uint32_t reply_size,
                                         uintptr_t, uint32_t) noexcept {
    // No exception may leave a noexcept function, as that would end the process. Whatever is
    // thrown is reported as lack of memory.
    try {
        return kw::os::carryOut(command, reply, reply_size);
    } catch (...) {
        return KWOS_MCIERR_OUT_OF_MEMORY;
    }
}

extern "C" uint32_t kwos_mci_device_type(uint32_t index, char *name, uint32_t size) noexcept {
    using kw::os::kDeviceTypes;
    // A caller can list the types by counting up from 0 until this error comes back.
    if (index >= std::size(kDeviceTypes)) return KWOS_MCIERR_UNKNOWN_DEVICE;
    if (name && size) std::snprintf(name, size, "%s", kDeviceTypes[index]);
    return KWOS_MCI_OK;
}

extern "C" uint32_t kwos_mci_quote_word(const char *text, char *word, uint32_t size) noexcept {
    try {
        const std::string quoted = kw::os::quoteMciWord(text ? text : "");
        if (word && size) std::snprintf(word, size, "%s", quoted.c_str());
        // The full length without the terminator, even when the buffer was too small: the text a b
        // becomes 5 characters with its quotes and needs a size of 6. Since even an empty text
        // yields two quotes, 0 is returned only on failure.
        return static_cast<uint32_t>(quoted.size());
    } catch (...) {
        if (word && size) word[0] = '\0';
        return 0;
    }
}
