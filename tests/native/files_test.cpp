// DOS files: only regular files are opened, and nothing a program opens can
// hold it (a FIFO with nobody at the other end, a device, a folder).
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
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

// Writes to a file made by _creat are buffered and reach the file by the
// close, whole and in order, however small each write.
TEST(Files, ByteByByteWritesReachTheFileWholeByTheClose) {
    folder f;
    std::string want;
    for (int i = 0; i < 64772; ++i)
        want += char(i * 7 + i / 256);
    std::string after_close;
    pc::testing::session s;
    s.run([&] {
        int h = pc::_creat("PICTURES.SCA", 0);
        ASSERT_GE(h, 0);
        for (char c : want)
            ASSERT_EQ(pc::_write(h, &c, 1), 1);
        EXPECT_EQ(pc::_write(h, want.data(), 40000), 40000) << "a write larger than the buffer";
        EXPECT_EQ(pc::_close(h), 0);
        after_close = testsupport::slurp("PICTURES.SCA");
    });
    EXPECT_EQ(after_close, want + want.substr(0, 40000));
}

// A file that cannot take what is written (here a size limit, as a full disk
// does) fails at the write whose bytes no longer fit the buffer, or at the
// close that writes the rest: never reported as written.
TEST(Files, AFullDiskFailsTheWriteThatSpillsOrTheClose) {
    struct row {
        rlim_t limit;
        int bytes;
        bool write_fails, close_fails;
    };
    const row rows[] = {
        {1000, 64772, true, false},  // the first spill of the buffer meets the limit
        {20000, 30000, false, true}, // all of it waits in the buffer: the close meets the limit
        {80000, 64772, false, false},
    };
    folder f;
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    pc::testing::session s;
    s.run([&] {
        for (const row& r : rows) {
            rlimit lim = old;
            lim.rlim_cur = r.limit;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
            int h = pc::_creat("PICTURES.SCB", 0);
            ASSERT_GE(h, 0);
            bool write_failed = false;
            int write_errno = 0;
            for (int i = 0; i < r.bytes && !write_failed; ++i) {
                const char c = char(i);
                if (pc::_write(h, &c, 1) != 1) {
                    write_failed = true;
                    write_errno = errno;
                }
            }
            errno = 0;
            const bool close_failed = pc::_close(h) != 0;
            const int close_errno = errno;
            setrlimit(RLIMIT_FSIZE, &old);
            EXPECT_EQ(write_failed, r.write_fails) << r.limit;
            if (write_failed) {
                EXPECT_EQ(write_errno, EFBIG) << r.limit;
            } else {
                EXPECT_EQ(close_failed, r.close_fails) << r.limit;
            }
            if (close_failed) {
                EXPECT_EQ(close_errno, EFBIG) << r.limit;
            }
            pc::remove("PICTURES.SCB");
        }
    });
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
}

// A program that ends without closing its file leaves what it wrote, as DOS
// closes a program's files when it ends.
TEST(Files, WhatWaitsInTheBufferIsWrittenWhenTheProgramEnds) {
    folder f;
    pc::testing::session s;
    auto o = s.run([&] {
        int h = pc::_creat("LEFT.OPN", 0);
        ASSERT_GE(h, 0);
        pc::_write(h, "not closed", 10);
        pc::exit(0);
    });
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(testsupport::slurp("LEFT.OPN"), "not closed");
}

} // namespace
