// The names the MCI sequencer player puts into its command strings come back
// out of the command interpreter's word splitting as the same single word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mci_words.h"
#include "mmos2/mci_word.h"

namespace {

std::vector<std::string> wordsOf(const std::string &command) {
    std::vector<std::string> words;
    EXPECT_EQ(kw::os::splitMciWords(command.c_str(), words), 0u) << command;
    return words;
}

TEST(Mmos2MciWord, FileNameIsTheLoadCommandsThirdWord) {
    for (const char *name :
         {"/tmp/kw123.mid", "/tmp/my songs/a.mid", "say \"hi\".mid", "\"", "\t", "", "a\"\"b"}) {
        const std::vector<std::string> words =
            wordsOf("load myseq " + kw::play::mciFileWord(name) + " WAIT");
        ASSERT_EQ(words.size(), 4u) << name;
        EXPECT_EQ(words[2], name);
    }
}

TEST(Mmos2MciWord, DeviceNameIsOneWordOrRefused) {
    EXPECT_TRUE(kw::play::isOneMciWord("sequencer"));
    for (const char *name : {"", "sequencer alias x", "a\tb", "\"sequencer\""})
        EXPECT_FALSE(kw::play::isOneMciWord(name)) << name;
}

}  // namespace
