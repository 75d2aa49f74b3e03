// Programs that start programs: INT 21h 4Bh (load and execute a child with
// its own PSP, environment and command tail; load an overlay), the end of a
// child (4Ch, 00h, 31h, INT 20h, INT 27h) back into its parent, and 4Dh,
// the child's return code. A child lives in memory its parent left free
// (programs shrink themselves with 4Ah first); when it ends, its memory and
// files are given back and its parent goes on after its EXEC.
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

#include "pc/guest/dos_kernel.h"
#include "pc/guest/dpmi.h"
#include "pc/machine/vm.h"

namespace pc {

namespace {

constexpr std::uint16_t err_not_found = 2, err_chain = 7, err_memory = 8, err_environment = 10,
                        err_format = 11;
constexpr std::size_t max_environment = 32768; // DOS's limit on an environment block

service_result fail(x86_regs& r, std::uint16_t err) {
    r.ax = err;
    r.flags |= flag_cf;
    return service_result::done;
}

std::uint16_t paragraphs(std::uint32_t bytes) {
    return std::uint16_t(std::min<std::uint32_t>((bytes + 15) / 16, 0xFFFF));
}

std::string upper(std::string s) {
    for (char& ch : s)
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
    return s;
}

std::string last_name(const std::string& dos_path) {
    const auto cut = dos_path.find_last_of("\\/:");
    return upper(cut == std::string::npos ? dos_path : dos_path.substr(cut + 1));
}

} // namespace

// 48h through the chain's own service, so the chain's rules hold: a block
// of the size asked, or 0 with the error (8, or 7 for a broken chain) and
// the largest free size.
std::uint16_t dos_kernel::take_block(std::uint16_t size, std::uint16_t& largest, std::uint16_t& error) {
    x86_regs q{};
    q.ax = 0x4800;
    q.bx = size;
    memory(q);
    if (q.flags & flag_cf) {
        largest = q.bx;
        error = q.ax;
        return 0;
    }
    error = 0;
    return q.ax;
}

// Every block the program owns becomes free (the next 48h joins them);
// false when the chain is broken and nothing could be walked.
bool dos_kernel::free_blocks_of(std::uint16_t owner) {
    const std::vector<std::uint16_t> blocks = mcb_chain();
    for (std::uint16_t seg : blocks) {
        std::uint8_t* m = c_.at(std::uint32_t(seg) * 16, 16);
        if (std::uint16_t(m[1] | m[2] << 8) == owner) m[1] = m[2] = 0;
    }
    return !blocks.empty();
}

// The strings of an environment block, each ended by its 0, without the
// block's closing 0 and what follows it.
std::string dos_kernel::environment_strings(std::uint16_t env_seg) {
    std::string s;
    for (std::size_t i = 0; i + 1 < max_environment; ++i) {
        std::uint8_t* p = c_.at(std::uint32_t(env_seg) * 16 + std::uint32_t(i), 2);
        if (!p || (p[0] == 0 && (i == 0 || p[1] == 0))) {
            if (p && p[0] == 0 && i > 0) s += '\0';
            break;
        }
        s += char(p[0]);
    }
    return s;
}

// An MZ program gets what its header asks beyond its image, at most what is
// free: its minimum, up to its maximum (FFFFh: all there is).
void dos_kernel::fit_exe_block(const dos_loader::program& p) {
    if (!p.mz) return;
    const std::uint32_t want =
        0x10u + paragraphs(p.image_size) + std::max(paragraphs(p.min_extra), paragraphs(p.max_extra));
    std::uint8_t* m = c_.at(std::uint32_t(psp_ - 1) * 16, 16);
    if (!m || want >= std::uint32_t(m[3] | m[4] << 8)) return;
    x86_regs q{};
    q.ax = 0x4A00;
    q.es = psp_;
    q.bx = std::uint16_t(want);
    memory(q);
    if (q.flags & flag_cf) return;
    block_end_ = std::uint16_t(psp_ + want);
    c_.poke16(std::uint32_t(psp_) * 16 + 2, block_end_);
}

// 4Bh: AL=00h load and execute DS:DX with the parameter block at ES:BX
// (environment, command tail, two FCBs); AL=03h load an overlay. The
// program file is examined by the loader (its header and size) before
// anything of it is read.
service_result dos_kernel::exec(x86_regs& r) {
    std::uint8_t how = low(r.ax);
    if (how == 0x03) return load_overlay(r);
    if (how != 0x00) return invalid_function(r);
    std::string dos_path = string_at(r.ds, r.dx);
    std::uint32_t block = std::uint32_t(r.es) * 16 + r.bx;
    std::uint16_t env = c_.peek16(block);
    auto far = [this](std::uint32_t at) {
        return c_.at(std::uint32_t(c_.peek16(at + 2)) * 16 + c_.peek16(at), 128);
    };
    std::uint8_t* tail = far(block + 2);
    std::uint8_t* fcb1 = far(block + 6);
    std::uint8_t* fcb2 = far(block + 10);
    std::string tail_text =
        tail ? std::string(reinterpret_cast<const char*>(tail + 1), std::min<int>(tail[0], 126)) : "";
    // COMMAND.COM is the machine's own interpreter, wherever a program
    // looks for it; a batch file runs in one, as DOS would run it there.
    if (last_name(dos_path) == "COMMAND.COM") return start_shell(r, tail_text, env);
    std::string full;
    if (std::uint16_t e = drive_.full_name(dos_path, cwd_, full)) return fail(r, e);
    fileio::dos::opened o = drive_.open(dos_path, cwd_, O_RDONLY);
    if (o.error) return fail(r, o.error);
    if (!o.fd) return fail(r, err_not_found); // a device is no program file
    const std::string name = last_name(full);
    if (name.size() > 4 && name.substr(name.size() - 4) == ".BAT")
        return start_shell(r, "/C " + full + tail_text, env);
    dos_loader::file_source file(std::move(o.fd));
    dos_loader::program p;
    // Whether it fits is the memory's to say (error 8), once its block is known.
    if (!file.error().empty() ||
        !dos_loader::examine(file, name, std::numeric_limits<std::uint32_t>::max(), p).empty())
        return fail(r, err_format);
    return exec_program(r, file, p, full, env, tail, fcb1, fcb2);
}

service_result dos_kernel::exec_program(x86_regs& r, const dos_loader::source& file,
                                        const dos_loader::program& p, const std::string& dos_path,
                                        std::uint16_t env_source, const std::uint8_t* tail,
                                        const std::uint8_t* fcb1, const std::uint8_t* fcb2) {
    std::string name = dos_path.substr(dos_path.rfind('\\') + 1);

    // The environment: the one given, else the parent's, then the program's name.
    if (env_source == 0) env_source = c_.peek16(std::uint32_t(psp_) * 16 + 0x2C);
    std::string env = environment_strings(env_source);
    if (env.size() >= max_environment) return fail(r, err_environment);
    env += '\0';
    env += std::string("\x01\x00", 2) + dos_path + '\0';
    std::uint16_t largest = 0, error = 0;
    std::uint16_t env_seg =
        take_block(std::max(env_paragraphs, paragraphs(std::uint32_t(env.size()))), largest, error);
    if (!env_seg) return fail(r, error);

    // The program's block: a .COM takes the largest; an MZ program what its
    // header asks, from its minimum up to its maximum.
    take_block(0xFFFF, largest, error);
    const std::uint32_t image = paragraphs(p.image_size);
    std::uint32_t need, want;
    if (p.mz) {
        need = 0x10u + image + paragraphs(p.min_extra);
        want = std::max<std::uint32_t>(need, 0x10u + image + paragraphs(p.max_extra));
    } else {
        need = paragraphs(0x100 + p.image_size) + 0x10; // the PSP, the image, a stack
        want = 0xFFFF;
    }
    std::uint16_t size =
        std::uint16_t(std::clamp<std::uint32_t>(want, need, std::max<std::uint32_t>(largest, need)));
    std::uint16_t psp = error != err_chain && largest >= need ? take_block(size, largest, error) : 0;
    if (!psp) {
        x86_regs q{};
        q.ax = 0x4900;
        q.es = env_seg;
        memory(q);
        return fail(r, error == err_chain ? err_chain : err_memory);
    }
    for (std::uint16_t seg : {env_seg, psp}) { // both are the child's
        std::uint8_t* m = c_.at(std::uint32_t(seg - 1) * 16, 16);
        m[1] = std::uint8_t(psp);
        m[2] = std::uint8_t(psp >> 8);
    }
    std::memcpy(c_.at(std::uint32_t(env_seg) * 16, std::uint32_t(env.size())), env.data(), env.size());

    // Where the parent goes on: after its INT 21h, or, for an INT 21h that a
    // handler of its own chained to, after that handler's IRET.
    x86_regs live = c_.regs();
    process_frame f{};
    f.psp = psp;
    f.parent_psp = psp_;
    f.resume = r;
    f.resume.cs = live.cs;
    f.resume.ip = live.ip;
    if (live.cs == rom_segment) {
        f.stacked_flags_at = std::uint32_t(live.ss) * 16 + std::uint16_t(live.sp + 4);
        f.stacked_flags = std::uint16_t(r.flags & ~flag_cf);
        f.resume.flags = live.flags;
    } else {
        f.resume.flags = std::uint16_t(r.flags & ~flag_cf);
    }
    f.parent_dta = dta_;
    f.parent_handles = handles_;
    f.parent_name = c_.name();
    std::uint32_t parent = std::uint32_t(psp_) * 16;
    c_.poke16(parent + 0x2E, r.sp); // the parent's stack, where DOS keeps it
    c_.poke16(parent + 0x30, r.ss);

    // The child's PSP: its parent, environment, tail and FCBs, and INT 22h,
    // the address it ends to.
    psp_ = psp;
    block_end_ = std::uint16_t(psp + size);
    build_psp("", block_end_);
    std::uint32_t child = std::uint32_t(psp) * 16;
    c_.poke16(child + 0x16, f.parent_psp);
    c_.poke16(child + 0x2C, env_seg);
    c_.poke16(child + 0x0A, f.resume.ip);
    c_.poke16(child + 0x0C, f.resume.cs);
    if (fcb1) std::memcpy(c_.at(child + 0x5C, 16), fcb1, 16);
    if (fcb2) std::memcpy(c_.at(child + 0x6C, 16), fcb2, 16);
    if (tail) {
        std::uint8_t n = std::min<std::uint8_t>(tail[0], 126);
        std::uint8_t* t = c_.at(child + 0x80, 128);
        t[0] = n;
        std::memcpy(t + 1, tail + 1, n);
        t[1 + n] = 0x0D;
    }
    // The child shares its parent's open files, each with its own handle;
    // the devices are shared as they are.
    for (handle& h : handles_)
        if (h.fd >= 0) h.fd = ::fcntl(h.fd, F_DUPFD_CLOEXEC, 0);
    c_.set_name(name);
    children_.push_back(std::move(f));
    // The image, read into the child's block and nowhere else.
    const std::uint16_t load_seg = std::uint16_t(psp + 0x10);
    if (!dos_loader::place(file, p, {c_.ram(), std::size_t(block_end_) * 16}, load_seg).empty()) {
        x86_regs q = r;
        end_program(q, 0, 0);
        return fail(r, err_format);
    }
    if (p.mz)
        start_exe(p, load_seg);
    else // a .COM in less than 64 KB: its stack at the block's top
        start_com(size < 0x1000 ? std::uint16_t(size * 16 - 2) : std::uint16_t(0xFFFE));
    c_.code_written(child, std::uint32_t(size) * 16);
    r = c_.regs();
    return service_result::jump;
}

// A program ends: with no parent program, the machine's run ends with its
// code; else its files are closed, its memory given back (a resident one
// keeps keep_paragraphs of its block), the vectors it may have changed put
// back from its PSP, and its parent goes on after its EXEC. A chain the
// program broke keeps its blocks: the parent's next memory call says 7.
service_result dos_kernel::end_program(x86_regs& r, std::uint8_t code, std::uint8_t how,
                                       int keep_paragraphs) {
    if (dpmi_) dpmi_->program_ended(psp_);
    if (children_.empty()) {
        c_.exit(code);
        return service_result::exit;
    }
    process_frame f = std::move(children_.back());
    children_.pop_back();
    std::uint32_t child = std::uint32_t(f.psp) * 16;
    for (int v = 0; v < 3; ++v) // INT 22h, 23h, 24h as they were at the EXEC
        std::memcpy(c_.at(std::uint32_t(0x22 + v) * 4, 4), c_.at(child + 0x0A + v * 4, 4), 4);
    for (const handle& h : handles_) // its own files and its copies of its parent's
        if (h.fd >= 0) ::close(h.fd);
    handles_ = std::move(f.parent_handles);
    if (keep_paragraphs < 0) {
        free_blocks_of(f.psp);
    } else {
        x86_regs q{};
        q.ax = 0x4A00;
        q.es = f.psp;
        q.bx = std::uint16_t(std::max(keep_paragraphs, 0x10));
        memory(q);
    }
    shells_.erase(f.psp);
    psp_ = f.parent_psp;
    dta_ = f.parent_dta;
    c_.set_name(f.parent_name);
    return_code_ = std::uint16_t(how << 8 | code);
    if (f.stacked_flags_at) c_.poke16(f.stacked_flags_at, f.stacked_flags);
    r = f.resume;
    return service_result::jump;
}

// 4B03h: an overlay, an image loaded at the segment the block at ES:BX
// names (an MZ module relocated by its second word), with no PSP of its own.
service_result dos_kernel::load_overlay(x86_regs& r) {
    std::uint32_t block = std::uint32_t(r.es) * 16 + r.bx;
    std::uint16_t seg = c_.peek16(block), reloc = c_.peek16(block + 2);
    fileio::dos::opened o = drive_.open(string_at(r.ds, r.dx), cwd_, O_RDONLY);
    if (o.error) return fail(r, o.error);
    if (!o.fd) return fail(r, err_not_found);
    dos_loader::file_source file(std::move(o.fd));
    dos_loader::program p;
    if (!file.error().empty() ||
        !dos_loader::examine_overlay(file, std::numeric_limits<std::uint32_t>::max(), p).empty())
        return fail(r, err_format);
    const std::uint32_t at = std::uint32_t(seg) * 16;
    if (at > ram_size || p.image_size > ram_size - at) return fail(r, err_memory);
    if (!dos_loader::place(file, p, {c_.ram(), ram_size}, seg, reloc).empty()) return fail(r, err_format);
    c_.code_written(at, p.image_size);
    r.flags &= ~flag_cf;
    return service_result::done;
}

} // namespace pc
