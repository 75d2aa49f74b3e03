// The command interpreter of the DOS, COMMAND.COM as programs and batch
// files know it. It is a DOS program of its own, with a PSP, an environment
// and a few hundred bytes of memory holding a stub:
//     step: pushf / call far F000:(trap) / int 21h / jmp step
// At the trap the interpreter runs the lines it has (ECHO, SET, IF, GOTO,
// FOR, CD, host commands...) until one needs DOS: then it leaves the
// registers of that call (EXEC of a program, a key for PAUSE, a line typed
// at the prompt, its own end) and the stub makes it. So a child program,
// a wait for a key and the interrupts meanwhile go the ordinary ways, and
// what a batch file starts runs in this machine, one program after another.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

#include "fileio/dos_names.h"
#include "pc.h"
#include "pc/devices/video.h"
#include "pc/guest/dos_batch.h"
#include "pc/guest/dos_kernel.h"
#include "pc/machine/vm.h"

namespace pc {

namespace {

constexpr int shell_trap = 0xFD;
constexpr std::uint16_t shell_paragraphs = 0x50;
// The interpreter's block, offsets in its segment.
constexpr std::uint16_t stub_at = 0x100, block_at = 0x110, fcb1_at = 0x120, fcb2_at = 0x140, tail_at = 0x160,
                        path_at = 0x1E0, line_at = 0x260, stack_top = 0x500;
// The first interpreter (pcdos BATCH.BAT) lives below the memory programs
// get, as DOS's own does, so that a program a batch file starts has the
// PSP it would have had from the prompt.
constexpr std::uint16_t root_psp = 0x0060, root_env = 0x00B1;
constexpr int commands_per_turn = 1000; // then the machine gets a turn (a GOTO loop stays stoppable)

const std::uint8_t stub[] = {0x9C, // pushf
                             0x9A,
                             std::uint8_t(shell_trap * 8),
                             std::uint8_t((shell_trap * 8) >> 8),
                             0x00,
                             0xF0, // call far F000:trap
                             0xCD,
                             0x21, // int 21h
                             0xEB,
                             0xF6}; // jmp step

constexpr const char* host_commands_setting = "PC_HOST_COMMANDS=1";

bool host_commands_allowed() {
    const char* v = std::getenv("PC_HOST_COMMANDS");
    return v && std::strcmp(v, "1") == 0;
}

// What is left to read of an open file.
std::string read_all(int fd) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buf, std::size_t(n));
    }
    return text;
}

const char* exec_error(std::uint16_t err) {
    switch (err) {
    case 2:
        return "no such file";
    case 3:
        return "no such folder";
    case 5:
        return "access denied";
    case 8:
        return "not enough memory";
    case 10:
        return "environment too large";
    case 11:
        return "not a DOS program";
    default:
        return "cannot be run";
    }
}

