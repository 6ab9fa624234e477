/*
 * Turns an argument list into a configuration, then builds from it either the command to start or
 * a shortened text to show. Parsing comes first, since both builders read the arguments it stored.
 */
#include "extern_args.h"

#include "text/arg_parse.h"
#include "text/ascii.h"

namespace kw::play {

namespace {

constexpr std::size_t kMaxText = 259;

bool isOption(const char *entry, const char *option) { return equalsNoCase(entry, option); }

}  // namespace

bool parseExternArgs(char *const *args, ExternConfig &config) {
    if (!args) return false;
    std::size_t i = 0;
    for (; args[i]; ++i) {
        const char *entry = args[i];
        if (isOption(entry, "-h")) {
            config.hidden = 1;
        } else if (isOption(entry, "-d")) {
            config.foreground = 1;
        } else if (isOption(entry, "-a")) {
            // The next entry is consumed whatever it looks like, even another option.
            if (!args[i + 1]) return false;
            config.delay = parseSignedDecimal(args[++i]);
        } else {
            break;
        }
    }
    // Options already read stay in `config` on this failure.
    if (!args[i]) return false;
    config.program = args[i];
    // Options after the program are the program's own.
    config.programArgs.clear();
    for (++i; args[i]; ++i) config.programArgs.emplace_back(args[i]);
    return true;
}

std::string joinedArgs(const ExternConfig &config) {
    std::string text;
    for (const std::string &arg : config.programArgs) {
        // At 258 characters the blank still fits and the argument adds nothing; stopping at 259
        // keeps the subtraction below from wrapping.
        if (text.size() >= kMaxText) break;
        text += ' ';
        text.append(arg, 0, kMaxText - text.size());
    }
    return text;
}

ExternCommand buildExternCommand(const ExternConfig &config, const std::string &fileName) {
    ExternCommand command;
    command.argv.push_back(config.program);
    for (const std::string &arg : config.programArgs) {
        command.argv.push_back(arg);
        command.parameters += ' ';
        command.parameters += arg;
    }
    // Arguments "-q" and "2" with file "a.mid" give " -q 2 a.mid", leading blank included.
    if (!command.parameters.empty()) command.parameters += ' ';
    command.parameters += fileName;
    command.argv.push_back(fileName);
    return command;
}

}  // namespace kw::play
