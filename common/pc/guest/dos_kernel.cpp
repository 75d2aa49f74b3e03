// Loading DOS programs: the .COM and MZ .EXE formats, the PSP, the
// environment, the memory control blocks, and the start registers as
// MS-DOS (and DOSBox) leave them.
#include "pc/guest/dos_kernel.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

#include "pc/guest/dos_mouse.h"
#include "pc/guest/dpmi.h"
#include "pc/guest/xms.h"
#include "pc/machine/vm.h"

namespace pc {

namespace {
std::string upper(std::string s) {
    for (char& ch : s)
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
    return s;
}

std::string base_name(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
} // namespace

dos_kernel::dos_kernel(cpu& c, std::string root)
    : c_(c), mouse_(std::make_unique<dos_mouse>(c)), root_(std::move(root)), drive_(root_) {
    using fileio::dos::device;
    for (device d : {device::con, device::con, device::con, device::aux, device::prn})
        handles_.push_back(handle{-1, d});
    install();
    extended_ = std::make_unique<extended_blocks>(c_, hma_base + hma_size, c_.memory_end());
    xms_ = std::make_unique<xms_driver>(c_, *extended_);
    dpmi_ = std::make_unique<dpmi_host>(c_, *extended_);
}

dos_kernel::~dos_kernel() {
    auto close_all = [](const std::vector<handle>& hs) {
        for (const handle& h : hs) // 0-4 too: a batch line may have redirected them
            if (h.fd >= 0) ::close(h.fd);
    };
    close_all(handles_);
    for (const process_frame& f : children_) // a run that ended inside a child: its parents' files
        close_all(f.parent_handles);
}

void dos_kernel::set_mcb(std::uint16_t seg, char kind, std::uint16_t owner, std::uint16_t size) {
    std::uint8_t* m = c_.at(std::uint32_t(seg) * 16, 16);
    std::memset(m, 0, 16);
    m[0] = std::uint8_t(kind);
    m[1] = std::uint8_t(owner);
    m[2] = std::uint8_t(owner >> 8);
    m[3] = std::uint8_t(size);
    m[4] = std::uint8_t(size >> 8);
}

namespace {
// Bytes from the load segment to the top of memory, for the first program.
constexpr std::uint32_t first_room = (std::uint32_t(memory_top) - (first_psp + 0x10)) * 16;
} // namespace

std::string dos_kernel::problem(const std::string& host_path) {
    dos_loader::file_source file(host_path);
    if (!file.error().empty()) return file.error();
    dos_loader::program p;
    return dos_loader::examine(file, upper(base_name(host_path)), first_room, p);
}

void dos_kernel::load(const std::string& host_path, const std::string& args) {
    std::string name = upper(base_name(host_path));
    c_.set_name(name);
    dos_loader::file_source file(host_path);
    if (!file.error().empty()) throw load_error{file.error()};
    const std::uint16_t load_seg = std::uint16_t(psp_ + 0x10);
    dos_loader::program p;
    if (std::string why = dos_loader::examine(file, name, (std::uint32_t(memory_top) - load_seg) * 16, p);
        !why.empty())
        throw load_error{why};
    // The environment, then the program's block up to the top of memory.
    set_mcb(env_segment - 1, 'M', psp_, env_paragraphs);
    set_mcb(psp_ - 1, 'Z', psp_, std::uint16_t(memory_top - psp_));
    build_environment(env_segment, "C:\\" + name);
    block_end_ = memory_top;
    build_psp(args, memory_top);
    if (std::string why = dos_loader::place(file, p, {c_.ram(), std::size_t(block_end_) * 16}, load_seg);
        !why.empty())
        throw load_error{why};
    if (p.mz)
        start_exe(p, load_seg);
    else
        start_com();
    fit_exe_block(p);
    c_.code_written(0, ram_size);
}

void dos_kernel::build_environment(std::uint16_t seg, const std::string& program) {
    std::uint8_t* env = c_.at(std::uint32_t(seg) * 16, env_paragraphs * 16);
    std::memset(env, 0, env_paragraphs * 16);
    std::string block = std::string("COMSPEC=C:\\COMMAND.COM") + '\0' + "PATH=C:\\" + '\0' + '\0';
    block += std::string("\x01\x00", 2) + program + '\0';
    std::memcpy(env, block.data(), std::min<std::size_t>(block.size(), env_paragraphs * 16 - 1));
}

void dos_kernel::build_psp(const std::string& args, std::uint16_t end_segment) {
    std::uint8_t* p = c_.at(std::uint32_t(psp_) * 16, 256);
    std::memset(p, 0, 256);
    p[0] = 0xCD; // INT 20h at PSP:0, so a RET from a .COM ends it
    p[1] = 0x20;
    p[2] = std::uint8_t(end_segment);
    p[3] = std::uint8_t(end_segment >> 8);
    for (int v = 0; v < 3; ++v) { // the vectors 22h-24h as they were
        std::memcpy(p + 0x0A + v * 4, c_.at(std::uint32_t(0x22 + v) * 4, 4), 4);
    }
    p[0x16] = std::uint8_t(psp_); // its own parent: the first program
    p[0x17] = std::uint8_t(psp_ >> 8);
    static const std::uint8_t files[20] = {1,    1,    1,    0,    2,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(p + 0x18, files, 20);
    p[0x2C] = std::uint8_t(env_segment);
    p[0x2D] = std::uint8_t(env_segment >> 8);
    p[0x32] = 20;
    p[0x34] = 0x18;
    p[0x36] = std::uint8_t(psp_);
    p[0x37] = std::uint8_t(psp_ >> 8);
    p[0x50] = 0xCD; // INT 21h; RETF: the far call into DOS
    p[0x51] = 0x21;
    p[0x52] = 0xCB;
    std::memset(p + 0x5D, ' ', 11); // two empty FCBs
    std::memset(p + 0x6D, ' ', 11);
    std::string tail = args.size() > 126 ? args.substr(0, 126) : args;
    if (!tail.empty() && tail[0] != ' ') tail = " " + tail.substr(0, 125);
    p[0x80] = std::uint8_t(tail.size());
    std::memcpy(p + 0x81, tail.data(), tail.size());
    p[0x81 + tail.size()] = 0x0D;
    dta_ = std::uint32_t(psp_) * 16 + 0x80;
}

// AX=BX=0, CX=00FFh, DX=the PSP, SI=IP, DI=SP, BP=091Ch, FLAGS 7202h.
void dos_kernel::start_com(std::uint16_t sp) {
    c_.poke16(std::uint32_t(psp_) * 16 + sp, 0); // a RET goes to PSP:0
    x86_regs r{};
    r.cx = 0x00FF;
    r.dx = r.cs = r.ds = r.es = r.ss = psp_;
    r.si = r.ip = 0x0100;
    r.di = r.sp = sp;
    r.bp = 0x091C;
    r.flags = 0x7202;
    c_.set_regs(r);
}

void dos_kernel::start_exe(const dos_loader::program& p, std::uint16_t load_seg) {
    x86_regs r{};
    r.cx = 0x00FF;
    r.dx = r.ds = r.es = psp_;
    r.ss = std::uint16_t(load_seg + p.ss);
    r.sp = p.sp;
    r.cs = std::uint16_t(load_seg + p.cs);
    r.ip = p.ip;
    r.si = r.ip;
    r.di = r.sp;
    r.bp = 0x091C;
    r.flags = 0x7202;
    c_.set_regs(r);
}

std::string dos_kernel::string_at(std::uint16_t seg, std::uint16_t off, char end, std::size_t limit) {
    std::string s;
    for (std::size_t i = 0; i < limit; ++i) {
        std::uint8_t* p = c_.at(std::uint32_t(seg) * 16 + std::uint16_t(off + i));
        if (!p || char(*p) == end) break;
        s += char(*p);
    }
    return s;
}

// ---- memory: 48h allocate, 49h free, 4Ah resize, over the MCB chain ----------

namespace {
// The memory control blocks, read from the chain as the program left it:
// each one's kind ('M', or 'Z' for the last), owner (0: free) and size in
// paragraphs. The program may have written anything there.
struct mcb_view {
    cpu& c;
    const std::uint8_t* at(std::uint16_t seg) { return c.at(std::uint32_t(seg) * 16, 16); }
    char kind(std::uint16_t seg) { return char(at(seg)[0]); }
    std::uint16_t owner(std::uint16_t seg) { return std::uint16_t(at(seg)[1] | at(seg)[2] << 8); }
    std::uint16_t size(std::uint16_t seg) { return std::uint16_t(at(seg)[3] | at(seg)[4] << 8); }
    std::uint16_t next(std::uint16_t seg) { return std::uint16_t(seg + 1 + size(seg)); }
};

// The chain from the first block, or nothing when it is broken: every
// block an 'M' up to a 'Z', each below the top of memory and wholly above
// the one before, so the walk ends within memory_top steps.
std::vector<std::uint16_t> chain(mcb_view& v) {
    std::vector<std::uint16_t> blocks;
    for (std::uint32_t seg = env_segment - 1;;) {
        if (seg >= memory_top || !v.at(std::uint16_t(seg))) return {};
        const char kind = v.kind(std::uint16_t(seg));
        const std::uint32_t next = seg + 1 + v.size(std::uint16_t(seg));
        if ((kind != 'M' && kind != 'Z') || next > memory_top) return {};
        blocks.push_back(std::uint16_t(seg));
        if (kind == 'Z') return blocks;
        seg = next;
    }
}

service_result memory_error(x86_regs& r, std::uint16_t err, std::uint16_t largest) {
    r.ax = err;
    r.bx = largest;
    r.flags |= flag_cf;
    return service_result::done;
}

constexpr std::uint16_t error_chain_destroyed = 7, error_no_memory = 8, error_bad_block = 9;
} // namespace

std::vector<std::uint16_t> dos_kernel::mcb_chain() {
    mcb_view v{c_};
    return chain(v);
}

// 48h: a free block that is large enough, split: the first, the smallest
// (best fit) or the last (last fit, whose top part is taken), as 58h set.
service_result dos_kernel::allocate(x86_regs& r, const std::vector<std::uint16_t>& blocks) {
    mcb_view v{c_};
    const int fit = strategy_ & 3;
    std::uint16_t largest = 0;
    int chosen = -1;
    for (std::uint16_t seg : blocks) {
        if (v.owner(seg) != 0) continue;
        const std::uint16_t total = v.size(seg);
        largest = std::max(largest, total);
        if (total < r.bx) continue;
        if (chosen < 0 || fit == 2 || (fit == 1 && total < v.size(std::uint16_t(chosen)))) chosen = seg;
        if (fit == 0) break;
    }
    if (chosen < 0) return memory_error(r, error_no_memory, largest);
    std::uint16_t seg = std::uint16_t(chosen);
    const std::uint16_t total = v.size(seg);
    const char kind = v.kind(seg);
    if (total == r.bx) {
        set_mcb(seg, kind, psp_, r.bx);
    } else if (fit == 2) {
        set_mcb(seg, 'M', 0, std::uint16_t(total - r.bx - 1));
        seg = std::uint16_t(seg + total - r.bx);
        set_mcb(seg, kind, psp_, r.bx);
    } else {
        set_mcb(std::uint16_t(seg + 1 + r.bx), kind, 0, std::uint16_t(total - r.bx - 1));
        set_mcb(seg, 'M', psp_, r.bx);
    }
    r.ax = std::uint16_t(seg + 1);
    r.flags &= ~flag_cf;
    return service_result::done;
}

// 48h allocate, 49h free, 4Ah resize, over the MCB chain. A chain the
// program broke is error 7, as DOS says it: memory control blocks destroyed.
service_result dos_kernel::memory(x86_regs& r) {
    mcb_view v{c_};
    std::vector<std::uint16_t> blocks = chain(v);
    if (blocks.empty()) return memory_error(r, error_chain_destroyed, 0);
    // Free blocks that follow each other are joined first.
    for (std::size_t i = 0; i + 1 < blocks.size();) {
        const std::uint16_t seg = blocks[i], next = blocks[i + 1];
        if (v.owner(seg) == 0 && v.owner(next) == 0) {
            set_mcb(seg, v.kind(next), 0, std::uint16_t(v.size(seg) + 1 + v.size(next)));
            blocks.erase(blocks.begin() + std::ptrdiff_t(i) + 1);
            continue;
        }
        ++i;
    }
    if (high(r.ax) == 0x48) return allocate(r, blocks);
    const std::uint16_t seg = std::uint16_t(r.es - 1);
    const auto it = std::find(blocks.begin(), blocks.end(), seg);
    if (it == blocks.end()) return memory_error(r, error_bad_block, 0);
    if (high(r.ax) == 0x49) {
        set_mcb(seg, v.kind(seg), 0, v.size(seg));
        r.flags &= ~flag_cf;
        return service_result::done;
    }
    // 4Ah: grow into a free block behind, or shrink leaving one.
    const char kind = v.kind(seg);
    const bool free_behind = it + 1 != blocks.end() && v.owner(it[1]) == 0;
    const std::uint32_t avail = v.size(seg) + (free_behind ? 1u + v.size(it[1]) : 0u);
    if (r.bx > avail) return memory_error(r, error_no_memory, std::uint16_t(avail));
    const char tail_kind = free_behind ? v.kind(it[1]) : kind;
    if (avail > r.bx) {
        set_mcb(std::uint16_t(seg + 1 + r.bx), tail_kind, 0, std::uint16_t(avail - r.bx - 1));
        set_mcb(seg, 'M', v.owner(seg), r.bx);
    } else {
        set_mcb(seg, tail_kind, v.owner(seg), r.bx);
    }
    r.flags &= ~flag_cf;
    return service_result::done;
}

} // namespace pc
