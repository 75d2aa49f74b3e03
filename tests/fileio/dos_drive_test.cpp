// The DOS drive: which file or which DOS error each DOS path gives, for every
// service, on a folder full of links that lead out, both with the kernel's
// confinement (openat2) and with the walk that stands in for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "dos_tree.h"
#include "fileio/beneath.h"
#include "fileio/dos_drive.h"

namespace {

namespace fs = std::filesystem;
using fileio::beneath;
using fileio::dos::device;
using fileio::dos::drive;
namespace err = fileio::dos::err;

// The names in a folder and below it, "SUB/FILE.TXT" style, links not followed.
std::vector<std::string> tree(const fs::path& at, const std::string& prefix = "") {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(at)) {
        std::string name = prefix + e.path().filename().string();
        out.push_back(name);
        if (fs::is_directory(e.symlink_status())) {
            auto below = tree(e.path(), name + "/");
            out.insert(out.end(), below.begin(), below.end());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

class Drive : public ::testing::TestWithParam<beneath::method> {
  protected:
    void SetUp() override {
        if (GetParam() == beneath::method::openat2 && !beneath::kernel_confines())
            GTEST_SKIP() << "this kernel has no openat2: the walk stands in";
        std::string t = (fs::temp_directory_path() / "dos-drive-XXXXXX").string();
        if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
        top_ = t;
        root_ = dostree::make(top_);
        around_ = tree_around();
        d_ = std::make_unique<drive>(root_, GetParam());
    }
    void TearDown() override {
        if (top_.empty()) return;
        // Nothing outside the drive came or went, whatever the test did inside.
        EXPECT_EQ(tree_around(), around_);
        fs::remove_all(top_);
    }
    // TOP's own entries and the secret folder: all a way out could reach.
    std::vector<std::string> tree_around() const {
        std::vector<std::string> out;
        auto add = [&out](const fs::directory_entry& e, const std::string& prefix) {
            std::string name = prefix + e.path().filename().string();
            out.push_back(fs::is_directory(e.symlink_status()) ? name + "/"
                                                               : name + ":" + dostree::slurp(e.path()));
        };
        for (const auto& e : fs::directory_iterator(top_))
            add(e, "");
        for (const auto& e : fs::directory_iterator(top_ / "secret"))
            add(e, "secret/");
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string read_all(int fd) const {
        std::string s;
        char buf[256];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
            s.append(buf, std::size_t(n));
        return s;
    }

    fs::path top_, root_;
    std::vector<std::string> around_;
    std::unique_ptr<drive> d_;
};

// "C:\" and 57 ".\" then the name: 127 characters in all, the longest path DOS takes.
std::string longest_path_to(const std::string& name) {
    std::string p = "C:\\";
    while (p.size() + 2 + name.size() <= 127)
        p += ".\\";
    return p + name;
}

TEST_P(Drive, OpenFindsFilesAsDosAndNothingOutside) {
    struct row {
        std::string path;
        const char* cwd;
        std::uint16_t error;
        const char* content; // for a file opened
        device dev = device::none;
    };
    const std::string longest = longest_path_to("README.TXT");
    ASSERT_EQ(longest.size(), 127u);
    std::string too_long; // 128 characters: cut, it would be README.TXT
    for (int i = 0; i < 59; ++i)
        too_long += ".\\";
    too_long += "README.TXT";
    ASSERT_EQ(too_long.size(), 128u);
    const row rows[] = {
        {"README.TXT", "", 0, "readme"},
        {"readme.txt", "", 0, "readme"},
        {"C:\\README.TXT", "SUB", 0, "readme"},
        {"c:/readme.txt", "", 0, "readme"},
        {"C:README.TXT", "", 0, "readme"},
        {"LOWER.TXT", "", 0, "lower"},
        {"mixed.txt", "", 0, "upper spelling"},
        {"SUB\\FILE.TXT", "", 0, "file"},
        {"FILE.TXT", "SUB", 0, "file"},
        {"..\\README.TXT", "SUB", 0, "readme"},
        {"SUB\\..\\README.TXT", "", 0, "readme"},
        {"SUB\\\\FILE.TXT", "", 0, "file"},
        {"SUB\\.\\FILE.TXT", "", 0, "file"},
        {"\\SUB\\FILE.TXT", "EMPTY", 0, "file"},
        {"LONGFILENAME.TEXT", "", 0, "long"},
        {"SUB\\FILE.TXTX", "", 0, "file"},
        {longest, "", 0, "readme"},
        {"IN.TXT", "", 0, "file"},
        {"UP.TXT", "", 0, "readme"},
        {"SUBLINK\\FILE.TXT", "", 0, "file"},
        {"SUB\\BACK.TXT", "", 0, "readme"},
        // refused
        {"A LONG NAME.TXT", "", err::file_not_found, nullptr},
        {"NOSUCH.TXT", "", err::file_not_found, nullptr},
        {"NEW.TXT", "", err::file_not_found, nullptr}, // a link inside, to nothing yet
        {"A*.TXT", "", err::file_not_found, nullptr},
        {"A.B.C", "", err::file_not_found, nullptr},
        {"", "", err::file_not_found, nullptr},
        {"..\\X", "", err::path_not_found, nullptr},
        {"C:\\..\\X", "", err::path_not_found, nullptr},
        {"SUB\\..\\..\\X", "", err::path_not_found, nullptr},
        {"D:\\X", "", err::path_not_found, nullptr},
        {"NODIR\\X.TXT", "", err::path_not_found, nullptr},
        {"README.TXT\\X", "", err::path_not_found, nullptr},
        {"S*\\FILE.TXT", "", err::path_not_found, nullptr},
        {"X.Y.Z\\FILE.TXT", "", err::path_not_found, nullptr},
        {"A|B", "", err::path_not_found, nullptr},
        {"NUL:", "", err::path_not_found, nullptr},
        {too_long, "", err::path_not_found, nullptr},
        {std::string(300, 'A'), "", err::path_not_found, nullptr},
        {"SUB", "", err::access_denied, nullptr},
        {"\\", "", err::access_denied, nullptr},
        {"FIFO.DAT", "", err::access_denied, nullptr},
        {"OUT.TXT", "", err::access_denied, nullptr},
        {"out.txt", "", err::access_denied, nullptr},
        {"GONE.TXT", "", err::access_denied, nullptr},
        {"ABS.TXT", "", err::access_denied, nullptr},
        {"ESC\\OUTSIDE.TXT", "", err::access_denied, nullptr},
        {"ESC\\DRIVE\\README.TXT", "", err::access_denied, nullptr}, // out, even to come back in
        {"SECRET\\KEY.TXT", "", err::access_denied, nullptr},
        {"SUB\\OUT2.TXT", "", err::access_denied, nullptr},
        {"OUT2.TXT", "SUBLINK", err::access_denied, nullptr},
        {"LOOP", "", err::access_denied, nullptr},
        // devices, from any folder that exists
        {"NUL", "", 0, nullptr, device::nul},
        {"nul.txt", "", 0, nullptr, device::nul},
        {"C:\\SUB\\NUL.TXT", "", 0, nullptr, device::nul},
        {"CON", "SUB", 0, nullptr, device::con},
        {"CLOCK$.X", "", 0, nullptr, device::clock},
        {"LPT3", "", 0, nullptr, device::lpt3},
        {"C:\\NOSUCH\\NUL", "", err::path_not_found, nullptr},
        {"ESC\\NUL", "", err::access_denied, nullptr},
    };
    for (const auto& r : rows) {
        fileio::dos::opened o = d_->open(r.path, r.cwd, O_RDONLY);
        EXPECT_EQ(o.error, r.error) << r.path << " in " << r.cwd;
        EXPECT_EQ(int(o.dev), int(r.dev)) << r.path;
        EXPECT_EQ(bool(o.fd), r.content != nullptr) << r.path;
        if (o.fd && r.content) {
            EXPECT_EQ(read_all(o.fd.get()), r.content) << r.path;
        }
    }
}

TEST_P(Drive, CreateMakesFilesInsideOnly) {
    struct row {
        const char* path;
        const char* cwd;
        std::uint16_t error;
        const char* made; // the host file it must be, below the drive, now empty
        device dev = device::none;
    };
    const row rows[] = {
        {"NEWFILE.TXT", "", 0, "NEWFILE.TXT"},
        {"newlow.txt", "", 0, "NEWLOW.TXT"}, // a new name in DOS form
        {"lower.txt", "", 0, "lower.txt"},   // an existing one keeps its spelling
        {"LONGNAMED.TEXT", "", 0, "LONGNAME.TEX"},
        {"MADE.TXT", "SUB", 0, "SUB/MADE.TXT"},
        {"NEW.TXT", "", 0, "SUB/NEW.TXT"}, // a link inside, followed
        {"THERE.TXT", "SUBLINK", 0, "SUB/THERE.TXT"},
        {"README.TXT", "", 0, "README.TXT"}, // emptied
        {"OUT.TXT", "", err::access_denied, nullptr},
        {"GONE.TXT", "", err::access_denied, nullptr},
        {"gone.txt", "", err::access_denied, nullptr},
        {"ABS.TXT", "", err::access_denied, nullptr},
        {"ESC\\X.TXT", "", err::access_denied, nullptr},
        {"SECRET\\KEY.TXT", "", err::access_denied, nullptr},
        {"SUB\\OUT2.TXT", "", err::access_denied, nullptr},
        {"SUB", "", err::access_denied, nullptr},
        {"FIFO.DAT", "", err::access_denied, nullptr},
        {"A*.TXT", "", err::path_not_found, nullptr},
        {"A?.TXT", "", err::path_not_found, nullptr},
        {"NODIR\\X.TXT", "", err::path_not_found, nullptr},
        {"A.B.C", "", err::file_not_found, nullptr},
        {"NUL", "", 0, nullptr, device::nul},
        {"CON.TXT", "", 0, nullptr, device::con},
        {"SUB\\AUX.DAT", "", 0, nullptr, device::aux},
    };
    for (const auto& r : rows) {
        fileio::dos::opened o = d_->create(r.path, r.cwd);
        EXPECT_EQ(o.error, r.error) << r.path;
        EXPECT_EQ(int(o.dev), int(r.dev)) << r.path;
        EXPECT_EQ(bool(o.fd), r.made != nullptr) << r.path;
        if (!r.made) continue;
        struct stat sb;
        ASSERT_EQ(::lstat((root_ / r.made).c_str(), &sb), 0) << r.path << " -> " << r.made;
        EXPECT_TRUE(S_ISREG(sb.st_mode)) << r.made;
        EXPECT_EQ(sb.st_size, 0) << r.made;
        EXPECT_EQ(::write(o.fd.get(), "x", 1), 1) << r.made;
    }
    // No host file is named for a device.
    for (const auto& name : tree(root_))
        EXPECT_EQ(name.find("NUL"), std::string::npos) << name;
}

TEST_P(Drive, PathServicesActInsideOnly) {
    enum op { remove, rename, mkdir, rmdir };
    struct row {
        op what;
        const char* path;
        const char* to; // rename's new name
        const char* cwd;
        std::uint16_t error;
    };
    const row rows[] = {
        {remove, "README.TXT", "", "", 0},
        {remove, "IN.TXT", "", "", 0}, // the link goes, its file stays
        {remove, "OUT.TXT", "", "", err::access_denied},
        {remove, "GONE.TXT", "", "", err::access_denied},
        {remove, "SUB", "", "", err::access_denied},
        {remove, "FIFO.DAT", "", "", err::access_denied},
        {remove, "NOSUCH", "", "", err::file_not_found},
        {remove, "NEW.TXT", "", "", err::file_not_found},
        {remove, "NUL", "", "", err::file_not_found},
        {remove, "NODIR\\X", "", "", err::path_not_found},
        {rename, "lower.txt", "RENAMED.TXT", "", 0},
        {rename, "FILE.TXT", "..\\MOVED.TXT", "SUB", 0},
        {rename, "EMPTY", "EMPTIED", "", 0},
        {rename, "MIXED.TXT", "LONGFILE.TEX", "", err::access_denied}, // DOS replaces nothing
        {rename, "OUT.TXT", "MINE.TXT", "", err::access_denied},
        {rename, "longfile.tex", "ESC\\X.TXT", "", err::access_denied},
        {rename, "longfile.tex", "GONE.TXT", "", err::access_denied},
        {rename, "longfile.tex", "A*.TXT", "", err::path_not_found},
        {rename, "longfile.tex", "NODIR\\X", "", err::path_not_found},
        {rename, "longfile.tex", "..\\X", "", err::path_not_found},
        {rename, "NOSUCH", "Y", "", err::file_not_found},
        {rename, "NUL", "Y", "", err::file_not_found},
        {mkdir, "NEWDIR", "", "", 0},
        {mkdir, "INNER", "", "SUB\\DEEP", 0},
        {mkdir, "SUB", "", "", err::access_denied},
        {mkdir, "MIXED.TXT", "", "", err::access_denied},
        {mkdir, "NUL", "", "", err::access_denied},
        {mkdir, "NEW.TXT", "", "", err::access_denied}, // a link's name
        {mkdir, "ESC\\NEWDIR", "", "", err::access_denied},
        {mkdir, "D*R", "", "", err::path_not_found},
        {mkdir, "NODIR\\X", "", "", err::path_not_found},
        {rmdir, "C:\\", "", "", err::current_folder},
        {rmdir, ".", "", "", err::current_folder},
        {rmdir, "C:\\", "", "SUB", err::access_denied},
        {rmdir, "..", "", "SUB", err::access_denied},
        {rmdir, "\\SUB\\..", "", "SUB", err::access_denied},
        {rmdir, "C:\\SUB\\DEEP", "", "SUB\\DEEP", err::current_folder},
        {rmdir, "\\SUB\\DEEP", "", "SUBLINK\\DEEP", err::current_folder}, // under another name
        {rmdir, "SUB", "", "", err::access_denied},                       // not empty
        {rmdir, "SUBLINK", "", "", err::access_denied},
        {rmdir, "ESC", "", "", err::access_denied},
        {rmdir, "EMPTIED", "", "", 0},
        {rmdir, "MIXED.TXT", "", "", err::path_not_found},
        {rmdir, "NOSUCH", "", "", err::path_not_found},
        {rmdir, "NUL", "", "", err::path_not_found},
    };
    for (const auto& r : rows) {
        std::uint16_t e = r.what == remove   ? d_->remove(r.path, r.cwd)
                          : r.what == rename ? d_->rename(r.path, r.to, r.cwd)
                          : r.what == mkdir  ? d_->make_folder(r.path, r.cwd)
                                             : d_->remove_folder(r.path, r.cwd);
        EXPECT_EQ(e, r.error) << r.what << " " << r.path << " " << r.to << " in " << r.cwd;
    }
    const std::vector<std::string> want = {
        "ABS.TXT",   "ESC",       "FIFO.DAT",        "GONE.TXT",    "LOOP",           "MIXED.TXT",
        "MOVED.TXT", "Mixed.Txt", "NEW.TXT",         "NEWDIR",      "OUT.TXT",        "RENAMED.TXT",
        "SECRET",    "SUB",       "SUB/BACK.TXT",    "SUB/DEEP",    "SUB/DEEP/INNER", "SUB/OUT2.TXT",
        "SUBLINK",   "UP.TXT",    "a long name.txt", "longfile.tex"};
    EXPECT_EQ(tree(root_), want);
    EXPECT_EQ(dostree::slurp(root_ / "RENAMED.TXT"), "lower");
    EXPECT_EQ(dostree::slurp(root_ / "MOVED.TXT"), "file");
}

TEST_P(Drive, ChangeFolderFollowsLinksInsideOnly) {
    struct row {
        const char* path;
        const char* from;
        std::uint16_t error;
        const char* now; // the current folder after
    };
    const std::string deep7 = "A2345678\\B2345678\\C2345678\\D2345678\\E2345678\\F2345678\\G2345678";
    const row rows[] = {
        {"SUB", "", 0, "SUB"},
        {"sub\\deep", "", 0, "SUB\\DEEP"},
        {"DEEP", "SUB", 0, "SUB\\DEEP"},
        {"..", "SUB\\DEEP", 0, "SUB"},
        {"\\", "SUB", 0, ""},
        {"C:\\", "SUB", 0, ""},
        {"SUBLINK", "", 0, "SUBLINK"},
        {"SUBLINK\\DEEP\\..", "", 0, "SUBLINK"},
        {"ESC", "", err::access_denied, ""},
        {"\\SECRET", "SUB", err::access_denied, "SUB"},
        {"README.TXT", "", err::path_not_found, ""},
        {"NOSUCH", "", err::path_not_found, ""},
        {"NUL", "", err::path_not_found, ""},
        {"..", "", err::path_not_found, ""},
        {"S*", "", err::path_not_found, ""},
    };
    for (const auto& r : rows) {
        std::string cwd = r.from;
        EXPECT_EQ(d_->change_folder(r.path, cwd), r.error) << r.path << " from " << r.from;
        EXPECT_EQ(cwd, r.now) << r.path << " from " << r.from;
    }
    // A folder path of 63 characters is the longest DOS keeps.
    std::string cwd;
    for (std::size_t at = 0; at < deep7.size();) {
        std::size_t end = std::min(deep7.find('\\', at), deep7.size());
        ASSERT_EQ(d_->make_folder(deep7.substr(at, end - at), cwd), 0);
        ASSERT_EQ(d_->change_folder(deep7.substr(at, end - at), cwd), 0);
        at = end + 1;
    }
    EXPECT_EQ(cwd, deep7);
    EXPECT_EQ(d_->make_folder("H2345678", cwd), err::path_not_found) << "71 characters";
    EXPECT_EQ(d_->make_folder("H", cwd), err::path_not_found) << "64 characters";
    EXPECT_EQ(d_->create("X.TXT", cwd).error, 0) << "a file in a folder of 62 characters";
    // A deeper folder made on the host: DOS reaches nothing in it.
    std::string host = deep7;
    std::replace(host.begin(), host.end(), '\\', '/');
    fs::create_directories(root_ / host / "H2345678");
    dostree::put(root_ / host / "H2345678" / "X.TXT", "deep");
    EXPECT_EQ(d_->open("H2345678\\X.TXT", cwd, O_RDONLY).error, err::path_not_found);
    EXPECT_EQ(d_->open("\\" + deep7 + "\\H2345678\\X.TXT", "", O_RDONLY).error, err::path_not_found);
    EXPECT_EQ(d_->change_folder("H2345678", cwd), err::path_not_found);
    EXPECT_EQ(cwd, deep7);
}

TEST_P(Drive, AttributesAndSearchesSeeOnlyWhatIsInside) {
    struct row {
        const char* path;
        std::uint16_t error;
        std::uint16_t attr;
    };
    const row rows[] = {
        {"README.TXT", 0, 0x20},
        {"SUB", 0, 0x10},
        {"\\", 0, 0x10},
        {"IN.TXT", 0, 0x20},
        {"SUBLINK", 0, 0x10},
        {"OUT.TXT", err::access_denied, 0},
        {"ESC", err::access_denied, 0},
        {"FIFO.DAT", err::access_denied, 0},
        {"NOSUCH", err::file_not_found, 0},
        {"NEW.TXT", err::file_not_found, 0},
        {"NUL", err::file_not_found, 0},
        {"NODIR\\X", err::path_not_found, 0},
    };
    for (const auto& r : rows) {
        std::uint16_t attr = 0;
        EXPECT_EQ(d_->attributes(r.path, "", attr), r.error) << r.path;
        if (!r.error) {
            EXPECT_EQ(attr, r.attr) << r.path;
        }
    }
    struct search {
        const char* path;
        const char* cwd;
        std::uint16_t error;
        const char* folder;
    };
    const search searches[] = {
        {"", "", 0, ""},
        {"", "SUB", 0, "SUB"},
        {"C:", "SUB", 0, "SUB"},
        {"C:\\", "SUB", 0, ""},
        {"SUB\\", "", 0, "SUB"},
        {"SUBLINK", "", 0, "SUBLINK"},
        {"ESC\\", "", err::access_denied, ""},
        {"NOSUCH\\", "", err::path_not_found, ""},
        {"README.TXT", "", err::path_not_found, ""},
    };
    for (const auto& s : searches) {
        std::string folder;
        EXPECT_EQ(d_->search_folder(s.path, s.cwd, folder), s.error) << s.path;
        EXPECT_EQ(folder, s.folder) << s.path;
    }
    auto names = [&](const std::string& folder) {
        std::vector<std::string> out;
        for (const auto& e : d_->list(folder))
            out.push_back(e.name + (e.folder ? "\\" : ""));
        return out;
    };
    // Each DOS name once (its DOS spelling, MIXED.TXT, first), no way out, no FIFO, no long name.
    const std::vector<std::string> root = {"EMPTY\\",   "IN.TXT", "MIXED.TXT",    "README.TXT", "SUB\\",
                                           "SUBLINK\\", "UP.TXT", "LONGFILE.TEX", "LOWER.TXT"};
    EXPECT_EQ(names(""), root);
    const std::vector<std::string> sub = {"BACK.TXT", "DEEP\\", "FILE.TXT"};
    EXPECT_EQ(names("SUB"), sub);
    EXPECT_EQ(names("SUBLINK"), sub);
    EXPECT_TRUE(names("ESC").empty());
}

// The whole DOS name a path stands for, as a child's environment names its
// program: in DOS form from the current folder, whether the file is there
// or not; a folder on the way that is not there is error 3.
TEST_P(Drive, FullNamesAreDosFormFromTheCurrentFolder) {
    struct row {
        const char* path;
        const char* cwd;
        std::uint16_t error;
        const char* name;
    };
    const row rows[] = {
        {"readme.txt", "", 0, "C:\\README.TXT"},
        {"file.txt", "SUB", 0, "C:\\SUB\\FILE.TXT"},
        {"..\\readme.txt", "SUB\\DEEP", 0, "C:\\SUB\\README.TXT"},
        {"c:/sub/./deep/new.com", "", 0, "C:\\SUB\\DEEP\\NEW.COM"},
        {"longprogram.exe", "", 0, "C:\\LONGPROG.EXE"},
        {"\\", "SUB", 0, "C:\\"},
        {"NODIR\\X.COM", "", err::path_not_found, ""},
        {"..\\X.COM", "", err::path_not_found, ""},
        {"D:\\X.COM", "", err::path_not_found, ""},
    };
    for (const auto& r : rows) {
        std::string name;
        EXPECT_EQ(d_->full_name(r.path, r.cwd, name), r.error) << r.path;
        EXPECT_EQ(name, r.name) << r.path;
    }
}

INSTANTIATE_TEST_SUITE_P(Both, Drive, ::testing::Values(beneath::method::openat2, beneath::method::walk),
                         [](const auto& info) {
                             return std::string(info.param == beneath::method::openat2 ? "Openat2" : "Walk");
                         });

// The confinement itself, on host paths below the folder.
TEST(Beneath, NoWayOutWhicheverMethod) {
    std::string t = (fs::temp_directory_path() / "beneath-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(t.data()));
    const fs::path top = t;
    const fs::path d = dostree::make(top);
    struct row {
        const char* path;
        int flags;
        int error; // 0: opens
    };
    const row rows[] = {
        {"README.TXT", O_RDONLY, 0},
        {"SUB/../README.TXT", O_RDONLY, 0},
        {"UP.TXT", O_RDONLY, 0},
        {"SUB/BACK.TXT", O_RDONLY, 0},
        {"SUBLINK/FILE.TXT", O_RDONLY, 0},
        {"", O_RDONLY | O_DIRECTORY, 0},
        {"SUB/..", O_RDONLY | O_DIRECTORY, 0},
        {"..", O_RDONLY, EXDEV},
        {"../outside.txt", O_RDONLY, EXDEV},
        {"/etc/passwd", O_RDONLY, EXDEV},
        {"OUT.TXT", O_RDONLY, EXDEV},
        {"ABS.TXT", O_RDONLY, EXDEV},
        {"ESC/drive/README.TXT", O_RDONLY, EXDEV},
        {"SUB/OUT2.TXT", O_RDONLY, EXDEV},
        {"GONE.TXT", O_WRONLY | O_CREAT, EXDEV},
        {"LOOP", O_RDONLY, ELOOP},
        {"NOSUCH", O_RDONLY, ENOENT},
        {"README.TXT/X", O_RDONLY, ENOTDIR},
        {"IN.TXT", O_RDONLY | O_NOFOLLOW, ELOOP},
        {"NEW.TXT", O_WRONLY | O_CREAT, 0},
    };
    for (auto how : {beneath::method::openat2, beneath::method::walk}) {
        if (how == beneath::method::openat2 && !beneath::kernel_confines()) continue;
        beneath b(d, how);
        for (const auto& r : rows) {
            errno = 0;
            fileio::unique_fd fd(b.open(r.path, r.flags, 0644));
            EXPECT_EQ(bool(fd), r.error == 0) << r.path << (how == beneath::method::walk ? " (walk)" : "");
            if (r.error) {
                EXPECT_EQ(errno, r.error) << r.path << (how == beneath::method::walk ? " (walk)" : "");
            }
        }
        EXPECT_TRUE(fs::exists(d / "SUB" / "NEW.TXT"));
        fs::remove(d / "SUB" / "NEW.TXT");
    }
    EXPECT_FALSE(fs::exists(top / "nowhere.txt"));
    fs::remove_all(top);
}

} // namespace
