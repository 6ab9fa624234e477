// The names the MCI sequencer player puts into its command strings, quoted by
// libkwos, come back out of the command interpreter's word splitting as the
// same single word; a device name that is no device's is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kwos/mci.h"
#include "mci_words.h"

namespace {

std::string quoted(const char *text) {
    std::string word(kwos_mci_quote_word(text, nullptr, 0) + 1, '#');
    EXPECT_EQ(kwos_mci_quote_word(text, word.data(), static_cast<uint32_t>(word.size())),
              word.size() - 1);
    word.pop_back();
    return word;
}

std::vector<std::string> wordsOf(const std::string &command) {
    std::vector<std::string> words;
    EXPECT_EQ(kw::os::splitMciWords(command.c_str(), words), 0u) << command;
    return words;
}

TEST(Mmos2MciWord, NameIsTheCommandsThirdWord) {
    for (const char *name : {"/tmp/kw123.mid", "/tmp/my songs/a.mid", "say \"hi\".mid", "\"", "\t",
                             "", "a\"\"b", "sequencer alias x", "\"sequencer\""}) {
        const std::vector<std::string> words = wordsOf("load myseq " + quoted(name) + " WAIT");
        ASSERT_EQ(words.size(), 4u) << name;
        EXPECT_EQ(words[2], name);
    }
}

TEST(Mmos2MciWord, PlainNameStaysBareAndLongWordIsCut) {
    EXPECT_EQ(quoted("sequencer"), "sequencer");
    EXPECT_EQ(quoted("a b"), "\"a b\"");
    char cut[4] = "###";
    EXPECT_EQ(kwos_mci_quote_word("a\"b", cut, sizeof cut), 6u);  // "a""b"
    EXPECT_STREQ(cut, "\"a\"");
    EXPECT_EQ(kwos_mci_quote_word(nullptr, nullptr, 0), 2u);  // no text: the empty word
}

TEST(Mmos2MciWord, DeviceNameThatIsNoDeviceTypeIsRefused) {
    for (const char *name : {"", "sequencer alias x", "a\tb", "\"sequencer\""})
        EXPECT_EQ(kwos_mci_send_string(("open " + quoted(name) + " alias myseq wait").c_str(),
                                       nullptr, 0, 0, 0),
                  KWOS_MCIERR_UNKNOWN_DEVICE)
            << name;
}

}  // namespace
