// libFuzzer harness: any bytes as a picture file for disp, on an in-process
// machine. The loader must end (libFuzzer's -timeout) without a bad access.
#include <cstdio>
#include <vector>

#include "pc/testing/testing.h"
#include "picvu.h"

using namespace picvu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One machine for the whole run; its script never ends, so the machine
    // never ends the "program".
    static pc::testing::session* s = [] {
        auto* m = new pc::testing::session;
        m->script("wait 2000000000");
        return m;
    }();
    if (size == 0) return 0; // fmemopen refuses an empty buffer
    std::vector<std::uint8_t> copy(data, data + size);
    s->run([&] {
        screen = pc::MK_FP(0xA000, 0);
        disp(fmemopen(copy.data(), size, "rb"));
    });
    return 0;
}
