// The output of `kwhost dump` of several files, cut into each file's part.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kw::test {

// The sections of a dump of several files, by file: each follows a line
// '==> FILE <==', and a blank line parts it from the next.  A file that was
// refused has none.
inline std::map<std::string, std::string> dumpSections(const std::string &out,
                                                       const std::vector<std::string> &files) {
    std::vector<std::string> names;
    std::vector<size_t> marks, bodies;
    size_t at = 0;
    for (const std::string &file : files) {
        const std::string marker = "==> " + file + " <==\n";
        const size_t m = out.find(marker, at);
        if (m == std::string::npos || (m > 0 && out[m - 1] != '\n')) continue;
        names.push_back(file);
        marks.push_back(m);
        bodies.push_back(m + marker.size());
        at = bodies.back();
    }
    std::map<std::string, std::string> found;
    for (size_t i = 0; i < names.size(); ++i) {
        const size_t end = i + 1 < names.size() ? marks[i + 1] - 1 : out.size();
        found[names[i]] = out.substr(bodies[i], end - bodies[i]);
    }
    return found;
}

}  // namespace kw::test
