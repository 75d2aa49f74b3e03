// A program on the virtual PC for whole-process measurements:
//   pcload busy SECONDS    busy-waits on kbhit
//   pcload getch           blocks in getch until a key
//   pcload screen          draws its first screen, then waits in getch
//   pcload ticks SECONDS   prints how many ticks came in that time
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc.h"

int main(int argc, char** argv) {
    const char* what = argc > 1 ? argv[1] : "busy";
    double secs = argc > 2 ? std::atof(argv[2]) : 10;
    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    if (!std::strcmp(what, "busy")) {
        while (elapsed() < secs) pc::kbhit();
    } else if (!std::strcmp(what, "getch")) {
        pc::getch();
    } else if (!std::strcmp(what, "screen")) {
        pc::gotoxy(1, 1);
        pc::cprintf("first screen");
        pc::getch();
    } else if (!std::strcmp(what, "ticks")) {
        static std::atomic<unsigned> ticks{0};
        static pc::isr old;
        old = pc::getvect(8);
        pc::setvect(8, +[] {
            ++ticks;
            old();
        });
        start = std::chrono::steady_clock::now();
        while (elapsed() < secs) pc::kbhit();
        double t = elapsed();
        std::fprintf(stderr, "%.3f s: %u ticks, expected %.2f\n", t, ticks.load(), t * 1193182.0 / 65536.0);
        pc::setvect(8, old);
    }
    pc::exit(0);
}