// A path's last part, after its folders and drive.
std::string last_part(const std::string& path) {
    const auto cut = path.find_last_of("\\:/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

} // namespace

struct dos_kernel::shell_state {
    struct batch_file {
        std::string name; // as messages give it: GO.BAT
        std::vector<std::string> lines;
        std::size_t next = 0;
        std::vector<std::string> args; // %0 is the name as typed
        std::size_t shift = 0;
    };
    enum class waiting { none, program, key, line };

    dos_kernel& k;
    std::uint16_t psp;
    std::vector<batch_file> batches; // CALL nests them
    std::deque<std::string> queue;   // commands to run first (FOR, /C)
    bool echo = true;
    bool interactive = false;
    bool ended = false;
    std::uint8_t errorlevel = 0;
    waiting wait = waiting::none;
    std::string running;                // the program being run, for messages
    std::string where;                  // "GO.BAT line 3", for messages
    std::optional<handle> saved_std[2]; // standard input and output before a redirection
    std::uint16_t turns_without_dos = 0;

    shell_state(dos_kernel& kernel, std::uint16_t p) : k(kernel), psp(p) {}

    std::uint32_t at(std::uint16_t off) const { return std::uint32_t(psp) * 16 + off; }
    void out(const std::string& s) {
        for (char ch : s)
            k.console_char(std::uint8_t(ch));
    }
    std::string prompt() const { return "C:\\" + batch::upper(k.cwd_) + ">"; }

    // A failed line: DOS's words on the screen, and on standard error where
    // it was and what it was.
    void error(const std::string& screen, const std::string& detail) {
        out(screen + "\r\n");
        k.c_.machine().report("pcdos: " + (where.empty() ? std::string() : where + ": ") + detail);
    }

    // ---- the environment block -------------------------------------------
    std::uint16_t env_seg() { return k.c_.peek16(at(0x2C)); }
    std::vector<std::string> variables() {
        std::vector<std::string> vars;
        std::string all = k.environment_strings(env_seg());
        std::size_t start = 0;
        while (start < all.size()) {
            std::size_t end = all.find('\0', start);
            if (end == std::string::npos) end = all.size();
            if (end > start) vars.push_back(all.substr(start, end - start));
            start = end + 1;
        }
        return vars;
    }
    std::optional<std::string> variable(const std::string& name) {
        for (const auto& v : variables())
            if (batch::upper(v.substr(0, v.find('='))) == name) return v.substr(v.find('=') + 1);
        return std::nullopt;
    }
    bool set_variable(const std::string& name, const std::string& value) {
        std::vector<std::string> vars = variables();
        std::erase_if(vars,
                      [&](const std::string& v) { return batch::upper(v.substr(0, v.find('='))) == name; });
        if (!value.empty()) vars.push_back(name + "=" + value);
        std::string block;
        for (const auto& v : vars)
            block += v + '\0';
        block += '\0';
        block += std::string("\x01\x00", 2) + "C:\\COMMAND.COM" + '\0';
        std::uint8_t* mcb = k.c_.at(std::uint32_t(env_seg() - 1) * 16, 16);
        std::size_t room = mcb ? std::size_t(mcb[3] | mcb[4] << 8) * 16 : 0;
        std::uint8_t* env = k.c_.at(std::uint32_t(env_seg()) * 16, std::uint32_t(block.size()));
        if (block.size() > room || !env) return false;
        std::memcpy(env, block.data(), block.size());
        return true;
    }

    // ---- DOS services the interpreter uses itself --------------------------
    void put_string(std::uint16_t off, const std::string& s) {
        std::string t = s.substr(0, 127);
        std::memcpy(k.c_.at(at(off), std::uint32_t(t.size() + 1)), t.c_str(), t.size() + 1);
    }
    // The names a pattern finds (4Eh/4Fh), folders too when asked; the
    // pattern as DOS would get it in the interpreter's block (127
    // characters, as far as a NUL).
    std::vector<std::string> find(const std::string& pattern, bool folders = false) {
        std::vector<std::string> names;
        for (const auto& e : k.find_all(pattern.substr(0, 127).c_str(), folders ? 0x10 : 0))
            names.push_back(e.name);
        return names;
    }
    // A file of drive C: or a device (NUL, CON: "NUL:" too) for a redirection.
    std::optional<handle> open_redirect(std::string name, bool write, bool append) {
        if (name.size() > 1 && name.back() == ':') name.pop_back();
        fileio::dos::opened o;
        if (!write) {
            o = k.drive_.open(name, k.cwd_, O_RDONLY);
        } else if (append) {
            o = k.drive_.open(name, k.cwd_, O_WRONLY);
            if (o.error == fileio::dos::err::file_not_found) o = k.drive_.create(name, k.cwd_);
            if (o.fd) ::lseek(o.fd.get(), 0, SEEK_END);
        } else {
            o = k.drive_.create(name, k.cwd_);
        }
        if (o.error) return std::nullopt;
        return handle{o.fd.release(), o.dev};
    }
    void restore_redirection() {
        for (int h = 0; h < 2; ++h)
            if (saved_std[h]) {
                if (k.handles_[std::size_t(h)].fd >= 0) ::close(k.handles_[std::size_t(h)].fd);
                k.handles_[std::size_t(h)] = *saved_std[h];
                saved_std[h].reset();
            }
    }
    // The lines of a batch file of drive C:.
    std::optional<std::vector<std::string>> batch_lines(const std::string& dos_path) {
        fileio::dos::opened o = k.drive_.open(dos_path, k.cwd_, O_RDONLY);
        if (o.error || !o.fd) return std::nullopt;
        return batch::lines_of(read_all(o.fd.get()));
    }

    // ---- the next command ---------------------------------------------------
    std::optional<std::string> next() {
        if (!queue.empty()) {
            std::string c = queue.front();
            queue.pop_front();
            return c;
        }
        while (!batches.empty()) {
            batch_file& b = batches.back();
            if (b.next >= b.lines.size()) {
                batches.pop_back();
                continue;
            }
            where = b.name + " line " + std::to_string(b.next + 1);
            std::string line = batch::trim(b.lines[b.next++]);
            if (line.empty() || line[0] == ':') continue;
            bool quiet = line[0] == '@';
            if (quiet) line = batch::trim(line.substr(1));
            line = batch::expand(line, b.args, b.shift, [this](const std::string& n) { return variable(n); });
            if (echo && !quiet && !line.empty()) out("\r\n" + prompt() + line + "\r\n");
            return line;
        }
        where.clear();
        return std::nullopt;
    }

    // One command; true when it set up a DOS call in r for the stub to make.
    bool run(const std::string& command, x86_regs& r) {
        batch::redirected rd = batch::take_redirection(command);
        batch::command_line c = batch::first_word(rd.command);
        std::string name = batch::upper(c.name);
        std::string rest = c.rest;
        if (name.empty()) return false;
        if (name.rfind("ECHO", 0) == 0 && name.size() > 4 && std::strchr(".:[]+(\"", name[4])) {
            rest = rd.command.substr(rd.command.find_first_not_of(" \t") + 4); // ECHO. ECHO: ...
            name = "ECHO";
        }
        if (name.size() == 2 && name[1] == ':') {
            if (name[0] != 'C') error("Invalid drive specification", name + ": there is only drive C:");
            return false;
        }
        if (name == "REM") return false;
        if (name == "ECHO") return echo_command(rest, rd);
        if (name == "PAUSE") {
            out("Press any key to continue . . .");
            r.ax = 0x0800;
            wait = waiting::key;
            return true;
        }
        if (name == "CLS") return clear_screen();
        if (name == "GOTO") return go_to(batch::trim(rest));
        if (name == "IF") return if_command(rest, r);
        if (name == "SHIFT") {
            if (!batches.empty()) ++batches.back().shift;
            return false;
        }
        if (name == "SET") return set_command(batch::trim(rest));
        if (name == "FOR") return for_command(rest);
        if (name == "CD" || name == "CHDIR") return change_folder(batch::trim(rest));
        if (name == "EXIT") {
            batches.clear();
            queue.clear();
            interactive = false;
            ended = true;
            return false;
        }
        if (name == "CALL") {
            batch::command_line called = batch::first_word(rest);
            return start(called.name, called.rest, rd, command, r, true);
        }
        return start(c.name, rest, rd, command, r, false);
    }

    bool echo_command(const std::string& rest, const batch::redirected& rd) {
        std::string text = rest.empty() ? "" : rest.substr(1); // the separator after ECHO
        std::string word = batch::upper(batch::trim(rest));
        if (rest.empty() || (batch::trim(rest).empty() && rest[0] != '.')) {
            text = std::string("ECHO is ") + (echo ? "on" : "off");
        } else if (word == "ON" || word == "OFF") {
            echo = word == "ON";
            return false;
        }
        if (!rd.out.empty()) {
            std::optional<handle> to = open_redirect(rd.out, true, rd.append);
            if (!to) return error("File creation error", rd.out + ": cannot be written"), false;
            std::string line = text + "\r\n";
            if (to->fd >= 0) {
                (void)!::write(to->fd, line.data(), line.size());
                ::close(to->fd);
            } else if (to->dev == fileio::dos::device::con) {
                out(line);
            }
            return false;
        }
        out(text + "\r\n");
        return false;
    }

    bool clear_screen() {
        vm& m = k.c_.machine();
        REGS b{};
        b.x.ax = 0x0600;
        b.h.bh = 0x07;
        b.x.dx = std::uint16_t((text_rows - 1) << 8 | (video::columns(m.st().video) - 1));
        video::int10(m, b);
        b = REGS{};
        b.h.ah = 0x02;
        video::int10(m, b);
        return false;
    }

    bool go_to(const std::string& label) {
        if (batches.empty()) return false;
        batch_file& b = batches.back();
        std::string want = batch::split(label).empty() ? "" : batch::split(label)[0];
        for (std::size_t i = 0; i < b.lines.size(); ++i)
            if (batch::is_label(b.lines[i], want)) {
                b.next = i + 1;
                return false;
            }
        error("Label not found", "GOTO " + want + ": no such label");
        batches.pop_back();
        return false;
    }

    bool if_command(const std::string& rest, x86_regs& r) {
        auto t = batch::parse_if(rest);
        if (!t) return error("Syntax error", "IF" + rest + ": the condition cannot be read"), false;
        bool holds = false;
        switch (t->what) {
        case batch::if_test::kind::errorlevel:
            holds = errorlevel >= t->level;
            break;
        case batch::if_test::kind::exist:
            holds = !find(t->name).empty();
            break;
        case batch::if_test::kind::equal:
            holds = t->left == t->right;
            break;
        }
        return holds != t->negate ? run(t->command, r) : false;
    }

    bool set_command(const std::string& rest) {
        if (rest.empty()) {
            for (const auto& v : variables())
                out(v + "\r\n");
            return false;
        }
        auto eq = rest.find('=');
        if (eq == std::string::npos || eq == 0)
            return error("Syntax error", "SET " + rest + ": no NAME=value"), false;
        std::string name = batch::upper(batch::trim(rest.substr(0, eq)));
        if (!set_variable(name, rest.substr(eq + 1)))
            error("Out of environment space", "SET " + name + ": the environment is full");
        return false;
    }

    bool for_command(const std::string& rest) {
        auto f = batch::parse_for(rest);
        if (!f) return error("Syntax error", "FOR" + rest + ": not FOR %V IN (set) DO command"), false;
        std::vector<std::string> commands;
        for (const auto& item : f->items) {
            if (item.find_first_of("*?") == std::string::npos) {
                commands.push_back(batch::substitute(f->command, f->var, item));
                continue;
            }
            auto cut = item.find_last_of("\\:");
            std::string folder = cut == std::string::npos ? "" : item.substr(0, cut + 1);
            for (const auto& n : find(item))
                commands.push_back(batch::substitute(f->command, f->var, folder + n));
        }
        queue.insert(queue.begin(), commands.begin(), commands.end());
        return false;
    }

    bool change_folder(const std::string& to) {
        if (to.empty()) {
            out("C:\\" + batch::upper(k.cwd_) + "\r\n");
            return false;
        }
        // 3Bh's path: what DOS would read of it in the interpreter's block.
        if (k.drive_.change_folder(to.substr(0, 127).c_str(), k.cwd_))
            error("Invalid directory", "CD " + to + ": no such folder in drive C:");
        return false;
    }

    // The DOS path of a program or batch file as COMMAND.COM finds one: the
    // name as given, else with .COM, .EXE, .BAT; in the current folder, then
    // in each folder of PATH (for a name without a folder of its own).
    std::optional<std::string> locate(const std::string& name) {
        std::vector<std::string> dirs{""};
        if (name.find_first_of("\\:/") == std::string::npos)
            if (auto path = variable("PATH"))
                for (const auto& d : batch::split(std::string(*path) + ";"))
                    dirs.push_back(d.back() == '\\' ? d : d + "\\");
        std::string last = last_part(name);
        bool has_ext = last.find('.') != std::string::npos;
        for (const auto& d : dirs)
            for (const char* ext : {"", ".COM", ".EXE", ".BAT"}) {
                if (has_ext != (*ext == 0)) continue;
                std::string candidate = d + name + ext;
                std::string up = batch::upper(candidate);
                if (!has_ext || up.ends_with(".COM") || up.ends_with(".EXE") || up.ends_with(".BAT")) {
                    std::uint16_t attributes = 0;
                    if (k.drive_.attributes(candidate, k.cwd_, attributes) == 0 && !(attributes & 0x10))
                        return candidate;
                }
            }
        return std::nullopt;
    }

    bool start(const std::string& name, const std::string& rest, const batch::redirected& rd,
               const std::string& line, x86_regs& r, bool call) {
        if (name.empty()) return false;
        running = batch::upper(name);
        std::optional<std::string> found = locate(name);
        if (!found) return host_command(line, name);
        if (fileio::dos::short_name(last_part(*found)).empty()) // a file DOS would never see (beyond 8.3)
            return error("Bad command or file name", name + ": not a DOS name: DOS names are 8.3: at most 8 "
                                                            "characters, a dot and at most 3"),
                   false;
        if (batch::upper(*found).ends_with(".BAT")) {
            batch_file b;
            b.name = batch::upper(found->substr(
                found->find_last_of("\\:") == std::string::npos ? 0 : found->find_last_of("\\:") + 1));
            std::optional<std::vector<std::string>> lines = batch_lines(*found);
            if (!lines) return error("Batch file missing", *found + ": cannot be read"), false;
            b.lines = std::move(*lines);
            b.args.push_back(name);
            for (const auto& a : batch::split(rest))
                b.args.push_back(a);
            if (!call && !batches.empty())
                batches.back() = std::move(b); // a batch file named in another replaces it
            else
                batches.push_back(std::move(b));
            return false;
        }
        // EXEC: the name, the tail as typed, the first two words as FCBs.
        put_string(path_at, *found);
        std::string tail = rest.substr(0, 126);
        std::uint8_t* t = k.c_.at(at(tail_at), 128);
        t[0] = std::uint8_t(tail.size());
        std::memcpy(t + 1, tail.data(), tail.size());
        t[1 + tail.size()] = 0x0D;
        std::vector<std::string> words = batch::split(rest);
        for (int i = 0; i < 2; ++i) {
            batch::fcb_name f = batch::to_fcb(i < int(words.size()) ? words[std::size_t(i)] : "");
            std::uint8_t* fcb = k.c_.at(at(i ? fcb2_at : fcb1_at), 0x20);
            std::memset(fcb, 0, 0x20);
            fcb[0] = f.drive;
            std::memcpy(fcb + 1, f.name.data(), 11);
        }
        std::uint32_t block = at(block_at);
        const std::uint16_t words_of_block[] = {0, tail_at, psp, fcb1_at, psp, fcb2_at, psp};
        for (int i = 0; i < 7; ++i)
            k.c_.poke16(block + std::uint32_t(i) * 2, words_of_block[i]);
        // Standard input and output for the program alone.
        for (int h = 0; h < 2; ++h) {
            const std::string& file = h ? rd.out : rd.in;
            if (file.empty() || batch::upper(file) == "CON") continue;
            std::optional<handle> to = open_redirect(file, h == 1, rd.append);
            if (!to) {
                restore_redirection();
                return error("File not found", file + ": cannot be opened for " + name), false;
            }
            saved_std[h] = k.handles_[std::size_t(h)];
            k.handles_[std::size_t(h)] = *to;
        }
        r.ax = 0x4B00;
        r.ds = r.es = psp;
        r.dx = path_at;
        r.bx = block_at;
        wait = waiting::program;
        return true;
    }

    // A line that names no DOS program of drive C:. A host command reaches
    // the whole host, beyond drive C:, so a DOS program or batch file runs
    // one only when PC_HOST_COMMANDS=1: then the line goes to the host's
    // interpreter (COMSPEC), in the host folder of the current folder.
    // Otherwise it is answered as DOS answers a command it does not know,
    // with ERRORLEVEL 1.
    bool host_command(std::string line, const std::string& name) {
        if (!host_commands_allowed()) {
            errorlevel = 1;
            return error("Bad command or file name", "\"" + name + "\" is a host command; " +
                                                         host_commands_setting +
                                                         " lets DOS programs run host commands"),
                   false;
        }
        const char* comspec = std::getenv("COMSPEC");
        if (!comspec || !*comspec)
            return error("Bad command or file name",
                         name + ": no such program, and no COMSPEC for host commands"),
                   false;
        for (const char* nul : {">NUL", "> NUL", ">nul", "> nul"})
            for (auto p = line.find(nul); p != std::string::npos; p = line.find(nul))
                line.replace(p, std::strlen(nul), ">/dev/null");
        std::string below; // the current folder's host path below the root
        if (k.drive_.search_folder("", k.cwd_, below) != 0) below.clear();
        std::string folder = k.root_ + (below.empty() ? "" : "/" + below);
        int back = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int status = -1;
        k.c_.step_aside();
        if (::chdir(folder.c_str()) == 0) status = pc::system(line.c_str());
        k.c_.come_back();
        if (back >= 0) {
            (void)!::fchdir(back);
            ::close(back);
        }
        errorlevel = std::uint8_t(status < 0 ? 255 : status);
        if (status == 127) error("Bad command or file name", name + ": no such program or command");
        return false;
    }

    // The stub is at its trap: the last DOS call's outcome, then the lines
    // up to the next DOS call.
    service_result step(x86_regs& r) {
        switch (wait) {
        case waiting::program:
            restore_redirection();
            if (r.flags & flag_cf) {
                error(r.ax == 8 ? "Program too big to fit in memory" : "Bad command or file name",
                      running + ": " + exec_error(r.ax));
            } else {
                errorlevel = std::uint8_t(k.return_code_);
                k.return_code_ = 0;
            }
            break;
        case waiting::key:
            out("\r\n");
            break;
        case waiting::line: {
            std::uint8_t* b = k.c_.at(at(line_at), 130);
            out("\n");
            where = "COMMAND.COM";
            queue.push_back(std::string(reinterpret_cast<const char*>(b + 2), b[1]));
            break;
        }
        case waiting::none:
            break;
        }
        wait = waiting::none;
        for (int n = 0; n < commands_per_turn; ++n) {
            std::optional<std::string> c = ended ? std::nullopt : next();
            if (!c && interactive && !ended) {
                out(prompt());
                std::uint8_t* b = k.c_.at(at(line_at), 2);
                b[0] = 127;
                r.ax = 0x0A00;
                r.ds = psp;
                r.dx = line_at;
                wait = waiting::line;
                return service_result::done;
            }
            if (!c) {
                r.ax = std::uint16_t(0x4C00 | errorlevel);
                return service_result::done;
            }
            if (run(*c, r)) return service_result::done;
        }
        r.ax = 0x0B00; // a long run without DOS: the stub asks DOS something quick, the machine gets a turn
        return service_result::done;
    }
};

// COMMAND.COM as a child: [/C line] runs the line and ends, [/K line] runs
// it and stays, nothing at all: the prompt, until EXIT.
service_result dos_kernel::start_shell(x86_regs& r, const std::string& tail, std::uint16_t env_source) {
    const dos_loader::buffer_source image(stub);
    dos_loader::program p;
    p.image_size = sizeof stub;
    std::uint8_t t[128] = {};
    std::string cut = tail.substr(0, 126);
    t[0] = std::uint8_t(cut.size());
    std::memcpy(t + 1, cut.data(), cut.size());
    t[1 + cut.size()] = 0x0D;
    const std::string parent = c_.name(); // the program that started it, for messages
    service_result res = exec_program(r, image, p, "C:\\COMMAND.COM", env_source, t, nullptr, nullptr);
    if (res != service_result::jump) return res;
    x86_regs q{};
    q.ax = 0x4A00;
    q.es = psp_;
    q.bx = shell_paragraphs;
    memory(q);
    r.sp = stack_top;
    auto sh = std::make_shared<shell_state>(*this, psp_);
    sh->echo = false;
    std::string up = batch::upper(tail);
    auto c = up.find("/C"), keep = up.find("/K");
    if (c != std::string::npos) {
        sh->queue.push_back(batch::trim(tail.substr(c + 2)));
        sh->where = parent + ": COMMAND.COM /C";
    } else {
        sh->interactive = true;
        if (keep != std::string::npos) sh->queue.push_back(batch::trim(tail.substr(keep + 2)));
        sh->where = parent + ": COMMAND.COM" + (keep != std::string::npos ? " /K" : "");
    }
    shells_[psp_] = sh;
    return service_result::jump;
}

void dos_kernel::load_batch(const std::string& host_path, const std::string& typed,
                            const std::vector<std::string>& args) {
    std::string name = batch::upper(host_path.substr(host_path.rfind('/') + 1));
    fileio::unique_fd file(fileio::open_regular(AT_FDCWD, host_path.c_str(), O_RDONLY));
    if (!file) throw load_error{std::string("cannot open: ") + std::strerror(errno)};
    const std::string text = read_all(file.get());
    c_.set_name(name);
    // All the chain's memory is free; the interpreter and its environment
    // are below it.
    set_mcb(env_segment - 1, 'Z', 0, std::uint16_t(memory_top - env_segment));
    psp_ = root_psp;
    set_mcb(root_psp - 1, 'M', root_psp, shell_paragraphs);
    set_mcb(root_env - 1, 'M', root_psp, std::uint16_t(env_segment - 1 - root_env));
    block_end_ = std::uint16_t(root_psp + shell_paragraphs);
    build_psp("", block_end_);
    c_.poke16(std::uint32_t(root_psp) * 16 + 0x2C, root_env);
    build_environment(root_env, "C:\\COMMAND.COM");
    std::memcpy(c_.at(std::uint32_t(root_psp) * 16 + stub_at, sizeof stub), stub, sizeof stub);
    auto sh = std::make_shared<shell_state>(*this, root_psp);
    shell_state::batch_file b;
    b.name = name;
    b.lines = batch::lines_of(text);
    b.args.push_back(typed);
    b.args.insert(b.args.end(), args.begin(), args.end());
    sh->batches.push_back(std::move(b));
    shells_[root_psp] = sh;
    x86_regs r{};
    r.cs = r.ds = r.es = r.ss = root_psp;
    r.ip = stub_at;
    r.sp = stack_top;
    r.flags = 0x7202;
    c_.set_regs(r);
    c_.code_written(0, ram_size);
}

service_result dos_kernel::shell_step(x86_regs& r) {
    auto it = shells_.find(psp_);
    if (it == shells_.end() || c_.regs().cs != rom_segment) {
        c_.unsupported(shell_trap, r.ax);
        r.flags |= flag_cf;
        return service_result::done;
    }
    std::shared_ptr<shell_state> sh = it->second; // it may end (EXIT) while it runs
    return sh->step(r);
}

void dos_kernel::install_shell() {
    c_.on_service(shell_trap, [this](x86_regs& r) { return shell_step(r); });
}

} // namespace pc
