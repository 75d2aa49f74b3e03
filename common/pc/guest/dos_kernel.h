// DOS for the emulated CPU: loading a .COM or MZ .EXE with its PSP and
// environment, and the services of the BIOS and of MS-DOS that programs
// call, answered from the machine's own devices. Drive C: is the folder the
// program was started in, and nothing outside it is reachable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/guest/cpu.h"

namespace pc {

class extended_blocks;
class xms_driver;

constexpr std::uint16_t first_psp = 0x0191; // where DOSBox puts the first program
constexpr std::uint16_t env_segment = 0x0170;
constexpr std::uint16_t env_paragraphs = 0x20;
constexpr std::uint16_t memory_top = 0xA000;
constexpr std::size_t max_com_size = 0xFF00 - 2; // the 64 KB segment less the PSP and the stack word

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
    cpu& processor() { return c_; }

    // A DOS path (C:\DIR\NAME, relative, '/' or '\\') to the host path under
    // the root. Empty with the DOS error (3 path not found, 5 access denied)
    // when the path leaves the root.
    std::string host_path(const std::string& dos_path, int& error) const;

  private:
    void install();
    void load_com(const std::vector<std::uint8_t>& image);
    void load_exe(const std::vector<std::uint8_t>& image);
    void build_psp(const std::string& args, std::uint16_t end_segment);
    void build_environment(const std::string& program);
    void set_mcb(std::uint16_t seg, char kind, std::uint16_t owner, std::uint16_t size);

    service_result int16(x86_regs& r);
    service_result int1a(x86_regs& r);
    service_result int21(x86_regs& r);
    service_result console(x86_regs& r);
    service_result line_input(x86_regs& r);
    service_result flush_then_input(x86_regs& r);
    service_result allocate(x86_regs& r);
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
    int host_fd(std::uint16_t handle) const;
    std::uint16_t new_handle(int fd);
    bool console_write(int handle, std::uint32_t linear, std::uint16_t n, std::uint16_t& written);
    std::string string_at(std::uint16_t seg, std::uint16_t off, char end = 0, std::size_t limit = 128);

    cpu& c_;
    std::string root_; // host folder of C:
    std::string cwd_;  // DOS current folder, below the root: "" or "DIR\\SUB"
    std::uint16_t psp_ = first_psp;
    std::uint32_t dta_ = 0;
    std::vector<int> handles_;             // DOS handle -> host descriptor (-1 free); 0-4 are the devices
    std::vector<std::string> search_dirs_; // host folders of 4Eh searches
    int last_key_scan_ = -1;               // scan code due after the 0 of an extended key (21h 07h/08h)
    bool line_input_ = false;              // 21h 0Ah: a line is being typed
    bool flushed_ = false;                 // 21h 0Ch: the buffer was flushed for the input under way
    // Extended memory and its drivers, on top of the services above.
    std::unique_ptr<extended_blocks> extended_;
    std::unique_ptr<xms_driver> xms_;
};

} // namespace pc
