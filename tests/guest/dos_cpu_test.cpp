// The emulated CPU with our own probes: what they draw lands byte for byte
// in the machine's screen, the start registers, an .EXE's relocations,
// faults, and IRQs delivered into the program's own handlers.
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sched.h>
#include <thread>

#include "dos_probe.h"
#include "pc/devices/keyboard.h"
#include "support.h"

namespace {

using dostest::run_probe;
using dostest::word;

TEST(DosCpu, Mode13DrawnThroughPortsAndBiosMatchesByteForByte) {
    testsupport::folder dir;
    pc::testing::session s;
    auto r = run_probe(s, "MODE13.COM");
    ASSERT_EQ(r.status, 0) << r.fault;
    const pc::video_state& v = s.state().video;
    EXPECT_EQ(v.mode, 0x13);
    int wrong = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            std::uint8_t want = (x == 5 && y == 7) ? 200 : std::uint8_t(x + y);
            wrong += v.vga.mem[y * 320 + x] != want;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(r.result[0], 13); // INT 10h 0Dh read back a pixel
    struct dac_row {
        int index;
        std::uint8_t rgb[3];
    };
    const dac_row rows[] = {
        {1, {63, 0, 0}}, {2, {0, 63, 0}}, {3, {10, 20, 30}}, {4, {1, 2, 3}}, {5, {4, 5, 6}}};
    for (const auto& row : rows)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(v.dac[row.index][c], row.rgb[c]) << "DAC " << row.index << " component " << c;
}

// Register writes that move the window or leave mode 13h's fast path take
// effect at the next access, in the same run of instructions: the stores
// land where the VGA puts them.
TEST(DosCpu, TheWindowFollowsTheRegistersAtTheNextAccess) {
    testsupport::folder dir;
    pc::testing::session s;
    auto r = run_probe(s, "VGAWIN.COM");
    ASSERT_EQ(r.status, 0) << r.fault;
    const pc::vga::state& vga = s.state().video.vga;
    EXPECT_EQ(vga.mem[1], 0x55) << "plane 1, offset 0";
    EXPECT_EQ(vga.mem[0], 0x00) << "plane 0 untouched";
    EXPECT_EQ(r.result[0], 0x00);
    EXPECT_EQ(vga.mem[5], 0x66);
    EXPECT_EQ(r.result[1], 0x66);
    // Offset 40h's four planes (the chained bytes 100h-103h) went to offset
    // 100h (mem 400h-403h) through the latches.
    const std::uint8_t planes[4] = {0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(std::memcmp(vga.mem + 0x100, planes, 4), 0);
    EXPECT_EQ(std::memcmp(vga.mem + 0x400, planes, 4), 0);
    EXPECT_EQ(r.result[2], 0x11);
}

// REP STOS and MOVS at the device's window, which the machine does at once,
// leave the planes and the program's memory as the same strings done an
// element at a time.
TEST(DosCpu, StringsAtTheVgaAreTheirElementsAtOnce) {
    testsupport::folder dir;
    pc::testing::session s;
    auto r = run_probe(s, "VGAREP.COM");
    ASSERT_EQ(r.status, 0) << r.fault;
    const pc::vga::state& vga = s.state().video.vga;
    struct pair {
        std::uint32_t at_once, one_by_one;
    };
    for (const pair p : {pair{0x0000, 0x1000}, pair{0x2000, 0x3000}, pair{0x4000, 0x5000},
                         pair{0x6000, 0x7000}, pair{0x8000, 0x9000}, pair{0xA000, 0xB000}}) {
        EXPECT_EQ(std::memcmp(vga.mem + p.at_once * 4, vga.mem + p.one_by_one * 4, 1000 * 4), 0)
            << std::hex << p.at_once;
        bool written = false;
        for (int i = 0; i < 1000 * 4; ++i)
            written |= vga.mem[p.at_once * 4 + i] != 0;
        EXPECT_TRUE(written) << std::hex << p.at_once;
    }
    EXPECT_EQ(r.result[0], 0) << "the copies out of the window differ";
    EXPECT_EQ(r.result[1], 0) << "CX after REP STOSW";
}

// A000h as the program uses it: through callbacks while it mostly stores,
// as plain RAM once it mostly loads, the same bytes either way.
TEST(DosCpu, VideoWindowOfAProgramThatStoresGoesThroughCallbacks) {
    testsupport::folder dir;
    pc::testing::session s;
    auto stores = run_probe(s, "WINDOW.COM");
    ASSERT_EQ(stores.status, 0) << stores.fault;
    EXPECT_TRUE(stores.window_callbacks);
    const pc::video_state& v = s.state().video;
    int wrong = 0;
    for (int i = 0; i < 64000; ++i)
        wrong += v.vga.mem[i] != std::uint8_t(i);
    EXPECT_EQ(wrong, 0);
}

TEST(DosCpu, VideoWindowOfAProgramThatLoadsBecomesRamAndKeepsItsBytes) {
    testsupport::folder dir;
    pc::testing::session s2;
    auto loads = run_probe(s2, "WINDOW.COM", pc::default_cycles, "l");
    ASSERT_EQ(loads.status, 0) << loads.fault;
    EXPECT_FALSE(loads.window_callbacks);
    EXPECT_EQ(word(loads, 0), 0) << "passes that summed the window wrong";
    EXPECT_EQ(word(loads, 2), 0x8300 + 39);
    EXPECT_EQ(s2.state().video.vga.mem[0], 40); // the stores among the loads
    EXPECT_EQ(s2.state().video.vga.mem[63999], std::uint8_t(63999));
}

// RAM is mapped in pieces: code, stores and string moves over the edge of
// two of them work as over any other address.
TEST(DosCpu, CodeAndDataStraddleThePiecesOfRam) {
    testsupport::folder dir;
    pc::testing::session s;
    auto r = run_probe(s, "PIECES.COM");
    ASSERT_EQ(r.status, 0) << r.fault;
    EXPECT_EQ(word(r, 0), 0x1111 + 0x2222 + 0x0404);
    EXPECT_EQ(word(r, 2), 0xBEEF);
    EXPECT_EQ(word(r, 4), 0x5678);
    EXPECT_EQ(word(r, 6), 0x1234);
    EXPECT_EQ(word(r, 8), 64);
}

TEST(DosCpu, TextThroughBiosAndB800) {
    testsupport::folder dir;
    pc::testing::session s;
    auto r = run_probe(s, "TEXT.COM");
    ASSERT_EQ(r.status, 0) << r.fault;
    const pc::video_state& v = s.state().video;
    EXPECT_EQ(s.text_row(0), "AB");
    EXPECT_EQ(v.text[0], 0x1E41);
    EXPECT_EQ(s.text_row(2), "tele");
    EXPECT_EQ(s.text_row(3), "dosXX");     // 09h left the cursor where it was
    EXPECT_EQ(v.text[3 * 80 + 4], 0x4F58); // INT 10h 09h: its attribute
    EXPECT_EQ(v.text[3 * 80], 0x4F64);     // the teletype keeps the cell's attribute
    EXPECT_EQ(s.text_row(10), "2");        // scrolled up one row in the window
    EXPECT_EQ(s.text_row(11), "");
    EXPECT_EQ(word(r, 0), 0x0303); // the cursor after the DOS string: row 3, column 3
}

// Mode 01h as a DOS program sees it: 40 cells a row at B800h and in the
// BIOS's teletype, cursor and data area.
TEST(DosCpu, FortyColumnTextThroughBiosAndB800) {
    testsupport::folder dir;
    pc::testing::session s;
    auto r = run_probe(s, "TEXT40.COM");
    ASSERT_EQ(r.status, 0) << r.fault;
    EXPECT_EQ(word(r, 0), 0x2801); // INT 10h 0Fh: 40 columns, mode 01h
    EXPECT_EQ(s.text_row(1), "B" + std::string(38, ' ') + "E");
    EXPECT_EQ(s.text_row(3), std::string(38, ' ') + "ab");
    EXPECT_EQ(s.text_row(4), "cdos"); // wrapped after column 39
    EXPECT_EQ(word(r, 2), 0x0404);    // the cursor after the DOS string: row 4, column 4
    EXPECT_EQ(word(r, 4), 40);        // 0040:004Ah, after a tick
    EXPECT_EQ(word(r, 6), 0x0763);    // B800h:0140h is row 4, column 0
}

TEST(DosCpu, StartRegistersAreThoseDosLeaves) {
    testsupport::folder dir;
    pc::testing::session s;
    auto r = run_probe(s, "REGS.COM");
    ASSERT_EQ(r.status, 0) << r.fault;
    struct row {
        const char* name;
        int offset;
        std::uint16_t want;
    };
    const row rows[] = {{"AX", 0, 0},          {"BX", 2, 0},
                        {"CX", 4, 0x00FF},     {"DX", 6, 0x0191},
                        {"SI", 8, 0x0100},     {"DI", 10, 0xFFFE},
                        {"BP", 12, 0x091C},    {"SP", 14, 0xFFFE},
                        {"CS", 16, 0x0191},    {"DS", 18, 0x0191},
                        {"ES", 20, 0x0191},    {"SS", 22, 0x0191},
                        {"FLAGS", 24, 0x7202}, {"env", 26, pc::env_segment},
                        {"PSP", 28, 0x0191}};
    for (const auto& x : rows)
        EXPECT_EQ(word(r, x.offset), x.want) << x.name;
}

// PSP:0002h is 9FFFh, the end of the program's block as its MCB says; an
// intro that takes it as a segment reaches A000h 16 bytes into it.
TEST(DosCpu, MemoryTopInThePspIs9FFFhAsIntrosUseIt) {
    testsupport::folder dir;
    pc::testing::session s;
    auto r = run_probe(s, "PSPTOP.COM");
    ASSERT_EQ(r.status, 0) << r.fault;
    EXPECT_EQ(word(r, 0), 0x9FFF);
    EXPECT_EQ(r.result[2], 'Z');
    EXPECT_EQ(word(r, 4), pc::first_psp);
    EXPECT_EQ(pc::first_psp + word(r, 6), 0x9FFF);
    EXPECT_EQ(s.state().video.vga.mem[0], 42);
}

TEST(DosCpu, ExeIsRelocatedWithItsStackAndEntry) {
    testsupport::folder dir;
    pc::testing::session s;
    auto r = run_probe(s, "RELOC.EXE");
    ASSERT_EQ(r.status, 3) << r.fault;
    const std::uint16_t load = pc::first_psp + 0x10;
    EXPECT_EQ(word(r, 0), load + 3); // DS: the relocated segment of its data (48 bytes of code)
    EXPECT_EQ(word(r, 2), load + 4); // SS
    EXPECT_EQ(word(r, 4), 0x80);     // SP
    EXPECT_EQ(word(r, 6), load);     // CS
    EXPECT_EQ(word(r, 8), 0x1234);   // a word read through the relocated segment
    EXPECT_EQ(s.text_row(0), "exe");
}

TEST(DosCpu, FpuAnd32BitRegistersWork) {
    testsupport::folder dir;
    pc::testing::session s;
    auto r = run_probe(s, "FPU.COM");
    ASSERT_EQ(r.status, 0) << r.fault;
    EXPECT_EQ(word(r, 0), 141);
    EXPECT_EQ(word(r, 2), 3142);
    EXPECT_EQ(word(r, 4), 500);
    EXPECT_EQ(word(r, 6) | std::uint32_t(word(r, 8)) << 16, 0x78123456u);
}

TEST(DosCpu, InvalidOpcodeEndsTheProgramNamingCsIp) {
    testsupport::folder dir;
    pc::testing::session s;
    pc::isr before = pc::vm::current().get_vector(9);
    auto r = run_probe(s, "FAULT.COM");
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.fault, "invalid opcode at 0191:0109");
    // Its hook of INT 9 lived in its own table only: the machine's vector
    // is what it was before the program.
    EXPECT_EQ(pc::vm::current().get_vector(9), before);
}

// Each fault is one fault: the CPU does not take the second as a double
// fault of the first (as unicorn would, left to itself).
TEST(DosCpu, ProgramCatchesEveryDivideErrorItMakes) {
    testsupport::folder dir;
    pc::testing::session s;
    auto r = run_probe(s, "DIVIDE.COM");
    EXPECT_EQ(r.status, 3) << r.fault;
}

TEST(DosCpu, HookedInt9ThatChainsSeesEveryScanCodeAndKeysReachTheBios) {
    testsupport::folder dir;
    pc::testing::session s;
    s.script("type abq\n");
    auto r = run_probe(s, "INT9.COM");
    // Make and break of a and b, the make of q: the program ends on it.
    EXPECT_EQ(r.status, 5) << r.fault;
}

TEST(DosCpu, HookedInt9ThatDoesNotChainKeepsKeysFromTheBios) {
    testsupport::folder dir;
    pc::testing::session s;
    s.script("key a b Esc\n");
    auto r = run_probe(s, "INT9OWN.COM");
    ASSERT_EQ(r.status, 0) << r.fault; // the BIOS buffer stayed empty
    const std::uint8_t scans[] = {0x1E, 0x9E, 0x30, 0xB0, 0x01, 0x81};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(r.result[i], scans[i]) << "scan code " << i;
}

TEST(DosCpu, HookedInt8CountsTicksInHaltAndTheBiosTickMovesWithThem) {
    testsupport::folder dir;
    pc::testing::session s;
    std::uint64_t t0 = s.now_ns();
    auto r = run_probe(s, "INT8.COM");
    ASSERT_EQ(r.status, 18) << r.fault; // chained: the BIOS counted each tick too
    double seconds = double(s.now_ns() - t0) / 1e9;
    EXPECT_NEAR(seconds, 18 / 18.2065, 0.06);
}

} // namespace

