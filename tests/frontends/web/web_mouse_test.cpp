// The page's mouse messages: what is read from them and refused, and what
// they are to the PC's mouse.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "pc/frontends/web/web_mouse.h"

namespace {

using pc::web::mouse_message;
using kind = mouse_message::kind;

TEST(WebMouse, MessagesAsATable) {
    struct row {
        std::string_view text;
        bool ok;
        kind what = kind::place;
        double x = 0, y = 0, width = 0;
        std::uint8_t held = 0;
    };
    const row rows[] = {
        {"p 0.25 0.5", true, kind::place, 0.25, 0.5},
        {"p 0 1", true, kind::place, 0, 1},
        {"r -3 4 1280", true, kind::motion, -3, 4, 1280},
        {"r 0.5 -0.25 640.5", true, kind::motion, 0.5, -0.25, 640.5},
        {"B 5", true, kind::buttons, 0, 0, 0, 5},
        {"B 24", true, kind::buttons, 0, 0, 0, 0}, // the back and forward buttons: none of the PC's
        {"B 0", true, kind::buttons},
        {"p 1.5 0.5", false},
        {"p -0.1 0.5", false},
        {"p 0.5", false},
        {"p 0.5 0.5 0.5", false},
        {"p nan 0.5", false},
        {"p 0.5  0.5", false},
        {"r 1 1 0", false},
        {"r 20000 1 640", false},
        {"r 1 1", false},
        {"B 1.5", false},
        {"B -1", false},
        {"B", false},
        {"q 1 1", false},
        {"d 0 - KeyA", false}, // a key message is no mouse message
        {"", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.text));
        const std::optional<mouse_message> m = pc::web::parse_mouse_message(r.text);
        ASSERT_EQ(m.has_value(), r.ok);
        if (!m) continue;
        EXPECT_EQ(m->what, r.what);
        EXPECT_EQ(m->x, r.x);
        EXPECT_EQ(m->y, r.y);
        EXPECT_EQ(m->width, r.width);
        EXPECT_EQ(m->held, r.held);
    }
}

TEST(WebMouse, PlacesMotionInMickeysAndTheButtonsHeld) {
    using effect = pc::web::page_mouse::effect;
    pc::web::page_mouse pm;
    auto take = [&](std::string_view text) { return pm.take(*pc::web::parse_mouse_message(text)); };
    struct row {
        std::string_view text; // empty: the page let go (its focus lost, or gone)
        effect want;
    };
    const row rows[] = {
        {"p 0.25 0.75", {true, 0.25, 0.75, 0, 0, false, 0}},
        {"r 10 -5 1280", {false, 0, 0, 5, -2, false, 0}}, // 640 mickeys the picture's width
        {"r 0 -1 1280", {false, 0, 0, 0, -1, false, 0}},  // the half kept before
        {"B 1", {false, 0, 0, 0, 0, true, 1}},
        {"B 1", {}}, // no change
        {"B 3", {false, 0, 0, 0, 0, true, 3}},
        {"", {false, 0, 0, 0, 0, true, 0}},
        {"", {}},
    };
    for (const row& r : rows)
        EXPECT_EQ(r.text.empty() ? pm.let_go() : take(r.text), r.want) << r.text;
}

} // namespace
