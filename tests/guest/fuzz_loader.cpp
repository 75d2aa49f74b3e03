// libFuzzer harness: any bytes as a program file, named .COM and .EXE, and
// as an overlay (4B03h). What the loader takes must fit where it goes, and
// placing it touches nothing outside the PC's memory (ASan checks the
// writes); a .COM lands as it is.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pc/guest/dos_kernel.h"
#include "pc/guest/dos_loader.h"

using namespace pc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const dos_loader::buffer_source src({data, size});
    const std::uint16_t load_seg = first_psp + 0x10;
    const std::uint32_t room = (std::uint32_t(memory_top) - load_seg) * 16;
    static std::vector<std::uint8_t> memory(ram_size);
    for (const char* name : {"FUZZ.COM", "FUZZ.EXE"}) {
        dos_loader::program p;
        if (!dos_loader::examine(src, name, room, p).empty()) continue;
        if (std::uint64_t(p.image_size) + p.min_extra > room) std::abort();
        if (std::uint64_t(p.image_offset) + p.image_size > size) std::abort();
        if (!p.mz && (p.image_size > dos_loader::max_com_size || p.image_size != size)) std::abort();
        if (p.mz && std::uint64_t(p.reloc_offset) + std::uint64_t(p.reloc_count) * 4 > size) std::abort();
        if (!dos_loader::place(src, p, memory, load_seg).empty()) continue;
        if (!p.mz && std::memcmp(memory.data() + load_seg * 16, data, size) != 0) std::abort();
    }
    dos_loader::program overlay;
    if (dos_loader::examine_overlay(src, room, overlay).empty()) {
        if (std::uint64_t(overlay.image_offset) + overlay.image_size > size) std::abort();
        if (overlay.image_size > room) std::abort();
        (void)dos_loader::place(src, overlay, memory, load_seg, 0x1234); // relocated by another segment
    }
    return 0;
}
