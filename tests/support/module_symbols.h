// Reads the names a shared module exports (its defined dynamic symbols), the
// way a host's dlsym sees them.
#pragma once

#include <cstdio>
#include <set>
#include <string>

namespace kw::test {

inline std::set<std::string> exportedNames(const std::string &modulePath) {
    std::set<std::string> names;
    std::string cmd = "nm -D --defined-only --format=posix '" + modulePath + "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return names;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        std::string s(line);
        auto sp = s.find(' ');
        if (sp == std::string::npos) continue;
        std::string name = s.substr(0, sp);
        char kind = sp + 1 < s.size() ? s[sp + 1] : '?';
        // Version nodes show up as absolute symbols; they are not exports.
        if (kind == 'A') continue;
        auto at = name.find('@');
        if (at != std::string::npos) name.resize(at);
        names.insert(name);
    }
    pclose(p);
    return names;
}

}  // namespace kw::test
