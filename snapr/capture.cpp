// The capture file: the selected rectangle with the whole palette.
#include <cerrno>

#include "snapr.h"

char capname[13] = "PICTURES.SCA";

void capture(unsigned char* frame) {
    int handle = pc::_creat(capname, 0);
    if (handle == -1) {
        pc::printf("%s", pc::strerror(errno));
    } else {
        std::uint16_t w;
        std::uint8_t c;
        w = std::uint16_t(x2 - x1);
        pc::_write(handle, &w, 2); // little-endian, as the file wants
        w = std::uint16_t(y2 - y1);
        pc::_write(handle, &w, 2);
        for (w = 0; w < 256; ++w) {
            pc::outportb(0x3C7, std::uint8_t(w));
            for (int i = 0; i < 3; ++i) {
                c = pc::inportb(0x3C9);
                pc::_write(handle, &c, 1);
            }
        }
        for (std::int16_t x = x1; x <= x2; ++x)
            for (std::int16_t y = y1; y <= y2; ++y) {
                c = frame[y * 320 + x];
                pc::_write(handle, &c, 1);
            }
        pc::_close(handle);
    }
    // The next capture goes to the next frame letter, even after a failure.
    ++capname[11];
}
