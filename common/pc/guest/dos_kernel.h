// DOS for the emulated CPU: loading a .COM or MZ .EXE with its PSP and
// environment, and the services of the BIOS and of MS-DOS that programs
// call, answered from the machine's own devices. Drive C: is the folder the
// program was started in, and nothing outside it is reachable.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fileio/dos_drive.h"
#include "pc/guest/cpu.h"
#include "pc/guest/dos_loader.h"

namespace pc {

class dpmi_host;
class extended_blocks;
class xms_driver;

constexpr std::uint16_t first_psp = 0x0191; // where DOSBox puts the first program
constexpr std::uint16_t env_segment = 0x0170;
constexpr std::uint16_t env_paragraphs = 0x20;
constexpr std::uint16_t memory_top = 0x9FFF; // PSP:0002h of a program given all memory, as DOS leaves it
constexpr std::size_t max_com_size = dos_loader::max_com_size;

class dos_mouse;

// DOS's date (high word) and time (low word) of a host time, as a search
// and 57h give a file's.
std::uint32_t dos_stamp(std::time_t t);

// Thrown when a program cannot be loaded; the text says why.
struct load_error {
    std::string reason;
};

class dos_kernel {
  public:
    // root: the host folder that is drive C: and the current folder.
    dos_kernel(cpu& c, std::string root);
    dos_kernel(const dos_kernel&) = delete;
    dos_kernel& operator=(const dos_kernel&) = delete;
    ~dos_kernel();

    // Why a file cannot be run as a DOS program, or "" when it can.
    static std::string problem(const std::string& host_path);
    // Loads a program file (host path, its name in DOS form for the
    // environment) and sets the start registers.
    void load(const std::string& host_path, const std::string& args);
    // Runs a batch file (host path; typed: its name as given, %0) with its
    // arguments, as COMMAND.COM runs one: the run ends when the file does,
    // with the last ERRORLEVEL.
    void load_batch(const std::string& host_path, const std::string& typed,
                    const std::vector<std::string>& args);

  private:
    // A DOS handle: a host descriptor, or one of DOS's devices.
    struct handle {
        int fd = -1;
        fileio::dos::device dev = fileio::dos::device::none;
        bool open() const { return fd >= 0 || dev != fileio::dos::device::none; }
    };

    void install();
    void start_com(std::uint16_t sp = 0xFFFE); // sp: the stack's top, where a 0 word is for a RET
    void start_exe(const dos_loader::program& p, std::uint16_t load_seg);
    void build_psp(const std::string& args, std::uint16_t end_segment);
    // DOS's first environment (COMSPEC, PATH) at seg, then the program's name.
    void build_environment(std::uint16_t seg, const std::string& program);
    void set_mcb(std::uint16_t seg, char kind, std::uint16_t owner, std::uint16_t size);
    // The MCB chain from the first block, checked; empty when it is broken.
    std::vector<std::uint16_t> mcb_chain();

    service_result int16(x86_regs& r);
    service_result int1a(x86_regs& r);
    service_result int21(x86_regs& r);
    service_result invalid_function(x86_regs& r);
    service_result console(x86_regs& r);
    service_result line_input(x86_regs& r);
    service_result flush_then_input(x86_regs& r);
    service_result allocate(x86_regs& r, const std::vector<std::uint16_t>& blocks);
    service_result memory(x86_regs& r);
    service_result files(x86_regs& r);
    service_result drive_and_dta(x86_regs& r);
    service_result path_service(x86_regs& r);
    service_result open_file(x86_regs& r);
    service_result handle_io(x86_regs& r);
    service_result handle_control(x86_regs& r);
    service_result file_time(x86_regs& r);
    service_result find_first(x86_regs& r);
    service_result find_next(x86_regs& r);
    // A search's name and pattern (4Eh's name) read as 4Eh reads it: the
    // host folder it looks in and its pattern as the 11 characters of an
    // FCB; DOS's error, or 0.
    std::uint16_t search_spec(std::string filespec, std::string& folder, std::string& pattern);
    // The entries a search finds, in the order 4Eh and 4Fh give them
    // (folders too when the attributes have 10h); none when the name's
    // folder does not exist.
    std::vector<fileio::dos::listed> find_all(const std::string& filespec, std::uint8_t attributes);
    int host_fd(std::uint16_t h) const;
    fileio::dos::device device_of(std::uint16_t h) const;
    std::uint16_t new_handle(handle h);
    service_result device_io(x86_regs& r, fileio::dos::device dev);
    void console_char(std::uint8_t ch);
    void write_handle(std::uint16_t h, const std::string& text);
    void standard_output(const std::string& text);
    std::string string_at(std::uint16_t seg, std::uint16_t off, char end = 0, std::size_t limit = 128);

