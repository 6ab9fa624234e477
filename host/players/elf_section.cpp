/*
 * Finds a named section in an ELF image held in memory and returns its text. The identification
 * bytes are checked first, because they decide whether the 32-bit or 64-bit header types are used
 * for the search. Offsets and sizes taken from the file are compared with its length before the
 * bytes they point to are read.
 */
#include "elf_section.h"

#include <elf.h>

#include <cstring>
#include <vector>

#include "song/song_file.h"

namespace kw::host {

namespace {

// Section headers of both classes, read into one shape.
struct Section {
    uint32_t name;
    uint32_t type;
    uint64_t offset;
    uint64_t size;
    uint32_t link;
};

template <typename Ehdr, typename Shdr>
std::optional<std::string> findSection(const std::vector<uint8_t> &file, const char *wanted,
                                       std::string &error) {
    if (file.size() < sizeof(Ehdr)) {
        error = "truncated ELF header";
        return std::nullopt;
    }
    Ehdr eh;
    // Copied out rather than cast, since the byte buffer promises no alignment for the header
    // type.
    std::memcpy(&eh, file.data(), sizeof eh);
    uint64_t shoff = eh.e_shoff;
    uint64_t shnum = eh.e_shnum;
    uint64_t entsize = eh.e_shentsize;
    if (shoff == 0) {
        error = "no section headers";
        return std::nullopt;
    }
    // Larger entries are accepted: entsize is the stride, and the known fields are read from the
    // front of each entry.
    if (entsize < sizeof(Shdr)) {
        error = "section headers of an unknown size";
        return std::nullopt;
    }
    if (shoff > file.size()) {
        error = "section headers past the end of the file";
        return std::nullopt;
    }
    auto readSection = [&](uint64_t i, Section &out) {
        uint64_t at = shoff + i * entsize;
        // Subtracting after the first test keeps the unsigned difference from wrapping.
        if (at > file.size() || file.size() - at < sizeof(Shdr)) return false;
        Shdr sh;
        std::memcpy(&sh, file.data() + at, sizeof sh);
        out = Section{sh.sh_name, sh.sh_type, sh.sh_offset, sh.sh_size, sh.sh_link};
        return true;
    };
    Section first{};
    if (!readSection(0, first)) {
        error = "section headers past the end of the file";
        return std::nullopt;
    }
    // Very large tables keep their counts in section 0.
    if (shnum == 0) shnum = first.size;
    // An index too large for the header's 16-bit field is marked SHN_XINDEX and kept in the link
    // field of section 0.
    uint64_t strndx = eh.e_shstrndx == SHN_XINDEX ? first.link : eh.e_shstrndx;
    // Dividing avoids an overflowing product: with 200 bytes left and 64-byte entries, at most 3
    // sections fit. After this test readSection cannot fail for an index below shnum, so its
    // result is not checked further down. A count of zero is refused too, as no index is below it.
    if (shnum > (file.size() - shoff) / entsize || strndx >= shnum) {
        error = "section headers past the end of the file";
        return std::nullopt;
    }
    Section names{};
    readSection(strndx, names);
    if (names.offset > file.size() || names.size > file.size() - names.offset) {
        error = "section names past the end of the file";
        return std::nullopt;
    }
    size_t wantedLen = std::strlen(wanted);
    for (uint64_t i = 0; i < shnum; ++i) {
        Section s{};
        readSection(i, s);
        // The name and its NUL must both fit in the name table, or the comparison below would read
        // past it.
        if (s.name >= names.size || names.size - s.name < wantedLen + 1) continue;
        const uint8_t *n = file.data() + names.offset + s.name;
        // Comparing the NUL as well keeps a longer name that merely starts with the wanted one
        // from matching.
        if (std::memcmp(n, wanted, wantedLen + 1) != 0) continue;
        // A SHT_NOBITS section occupies no space in the file, so its offset and size describe
        // nothing that could be read.
        if (s.type == SHT_NOBITS || s.offset > file.size() || s.size > file.size() - s.offset) {
            error = std::string("section ") + wanted + " has no bytes in the file";
            return std::nullopt;
        }
        const char *text = reinterpret_cast<const char *>(file.data() + s.offset);
        // The section size bounds the search, so text without a NUL is taken whole.
        return std::string(text, strnlen(text, s.size));
    }
    error = std::string("no ") + wanted + " section";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> elfSectionText(const std::vector<uint8_t> &file, const char *name,
                                          std::string &error) {
    if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
        error = "not an ELF file";
        return std::nullopt;
    }
    // Header fields are used as they lie in the file, without swapping, so only images in the byte
    // order of this build can be read.
    const int ownData = (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) ? ELFDATA2LSB : ELFDATA2MSB;
    if (file[EI_DATA] != ownData) {
        error = "ELF file of the other byte order";
        return std::nullopt;
    }
    if (file[EI_CLASS] == ELFCLASS64) return findSection<Elf64_Ehdr, Elf64_Shdr>(file, name, error);
    if (file[EI_CLASS] == ELFCLASS32) return findSection<Elf32_Ehdr, Elf32_Shdr>(file, name, error);
    error = "unknown ELF class";
    return std::nullopt;
}

std::optional<std::string> readElfSectionText(const std::string &path, const char *name,
                                              std::string &error) {
    std::vector<uint8_t> file;
    if (!readWholeFile(path, file, error)) return std::nullopt;
    return elfSectionText(file, name, error);
}

}  // namespace kw::host
