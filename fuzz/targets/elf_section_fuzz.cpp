// libFuzzer target: kwhost's reader of module description sections, which
// reads any file in a plug-in folder.  Its answer is checked against a
// literal reading of the section table: the same section is found, and the
// text is the section's own bytes up to its first NUL, never a byte outside.
#define KW_FUZZ_TARGET "elf_section_fuzz"
#include <elf.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "../fuzz_check.h"
#include "players/elf_section.h"

namespace {

struct Span {
    uint64_t offset = 0, size = 0;
    bool bytes = false;  // the section has bytes in the file
};

// Reads field by field, with every offset checked in 128-bit arithmetic.
template <typename Ehdr, typename Shdr>
std::optional<Span> literalFind(const std::vector<uint8_t> &f, const char *wanted, bool &tableOk) {
    tableOk = false;
    if (f.size() < sizeof(Ehdr)) return std::nullopt;
    Ehdr eh;
    std::memcpy(&eh, f.data(), sizeof eh);
    auto header = [&](unsigned __int128 i, Shdr &sh) {
        unsigned __int128 at = eh.e_shoff + i * eh.e_shentsize;
        if (at + sizeof(Shdr) > f.size()) return false;
        std::memcpy(&sh, f.data() + static_cast<size_t>(at), sizeof sh);
        return true;
    };
    if (eh.e_shoff == 0 || eh.e_shentsize < sizeof(Shdr)) return std::nullopt;
    Shdr first;
    if (!header(0, first)) return std::nullopt;
    const uint64_t count = eh.e_shnum ? eh.e_shnum : first.sh_size;
    const uint64_t strndx = eh.e_shstrndx == SHN_XINDEX ? first.sh_link : eh.e_shstrndx;
    Shdr names;
    // The whole table lies in the file.
    if (strndx >= count ||
        eh.e_shoff + static_cast<unsigned __int128>(count) * eh.e_shentsize > f.size() ||
        !header(strndx, names))
        return std::nullopt;
    if (static_cast<unsigned __int128>(names.sh_offset) + names.sh_size > f.size())
        return std::nullopt;
    tableOk = true;
    const size_t len = std::strlen(wanted);
    for (uint64_t i = 0; i < count; ++i) {
        Shdr sh;
        header(i, sh);
        if (static_cast<unsigned __int128>(sh.sh_name) + len + 1 > names.sh_size) continue;
        if (std::memcmp(f.data() + names.sh_offset + sh.sh_name, wanted, len + 1) != 0) continue;
        Span s{sh.sh_offset, sh.sh_size, false};
        s.bytes = sh.sh_type != SHT_NOBITS &&
                  static_cast<unsigned __int128>(sh.sh_offset) + sh.sh_size <= f.size();
        return s;
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<uint8_t> file(data, data + size);
    std::string error;
    const std::optional<std::string> text = kw::host::elfSectionText(file, ".kwdesc", error);
    KW_EXPECT(text.has_value() || !error.empty());

    std::optional<Span> span;
    bool tableOk = false;
    const bool elf = size >= EI_NIDENT && std::memcmp(data, ELFMAG, SELFMAG) == 0 &&
                     data[EI_DATA] == ELFDATA2LSB;
    if (elf && data[EI_CLASS] == ELFCLASS64)
        span = literalFind<Elf64_Ehdr, Elf64_Shdr>(file, ".kwdesc", tableOk);
    else if (elf && data[EI_CLASS] == ELFCLASS32)
        span = literalFind<Elf32_Ehdr, Elf32_Shdr>(file, ".kwdesc", tableOk);

    if (!text) {
        // Not found, or found without bytes in the file.
        KW_EXPECT(!span || !span->bytes);
        return 0;
    }
    KW_EXPECT(span && span->bytes);
    KW_EXPECT(text->size() <= span->size);
    KW_EXPECT(std::memcmp(text->data(), data + span->offset, text->size()) == 0);
    KW_EXPECT(text->find('\0') == std::string::npos);
    KW_EXPECT(text->size() == span->size || data[span->offset + text->size()] == 0);
    return 0;
}