    // ---- programs that start programs (dos_exec.cpp) ----
    // A child program running: what its parent gets back when it ends.
    struct process_frame {
        std::uint16_t psp, parent_psp;
        x86_regs resume;                    // the parent's registers after its EXEC
        std::uint32_t stacked_flags_at = 0; // a chained INT 21h: the flags its IRET takes back
        std::uint16_t stacked_flags = 0;
        std::uint32_t parent_dta;
        std::vector<handle> parent_handles;
        std::string parent_name;
    };
    struct shell_state; // the command interpreter's (dos_shell.cpp)
    service_result exec(x86_regs& r);
    service_result exec_program(x86_regs& r, const dos_loader::source& file, const dos_loader::program& p,
                                const std::string& dos_path, std::uint16_t env_source,
                                const std::uint8_t* tail, const std::uint8_t* fcb1, const std::uint8_t* fcb2);
    service_result start_shell(x86_regs& r, const std::string& tail, std::uint16_t env_source);
    service_result shell_step(x86_regs& r);
    void install_shell();
    service_result end_program(x86_regs& r, std::uint8_t code, std::uint8_t how, int keep_paragraphs = -1);
    service_result load_overlay(x86_regs& r);
    std::uint16_t take_block(std::uint16_t paragraphs, std::uint16_t& largest, std::uint16_t& error);
    bool free_blocks_of(std::uint16_t owner);
    std::string environment_strings(std::uint16_t env_seg);
    void fit_exe_block(const dos_loader::program& p);

    // ---- file control blocks (dos_fcb.cpp) and DOS's other services (dos_more.cpp) ----
    service_result fcb(x86_regs& r);
    service_result parse_name(x86_regs& r);
    service_result more(x86_regs& r);
    service_result open_as(x86_regs& r, std::uint16_t ax, std::uint16_t dx);
    service_result ioctl(x86_regs& r);
    service_result int15(x86_regs& r);
    void install_more();
    void note_error(const x86_regs& before, const x86_regs& after);

    cpu& c_;
    std::unique_ptr<dos_mouse> mouse_; // interrupt 33h and the program's mouse handler
    std::string root_;                 // host folder of C:
    fileio::dos::drive drive_;         // C:, confined to it
    std::string cwd_;                  // DOS current folder, below the root: "" or "DIR\\SUB"
    std::uint16_t psp_ = first_psp;
    std::uint32_t dta_ = 0;
    std::vector<handle> handles_; // by DOS handle; 0-4 are CON, CON, CON, AUX, PRN
    struct search {
        std::string folder;                       // host folder below the root
        std::vector<fileio::dos::listed> entries; // as 4Eh found them
    };
    std::vector<search> searches_;        // of 4Eh, one a folder
    int last_key_scan_ = -1;              // scan code due after the 0 of an extended key (21h 07h/08h)
    bool line_input_ = false;             // 21h 0Ah: a line is being typed
    bool flushed_ = false;                // 21h 0Ch: the buffer was flushed for the input under way
    std::vector<process_frame> children_; // programs started by EXEC, innermost last
    std::map<std::uint16_t, std::shared_ptr<shell_state>> shells_; // by PSP
    std::uint16_t block_end_ = memory_top;       // the end of the block of the program being loaded
    std::uint16_t return_code_ = 0;              // for 4Dh: AL the code, AH how the program ended
    std::vector<fileio::dos::listed> fcb_found_; // 11h: what the search found; 12h gives the next
    std::size_t fcb_search_next_ = 0;
    std::uint16_t strategy_ = 0; // 58h: first fit
    std::uint16_t extended_error_[11] =
        {}; // 59h: AX BX CX DX SI DI DS ES of the last error, as 5D0Ah sets them
    // Extended memory and its drivers, on top of the services above.
    std::unique_ptr<extended_blocks> extended_;
    std::unique_ptr<xms_driver> xms_;
    std::unique_ptr<dpmi_host> dpmi_;
};

} // namespace pc
