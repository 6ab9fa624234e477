/*
 * Finds the player plug-ins from the place of the running executable, so a build tree and an
 * installed copy each use their own. resolvePlayer hands back a path as given once it is readable,
 * and looks a bare name up through findPlayers, which walks playerFolders in order and keeps the
 * first file for each name. Nothing is cached: each call reads the folders and the descriptions
 * afresh.
 */
#include "player_catalog.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <set>

#include "elf_section.h"

#ifndef KW_PLAYER_INSTALL_DIR
#define KW_PLAYER_INSTALL_DIR "../lib/kwmidi"
#endif

namespace kw::host {

namespace {

std::string ownFolder() {
    char buf[PATH_MAX];
    // readlink does not terminate the text, so one byte of the buffer is kept for the NUL. On
    // failure the current folder stands in.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = '\0';
    std::string exe(buf);
    auto slash = exe.rfind('/');
    // An executable in the root folder gives "", and the callers' "/../lib" then still forms an
    // absolute path.
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

bool isFolder(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const std::string kPrefix = "kwplay_";
const std::string kSuffix = ".so";

}  // namespace

std::vector<std::string> playerFolders() {
    std::string own = ownFolder();
    std::vector<std::string> folders;
    for (const std::string &f : {own + "/../lib", own + "/" + KW_PLAYER_INSTALL_DIR}) {
        if (!isFolder(f)) continue;
        char real[PATH_MAX];
        // Resolved paths are compared, so one folder reached by both routes is listed, and
        // searched, once.
        std::string canonical = realpath(f.c_str(), real) ? std::string(real) : f;
        if (std::find(folders.begin(), folders.end(), canonical) == folders.end())
            folders.push_back(canonical);
    }
    return folders;
}

std::vector<PlayerModule> findPlayers() {
    std::vector<PlayerModule> players;
    std::set<std::string> seen;
    for (const std::string &folder : playerFolders()) {
        DIR *dir = opendir(folder.c_str());
        if (!dir) continue;
        std::vector<std::string> names;
        while (dirent *e = readdir(dir)) {
            std::string file = e->d_name;
            // The name between prefix and suffix needs at least one character: "kwplay_.so" is
            // passed over. The test also keeps the subtraction in the suffix check below from
            // wrapping.
            if (file.size() <= kPrefix.size() + kSuffix.size()) continue;
            if (file.compare(0, kPrefix.size(), kPrefix) != 0) continue;
            if (file.compare(file.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) continue;
            names.push_back(file);
        }
        closedir(dir);
        for (const std::string &file : names) {
            std::string name =
                file.substr(kPrefix.size(), file.size() - kPrefix.size() - kSuffix.size());
            if (!seen.insert(name).second) continue;
            PlayerModule m;
            m.name = name;
            m.path = folder + "/" + file;
            std::string error;
            auto text = readElfSectionText(m.path, ".kwdesc", error);
            // A plug-in whose section cannot be read is still listed, with the reason in brackets
            // as its description.
            m.described = text.has_value();
            m.description = text ? *text : "(" + error + ")";
            players.push_back(m);
        }
    }
    std::sort(players.begin(), players.end(),
              [](const PlayerModule &a, const PlayerModule &b) { return a.name < b.name; });
    return players;
}

std::optional<std::string> resolvePlayer(const std::string &nameOrPath, std::string &error) {
    if (nameOrPath.find('/') != std::string::npos) {
        if (access(nameOrPath.c_str(), R_OK) != 0) {
            error = "player plug-in " + nameOrPath + " not found";
            return std::nullopt;
        }
        return nameOrPath;
    }
    std::vector<PlayerModule> players = findPlayers();
    std::string known;
    for (const PlayerModule &p : players) {
        if (p.name == nameOrPath) return p.path;
        // The names gathered here serve only the error text, when no player matches.
        known += (known.empty() ? "" : ", ") + p.name;
    }
    error =
        "unknown player '" + nameOrPath + "' (available: " + (known.empty() ? "none" : known) + ")";
    return std::nullopt;
}

}  // namespace kw::host
