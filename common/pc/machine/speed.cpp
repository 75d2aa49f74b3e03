#include "pc/machine/speed.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>

namespace pc::speed {

namespace {
constexpr std::array ladder = {500,   1000,  2000,  3000,   5000,   8000,   12000,  20000,
                               30000, 50000, 80000, 120000, 200000, 300000, 500000, 1000000};
} // namespace

std::optional<int> parse(const char* value) {
    const std::string_view v = value ? value : "";
    if (v.empty()) return default_cycles;
    if (v == "max") return 0;
    int n = -1;
    const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || p != v.data() + v.size() || n < 0 || n > most_cycles) return std::nullopt;
    return n;
}

int step(int cycles, int direction) {
    if (direction > 0) {
        if (cycles <= 0) return 0;
        const auto above = std::upper_bound(ladder.begin(), ladder.end(), cycles);
        return above == ladder.end() ? 0 : *above;
    }
    if (direction < 0) {
        if (cycles <= 0) return ladder.back();
        const auto below = std::lower_bound(ladder.begin(), ladder.end(), cycles);
        return below == ladder.begin() ? cycles : *std::prev(below);
    }
    return cycles;
}

std::string describe(int cycles) {
    return cycles <= 0 ? "no limit (max)" : std::to_string(cycles) + " instructions/ms";
}

} // namespace pc::speed
