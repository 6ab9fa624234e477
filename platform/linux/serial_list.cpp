// The serial devices of the machine, found by name in /dev, for listing;
// the backend says where /dev and /sys/class/tty are.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backend_slot.h"
#include "kwos/serial.h"
#include "serial_backend.h"

namespace kw::os {
namespace {

// Builds the list of serial devices from directory names alone, without opening any device. The
// listing call gets its two folders from the backend in the slot, keeps the entries that the name
// parser accepts, sorts them, and only then fills the caller's records. Paths are built from the
// backend's folders, so a different backend redirects both the scan and the checks on each device.
class LinuxSerial final : public SerialBackend {
  public:
    std::string deviceFolder() override { return "/dev"; }
    std::string ttyClassFolder() override { return "/sys/class/tty"; }
};

}  // namespace

// Created on first use and never deleted, so the reference stays valid even while static objects
// are destroyed at exit.
SerialBackend &linuxSerial() {
    static auto *serial = new LinuxSerial;
    return *serial;
}

}  // namespace kw::os

namespace {

kw::os::BackendSlot<kw::os::SerialBackend> slot(kw::os::linuxSerial);

// The families, in listing order.
constexpr const char *kPrefixes[] = {"ttyS", "ttyUSB", "ttyACM"};

// The number is kept apart so that ttyS2 sorts before ttyS10; the name is kept as found, since a
// path rebuilt from the number would lose leading zeros.
struct Found {
    int family;
    unsigned long number;
    std::string name;
};

// "ttyUSB12" -> family 1, number 12; false for anything else ("ttySAC0", "ttyS").
bool parseName(const char *name, Found &f) {
    for (int i = 0; i < 3; ++i) {
        size_t n = std::strlen(kPrefixes[i]);
        if (std::strncmp(name, kPrefixes[i], n) != 0) continue;
        const char *digits = name + n;
        // A bare "ttyS" fails here on its terminator and "ttySAC0" on its 'A'. Six digits at most
        // keep the value within 999999, so strtoul cannot overflow.
        if (*digits < '0' || *digits > '9' || std::strlen(digits) > 6) continue;
        if (std::strspn(digits, "0123456789") != std::strlen(digits)) continue;
        f = {i, std::strtoul(digits, nullptr, 10), name};
        return true;
    }
    return false;
}

// A ttyS node without a UART behind it: the serial core says type 0.
bool noUart(const std::string &sys, const std::string &name) {
    FILE *f = std::fopen((sys + "/" + name + "/type").c_str(), "r");
    // Without a readable type file nothing is known, so the device is not reported as lacking a
    // UART.
    if (!f) return false;
    int type = -1;
    bool none = std::fscanf(f, "%d", &type) == 1 && type == 0;
    std::fclose(f);
    return none;
}

}  // namespace

extern "C" {

kw::os::SerialBackend *kwos_backend_serial(kw::os::SerialBackend *backend) noexcept {
    return slot.install(backend);
}

uint32_t kwos_serial_list(kwos_serial_device_info *devices, uint32_t max) noexcept {
    // A null array turns the call into a pure count.
    if (!devices) max = 0;
    try {
        kw::os::SerialBackend &backend = slot.get();
        const std::string dev = backend.deviceFolder(), sys = backend.ttyClassFolder();
        std::vector<Found> found;
        if (DIR *d = opendir(dev.c_str())) {
            while (dirent *e = readdir(d)) {
                Found f;
                if (parseName(e->d_name, f)) found.push_back(f);
            }
            closedir(d);
        }
        std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
            return a.family != b.family ? a.family < b.family : a.number < b.number;
        });
        for (uint32_t i = 0; i < max && i < found.size(); ++i) {
            kwos_serial_device_info &r = devices[i];
            // Zeroing first leaves the group an empty string when a lookup below fails.
            std::memset(&r, 0, sizeof r);
            const std::string path = dev + "/" + found[i].name;
            std::snprintf(r.path, sizeof r.path, "%s", path.c_str());
            // AT_EACCESS tests the effective ids, the ones a later open would be judged by.
            r.access = faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0 ? 0
                       : errno                                                         ? errno
                                                                                       : EACCES;
            // The family test comes first, so the type file is read only for ttyS names.
            r.noDevice = found[i].family == 0 && noUart(sys, found[i].name) ? 1u : 0u;
            struct stat st {};
            if (stat(path.c_str(), &st) == 0) {
                group g{}, *gr = nullptr;
                char buf[1024];
                // A group id without an entry returns 0 with a null result, hence both tests.
                if (getgrgid_r(st.st_gid, &g, buf, sizeof buf, &gr) == 0 && gr)
                    std::snprintf(r.group, sizeof r.group, "%s", gr->gr_name);
            }
        }
        // Counts the devices found, not the records filled: with five found and max 2, two are
        // written and 5 is returned.
        return static_cast<uint32_t>(std::min<size_t>(found.size(), UINT32_MAX));
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
