// The mouse: a pointer event, as a front end hands it to the machine
// (mouse::motion), to the DOS program's event handler counting it, on the
// real clock: the event queued in the shared block, the watcher thread
// that asks the CPU, the wake from HLT, the far call into the handler.
#include "handler_latency.h"
#include "pc/devices/mouse.h"

namespace {

void BM_PointerToMouseHandler(benchmark::State& state) {
    benchsupport::running_program p("MOUSELAT.COM");
    int step = 1;
    p.measure(state, [&] {
        pc::mouse::motion(p.machine(), step, 0);
        step = -step; // back and forth, never at a limit
    });
}
BENCHMARK(BM_PointerToMouseHandler)->Iterations(2000)->UseRealTime();

} // namespace
