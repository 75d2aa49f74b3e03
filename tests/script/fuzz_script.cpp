// libFuzzer harness: any bytes as a PC_SCRIPT. The parser either takes the
// script or refuses it with "line N: ..." naming a line that is there; it
// throws nothing else, and the steps it keeps are no more than the lines.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "pc/script/script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const long lines = long(std::count(text.begin(), text.end(), '\n')) + 1;
    pc::script s;
    try {
        s.parse(text);
    } catch (const std::invalid_argument& e) {
        const std::string what = e.what();
        char* end = nullptr;
        if (what.rfind("line ", 0) != 0) std::abort();
        const long n = std::strtol(what.c_str() + 5, &end, 10);
        if (n < 1 || n > lines || std::string_view(end).rfind(": ", 0) != 0) std::abort();
        return 0;
    }
    if (!s.empty() && (s.pending_line() < 1 || s.pending_line() > lines)) std::abort();
    return 0;
}
