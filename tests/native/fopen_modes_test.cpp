// pc::fopen in every mode opens regular files only, and never blocks: a
// FIFO with no reader at its other end would hold a writer for good.
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "pc.h"
#include "pc/native/files.h"
#include "pc/testing/testing.h"
#include "support.h"

namespace {

TEST(FopenModes, EveryModeOpensRegularFilesOnly) {
    testsupport::folder f;
    testsupport::put("OLD.DAT", "old");
    ASSERT_EQ(mkfifo("PIPE.DAT", 0600), 0);
    ASSERT_EQ(mkdir("DIR.DAT", 0700), 0);
    pc::testing::session s;
    s.run([&] {
        struct row {
            const char* name;
            const char* mode;
            bool opens;
            const char* after; // the file's bytes once "x" is written (nullptr: not written)
        };
        const row rows[] = {
            {"PIPE.DAT", "wb", false, nullptr},  {"PIPE.DAT", "ab", false, nullptr},
            {"pipe.dat", "r+b", false, nullptr}, {"PIPE.DAT", "w+b", false, nullptr},
            {"DIR.DAT", "wb", false, nullptr},   {"OLD.DAT", "qb", false, nullptr},
            {"old.dat", "ab", true, "oldx"},     {"OLD.DAT", "r+b", true, "xldx"},
            {"NEW.DAT", "wb", true, "x"},        {"OLD.DAT", "wb", true, "x"},
        };
        for (const auto& r : rows) {
            pc::FILE* file = pc::fopen(r.name, r.mode);
            EXPECT_EQ(file != nullptr, r.opens) << r.name << " " << r.mode;
            if (!file) continue;
            EXPECT_EQ(std::fputc('x', file), 'x');
            pc::fclose(file);
            if (r.after) {
                EXPECT_EQ(testsupport::slurp(pc::dos_name(r.name)), r.after) << r.name << " " << r.mode;
            }
        }
    });
    struct stat sb;
    ASSERT_EQ(lstat("PIPE.DAT", &sb), 0);
    EXPECT_TRUE(S_ISFIFO(sb.st_mode)) << "the FIFO is left as it was";
}

} // namespace
