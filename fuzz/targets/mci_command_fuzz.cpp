// libFuzzer target: the MCI command-string interpreter.  Each line of the
// input is one command; it is split into words, and the words quoted again
// split into the same words.  Then the command is carried out on the
// sequencer device over the RTMIDI model and the virtual clock, with a reply
// buffer of the size the input asks for: a reply always ends within its
// buffer, and what the device reports stays coherent.
#define KW_FUZZ_TARGET "mci_command_fuzz"
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "../fuzz_check.h"
#include "kwos/clock.h"
#include "kwos/mci.h"
#include "kwos/rtmidi.h"
#include "kwos_sim.h"
#include "mci_words.h"

namespace {

std::string mciQuoted(const std::string &word) {
    if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) return word;
    std::string q = "\"";
    for (char c : word) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + '"';
}

std::string lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// A small song that plays for 300 ms: division 500 at 500,000 us per quarter.
const uint8_t kSong[] = {'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    0,  0,
                         1,    0x01, 0xF4, 'M',  'T',  'r',  'k',  0,    0,    0,  19,
                         0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0x90, 60, 100,
                         0x82, 0x2C, 0x80, 60,   0,    0x00, 0xFF, 0x2F, 0x00};

// Files the commands may load, in a folder of their own: a load names a file
// of that folder (a command with a slash is not carried out), so nothing
// outside it is read.
std::string filesFolder;

void setUp() {
    static bool done = false;
    if (done) return;
    done = true;
    static char folder[] = "/tmp/kw-mci-fuzz-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    filesFolder = folder;
    std::atexit([] { std::filesystem::remove_all(filesFolder); });  // gone when the fuzzer ends
    if (FILE *f = std::fopen((filesFolder + "/song.mid").c_str(), "wb")) {
        std::fwrite(kSong, 1, sizeof kSong, f);
        std::fclose(f);
    }
    if (FILE *f = std::fopen((filesFolder + "/junk.mid").c_str(), "wb")) {
        std::fputs("not a MIDI file", f);
        std::fclose(f);
    }
    if (FILE *f = std::fopen((filesFolder + "/my song.mid").c_str(), "wb")) {
        std::fwrite(kSong, 1, 14, f);  // a header alone
        std::fclose(f);
    }
    kwos_sim_clock_install(1000);
    kwos_sim_rtmidi_install();
    kwos_sim_rtmidi_add_class(1, "Hardware");
    kwos_sim_rtmidi_add_class(2, "Application");
    kwos_sim_rtmidi_add_instance(1, "Synth", KWOS_RTMIDI_ATTR_HARDWARE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    setUp();
    std::set<std::string> aliases;  // opened by this input, in lower case
    size_t at = 0;
    int commands = 0;
    while (at < size && commands++ < 64) {
        // Line: one byte for the reply size, then the command up to '\n'.
        const uint32_t replySize = data[at++] % 40;
        size_t end = at;
        while (end < size && data[end] != '\n') ++end;
        std::string command(reinterpret_cast<const char *>(data + at), end - at);
        at = end + 1;
        command = command.substr(0, command.find('\0'));

        std::vector<std::string> words;
        const uint32_t split = kw::os::splitMciWords(command.c_str(), words);
        KW_EXPECT(split == KWOS_MCI_OK || split == KWOS_MCIERR_BAD_QUOTES);
        if (split == KWOS_MCI_OK) {
            std::string again;
            for (const std::string &w : words) again += (again.empty() ? "" : " ") + mciQuoted(w);
            std::vector<std::string> wordsAgain;
            KW_EXPECT(kw::os::splitMciWords(again.c_str(), wordsAgain) == KWOS_MCI_OK);
            KW_EXPECT(wordsAgain == words);
        }
        if (command.find('/') != std::string::npos) continue;

        // A load's file word is taken from the files' folder.
        if (split == KWOS_MCI_OK && words.size() >= 3 && lower(words[0]) == "load") {
            std::string inFolder;
            for (size_t i = 0; i < words.size(); ++i)
                inFolder +=
                    (i ? " " : "") + mciQuoted(i == 2 ? filesFolder + "/" + words[i] : words[i]);
            command = inFolder;
        }
        std::vector<char> reply(replySize + 1, 'x');
        const uint32_t rc = kwos_mci_send_string(
            command.c_str(), replySize ? reply.data() : nullptr, replySize, 0, 0);
        KW_EXPECT(reply[replySize] == 'x');  // nothing written past the buffer
        if (replySize) KW_EXPECT(std::memchr(reply.data(), '\0', replySize) != nullptr);
        KW_EXPECT(rc == KWOS_MCI_OK || (rc >= KWOS_MCIERR_NO_COMMAND && rc <= KWOS_MCIERR_THREAD));
        if (split != KWOS_MCI_OK) KW_EXPECT(rc == KWOS_MCIERR_BAD_QUOTES);
        if (rc != KWOS_MCI_OK || words.size() < 2) continue;
        const std::string verb = lower(words[0]);
        if (verb == "open") {
            std::string alias = words[1];
            for (size_t i = 2; i + 1 < words.size(); ++i)
                if (lower(words[i]) == "alias") alias = words[++i];
            KW_EXPECT(aliases.insert(lower(alias)).second);
        } else if (verb == "close") {
            KW_EXPECT(aliases.erase(lower(words[1])) == 1);
        } else {
            KW_EXPECT(aliases.count(lower(words[1])) == 1);
        }
        // Whatever happened, the device answers its status coherently.
        const std::string alias = mciQuoted(words[1]);
        if (verb != "close" && aliases.count(lower(words[1]))) {
            char mode[32], position[32], length[32];
            KW_EXPECT(kwos_mci_send_string(("status " + alias + " mode").c_str(), mode, 32, 0, 0) ==
                      0);
            const std::string m = mode;
            KW_EXPECT(m == "not ready" || m == "playing" || m == "stopped");
            KW_EXPECT(kwos_mci_send_string(("status " + alias + " length").c_str(), length, 32, 0,
                                           0) == 0);
            KW_EXPECT(kwos_mci_send_string(("status " + alias + " position").c_str(), position, 32,
                                           0, 0) == 0);
            if (m != "playing")
                KW_EXPECT(std::stoul(position) <= std::stoul(length) || std::stoul(length) == 0);
            if (verb == "stop") KW_EXPECT(m != "playing");
        }
    }
    // Leaves no device open for the next input.
    for (const std::string &alias : aliases)
        KW_EXPECT(kwos_mci_send_string(("close " + mciQuoted(alias)).c_str(), nullptr, 0, 0, 0) ==
                  0);
    kwos_sim_rtmidi_clear_record();
    kwos_sim_clock_clear_log();
    return 0;
}
