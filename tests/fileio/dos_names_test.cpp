// DOS names as DOS takes them, the host file a DOS name finds outside a
// drive (native programs, pccmd), and the one regular-file open.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "dos_tree.h"
#include "fileio/dos_names.h"
#include "fileio/regular_file.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using fileio::dos::component;
using fileio::dos::device;
using v = component::verdict;

TEST(DosNames, AComponentIsTakenAsDosTakesIt) {
    struct row {
        const char* given;
        v what;
        const char* dos; // for a name or wildcard
    };
    const row rows[] = {
        {"readme.txt", v::name, "README.TXT"},
        {"LONGFILENAME.TEXT", v::name, "LONGFILE.TEX"},
        {"123456789", v::name, "12345678"},
        {"x.abcd", v::name, "X.ABC"},
        {"TRAIL.", v::name, "TRAIL"},
        {"a b", v::name, "AB"}, // blanks dropped, as DOSBox does
        {"AB .TXT", v::name, "AB.TXT"},
        {"CLOCK$", v::name, "CLOCK$"},
        {"nul.txt", v::name, "NUL.TXT"},
        {"A*.TXT", v::wildcard, "A*.TXT"},
        {"?", v::wildcard, "?"},
        {"", v::bad_name, ""},
        {" AB", v::bad_name, ""},   // a leading blank
        {"A.B.C", v::bad_name, ""}, // a second dot
        {".TXT", v::bad_name, ""},  // no name before the dot
        {"A|B", v::bad_char, ""},
        {"A+B", v::bad_char, ""},
        {"A:B", v::bad_char, ""},
        {"A\\B", v::bad_char, ""},
        {"\x01X", v::bad_char, ""},
        {"\xe9T\xe9", v::bad_char, ""},
    };
    for (const auto& r : rows) {
        component c = fileio::dos::parse_component(r.given);
        EXPECT_EQ(int(c.what), int(r.what)) << r.given;
        if (r.what == v::name || r.what == v::wildcard) {
            EXPECT_EQ(c.text, r.dos) << r.given;
        }
    }
}