namespace {

// A program waiting a second in each of the usual ways runs a few thousand
// instructions, not the 20 million of its budget: its waits are seen as
// idle and it sleeps to its next interrupt.
TEST(DosCpu, WaitingProgramsSleepUntilTheirNextInterrupt) {
    struct row {
        const char* way;
        const char* tail;
    };
    const row rows[] = {{"the BIOS tick loop", "t"},
                        {"INT 16h 01h polls", "k"},
                        {"3DAh polls", "r"},
                        {"HLT", "h"},
                        {"a flag loop", "f"}};
    for (const auto& x : rows) {
        testsupport::folder dir;
        pc::testing::session s;
        std::uint64_t t0 = s.now_ns();
        auto r = dostest::run_probe(s, "IDLE.COM", pc::default_cycles, x.tail);
        ASSERT_EQ(r.status, 0) << x.way << ": " << r.fault;
        EXPECT_NEAR(double(s.now_ns() - t0) / 1e9, 18 / 18.2065, 0.06) << x.way;
        EXPECT_LT(r.instructions, 200000u) << x.way;
    }
}

// Instructions are counted as unicorn translated its blocks: a Mandelbrot
// loop on the FPU (two-byte instructions, which a count by bytes misses by
// a fifth) of a known count, run in slices that stop at block starts.
TEST(DosCpu, InstructionsAreCountedExactly) {
    testsupport::folder dir;
    pc::testing::session s;
    auto r = dostest::run_probe(s, "MANDEL.COM", 0, "1");
    ASSERT_EQ(r.status, 0) << r.fault;
    const std::uint64_t known = 11 + 15169606; // counted by hand in mandel.com.asm
    EXPECT_NEAR(double(r.instructions), double(known), 16.0);
}

// A program's INT 0 reaches DOS's handler, which ends it as a division's
// fault does (it was an unknown service, and the program went on).
TEST(DosCpu, IntZeroWithDossHandlerEndsTheProgramAsADivideError) {
    testsupport::folder dir;
    pc::testing::session s;
    auto r = dostest::run_probe(s, "INT0.COM");
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.fault.rfind("divide error at ", 0), 0u) << r.fault;
}

