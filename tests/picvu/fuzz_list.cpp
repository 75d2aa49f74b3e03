// libFuzzer harness: any bytes as picvu.lst. The reader must stop, keep max
// within the table and close every row inside it (ASan checks the writes).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "picvu.h"

using namespace picvu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> copy(data, data + size);
    // fmemopen refuses an empty buffer; an empty list then reads as a missing one.
    file = size ? fmemopen(copy.data(), size, "rb") : nullptr;
    rd = 0;
    max = 0;
    readlist();
    if (max < -1 || max >= rows) std::abort();
    for (int r = 0; r <= max; ++r)
        if (!std::memchr(pics[r] + 9, 0, cols - 9)) std::abort();
    return 0;
}
