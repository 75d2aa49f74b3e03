// The front end of a machine nothing shows: when it ends in a text mode, the
// text screen's rows go to standard output, as the terminal and the window
// leave them, so `pcdos TOOL.COM > out.txt` and pipes get a text tool's
// output.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <unistd.h>

#include "pc/frontends/fd_write.h"
#include "pc/frontends/frontend.h"
#include "pc/screen/text_left.h"

namespace pc {

namespace {
class none_frontend final : public frontend {
  public:
    const char* name() const override { return "none"; }
    void start(frontend_host& host) override { host_.store(&host); }
    void stop() override {
        frontend_host* host = host_.exchange(nullptr);
        if (!host) return; // once
        std::string rows;
        {
            std::lock_guard lock(host->state_lock());
            rows = text_left_behind(host->state().video);
        }
        std::fflush(stdout);
        write_all(STDOUT_FILENO, rows.data(), rows.size());
    }

  private:
    std::atomic<frontend_host*> host_{nullptr};
};
} // namespace

std::unique_ptr<frontend> make_none_frontend() {
    return std::make_unique<none_frontend>();
}

} // namespace pc
