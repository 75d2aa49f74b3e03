// The VGA's CPU side: write modes 0-3 with set/reset, rotate, the logical
// functions and the bit mask; read modes 0 and 1; chain-4 and odd/even
// addressing; the latches; the register ports and the mapped window.
#include <cstring>
#include <string>

#include "vga_fixture.h"

namespace {

using namespace vgatest;

// The latches every case starts from, and what the destination held.
constexpr planes latch_source{{0x0F, 0xF0, 0x55, 0xAA}};
constexpr planes destination{{0x11, 0x22, 0x33, 0x44}};

struct write_case {
    const char* name;
    std::uint8_t mode; // graphics controller 5 (write mode)
    std::uint8_t set_reset, enable;
    std::uint8_t rotate_function; // graphics controller 3
    std::uint8_t bit_mask, map_mask;
    std::uint8_t value;
    planes expected;
};

const write_case write_cases[] = {
    {"mode 0 as it is", 0, 0, 0, 0x00, 0xFF, 0x0F, 0x3C, {{0x3C, 0x3C, 0x3C, 0x3C}}},
    {"mode 0 map mask 05h", 0, 0, 0, 0x00, 0xFF, 0x05, 0x3C, {{0x3C, 0x22, 0x3C, 0x44}}},
    {"mode 0 rotate 4", 0, 0, 0, 0x04, 0xFF, 0x0F, 0x3C, {{0xC3, 0xC3, 0xC3, 0xC3}}},
    {"mode 0 rotate 1", 0, 0, 0, 0x01, 0xFF, 0x0F, 0x81, {{0xC0, 0xC0, 0xC0, 0xC0}}},
    {"mode 0 set/reset on planes 0-2", 0, 0x05, 0x07, 0x00, 0xFF, 0x0F, 0x3C, {{0xFF, 0x00, 0xFF, 0x3C}}},
    {"mode 0 AND", 0, 0, 0, 0x08, 0xFF, 0x0F, 0x3C, {{0x0C, 0x30, 0x14, 0x28}}},
    {"mode 0 OR", 0, 0, 0, 0x10, 0xFF, 0x0F, 0x3C, {{0x3F, 0xFC, 0x7D, 0xBE}}},
    {"mode 0 XOR", 0, 0, 0, 0x18, 0xFF, 0x0F, 0x3C, {{0x33, 0xCC, 0x69, 0x96}}},
    {"mode 0 bit mask F0h keeps the latches", 0, 0, 0, 0x00, 0xF0, 0x0F, 0x3C, {{0x3F, 0x30, 0x35, 0x3A}}},
    {"mode 0 rotate, XOR and bit mask", 0, 0, 0, 0x1C, 0x0F, 0x0F, 0x3C, {{0x0C, 0xF3, 0x56, 0xA9}}},
    {"mode 0 set/reset with OR", 0, 0x01, 0x03, 0x10, 0xFF, 0x0F, 0x00, {{0xFF, 0xF0, 0x55, 0xAA}}},
    {"mode 1 copies the latches", 1, 0x0F, 0x0F, 0x18, 0x00, 0x0F, 0x99, {{0x0F, 0xF0, 0x55, 0xAA}}},
    {"mode 1 map mask 03h", 1, 0, 0, 0x00, 0xFF, 0x03, 0x99, {{0x0F, 0xF0, 0x33, 0x44}}},
    {"mode 2 colour 9", 2, 0, 0, 0x00, 0xFF, 0x0F, 0x09, {{0xFF, 0x00, 0x00, 0xFF}}},
    {"mode 2 bit mask 81h", 2, 0, 0, 0x00, 0x81, 0x0F, 0x09, {{0x8F, 0x70, 0x54, 0xAB}}},
    {"mode 2 OR, no rotate", 2, 0, 0, 0x14, 0xFF, 0x0F, 0x03, {{0xFF, 0xFF, 0x55, 0xAA}}},
    {"mode 3 set/reset under the value", 3, 0x0A, 0x00, 0x00, 0xFF, 0x0F, 0xF0, {{0x0F, 0xF0, 0x05, 0xFA}}},
    {"mode 3 rotated value ANDed with the bit mask",
     3,
     0x0F,
     0x00,
     0x04,
     0x3C,
     0x0F,
     0xF0,
     {{0x0F, 0xFC, 0x5D, 0xAE}}},
};

void PrintTo(const write_case& c, std::ostream* os) {
    *os << c.name;
}

class write_modes : public vga_test, public ::testing::WithParamInterface<write_case> {};

TEST_P(write_modes, PlanesAfterOneWrite) {
    const write_case& c = GetParam();
    mode(0x12);
    put(100, latch_source);
    put(200, destination);
    vga::read(s, 100); // loads the latches
    gc(0, c.set_reset);
    gc(1, c.enable);
    gc(3, c.rotate_function);
    gc(5, c.mode);
    gc(8, c.bit_mask);
    seq(2, c.map_mask);
    vga::write(s, 200, c.value);
    EXPECT_EQ(at(200), c.expected);
    // A fill does what as many writes do.
    put(300, destination);
    put(301, destination);
    vga::fill(s, 300, c.value, 2);
    EXPECT_EQ(at(300), c.expected);
    EXPECT_EQ(at(301), c.expected);
    EXPECT_EQ(at(302), (planes{})) << "a fill stops at its count";
}

INSTANTIATE_TEST_SUITE_P(Vga, write_modes, ::testing::ValuesIn(write_cases), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

struct read_case {
    std::uint8_t compare, dont_care;
    std::uint8_t expected;
};

TEST_F(vga_test, ReadModeZeroReadsTheSelectedPlaneAndLoadsTheLatches) {
    mode(0x12);
    const planes v{{0x0F, 0x33, 0x55, 0xFF}};
    put(300, v);
    for (int p = 0; p < 4; ++p) {
        gc(4, std::uint8_t(p));
        std::memset(s.latch, 0, 4);
        EXPECT_EQ(vga::read(s, 300), v.p[p]) << "plane " << p;
        EXPECT_EQ(std::memcmp(s.latch, v.p, 4), 0);
    }
}

TEST_F(vga_test, ReadModeOneComparesColours) {
    const read_case cases[] = {
        {0x00, 0x0F, 0x00},                                         // no bit is 0 in every plane
        {0x07, 0x07, 0x01},                                         // planes 0-2 set, plane 3 not looked at
        {0x0F, 0x0F, 0x01}, {0x05, 0x05, 0x05}, {0x02, 0x03, 0x30}, // plane 0 clear, plane 1 set
        {0x0A, 0x00, 0xFF},                                         // nothing looked at: every bit matches
    };
    mode(0x12);
    put(300, planes{{0x0F, 0x33, 0x55, 0xFF}});
    gc(5, 0x08);
    for (const read_case& c : cases) {
        gc(2, c.compare);
        gc(7, c.dont_care);
        EXPECT_EQ(vga::read(s, 300), c.expected)
            << "compare " << int(c.compare) << " don't care " << int(c.dont_care);
    }
}

TEST_F(vga_test, ChainFourReachesOneByteOfOnePlane) {
    mode(0x13);
    vga::write(s, 5, 0xAB);
    EXPECT_EQ(at(1), (planes{{0, 0xAB, 0, 0}})) << "address 5: plane 1, offset 1";
    EXPECT_EQ(s.mem[5], 0xAB);
    seq(2, 0x0D); // plane 1 masked off
    vga::write(s, 5, 0xCD);
    vga::write(s, 6, 0xEF);
    EXPECT_EQ(at(1), (planes{{0, 0xAB, 0xEF, 0}}));
    // Through the slow path too (set/reset), still one byte.
    seq(2, 0x0F);
    gc(1, 0x0F);
    gc(0, 0x0F);
    vga::write(s, 7, 0x00);
    EXPECT_EQ(at(1), (planes{{0, 0xAB, 0xEF, 0xFF}}));
    gc(4, 3); // read map select means nothing chained
    EXPECT_EQ(vga::read(s, 5), 0xAB);
    // Unchained, the same bytes are plane 1 and 2 at offset 1.
    seq(4, 0x06);
    gc(4, 1);
    EXPECT_EQ(vga::read(s, 1), 0xAB);
    gc(4, 2);
    EXPECT_EQ(vga::read(s, 1), 0xEF);
}

TEST_F(vga_test, OddEvenSendsEvenAddressesToPlaneZeroAndOddToPlaneOne) {
    mode(0x03);
    vga::write(s, 0, 'A');
    vga::write(s, 1, 0x1E);
    vga::write(s, 2, 'B');
    vga::write(s, 161, 0x4F);
    EXPECT_EQ(at(0).p[0], 'A');
    EXPECT_EQ(at(0).p[1], 0x1E);
    EXPECT_EQ(at(2).p[0], 'B');
    EXPECT_EQ(at(160).p[1], 0x4F);
    EXPECT_EQ(at(1), (planes{{0, 0, 0, 0}})) << "odd offsets are not reached";
    EXPECT_EQ(vga::read(s, 0), 'A');
    EXPECT_EQ(vga::read(s, 1), 0x1E);
    // Read map select's bit 1 picks planes 2 and 3.
    put(4, planes{{1, 2, 3, 4}});
    gc(4, 2);
    EXPECT_EQ(vga::read(s, 4), 3);
    EXPECT_EQ(vga::read(s, 5), 4);
}

TEST_F(vga_test, FontLoadingReachesPlaneTwoLinearly) {
    // The BIOS's way into the font plane: planar writes to plane 2, A000h.
    mode(0x03);
    seq(2, 0x04);
    seq(4, 0x07);
    gc(4, 0x02);
    gc(5, 0x00);
    gc(6, 0x04);
    EXPECT_EQ(vga::window(s).base, 0xA0000u);
    vga::write(s, 65 * 32 + 3, 0x7E);
    EXPECT_EQ(at(65 * 32 + 3), (planes{{0, 0, 0x7E, 0}}));
    EXPECT_EQ(vga::read(s, 65 * 32 + 3), 0x7E);
}

TEST_F(vga_test, ModeXPageCopyThroughTheLatches) {
    mode_x();
    const std::uint32_t page = 80 * 240, src = 0, dst = page;
    for (int p = 0; p < 4; ++p) {
        seq(2, std::uint8_t(1 << p));
        for (std::uint32_t o = 0; o < page; ++o)
            vga::write(s, src + o, std::uint8_t(o * 7 + p * 61));
    }
    seq(2, 0x0F);
    gc(5, 0x41); // write mode 1
    for (std::uint32_t o = 0; o < page; ++o) {
        vga::read(s, src + o);
        vga::write(s, dst + o, 0x00);
    }
    EXPECT_EQ(std::memcmp(s.mem + src * 4, s.mem + dst * 4, page * 4), 0);
    EXPECT_EQ(at(dst + 1), (planes{{7, 68, 129, 190}}));
}

TEST_F(vga_test, AttributeFlipFlopAndPaletteAddressSource) {
    mode(0x12);
    vga::port_read(s, 0x3DA);
    vga::port_write(s, 0x3C0, 0x01); // index 1, palette address source 0
    EXPECT_TRUE(vga::geometry(s).blanked);
    vga::port_write(s, 0x3C0, 0x3F);
    EXPECT_EQ(s.attr[1], 0x3F);
    EXPECT_EQ(vga::port_read(s, 0x3C1), 0x3F);
    vga::port_write(s, 0x3C0, 0x21); // the screen showing: palette writes are dropped
    vga::port_write(s, 0x3C0, 0x05);
    EXPECT_EQ(s.attr[1], 0x3F);
    EXPECT_FALSE(vga::geometry(s).blanked);
    vga::port_write(s, 0x3C0, 0x31); // the overscan register takes them
    vga::port_write(s, 0x3C0, 0x09);
    EXPECT_EQ(s.attr[0x11], 0x09);
    EXPECT_EQ(vga::port_read(s, 0x3C0), 0x31);
    vga::port_write(s, 0x3C0, 0x32); // an index; reading 3DAh puts the flip-flop back to index
    vga::port_read(s, 0x3DA);
    vga::port_write(s, 0x3C0, 0x33);
    vga::port_write(s, 0x3C0, 0x04);
    EXPECT_EQ(s.attr[0x13], 0x04);
    EXPECT_EQ(s.attr[0x12], 0x0F);
}

TEST_F(vga_test, CrtcProtectionAndPortDecoding) {
    mode(0x13); // register 11h is 8Eh: 0-7 protected
    crtc(1, 0x10);
    EXPECT_EQ(s.crtc[1], 0x4F);
    crtc(7, 0x00);
    EXPECT_EQ(s.crtc[7], 0x0F) << "only the line compare's bit 8 changes";
    crtc(0x11, 0x0E);
    crtc(1, 0x10);
    EXPECT_EQ(s.crtc[1], 0x10);
    // Mono decoding: the CRTC answers at 3B4h/3B5h, not 3D4h.
    vga::port_write(s, 0x3C2, 0x62);
    crtc(0x13, 0x55);
    EXPECT_EQ(s.crtc[0x13], 0x28);
    vga::port_write(s, 0x3B4, 0x13);
    vga::port_write(s, 0x3B5, 0x55);
    EXPECT_EQ(s.crtc[0x13], 0x55);
    EXPECT_EQ(vga::port_read(s, 0x3B5), 0x55);
    EXPECT_EQ(vga::port_read(s, 0x3D5), 0xFF);
    vga::port_write(s, 0x3C6, 0x0F);
    EXPECT_EQ(vga::port_read(s, 0x3C6), 0x0F);
    EXPECT_EQ(vga::port_read(s, 0x3CC), 0x62);
}

TEST_F(vga_test, WindowAndFastPathFollowTheRegisters) {
    struct row {
        std::uint8_t mode;
        vga::mapping expected;
    };
    const row rows[] = {
        {0x13, {0xA0000, 0x10000, true}},  {0x12, {0xA0000, 0x10000, false}},
        {0x0D, {0xA0000, 0x10000, false}}, {0x04, {0xB8000, 0x8000, false}},
        {0x06, {0xB8000, 0x8000, false}},  {0x03, {0xB8000, 0x8000, false}},
        {0x07, {0xB0000, 0x8000, false}},
    };
    for (const row& r : rows) {
        mode(r.mode);
        EXPECT_EQ(vga::window(s), r.expected) << "mode " << int(r.mode);
    }
    mode(0x13);
    EXPECT_TRUE(gc(5, 0x41)) << "write mode 1 leaves the fast path";
    EXPECT_FALSE(vga::window(s).direct);
    EXPECT_FALSE(gc(5, 0x41)) << "nothing changed";
    EXPECT_TRUE(gc(5, 0x40));
    EXPECT_TRUE(vga::window(s).direct);
    EXPECT_TRUE(seq(2, 0x0E)) << "a plane masked off";
    EXPECT_TRUE(seq(2, 0x0F));
    EXPECT_TRUE(gc(8, 0x7F)) << "a bit mask";
    EXPECT_TRUE(gc(8, 0xFF));
    EXPECT_TRUE(gc(3, 0x08)) << "a logical function";
    EXPECT_TRUE(gc(3, 0x00));
    EXPECT_FALSE(gc(0, 0x0F)) << "set/reset without its enable changes nothing";
    EXPECT_TRUE(gc(1, 0x01));
    EXPECT_TRUE(gc(1, 0x00));
    EXPECT_TRUE(gc(6, 0x01)) << "A000h, 128 KB";
    EXPECT_EQ(vga::window(s), (vga::mapping{0xA0000, 0x20000, true}));
    EXPECT_TRUE(seq(4, 0x06)) << "unchained";
    EXPECT_FALSE(vga::window(s).direct);
}

} // namespace
