// libFuzzer target: the PlayInit argument lists of the players.  The first
// byte picks the player, the rest is its list (arguments separated by NUL
// bytes).  What was read is written back as an argument list of its own and
// must read back the same; names that go into MCI command strings stay one
// word of the command.
#define KW_FUZZ_TARGET "play_args_fuzz"
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../fuzz_check.h"
#include "extern/extern_args.h"
#include "mci_words.h"
#include "mpu401/mpu401_port.h"
#include "serial/serial_argument.h"
#include "text/arg_parse.h"

using namespace kw::play;

namespace {

// What the decimal reading must give: blanks, sign, digits, clamped.
int32_t literalDecimal(const char *p) {
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    // One sign at most is taken. In "+-5" the minus is no digit, so the loop below stops at once
    // and the result is 0.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // A floating value cannot overflow the way an integer would: a long run of digits only grows
    // too large and is clamped below. Each value inside the int32_t range is held exactly, so the
    // comparison with the real reader is exact too.
    long double v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) v = v * 10 + (*p - '0');
    if (negative) v = -v;
    // The clamp comes after the sign, because the two ends differ: "-2147483648" is returned as it
    // is, while "2147483648" becomes 2147483647.
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Any text gives a port, so nothing is skipped here: even a nonsense argument must yield a delay
// that is not negative and a pair that survives being written out.
void mpu401(const std::vector<std::string> &args) {
    for (const std::string &a : args) {
        const Mpu401Port port = parseMpu401Argument(a.c_str());
        KW_EXPECT(port.delay >= 0);
        char again[64];
        // The same port is written in two spellings to cover both forms of the argument. Base
        // 0x330 with delay 5 gives "330:5" here and "0x330/5" below.
        std::snprintf(again, sizeof again, "%" PRIX32 ":%" PRId32, port.base, port.delay);
        const Mpu401Port back = parseMpu401Argument(again);
        KW_EXPECT(back.base == port.base && back.delay == port.delay);
        std::snprintf(again, sizeof again, "0x%" PRIx32 "/%" PRId32, port.base, port.delay);
        const Mpu401Port back2 = parseMpu401Argument(again);
        KW_EXPECT(back2.base == port.base && back2.delay == port.delay);
    }
}

// The number reader is checked on the whole argument against literalDecimal, then the argument is
// split into name and rate, put together again and split once more.
void serial(const std::vector<std::string> &args) {
    for (const std::string &a : args) {
        KW_EXPECT(parseSignedDecimal(a.c_str()) == literalDecimal(a.c_str()));
        const SerialArgument parsed = parseSerialArgument(a.c_str());
        // The name must be a prefix of the argument that ends before a colon and fits its array
        // with the terminating NUL.
        const size_t n = std::strlen(parsed.name);
        KW_EXPECT(n < kSerialArgumentSize && std::strchr(parsed.name, ':') == nullptr);
        KW_EXPECT(a.compare(0, n, parsed.name) == 0);
        std::string again = parsed.name;
        if (parsed.hasRate) again += ":" + std::to_string(parsed.rate);
        const SerialArgument back = parseSerialArgument(again.c_str());
        KW_EXPECT(std::strcmp(back.name, parsed.name) == 0);
        // The rate is compared only when the rebuilt text and its NUL fit in kSerialArgumentSize;
        // the name has to match at any length.
        if (again.size() < kSerialArgumentSize)
            KW_EXPECT(back.hasRate == parsed.hasRate && back.rate == parsed.rate);
    }
}

void externPlayer(std::vector<std::string> args) {
    std::vector<char *> argv = kw::fuzz::argvOf(args);
    ExternConfig config;
    if (!parseExternArgs(argv.data(), config)) return;
    // An empty program name is allowed only if it was itself an argument, so the list must then be
    // longer than the program's own arguments.
    KW_EXPECT(!config.program.empty() || args.size() > config.programArgs.size());
    std::vector<std::string> again;
    if (config.hidden) again.push_back("-h");
    if (config.foreground) again.push_back("-D");
    // The delay is written even when the input had none. Options go before the program, since what
    // follows the program is its own arguments.
    again.push_back("-a");
    again.push_back(std::to_string(config.delay));
    again.push_back(config.program);
    again.insert(again.end(), config.programArgs.begin(), config.programArgs.end());
    std::vector<char *> argvAgain = kw::fuzz::argvOf(again);
    ExternConfig back;
    KW_EXPECT(parseExternArgs(argvAgain.data(), back));
    KW_EXPECT(back.hidden == config.hidden && back.foreground == config.foreground &&
              back.delay == config.delay && back.program == config.program &&
              back.programArgs == config.programArgs);
    KW_EXPECT(joinedArgs(config).size() <= 259);
    const ExternCommand command = buildExternCommand(config, "/tmp/kw.mid");
    // The two extra entries are the program in front and the MIDI file at the end: three program
    // arguments make five entries.
    KW_EXPECT(command.argv.size() == config.programArgs.size() + 2);
    KW_EXPECT(command.argv.front() == config.program && command.argv.back() == "/tmp/kw.mid");
}

// Each argument is quoted once and placed in an open and a load command. Blanks or quotes inside
// it must not change the number of words, and splitting must return the argument unchanged.
void mmos2(const std::vector<std::string> &args) {
    for (const std::string &a : args) {
        const std::string word = kw::os::quoteMciWord(a.c_str());
        std::vector<std::string> words;
        KW_EXPECT(kw::os::splitMciWords(("open " + word + " ALIAS myseq WAIT").c_str(), words) ==
                  0);
        KW_EXPECT(words.size() == 5 && words[1] == a);
        // Emptied so that the count of four below cannot include words of the open command.
        words.clear();
        const std::string load = "load myseq " + word + " WAIT";
        KW_EXPECT(kw::os::splitMciWords(load.c_str(), words) == 0);
        KW_EXPECT(words.size() == 4 && words[2] == a);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    std::vector<std::string> args = kw::fuzz::splitAtNul(data + 1, size - 1);
    // The remainder picks the player, so 6 runs the extern check, and default stands for remainder
    // 3.
    switch (data[0] % 4) {
        case 0:
            mpu401(args);
            break;
        case 1:
            serial(args);
            break;
        case 2:
            externPlayer(args);
            break;
        default:
            mmos2(args);
            break;
    }
    return 0;
}