TEST(DosNames, AHostNameHasADosNameOnlyWhenItIsOne) {
    struct row {
        const char* host;
        const char* dos; // "": none
    };
    const row rows[] = {
        {"readme.txt", "README.TXT"},
        {"README.TXT", "README.TXT"},
        {"Paint.Exe", "PAINT.EXE"},
        {"CLOCK$", "CLOCK$"},
        {"a long name.txt", ""},
        {"longfilename.txt", ""},
        {"x.abcd", ""},
        {"TRAIL.", ""},
        {".hidden", ""},
        {".", ""},
        {"..", ""},
        {"a*b", ""},
        {"a+b", ""},
        {"caf\xc3\xa9", ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(fileio::dos::short_name(r.host), r.dos) << r.host;
}

TEST(DosNames, DeviceNamesAreDevicesWhateverTheirExtension) {
    struct row {
        const char* name;
        device d;
    };
    const row rows[] = {
        {"NUL", device::nul},   {"NUL.TXT", device::nul},     {"CON.X", device::con},
        {"AUX", device::aux},   {"PRN.DAT", device::prn},     {"CLOCK$", device::clock},
        {"COM1", device::com1}, {"COM4", device::com4},       {"LPT1", device::lpt1},
        {"LPT3", device::lpt3}, {"COM5", device::none},       {"LPT4", device::none},
        {"NULL", device::none}, {"CONFIG.SYS", device::none}, {"XNUL", device::none},
    };
    for (const auto& r : rows)
        EXPECT_EQ(int(fileio::dos::device_named(r.name)), int(r.d)) << r.name;
}

// Outside a drive (native programs, pccmd): the name as given when it
// exists, else the entry with its DOS name.
TEST(DosNames, AHostNameIsFoundAsDosFindsIt) {
    testsupport::folder top;
    const fs::path d = dostree::make(top.path());
    dostree::put(d / "b.txt", "b lower");
    dostree::put(d / "B.txt", "b upper");
    fs::create_directory(d / "DIR.COM");
    fs::create_symlink("README.TXT", d / "link.txt");
    const std::string sub = (d / "SUB").string();
    ASSERT_EQ(::chdir(d.c_str()), 0);
    using fileio::dos::kind;
    struct row {
        std::string given;
        kind k;
        const char* found; // nullptr: none
    };
    const std::string sub_file = sub + "/FILE.TXT";
    const row rows[] = {
        {"readme.txt", kind::any, "README.TXT"},
        {"README.TXT", kind::any, "README.TXT"},
        {"LOWER.TXT", kind::any, "lower.txt"},
        {"lower.txt", kind::any, "lower.txt"},
        {"mixed.txt", kind::any, "MIXED.TXT"}, // the DOS spelling first
        {"Mixed.Txt", kind::any, "Mixed.Txt"}, // the name as given, existing
        {"b.TXT", kind::any, "B.txt"},         // then byte order
        {"LONGFILENAME.TEXT", kind::any, "longfile.tex"},
        {"A LONG NAME.TXT", kind::any, nullptr}, // its DOS name is ALONGNAM.TXT
        {"SUB/file.txt", kind::any, "SUB/FILE.TXT"},
        {sub + "/file.txt", kind::regular, sub_file.c_str()},
        {"dir.com", kind::any, "DIR.COM"},
        {"dir.com", kind::regular, nullptr},
        {"LINK.TXT", kind::regular, "link.txt"},
        {"gone.txt", kind::any, "GONE.TXT"}, // a link, even to nothing
        {"gone.txt", kind::regular, nullptr},
        {"FIFO.DAT", kind::regular, nullptr},
        {"nosuch.txt", kind::any, nullptr},
        {"NODIR/X.TXT", kind::any, nullptr},
        {"", kind::any, nullptr},
    };
    for (const auto& r : rows) {
        auto got = fileio::dos::host_name(r.given, r.k);
        if (r.found) {
            ASSERT_TRUE(got.has_value()) << r.given;
            EXPECT_EQ(*got, r.found) << r.given;
        } else {
            EXPECT_FALSE(got.has_value()) << r.given << " -> " << got.value_or("");
        }
    }
    ASSERT_EQ(::chdir("/"), 0);
}

TEST(RegularFile, OnlyARegularFileOpensAndNothingBlocks) {
    testsupport::folder top;
    const fs::path d = dostree::make(top.path());
    // A FIFO with a reader: opening it for writing would not block, yet it is no file.
    ASSERT_EQ(::mkfifo((d / "READ.FIFO").c_str(), 0600), 0);
    int reader = ::open((d / "READ.FIFO").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    struct row {
        std::string path;
        int flags;
        int error;         // 0: opens
        unsigned type;     // the type reported for a file that is no regular one
        const char* bytes; // what it then holds (nullptr: not looked at)
    };
    const std::string p = d.string() + "/";
    const row rows[] = {
        {p + "README.TXT", O_RDONLY, 0, 0, "readme"},
        {p + "IN.TXT", O_RDONLY, 0, 0, "file"}, // a link to a regular file
        {p + "IN.TXT", O_RDONLY | O_NOFOLLOW, EACCES, S_IFLNK, nullptr},
        {p + "FIFO.DAT", O_RDONLY, EACCES, S_IFIFO, nullptr},
        {p + "FIFO.DAT", O_WRONLY | O_CREAT | O_TRUNC, EACCES, S_IFIFO, nullptr},
        {p + "READ.FIFO", O_WRONLY | O_TRUNC, EACCES, S_IFIFO, nullptr},
        {p + "SUB", O_RDONLY, EISDIR, S_IFDIR, nullptr},
        {"/dev/null", O_RDWR | O_TRUNC, EACCES, S_IFCHR, nullptr},
        {p + "missing", O_RDONLY, ENOENT, 0, nullptr},
        {p + "MADE.TXT", O_WRONLY | O_CREAT, 0, 0, ""},
        {p + "lower.txt", O_RDWR | O_TRUNC, 0, 0, ""},
        {p + "longfile.tex", O_RDONLY | O_TRUNC, 0, 0, "long"}, // read-only: never truncated
    };
    for (const auto& r : rows) {
        unsigned type = 0;
        errno = 0;
        int fd = fileio::open_regular(AT_FDCWD, r.path.c_str(), r.flags, 0666, &type);
        if (r.error) {
            EXPECT_EQ(fd, -1) << r.path;
            EXPECT_EQ(errno, r.error) << r.path;
            EXPECT_EQ(type, r.type) << r.path;
        } else {
            ASSERT_GE(fd, 0) << r.path << ": " << std::strerror(errno);
            int fl = ::fcntl(fd, F_GETFL);
            EXPECT_FALSE(fl & O_NONBLOCK) << r.path << ": the descriptor blocks as usual";
            EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << r.path;
            ::close(fd);
            if (r.bytes) {
                EXPECT_EQ(dostree::slurp(r.path), r.bytes) << r.path;
            }
        }
    }
    ::close(reader);
    struct stat sb;
    ASSERT_EQ(::lstat((d / "FIFO.DAT").c_str(), &sb), 0);
    EXPECT_TRUE(S_ISFIFO(sb.st_mode)) << "a FIFO is left as it was";
}

} // namespace
