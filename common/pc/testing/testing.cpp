#include "pc/testing/testing.h"

#include <memory>
#include <stdexcept>

#include "pc/machine/vm.h"
#include "pc/screen/screen.h"
#include "pc/script/script.h"

namespace pc::testing {

namespace {
std::unique_ptr<vm> g_session_vm;
script* g_script = nullptr;
} // namespace

session::session() {
    if (g_session_vm) throw std::logic_error("only one test session at a time");
    auto scr = std::make_unique<pc::script>();
    g_script = scr.get();
    vm::options o;
    o.clock = clock_kind::virtual_clock;
    o.scr = std::move(scr);
    o.in_process_test = true;
    o.end_after_script = true;
    g_session_vm = std::make_unique<vm>(std::move(o));
    vm::set_current(g_session_vm.get());
}

session::~session() {
    vm::set_current(nullptr);
    g_session_vm.reset();
    g_script = nullptr;
}

void session::script(std::string_view text) {
    g_script->parse(text);
}
void session::then(std::function<void()> step) {
    g_script->append_fn(std::move(step));
}

outcome session::run(const std::function<void()>& program) {
    outcome o;
    try {
        program();
        o.returned = true;
    } catch (const program_exit& e) {
        o.exited = !e.by_machine;
        o.ended_by_machine = e.by_machine;
        o.status = e.status;
    }
    return o;
}

machine_state& session::state() {
    return g_session_vm->st();
}
std::uint64_t session::now_ns() const {
    return g_session_vm->now_ns();
}
std::string session::text_row(int row) const {
    return text_row_utf8(text_screen_of(g_session_vm->st().video), row);
}
std::string session::stderr_text() const {
    return g_session_vm->reports();
}

} // namespace pc::testing
