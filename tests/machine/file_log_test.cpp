// The process's file log: what each created file came to, in one line.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pc/machine/file_log.h"

namespace {

// The calls a program makes for a picture file of w x h pixels: header,
// palette, pixels, one _write each as the grabber writes them.
void write_picture(pc::file_log& log, int fd, int w, int h, long room = -1) {
    const std::uint8_t head[4] = {std::uint8_t(w - 1), std::uint8_t((w - 1) >> 8), std::uint8_t(h - 1), 0};
    long left = room;
    auto put = [&](const std::uint8_t* p, unsigned n) {
        if (left == 0) {
            log.wrote(fd, p, n, -1, ENOSPC);
            return false;
        }
        int done = left > 0 && long(n) > left ? int(left) : int(n);
        if (left > 0) left -= done;
        log.wrote(fd, p, n, done, 0);
        return done == int(n);
    };
    if (!put(head, 2) || !put(head + 2, 2)) return;
    const std::uint8_t b = 7;
    for (int i = 0; i < 768; ++i)
        if (!put(&b, 1)) return;
    for (long i = 0; i < long(w) * h; ++i)
        if (!put(&b, 1)) return;
}

TEST(FileLog, OneLineForEachFileSaysWhatItCameTo) {
    struct row {
        const char* what;
        std::function<void(pc::file_log&)> calls;
        std::string line;
    } rows[] = {
        {"a whole screen",
         [](pc::file_log& l) {
             l.created("PICTURES.SCA", 5, 0);
             write_picture(l, 5, 320, 200);
             l.closed(5, 0, 0);
         },
         "PICTURES.SCA: 320x200 written"},
        {"one pixel",
         [](pc::file_log& l) {
             l.created("PICTURES.SCA", 5, 0);
             write_picture(l, 5, 1, 1);
             l.closed(5, 0, 0);
         },
         "PICTURES.SCA: 1x1 written"},
        {"a read-only folder", [](pc::file_log& l) { l.created("PICTURES.SCB", -1, EROFS); },
         std::string("PICTURES.SCB: ") + std::strerror(EROFS)},
        {"a full disk: the write cut short, the file deleted",
         [](pc::file_log& l) {
             l.created("PICTURES.SCC", 6, 0);
             write_picture(l, 6, 320, 200, 20480);
             l.closed(6, 0, 0);
             l.removed("PICTURES.SCC");
         },
         std::string("PICTURES.SCC: ") + std::strerror(ENOSPC)},
        {"a write's own error, the file left",
         [](pc::file_log& l) {
             l.created("PICTURES.SCD", 6, 0);
             write_picture(l, 6, 320, 200, 0);
             l.closed(6, 0, 0);
         },
         std::string("PICTURES.SCD: ") + std::strerror(ENOSPC)},
        {"cut short and kept",
         [](pc::file_log& l) {
             l.created("OUT", 6, 0);
             l.wrote(6, "abcdef", 6, 4, 0);
             l.closed(6, 0, 0);
         },
         std::string("OUT: ") + std::strerror(ENOSPC) + ", 4 bytes kept"},
        {"the close fails, the file left",
         [](pc::file_log& l) {
             l.created("PICTURES.SCE", 6, 0);
             write_picture(l, 6, 2, 2);
             l.closed(6, -1, EIO);
         },
         std::string("PICTURES.SCE: ") + std::strerror(EIO) + ", 776 bytes kept"},
        {"no picture: its size is not what its header says",
         [](pc::file_log& l) {
             l.created("NOTES.TXT", 6, 0);
             l.wrote(6, "hello world\n", 12, 12, 0);
             l.closed(6, 0, 0);
         },
         "NOTES.TXT: 12 bytes written"},
        {"an inverted rectangle: header and palette",
         [](pc::file_log& l) {
             l.created("PICTURES.SCF", 6, 0);
             const std::uint8_t head[4] = {0xFB, 0xFF, 0, 0};
             l.wrote(6, head, 4, 4, 0);
             std::vector<std::uint8_t> pal(768);
             l.wrote(6, pal.data(), 768, 768, 0);
             l.closed(6, 0, 0);
         },
         "PICTURES.SCF: 772 bytes written"},
        {"still open when the program ends",
         [](pc::file_log& l) {
             l.created("OPEN", 6, 0);
             l.wrote(6, "x", 1, 1, 0);
         },
         "OPEN: not closed, 1 byte written"},
        {"written whole, then deleted",
         [](pc::file_log& l) {
             l.created("TMP", 6, 0);
             l.wrote(6, "x", 1, 1, 0);
             l.closed(6, 0, 0);
             l.removed("TMP");
         },
         "TMP: 1 byte written, then deleted"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        pc::file_log log;
        EXPECT_TRUE(log.empty());
        r.calls(log);
        EXPECT_EQ(log.summary(), std::vector<std::string>{r.line});
    }
}

TEST(FileLog, FilesAreToldInTheOrderTheyWereCreatedEvenWhenOpenTogether) {
    pc::file_log log;
    log.created("A", 5, 0);
    log.created("B", -1, EACCES);
    log.created("C", 6, 0);
    write_picture(log, 6, 3, 2);
    write_picture(log, 5, 4, 4);
    log.closed(6, 0, 0);
    log.closed(5, 0, 0);
    // The same descriptor again later is a file of its own.
    log.created("D", 5, 0);
    log.wrote(5, "xy", 2, 2, 0);
    log.closed(5, 0, 0);
    // Writes to a descriptor the log never saw created change nothing.
    log.wrote(9, "xy", 2, -1, EIO);
    log.closed(9, -1, EBADF);
    EXPECT_EQ(log.summary(),
              (std::vector<std::string>{"A: 4x4 written", std::string("B: ") + std::strerror(EACCES),
                                        "C: 3x2 written", "D: 2 bytes written"}));
}

} // namespace
