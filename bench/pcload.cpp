// A program on the virtual PC for whole-process measurements:
//   pcload busy SECONDS    busy-waits on kbhit
//   pcload getch           blocks in getch until a key
//   pcload screen          draws its first screen, then waits in getch
//   pcload ticks SECONDS   prints how many ticks came in that time
//   pcload latency N       runs "pcload latency-child N" through system(): the
//                          child's keyboard handler, in another process than
//                          the machine's devices, times N key events
// (A measuring tool: it looks into the machine's state, as programs do not.)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <string>
#include <time.h>
#include <vector>

#include "pc.h"
#include "pc/machine/vm.h"

int main(int argc, char** argv) {
    const char* what = argc > 1 ? argv[1] : "busy";
    double secs = argc > 2 ? std::atof(argv[2]) : 10;
    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    if (!std::strcmp(what, "busy")) {
        while (elapsed() < secs)
            pc::kbhit();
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
        pc::setvect(
            8, +[] {
                ++ticks;
                old();
            });
        start = std::chrono::steady_clock::now();
        while (elapsed() < secs)
            pc::kbhit();
        double t = elapsed();
        std::fprintf(stderr, "%.3f s: %u ticks, expected %.2f\n", t, ticks.load(), t * 1193182.0 / 65536.0);
        pc::setvect(8, old);
    } else if (!std::strcmp(what, "latency")) {
        std::string cmd = std::string(argv[0]) + " latency-child " + (argc > 2 ? argv[2] : "200");
        pc::system(cmd.c_str());
    } else if (!std::strcmp(what, "latency-child")) {
        static std::vector<double> us;
        static std::size_t want = std::size_t(secs);
        static pc::isr oldkb;
        oldkb = pc::getvect(9);
        pc::setvect(
            9, +[] {
                timespec ts;
                clock_gettime(CLOCK_MONOTONIC, &ts);
                std::uint64_t now = std::uint64_t(ts.tv_sec) * 1000000000ull + std::uint64_t(ts.tv_nsec);
                std::uint64_t raised = pc::vm::current().st().irq.raised_ns[1];
                if (us.size() < want) us.push_back(double(now - raised) / 1000.0);
                oldkb();
            });
        while (us.size() < want)
            pc::getch();
        pc::setvect(9, oldkb);
        std::sort(us.begin(), us.end());
        FILE* out = std::fopen("latency.txt", "w");
        std::fprintf(out,
                     "key event to handler in another process: median %.1f us, p90 %.1f us, max %.1f us (%zu "
                     "events)\n",
                     us[us.size() / 2], us[us.size() * 9 / 10], us.back(), us.size());
        std::fclose(out);
    }
    pc::exit(0);
}
