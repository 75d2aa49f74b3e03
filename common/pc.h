// The platform operations the two programs call: video BIOS, VGA ports, the
// frame buffer, interrupt vectors, the text console, DOS files and the command
// interpreter. Everything here is provided by the virtual PC in common/pc/.
//
// Names follow the DOS library the programs were written against. Those that
// clash with the C library (printf, system, random, exit, fopen, ...) live in
// namespace pc, so programs write pc::printf and the like.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace pc {

// ---- Interrupt vectors ---------------------------------------------------

// An interrupt handler as the programs write it: no arguments, keeps all state.
using handler_fn = void (*)();

// A vector's value: which handler of which process. Calling it calls the
// handler "as an interrupt" (interrupt flag saved and restored around it).
// A default-constructed isr is the machine's do-nothing handler.
class isr {
  public:
    isr() = default;
    isr(handler_fn fn); // NOLINT: a plain function converts, as in C
    void operator()() const;
    bool operator==(const isr&) const = default;

    // Machine-internal: slot 0 is the machine's own handlers, other slots are
    // attached processes; num is the handler's number in that slot.
    std::uint32_t slot = 0;
    std::uint32_t num = 0;
};

isr getvect(int n);
void setvect(int n, isr handler);
void disable(); // clear the interrupt flag of the calling context
void enable();  // set it

// ---- Video BIOS and ports ------------------------------------------------

struct WORDREGS {
    std::uint16_t ax, bx, cx, dx, si, di, cflag, flags;
};
struct BYTEREGS {
    std::uint8_t al, ah, bl, bh, cl, ch, dl, dh;
};
union REGS {
    WORDREGS x;
    BYTEREGS h;
};

// Software interrupt. Interrupt 10h: AH=00h set mode AL, AH=0Fh get mode
// (AL = mode, AH = 80 columns, BH = page 0), AH=0Eh teletype AL.
// Interrupt 33h: the mouse driver, function AX (those that take no far
// pointer: 02h hides the pointer, 01h shows it, 03h its place and buttons).
int int86(int intno, const REGS* in, REGS* out);

std::uint8_t inportb(int port);
void outportb(int port, std::uint8_t value);

// Far pointer into the machine's memory; A000h:0000h is the 64 KB video
// window. Other segments are not modelled and give nullptr.
unsigned char* MK_FP(std::uint16_t seg, std::uint16_t off);

// ---- Console ---------------------------------------------------------------

int getch();
int getche();
int kbhit();
void gotoxy(int x, int y);
void textcolor(int c);
void textbackground(int c);
int cprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- Files and programs ----------------------------------------------------

using FILE = std::FILE;
// Binary reading. A name that does not exist as given is looked up again
// ignoring letter case, as DOS does.
FILE* fopen(const char* name, const char* mode);
// Reads whole items only: an item cut short by the end of the file leaves
// its part of the destination unchanged.
std::size_t fread_items(void* dst, std::size_t size, std::size_t n, FILE* f);
inline std::size_t fread(void* dst, std::size_t size, std::size_t n, FILE* f) {
    // One byte, as the programs read pixels: straight from the stream's
    // buffer (the program's own stream, read by its main flow alone).
    if (size == 1 && n == 1 && f && dst) {
        int c = getc_unlocked(f);
        if (c == EOF) return 0;
        *static_cast<unsigned char*>(dst) = static_cast<unsigned char>(c);
        return 1;
    }
    return fread_items(dst, size, n, f);
}
int fseek(FILE* f, long offset, int whence);
int fclose(FILE* f);

int _creat(const char* name, int attrib); // -1 and errno on failure
int _write(int handle, const void* buf, unsigned len);
int _close(int handle);
int remove(const char* name);  // deletes a file (not a folder): 0, or -1 and errno
const char* strerror(int err); // the text, ending with a line end

int system(const char* line);
void randomize();
int random(int n);
[[noreturn]] void exit(int status);

// ---- The program as the host starts it ------------------------------------

// A program that takes no arguments says so, and what it does, with one
// object at file scope:  static const pc::about about("shows ...");
// The machine then answers --help and --version itself before the program
// runs, and refuses any other argument with that usage and status 2.
struct about {
    explicit about(const char* what) noexcept;
};

} // namespace pc
