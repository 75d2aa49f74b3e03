// Helpers for the viewer's tests: a private current folder with fixture
// files, picture files made from their fields, and picvu's main on the
// virtual clock.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "pc/testing/testing.h"
#include "picvu.h"
#include "support.h"

int picvu_main(); // picvu's main, renamed in picvu_lib

namespace pvtest {

namespace fs = std::filesystem;
using bytes = std::string;

using testsupport::folder;
using testsupport::put;
using testsupport::slurp;

inline bytes word(std::uint16_t w) {
    return bytes{char(w & 0xFF), char(w >> 8)};
}

// A palette whose component k of entry i is (i * 3 + k + shift) mod 64.
inline bytes palette(int shift = 0) {
    bytes p;
    for (int i = 0; i < 768; ++i)
        p += char((i + shift) % 64);
    return p;
}

// A picture file: header words as given, then the palette and the pixels.
inline bytes picture_file(std::uint16_t first, std::uint16_t second, const bytes& pal, const bytes& pixels) {
    return word(first) + word(second) + pal + pixels;
}

// An upright picture of w x h pixels all of one colour, with a flag.
inline bytes solid(int w, int h, std::uint8_t colour, std::uint8_t flag = 0, int shift = 0) {
    return picture_file(std::uint16_t(w - 1), std::uint16_t((h - 1) | flag << 8), palette(shift),
                        bytes(std::size_t(w * h), char(colour)));
}

// A list line: the name padded to the 9-character field, then the description.
inline bytes line(const std::string& name, const std::string& desc) {
    std::string f = name;
    f.resize(9, ' ');
    return f + desc + "\n";
}

// Runs picvu's main on the session's virtual clock.
inline pc::testing::outcome run_picvu(pc::testing::session& s) {
    return s.run([] { picvu_main(); });
}

// Where entry i stands in the menu: 0-based column and row.
inline int entry_col(int i) {
    return i / 24 * 25;
}
inline int entry_row(int i) {
    return i % 24;
}

inline std::uint16_t cell(pc::testing::session& s, int col, int row) {
    return s.state().video.text[row * pc::text_cols + col];
}

} // namespace pvtest
