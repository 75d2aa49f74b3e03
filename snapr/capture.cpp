// The capture file: the selected rectangle with the whole palette.
#include <cerrno>

#include "snapr.h"

namespace snapr {

char capname[13] = "PICTURES.SCA";

namespace {

// One _write. Fewer bytes than asked without an error means the disk is
// full, as DOS reports it.
bool put(int handle, const void* buf, unsigned len) {
    int n = pc::_write(handle, buf, len);
    if (n == int(len)) return true;
    if (n >= 0) errno = ENOSPC;
    return false;
}

// Header, palette and pixels; false at the first write that fails, with
// errno telling why.
bool save(int handle, unsigned char* frame) {
    std::uint16_t w;
    std::uint8_t c;
    w = std::uint16_t(x2 - x1);
    if (!put(handle, &w, 2)) return false; // little-endian, as the file wants
    w = std::uint16_t(y2 - y1);
    if (!put(handle, &w, 2)) return false;
    for (w = 0; w < 256; ++w) {
        pc::outportb(0x3C7, std::uint8_t(w));
        for (int i = 0; i < 3; ++i) {
            c = pc::inportb(0x3C9);
            if (!put(handle, &c, 1)) return false;
        }
    }
    for (std::int16_t x = x1; x <= x2; ++x)
        for (std::int16_t y = y1; y <= y2; ++y) {
            c = frame[y * 320 + x];
            if (!put(handle, &c, 1)) return false;
        }
    return true;
}

} // namespace

void capture(unsigned char* frame) {
    int handle = pc::_creat(capname, 0);
    if (handle == -1) {
        pc::printf("%s", pc::strerror(errno));
    } else {
        bool ok = save(handle, frame);
        int err = errno;
        if (!ok) {
            pc::_close(handle); // the write's error is the one to tell
        } else if (pc::_close(handle) != 0) {
            ok = false;
            err = errno;
        }
        // A file cut short is no picture: it goes, and the error is shown as
        // for a failed creation.
        if (!ok) {
            pc::remove(capname);
            pc::printf("%s", pc::strerror(err));
        }
    }
    // The next capture goes to the next frame letter, even after a failure.
    ++capname[11];
}

} // namespace snapr
