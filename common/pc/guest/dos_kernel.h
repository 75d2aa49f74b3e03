// DOS for the emulated CPU: loading a .COM or MZ .EXE with its PSP and
// environment, and the services of the BIOS and of MS-DOS that programs
// call, answered from the machine's own devices. Drive C: is the folder the
// program was started in, and nothing outside it is reachable.
#pragma once

#include <cstdint>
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
constexpr std::uint16_t memory_top = 0xA000;
constexpr std::size_t max_com_size = dos_loader::max_com_size;

class dos_mouse;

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

  private:
    // A DOS handle: a host descriptor, or one of DOS's devices.
    struct handle {
        int fd = -1;
        fileio::dos::device dev = fileio::dos::device::none;
        bool open() const { return fd >= 0 || dev != fileio::dos::device::none; }
    };

    void install();
    void start_com();
    void start_exe(const dos_loader::program& p, std::uint16_t load_seg);
    void build_psp(const std::string& args, std::uint16_t end_segment);
    void build_environment(const std::string& program);
    void set_mcb(std::uint16_t seg, char kind, std::uint16_t owner, std::uint16_t size);

    service_result int16(x86_regs& r);
    service_result int1a(x86_regs& r);
    service_result int21(x86_regs& r);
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
    int host_fd(std::uint16_t h) const;
    fileio::dos::device device_of(std::uint16_t h) const;
    std::uint16_t new_handle(handle h);
    service_result device_io(x86_regs& r, fileio::dos::device dev);
    std::string string_at(std::uint16_t seg, std::uint16_t off, char end = 0, std::size_t limit = 128);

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
    std::vector<search> searches_; // of 4Eh, one a folder
    int last_key_scan_ = -1;       // scan code due after the 0 of an extended key (21h 07h/08h)
    bool line_input_ = false;      // 21h 0Ah: a line is being typed
    bool flushed_ = false;         // 21h 0Ch: the buffer was flushed for the input under way
    // Extended memory and its drivers, on top of the services above.
    std::unique_ptr<extended_blocks> extended_;
    std::unique_ptr<xms_driver> xms_;
    std::unique_ptr<dpmi_host> dpmi_;
};

} // namespace pc
