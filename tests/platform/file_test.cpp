// The environment, process id and file service: what a caller can rely on
// besides the safe creation the temporary-file tests go through in detail.
#include "kwos/file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

// Gives each test its own new folder and removes it with its contents afterwards, so files cannot
// carry over between tests.
class ScratchFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X characters, so it needs a writable buffer
        // and not a literal.
        std::string pattern = (fs::temp_directory_path() / "kwfileXXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    // remove_all deletes a symbolic link itself and does not follow it.
    void TearDown() override { fs::remove_all(dir_); }
    std::string at(const char *leaf) const { return dir_ + "/" + leaf; }

    std::string dir_;
};

TEST(FileService, EnvironmentAndProcess) {
    ASSERT_EQ(setenv("KWOS_FILE_TEST", "value", 1), 0);
    ASSERT_NE(kwos_env_get("KWOS_FILE_TEST"), nullptr);
    EXPECT_STREQ(kwos_env_get("KWOS_FILE_TEST"), "value");
    unsetenv("KWOS_FILE_TEST");
    EXPECT_EQ(kwos_env_get("KWOS_FILE_TEST"), nullptr);
    EXPECT_EQ(kwos_env_get(nullptr), nullptr);
    EXPECT_EQ(kwos_process_id(), static_cast<uint32_t>(getpid()));
}

TEST(FileService, CurrentDirectoryFitsOrSaysSo) {
    char path[4096];
    ASSERT_EQ(kwos_current_directory(path, sizeof path), 0);
    EXPECT_EQ(fs::path(path), fs::current_path());
    // Two bytes hold one character and the terminator. A longer path must give ERANGE and not a
    // shortened path.
    char tiny[2];
    EXPECT_EQ(kwos_current_directory(tiny, sizeof tiny), ERANGE);
    EXPECT_EQ(kwos_current_directory(nullptr, 10), EINVAL);
}

TEST_F(ScratchFolder, CreateWriteCloseDelete) {
    const std::string name = at("song.mid");
    int32_t handle = -1;
    ASSERT_EQ(kwos_file_create_new(name.c_str(), &handle), 0);
    ASSERT_GE(handle, 0);
    const uint8_t bytes[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    EXPECT_EQ(kwos_file_write(handle, bytes, sizeof bytes), 0);
    // A null buffer is accepted on an open handle when the length is 0.
    EXPECT_EQ(kwos_file_write(handle, nullptr, 0), 0);
    EXPECT_EQ(kwos_file_close(handle), 0);

    struct stat st {};
    // lstat does not follow links, so the mode is that of the entry created under this name. 0600
    // lets only the owner read and write.
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(name, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The length is passed explicitly because the data contains zero bytes, at which a plain C
    // string would end.
    EXPECT_EQ(read, std::string(reinterpret_cast<const char *>(bytes), sizeof bytes));

    // Our own leftover is replaced by a new, empty file.
    ASSERT_EQ(kwos_file_create_new(name.c_str(), &handle), 0);
    EXPECT_EQ(kwos_file_close(handle), 0);
    // Size 0 shows that the 8 bytes written earlier are gone.
    EXPECT_EQ(fs::file_size(name), 0u);

    EXPECT_EQ(kwos_file_delete(name.c_str()), 0);
    EXPECT_FALSE(fs::exists(name));
    EXPECT_EQ(kwos_file_delete(name.c_str()), ENOENT);
}

TEST_F(ScratchFolder, WhatIsNotOursIsRefusedAndLeftAlone) {
    const std::string target = at("target"), link = at("link"), folder = at("folder");
    // The temporary stream is destroyed at the end of the statement, so the 4 bytes are in the
    // file before the link is made.
    std::ofstream(target) << "keep";
    fs::create_symlink(target, link);
    fs::create_directory(folder);
    // Starts at 7 so that the -1 below must come from the failed call.
    int32_t handle = 7;
    // The link is refused and not followed, so the target keeps its 4 bytes.
    EXPECT_EQ(kwos_file_create_new(link.c_str(), &handle), ELOOP);
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(kwos_file_create_new(folder.c_str(), &handle), EPERM);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(fs::file_size(target), 4u);
}

TEST(FileService, BadArguments) {
    int32_t handle = 0;
    EXPECT_EQ(kwos_file_create_new(nullptr, &handle), EINVAL);
    EXPECT_EQ(kwos_file_create_new("", &handle), EINVAL);
    // The path is a usable one, so only the null handle pointer can cause the refusal.
    EXPECT_EQ(kwos_file_create_new("/tmp/x", nullptr), EINVAL);
    // The bad handle is reported even though there is nothing to write.
    EXPECT_EQ(kwos_file_write(-1, nullptr, 0), EBADF);
    EXPECT_EQ(kwos_file_close(-1), EBADF);
    EXPECT_EQ(kwos_file_delete(nullptr), EINVAL);
}

}  // namespace
