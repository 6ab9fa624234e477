// Serial devices of libkwos: raw terminals, any bit rate, and files and FIFOs
// that take writes but no bit rate.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "kwos/serial.h"
#include "players/pty.h"

using kw::test::Pty;

namespace {

// Opens serial handles by path and checks what a write, a bit rate and a close do on a
// pseudo-terminal, a plain file and a FIFO. The files live in a temporary directory that goes with
// its object; its path stays empty when the directory could not be made. Errors come back as errno
// values from the calls themselves.
struct TempDir {
    std::string path;
    TempDir() {
        char pattern[] = "/tmp/kwosserialXXXXXX";
        if (mkdtemp(pattern)) path = pattern;
    }
    ~TempDir() {
        std::string cmd = "rm -rf '" + path + "'";
        if (std::system(cmd.c_str()) != 0) path.clear();
    }
};

TEST(SerialDevice, TerminalIsRawAndTakesAnyRate) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    int32_t handle = -1;
    ASSERT_EQ(kwos_serial_open(pty.path.c_str(), &handle), 0);
    // Bytes a cooked terminal would translate or act on.
    const uint8_t bytes[] = {0x0A, 0x0D, 0x09, 0x03, 0x7F, 0xFF, 0x00, 0x13, 0x11};
    uint32_t written = 0;
    EXPECT_EQ(kwos_serial_write(handle, bytes, sizeof bytes, &written), 0);
    EXPECT_EQ(written, sizeof bytes);
    // The other end has to see exactly these bytes: no carriage return added before 0x0A, and
    // 0x03, 0x13 and 0x11 passed on as data.
    EXPECT_EQ(pty.drain(), std::vector<uint8_t>(bytes, bytes + sizeof bytes));
    for (uint32_t rate : {31250u, 9600u, 12345u}) {
        EXPECT_EQ(kwos_serial_set_bitrate(handle, rate), 0);
        EXPECT_EQ(pty.bitRate(), rate);
    }
    EXPECT_EQ(kwos_serial_close(handle), 0);
    EXPECT_EQ(kwos_serial_close(handle), EBADF);
}

TEST(SerialDevice, FilesAndFifosTakeWritesButNoRate) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string file = dir.path + "/plain";
    const std::string fifo = dir.path + "/fifo";
    // The file has to exist beforehand, since opening a device does not create one. If creat
    // fails, close(-1) fails too, so one check covers both.
    ASSERT_EQ(close(creat(file.c_str(), 0600)), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &path : {file, fifo}) {
        SCOPED_TRACE(path);
        int32_t handle = -1;
        ASSERT_EQ(kwos_serial_open(path.c_str(), &handle), 0);
        const uint8_t bytes[] = {0x90, 0x3C, 0x40};
        // The count of written bytes is optional: null is accepted in its place.
        EXPECT_EQ(kwos_serial_write(handle, bytes, 3, nullptr), 0);
        EXPECT_EQ(kwos_serial_set_bitrate(handle, 31250), ENOTTY);
        if (path == fifo) {
            uint8_t back[3] = {};
            EXPECT_EQ(read(handle, back, 3), 3);  // the FIFO was opened for reading too
            EXPECT_EQ(back[1], 0x3C);
        }
        EXPECT_EQ(kwos_serial_close(handle), 0);
    }
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 3);
}

TEST(SerialDevice, MissingDevicesAreNotCreated) {
    TempDir dir;
    // A value no check would expect from an open, to show that a failed one leaves the caller's
    // variable alone.
    int32_t handle = 77;
    const std::string path = dir.path + "/ttyS99";
    EXPECT_EQ(kwos_serial_open(path.c_str(), &handle), ENOENT);
    EXPECT_EQ(handle, 77);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    EXPECT_EQ(kwos_serial_open(nullptr, &handle), EINVAL);
    EXPECT_EQ(kwos_serial_set_bitrate(-1, 31250), EBADF);
    EXPECT_EQ(kwos_serial_write(-1, nullptr, 0, nullptr), EBADF);
}

}  // namespace
