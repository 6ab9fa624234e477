// The module exports exactly the names of its export list, and carries its
// description text where a program can read it without loading the module.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/module_symbols.h"

namespace kw::test {
namespace {

const std::string kModule = std::string(KW_BUILD_DIR) + "/lib/libkwmidi.so";

// Cuts out the text between the two section labels, splits it into identifiers and keeps those
// starting with MIDI. A comment in that section would count as well if it held such a word.
std::set<std::string> listedNames() {
    std::ifstream map(std::string(KW_SOURCE_DIR) + "/midilib/kwmidi.map");
    std::stringstream text;
    text << map.rdbuf();
    std::string s = text.str();
    // Only the global: section lists exports.
    s = s.substr(s.find("global:"), s.find("local:") - s.find("global:"));
    std::set<std::string> names;
    std::string word;
    // The added space ends the last word, since a word is stored only when a separator follows it.
    for (char c : s + ' ') {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            word += c;
        } else {
            if (word.rfind("MIDI", 0) == 0) names.insert(word);
            word.clear();
        }
    }
    return names;
}

std::string commandOutput(const std::string &cmd) {
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    return out;
}

TEST(LibraryModule, ExportsExactlyItsList) {
    const std::set<std::string> listed = listedNames();
    // Guards against a misread list, and has to change whenever an export is added or removed.
    ASSERT_EQ(listed.size(), 37u);
    const std::set<std::string> exported = exportedNames(kModule);
    // Stops here when no symbols could be read, instead of reporting every listed name as missing.
    ASSERT_FALSE(exported.empty()) << "cannot read the symbols of " << kModule;
    for (const std::string &n : exported) EXPECT_TRUE(listed.count(n)) << "extra export " << n;
    for (const std::string &n : listed) EXPECT_TRUE(exported.count(n)) << "missing export " << n;
}

TEST(LibraryModule, CarriesItsDescription) {
    // readelf prints the strings of the section from the file itself; its error text is captured
    // too, for the failure message.
    const std::string out = commandOutput("readelf -p .kwdesc '" + kModule + "' 2>&1");
    EXPECT_NE(out.find("KW MIDI Library v.0.02"), std::string::npos) << out;
}

}  // namespace
}  // namespace kw::test