// CPUID answers as a Pentium: a program's CPU detection finds family 5,
// an FPU, and no later features (ECX 0: DOS/32A keeps its upper half in a
// loop count).
TEST(DosCpu, CpuidAnswersAsAPentium) {
    testsupport::folder dir;
    pc::testing::session s;
    auto r = dostest::run_probe(s, "CPUID.COM");
    ASSERT_EQ(r.status, 0) << r.fault;
    auto dword = [&](int off) {
        return std::uint32_t(dostest::word(r, off)) | std::uint32_t(dostest::word(r, off + 2)) << 16;
    };
    std::string vendor;
    for (int off : {4, 12, 8})
        for (int i = 0; i < 4; ++i)
            vendor += char(r.result[off + i]);
    EXPECT_EQ(vendor, "GenuineIntel");
    EXPECT_EQ(dword(0), 1u) << "the highest leaf";
    EXPECT_EQ((dword(16) >> 8) & 0xF, 5u) << "family";
    EXPECT_EQ(dword(24), 0u) << "no features in ECX";
    EXPECT_EQ(dword(28) & 1, 1u) << "an FPU";
    EXPECT_EQ(dword(32), 0u) << "no extended leaves";
}

// Without idle detection the same second costs the whole budget: the count
// is what the budget of the virtual clock allows.
TEST(DosCpu, BusyProgramRunsItsBudgetPerMillisecond) {
    testsupport::folder dir;
    pc::testing::session s;
    auto r = dostest::run_probe(s, "BUSY.COM", 5000);
    ASSERT_EQ(r.status, 0) << r.fault;
    double seconds = double(s.now_ns()) / 1e9;
    EXPECT_NEAR(double(r.instructions) / seconds, 5000e3, 5000e3 * 0.1);
}

} // namespace

