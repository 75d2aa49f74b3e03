// DOS files: only regular files are opened, and nothing a program opens can
// hold it (a FIFO with nobody at the other end, a device, a folder).
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pc.h"
#include "pc/testing/testing.h"
#include "support.h"

namespace {

using testsupport::folder;
using testsupport::put;

TEST(Files, ReadingOpensRegularFilesOnlyAndNeverBlocks) {
    folder f;
    put("PICVU.LST", "x");
    ASSERT_EQ(mkfifo("BLOCK.SCA", 0600), 0);
    ASSERT_EQ(mkdir("FOLDER.SCA", 0700), 0);
    pc::testing::session s;
    s.run([&] {
        struct row {
            const char* name;
            bool opens;
        };
        for (row r : {row{"picvu.lst", true}, row{"PICVU.LST", true}, row{"block.sca", false},
                      row{"BLOCK.SCA", false}, row{"FOLDER.SCA", false}, row{"/dev/zero", false},
                      row{"missing", false}}) {
            pc::FILE* file = pc::fopen(r.name, "rb");
            EXPECT_EQ(file != nullptr, r.opens) << r.name;
            if (file) {
                char c = 0;
                EXPECT_EQ(pc::fread(&c, 1, 1, file), 1u) << "a regular file reads as usual";
                EXPECT_EQ(c, 'x');
                pc::fclose(file);
            }
        }
    });
}

TEST(Files, CreatingRefusesSpecialFilesAndNeverBlocks) {
    folder f;
    ASSERT_EQ(mkfifo("PICTURES.SCA", 0600), 0);
    ASSERT_EQ(mkdir("PICTURES.SCB", 0700), 0);
    // A FIFO with a reader waiting: still no file to write a picture to.
    ASSERT_EQ(mkfifo("PICTURES.SCC", 0600), 0);
    int reader = open("PICTURES.SCC", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    pc::testing::session s;
    s.run([&] {
        struct row {
            const char* name;
            int error; // 0: created
        };
        for (row r : {row{"PICTURES.SCA", EACCES}, row{"pictures.sca", EACCES}, row{"PICTURES.SCB", EISDIR},
                      row{"PICTURES.SCC", EACCES}, row{"PICTURES.SCD", 0}}) {
            errno = 0;
            int h = pc::_creat(r.name, 0);
            if (r.error == 0) {
                ASSERT_GE(h, 0) << r.name;
                EXPECT_EQ(pc::_write(h, "ab", 2), 2);
                EXPECT_EQ(pc::_close(h), 0);
            } else {
                EXPECT_EQ(h, -1) << r.name;
                EXPECT_EQ(errno, r.error) << r.name;
            }
        }
    });
    close(reader);
    struct stat sb;
    ASSERT_EQ(stat("PICTURES.SCD", &sb), 0);
    EXPECT_EQ(sb.st_size, 2);
    ASSERT_EQ(stat("PICTURES.SCA", &sb), 0);
    EXPECT_TRUE(S_ISFIFO(sb.st_mode)) << "a special file is left as it was";
}

} // namespace
