#include "pc/frontends/frontend.h"

namespace pc {

namespace {
class none_frontend final : public frontend {
  public:
    const char* name() const override { return "none"; }
    void start(frontend_host&) override {}
    void stop() override {}
};
} // namespace

std::unique_ptr<frontend> make_none_frontend() {
    return std::make_unique<none_frontend>();
}

} // namespace pc