namespace {

TEST(DosCpu, DevicePortsAnswerAndKeepWhatWasWritten) {
    testsupport::folder dir;
    pc::testing::session s;
    auto r = dostest::run_probe(s, "PORTS.COM");
    ASSERT_EQ(r.status, 0) << r.fault;
    std::uint16_t count = dostest::word(r, 0);
    EXPECT_GT(count, 0);
    EXPECT_LE(count, 0x4000); // the new count, counting down
    EXPECT_EQ(r.result[2], 0x28);
    EXPECT_EQ(r.result[3], 0x06);
    EXPECT_EQ(r.result[4] & 0x02, 0); // never busy for input
    EXPECT_EQ(r.result[5], 3);
}

// On the real clock, a program in HLT whose own INT 8 handler takes IRQ 0
// at 1000 Hz: the CPU sleeps to each deadline and raises IRQ 0 itself (the
// timer thread leaves it to it), and the native handler below the
// program's, which the program chains to, gets the ticks it passes on.
TEST(DosCpuRealClock, HaltedProgramTakesItsTicksFromTheCpuAndPassesThemToTheNativeHandler) {
    testsupport::folder dir;
    pc::vm::options o;
    o.clock = pc::clock_kind::real;
    o.in_process_test = true;
    auto m = std::make_unique<pc::vm>(std::move(o));
    pc::vm::set_current(m.get());
    static std::atomic<int> native{0};
    static pc::isr below;
    below = pc::getvect(8);
    pc::setvect(
        8, +[] {
            native.fetch_add(1);
            below();
        });
    {
        pc::cpu c(*m, pc::cpu::options{pc::default_cycles, false});
        pc::dos_kernel dos(c, std::filesystem::current_path().string());
        dos.load(dostest::probe("INT8FAST.COM"), "");
        std::thread cpu_thread([&] {
            try {
                c.run();
            } catch (const pc::program_exit&) {
            }
        });
        auto* counted = reinterpret_cast<std::atomic<std::uint16_t>*>(c.ram() + pc::first_psp * 16 + 0x0F00);
        bool by_cpu = false;
        for (int i = 0; i < 10000 && counted->load() < 300; ++i) {
            by_cpu = by_cpu || m->st().irq0_sleeper.load() == m->own_slot();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        int ticks = counted->load(), passed = native.load();
        const std::uint8_t esc = 0x01;
        pc::keyboard::push_scancodes(*m, &esc, 1);
        cpu_thread.join();
        EXPECT_GE(ticks, 300);
        EXPECT_TRUE(by_cpu) << "the timer thread raised every IRQ 0";
        EXPECT_GE(passed, ticks - 2); // every tick the program counted went on below it
        EXPECT_EQ(m->st().irq0_sleeper.load(), 0u) << "the CPU kept IRQ 0 after its program ended";
    }
    pc::setvect(8, below);
    pc::vm::set_current(nullptr);
}

// Another thread raising IRQ 0 while CPUs come and go (as the timer thread
// does while a program ends): none is taken down under an interrupt that
// reached it. All on one host CPU, so a thread woken as the CPU goes may
// run only after its teardown has begun.
TEST(DosCpuRealClock, ACpuIsNotTakenDownUnderAnInterruptOfAnotherThread) {
    testsupport::folder dir;
    cpu_set_t was, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof was, &was), 0);
    CPU_ZERO(&one);
    for (int n = 0; n < CPU_SETSIZE; ++n)
        if (CPU_ISSET(n, &was)) {
            CPU_SET(n, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0); // the threads started below inherit it
    pc::vm::options o;
    o.clock = pc::clock_kind::real;
    o.in_process_test = true;
    auto m = std::make_unique<pc::vm>(std::move(o));
    pc::vm::set_current(m.get());
    std::atomic<bool> stop{false};
    std::atomic<long> raised{0};
    std::thread irqs([&] {
        while (!stop.load()) {
            m->raise_irq(0);
            raised.fetch_add(1);
        }
    });
    for (int i = 0; i < 40; ++i) {
        auto c = std::make_unique<pc::cpu>(*m, pc::cpu::options{pc::default_cycles, false});
        auto dos = std::make_unique<pc::dos_kernel>(*c, std::filesystem::current_path().string());
        dos->load(dostest::probe("INT8.COM"), "");
        try {
            EXPECT_GE(c->run(), 0) << c->fault(); // how far the BIOS tick moved
        } catch (const pc::program_exit&) {
        }
    }
    stop.store(true);
    irqs.join();
    EXPECT_GT(raised.load(), 40);
    pc::vm::set_current(nullptr);
    m.reset();
    sched_setaffinity(0, sizeof was, &was);
}

} // namespace
