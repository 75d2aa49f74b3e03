// Loading DOS programs: the .COM and MZ .EXE formats, the PSP, the
// environment, the memory control blocks, and the start registers as
// MS-DOS (and DOSBox) leave them.
#include "pc/guest/dos_kernel.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "pc/guest/xms.h"
#include "pc/machine/vm.h"

namespace pc {

namespace {
std::uint16_t word_at(const std::vector<std::uint8_t>& b, std::size_t off) {
    return off + 1 < b.size() ? std::uint16_t(b[off] | b[off + 1] << 8) : 0;
}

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

dos_kernel::dos_kernel(cpu& c, std::string root) : c_(c), root_(std::move(root)), handles_(5, -1) {
    install();
    extended_ = std::make_unique<extended_blocks>(c_, hma_base + hma_size, c_.memory_end());
    xms_ = std::make_unique<xms_driver>(c_, *extended_);
}

dos_kernel::~dos_kernel() {
    for (std::size_t i = 5; i < handles_.size(); ++i)
        if (handles_[i] >= 0) ::close(handles_[i]);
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
bool is_mz(const std::vector<std::uint8_t>& image) {
    return image.size() >= 2 &&
           ((image[0] == 'M' && image[1] == 'Z') || (image[0] == 'Z' && image[1] == 'M'));
}

std::vector<std::uint8_t> read_image(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw load_error{"cannot open: " + std::string(std::strerror(errno))};
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// The reason a file is no program DOS would run.
std::string image_problem(const std::vector<std::uint8_t>& image, const std::string& name) {
    auto ext = name.size() > 4 ? name.substr(name.size() - 4) : std::string();
    if (image.size() >= 4 && std::memcmp(image.data(),
                                         "\x7f"
                                         "ELF",
                                         4) == 0)
        return "a host program, not a DOS program";
    if (image.size() >= 2 && image[0] == '#' && image[1] == '!') return "a script, not a DOS program";
    if (is_mz(image)) return image.size() < 0x1C ? "MZ header cut short" : "";
    if (ext == ".EXE") return "not an MZ executable";
    if (ext != ".COM") return "not a DOS program (.COM or .EXE)";
    if (image.empty()) return "empty file";
    if (image.size() > max_com_size) return "too big for a .COM program";
    return "";
}
} // namespace

std::string dos_kernel::problem(const std::string& host_path) {
    try {
        return image_problem(read_image(host_path), upper(base_name(host_path)));
    } catch (const load_error& e) {
        return e.reason;
    }
}

void dos_kernel::load(const std::string& host_path, const std::string& args) {
    std::vector<std::uint8_t> image = read_image(host_path);
    std::string name = upper(base_name(host_path));
    c_.set_name(name);
    if (std::string why = image_problem(image, name); !why.empty()) throw load_error{why};
    bool mz = is_mz(image);
    // The environment, then the program's block up to the top of memory.
    set_mcb(env_segment - 1, 'M', psp_, env_paragraphs);
    set_mcb(psp_ - 1, 'Z', psp_, std::uint16_t(memory_top - psp_));
    build_environment("C:\\" + name);
    build_psp(args, memory_top);
    if (mz)
        load_exe(image);
    else
        load_com(image);
    c_.code_written(0, ram_size);
}

void dos_kernel::build_environment(const std::string& program) {
    std::uint8_t* env = c_.at(std::uint32_t(env_segment) * 16, env_paragraphs * 16);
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
void dos_kernel::load_com(const std::vector<std::uint8_t>& image) {
    if (image.size() > max_com_size) throw load_error{"too big for a .COM program"};
    std::memcpy(c_.at(std::uint32_t(psp_) * 16 + 0x100, std::uint32_t(image.size())), image.data(),
                image.size());
    c_.poke16(std::uint32_t(psp_) * 16 + 0xFFFE, 0); // a RET goes to PSP:0
    x86_regs r{};
    r.cx = 0x00FF;
    r.dx = r.cs = r.ds = r.es = r.ss = psp_;
    r.si = r.ip = 0x0100;
    r.di = r.sp = 0xFFFE;
    r.bp = 0x091C;
    r.flags = 0x7202;
    c_.set_regs(r);
}

void dos_kernel::load_exe(const std::vector<std::uint8_t>& image) {
    if (image.size() < 0x1C) throw load_error{"MZ header cut short"};
    std::uint32_t pages = word_at(image, 4), last = word_at(image, 2);
    std::uint32_t header = std::uint32_t(word_at(image, 8)) * 16;
    std::uint32_t size = pages * 512 - (last ? 512 - last : 0);
    if (pages == 0 || size > image.size() || header > size)
        size = std::uint32_t(image.size()); // files shorter than their header says load what they hold
    if (header > size) throw load_error{"MZ header larger than the file"};
    std::uint32_t module = size - header;
    std::uint16_t load_seg = std::uint16_t(psp_ + 0x10);
    std::uint32_t room = (std::uint32_t(memory_top) - load_seg) * 16;
    std::uint32_t min_extra = std::uint32_t(word_at(image, 0x0A)) * 16;
    if (module + min_extra > room) throw load_error{"too big for the PC's memory"};
    std::memcpy(c_.at(std::uint32_t(load_seg) * 16, module), image.data() + header, module);
    std::uint32_t relocs = word_at(image, 6), table = word_at(image, 0x18);
    if (table + relocs * 4 > image.size()) throw load_error{"relocation table outside the file"};
    for (std::uint32_t i = 0; i < relocs; ++i) {
        std::uint32_t off = word_at(image, table + i * 4), seg = word_at(image, table + i * 4 + 2);
        std::uint32_t at = (std::uint32_t(load_seg + seg) * 16 + off) & 0xFFFFF;
        if (at + 2 > ram_size) throw load_error{"relocation outside the program"};
        c_.poke16(at, std::uint16_t(c_.peek16(at) + load_seg));
    }
    x86_regs r{};
    r.cx = 0x00FF;
    r.dx = r.ds = r.es = psp_;
    r.ss = std::uint16_t(load_seg + word_at(image, 0x0E));
    r.sp = word_at(image, 0x10);
    r.cs = std::uint16_t(load_seg + word_at(image, 0x16));
    r.ip = word_at(image, 0x14);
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
// The memory control block at seg: its kind ('M', or 'Z' for the last),
// owner (0: free) and size in paragraphs.
struct mcb_view {
    cpu& c;
    std::uint8_t* at(std::uint16_t seg) { return c.at(std::uint32_t(seg) * 16, 16); }
    char kind(std::uint16_t seg) { return char(at(seg)[0]); }
    std::uint16_t owner(std::uint16_t seg) { return std::uint16_t(at(seg)[1] | at(seg)[2] << 8); }
    std::uint16_t size(std::uint16_t seg) { return std::uint16_t(at(seg)[3] | at(seg)[4] << 8); }
    std::uint16_t next(std::uint16_t seg) { return std::uint16_t(seg + 1 + size(seg)); }
};

service_result memory_error(x86_regs& r, std::uint16_t err, std::uint16_t largest) {
    r.ax = err;
    r.bx = largest;
    r.flags |= flag_cf;
    return service_result::done;
}
} // namespace

// 48h: the first free block that is large enough, split.
service_result dos_kernel::allocate(x86_regs& r) {
    mcb_view v{c_};
    std::uint16_t largest = 0;
    for (std::uint16_t seg = env_segment - 1;; seg = v.next(seg)) {
        char kind = v.kind(seg);
        if (v.owner(seg) == 0 && v.size(seg) >= r.bx) {
            std::uint16_t total = v.size(seg);
            if (total > r.bx)
                set_mcb(std::uint16_t(seg + 1 + r.bx), kind, 0, std::uint16_t(total - r.bx - 1));
            set_mcb(seg, total > r.bx ? 'M' : kind, psp_, r.bx);
            r.ax = std::uint16_t(seg + 1);
            r.flags &= ~flag_cf;
            return service_result::done;
        }
        if (v.owner(seg) == 0) largest = std::max(largest, v.size(seg));
        if (kind != 'M') break;
    }
    return memory_error(r, 8, largest);
}

// 48h allocate, 49h free, 4Ah resize, over the MCB chain.
service_result dos_kernel::memory(x86_regs& r) {
    mcb_view v{c_};
    // Free blocks that follow each other are joined first.
    for (std::uint16_t seg = env_segment - 1; v.kind(seg) == 'M';) {
        std::uint16_t next = v.next(seg);
        if (v.owner(seg) == 0 && v.owner(next) == 0) {
            set_mcb(seg, v.kind(next), 0, std::uint16_t(v.size(seg) + 1 + v.size(next)));
            continue;
        }
        seg = next;
    }
    if (high(r.ax) == 0x48) return allocate(r);
    std::uint16_t seg = std::uint16_t(r.es - 1);
    if (!v.at(seg) || (v.kind(seg) != 'M' && v.kind(seg) != 'Z')) return memory_error(r, 9, 0);
    if (high(r.ax) == 0x49) {
        set_mcb(seg, v.kind(seg), 0, v.size(seg));
        r.flags &= ~flag_cf;
        return service_result::done;
    }
    // 4Ah: grow into a free block behind, or shrink leaving one.
    char kind = v.kind(seg);
    std::uint16_t next = v.next(seg);
    bool free_behind = kind == 'M' && v.owner(next) == 0;
    std::uint32_t avail = v.size(seg) + (free_behind ? 1u + v.size(next) : 0u);
    if (r.bx > avail) return memory_error(r, 8, std::uint16_t(avail));
    char tail_kind = free_behind ? v.kind(next) : kind;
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
