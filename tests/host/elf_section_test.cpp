// Plug-in descriptions are read from the module files themselves, which may
// be anything a folder holds: the reader must answer for damaged files too.
#include "players/elf_section.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "paths.h"
#include "run_command.h"

using namespace kw::host;
using namespace kw::test;

namespace {

std::string writeTemp(const std::string &dir, const std::string &bytes) {
    std::string path = dir + "/module.so";
    // The stream is a temporary, so the file is written out and closed before the path is
    // returned. The name is fixed, so a second call for the same directory overwrites the first
    // file.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST(ElfSection, ReadsTheDescriptionOfAPlayer) {
    if (access(kSerialPlayer.c_str(), R_OK) != 0) GTEST_SKIP() << "kwplay_serial.so is not built";
    std::string error;
    auto text = readElfSectionText(kSerialPlayer, ".kwdesc", error);
    // A failed ASSERT leaves the test here, before the empty result would be dereferenced.
    ASSERT_TRUE(text) << error;
    EXPECT_EQ(*text, "KW MIDI Player for Serial port v.0.02");
}

TEST(ElfSection, DamagedFilesAreReportedNotRead) {
    // The test program itself serves as a well-formed ELF file without a .kwdesc section, and the
    // damaged files below are mostly made from its bytes.
    std::string own = readFile("/proc/self/exe");
    // The memcpy of the header below needs at least this many bytes.
    ASSERT_GT(own.size(), sizeof(Elf64_Ehdr));
    std::string error;
    auto none = readElfSectionText("/proc/self/exe", ".kwdesc", error);
    EXPECT_FALSE(none);
    EXPECT_EQ(error, "no .kwdesc section");

    Elf64_Ehdr eh;
    std::memcpy(&eh, own.data(), sizeof eh);
    // Changes one header field in a copy and leaves the rest of the file as it is, so a case
    // differs from a readable file only in that field.
    auto patched = [&](auto change) {
        Elf64_Ehdr copy = eh;
        change(copy);
        std::string bytes = own;
        std::memcpy(bytes.data(), &copy, sizeof copy);
        return bytes;
    };
    // In "sections far away" the offset is so near the 64-bit limit that adding one 64-byte entry
    // wraps around to 55, which would seem to lie inside the file. In "header cut" 20 bytes keep
    // the ELF mark but not the whole header.
    struct Case {
        const char *label;
        std::string bytes;
        const char *error;
    } cases[] = {
        {"empty", "", "not an ELF file"},
        {"text", "hello, world\n", "not an ELF file"},
        {"header cut", own.substr(0, 20), "truncated ELF header"},
        {"sections cut off", own.substr(0, own.size() / 2),
         "section headers past the end of the file"},
        {"sections far away", patched([](Elf64_Ehdr &h) { h.e_shoff = ~0ull - 8; }),
         "section headers past the end of the file"},
        {"no sections", patched([](Elf64_Ehdr &h) { h.e_shoff = 0; }), "no section headers"},
        {"odd entry size", patched([](Elf64_Ehdr &h) { h.e_shentsize = 8; }),
         "section headers of an unknown size"},
        {"name table out of range",
         patched([](Elf64_Ehdr &h) { h.e_shstrndx = static_cast<Elf64_Half>(h.e_shnum + 5); }),
         "section headers past the end of the file"},
        {"too many sections", patched([](Elf64_Ehdr &h) { h.e_shnum = 0xFFFE; }),
         "section headers past the end of the file"},
        {"other byte order", patched([](Elf64_Ehdr &h) { h.e_ident[EI_DATA] = ELFDATA2MSB; }),
         "ELF file of the other byte order"},
    };
    std::string dir = makeTempDir();
    for (const Case &c : cases) {
        std::string path = writeTemp(dir, c.bytes);
        // Fresh for each case, so a message left from the one before can't satisfy the check.
        std::string why;
        EXPECT_FALSE(readElfSectionText(path, ".kwdesc", why)) << c.label;
        EXPECT_EQ(why, c.error) << c.label;
        std::remove(path.c_str());
    }
    // Works only because each module file was removed in the loop.
    rmdir(dir.c_str());
}

}  // namespace
