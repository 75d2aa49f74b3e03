// libFuzzer harness: any bytes as a PNG or GIF given to `pictool import`.
// Import either makes pictures that fit the screen, each with a palette
// whose entry 0 is black, or refuses with pictools' error; nothing else.
// Images that say they are larger than 4 million pixels are left out: the
// readers' own limits (100 and 25 million) are right for a person's file,
// but a fuzzer's time goes on decoding them.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pictool_core.h"

namespace {

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

bool too_large(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint64_t limit = 4u << 20;
    if (size >= 24 && data[0] == 0x89 && data[1] == 'P') // IHDR's width and height
        return std::uint64_t(be32(data + 16)) * be32(data + 20) > limit;
    if (size >= 10 && data[0] == 'G') // the logical screen
        return std::uint64_t(data[6] | data[7] << 8) * std::uint64_t(data[8] | data[9] << 8) > limit;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (too_large(data, size)) return 0;
    const std::vector<std::uint8_t> bytes(data, data + size);
    for (const bool centre : {false, true}) {
        pictools::import_options opt;
        opt.centre = centre;
        opt.dither = !centre;
        std::vector<pictools::image> out;
        try {
            out = pictools::import_bytes(bytes, "fuzz", opt);
        } catch (const pictools::error&) {
            return 0;
        }
        if (out.empty()) std::abort();
        for (const auto& img : out) {
            if (img.width < 1 || img.width > 320 || img.height < 1 || img.height > 200) std::abort();
            if (img.pixels.size() != std::size_t(img.width) * std::size_t(img.height)) std::abort();
            if (img.pal[0] != 0 || img.pal[1] != 0 || img.pal[2] != 0) std::abort();
            if (centre && (img.width != 320 || img.height != 200)) std::abort();
        }
    }
    return 0;
}
