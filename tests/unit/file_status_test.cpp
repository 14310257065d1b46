// The status calls the writer keeps a file's mode and owner with, whichever
// entry points of the C library they reach: the same answer as the library's
// own fstat and stat, on the host and on the target under the emulator.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "module_fixture.h"
#include "sl_file_status.h"

namespace sltest {
namespace {

class FileStatus : public ModuleTest {};

TEST_F(FileStatus, GivesModeOwnerSizeAndKindAsTheLibraryDoes) {
    struct Case {
        const char *label;
        mode_t mode;
        uid_t owner;  // needs root to give away; the test runs as root or as that owner
        size_t bytes;
    };
    const Case cases[] = {
        {"private file of another owner", 0640, 4321, 3},
        {"world-readable file", 0644, 0, 70000},
        {"set-group-id, no bits for others", 02750, 1234, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = scratch.path("/status.file");
        writeFile(path, std::string(c.bytes, 'x'));
        ASSERT_EQ(chown(path.c_str(), c.owner, c.owner + 1), 0) << "the test needs root";
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        struct stat expected {};
        ASSERT_EQ(stat(path.c_str(), &expected), 0);

        struct stat byPath {};
        ASSERT_EQ(sl::pathStatus(path.c_str(), &byPath), 0) << errno;
        const int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        struct stat byFd {};
        const int result = sl::fileStatus(fd, &byFd);
        close(fd);
        ASSERT_EQ(result, 0) << errno;
        for (const struct stat *got : {&byPath, &byFd}) {
            EXPECT_EQ(got->st_mode, S_IFREG | c.mode);
            EXPECT_EQ(got->st_uid, c.owner);
            EXPECT_EQ(got->st_gid, c.owner + 1);
            EXPECT_EQ(got->st_size, static_cast<off_t>(c.bytes));
            EXPECT_EQ(got->st_ino, expected.st_ino);
            EXPECT_EQ(got->st_dev, expected.st_dev);
            EXPECT_EQ(got->st_nlink, expected.st_nlink);
        }
    }
    // Another kind of file, and none at all.
    struct stat st {};
    ASSERT_EQ(sl::pathStatus(scratch.path("").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    errno = 0;
    EXPECT_EQ(sl::pathStatus(scratch.path("/missing").c_str(), &st), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(sl::fileStatus(-1, &st), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace sltest
