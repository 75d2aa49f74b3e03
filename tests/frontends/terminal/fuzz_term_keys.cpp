// libFuzzer harness: any bytes as what a terminal sends, fed to the key
// decoder in pieces (the first byte sets where the cuts fall), then its
// timeout. Every key it makes has scan codes whose makes and breaks pair
// up, and nothing stays held after the timeout.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "pc/frontends/terminal/term_keys.h"

using namespace pc::term;

namespace {
// Each make (bit 7 clear, past the E0h prefix) has its break after it.
bool balanced(const std::vector<std::uint8_t>& codes) {
    int held[128] = {};
    for (std::size_t i = 0; i < codes.size(); ++i) {
        std::uint8_t c = codes[i];
        if (c == 0xE0 || c == 0xE1) continue;
        if (c & 0x80) {
            if (--held[c & 0x7F] < 0) return false;
        } else {
            ++held[c];
        }
    }
    for (int h : held)
        if (h != 0) return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 16;
    const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    key_decoder d;
    std::vector<key_event> keys;
    for (std::size_t at = 0; at < in.size(); at += piece)
        d.feed(in.substr(at, piece), keys);
    d.timeout(keys);
    if (d.pending()) std::abort();
    for (const key_event& k : keys) {
        (void)host_key_of(k);
        const auto codes = scancodes(k);
        if (k.key.empty() || !balanced(codes)) std::abort();
    }
    return 0;
}
