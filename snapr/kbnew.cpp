// The hot key (scan code 29h) and the selection of the rectangle to capture.
#include "snapr.h"

namespace snapr {

std::int16_t x1 = 0, y1 = 0, x2 = 319, y2 = 199;

namespace {

void invert(unsigned char* frame, std::int16_t x, std::int16_t y) {
    frame[y * 320 + x] ^= 0xFF;
}

void lower(std::int16_t& v) {
    if (v > 0) --v;
}
void raise(std::int16_t& v, std::int16_t top) {
    if (v < top) ++v;
}

} // namespace

void xorbox(std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom,
            unsigned char* frame) {
    for (std::int16_t y = top; y <= bottom; ++y) {
        invert(frame, left, y);
        invert(frame, right, y);
    }
    for (std::int16_t x = left; x <= right; ++x) {
        invert(frame, x, top);
        invert(frame, x, bottom);
    }
}

void kbnew() {
    int scan;
    signed char key;
    std::uint8_t red, green, blue;
    unsigned char* frame = pc::MK_FP(0xA000, 0);
    pc::REGS r;

    pc::disable();
    scan = pc::inportb(0x60);
    if (scan != 0x29) {
        kbold(); // the previous handler deals with the event and ends the interrupt
        return;
    }
    // The hot key itself never reaches the running program.
    pc::outportb(0x20, 0x20);

    r.h.ah = 0x0F;
    pc::int86(0x10, &r, &r);
    if (static_cast<signed char>(r.h.al) < 4) return; // text modes: nothing to capture

    r.x.ax = 2;
    pc::int86(0x33, &r, &r); // the mouse pointer off the frozen program's screen

    pc::enable();
    pc::setvect(9, kbold); // the previous handler serves the keys of the selection

    // Entry 255 shows the outline in white wherever the screen is black.
    pc::outportb(0x3C7, 0xFF);
    red = pc::inportb(0x3C9);
    green = pc::inportb(0x3C9);
    blue = pc::inportb(0x3C9);
    pc::outportb(0x3C8, 0xFF);
    pc::outportb(0x3C9, 63);
    pc::outportb(0x3C9, 63);
    pc::outportb(0x3C9, 63);

    key = 0;
    while (key != 27) {
        xorbox(x1, y1, x2, y2, frame);
        key = static_cast<signed char>(pc::getch());
        if (key == 0) key = static_cast<signed char>(pc::getch());
        xorbox(x1, y1, x2, y2, frame);
        switch (key) {
        case 0x47: // Home: top left, left and up
            lower(x1);
            lower(y1);
            break;
        case 0x48: // Up
            lower(y1);
            break;
        case 0x49: // PgUp: up and right
            lower(y1);
            raise(x1, 319);
            break;
        case 0x4B: // Left
            lower(x1);
            break;
        case 0x4D: // Right
            raise(x1, 319);
            break;
        case 0x4F: // End: down and left
            raise(y1, 199);
            lower(x1);
            break;
        case 0x50: // Down
            raise(y1, 199);
            break;
        case 0x51: // PgDn: right and down
            raise(x1, 319);
            raise(y1, 199);
            break;
        case '7': // keypad: bottom right corner
            lower(x2);
            lower(y2);
            break;
        case '8':
            lower(y2);
            break;
        case '9':
            lower(y2);
            raise(x2, 319);
            break;
        case '4':
            lower(x2);
            break;
        case '6':
            raise(x2, 319);
            break;
        case '1':
            raise(y2, 199);
            lower(x2);
            break;
        case '2':
            raise(y2, 199);
            break;
        case '3':
            raise(x2, 319);
            raise(y2, 199);
            break;
        default:
            break;
        }
    }

    pc::outportb(0x3C8, 0xFF);
    pc::outportb(0x3C9, red);
    pc::outportb(0x3C9, green);
    pc::outportb(0x3C9, blue);

    capture(frame);

    r.x.ax = 1;
    pc::int86(0x33, &r, &r); // and back

    pc::setvect(9, kbnew);
    pc::enable();
}

} // namespace snapr
