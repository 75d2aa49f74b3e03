// The picture loader: one picture file onto the screen, palette and pixels,
// from the top left corner.
#include "picvu.h"

namespace picvu {

void disp(pc::FILE* file) {
    std::uint16_t x, y, i, j;
    std::uint8_t c;
    int k;

    pc::fseek(file, 0, SEEK_SET);
    // A file shorter than its header has no picture: screen and palette stay.
    if (pc::fread(&x, 2, 1, file) != 1 || pc::fread(&y, 2, 1, file) != 1) {
        pc::fclose(file);
        return;
    }
    y = y % 256; // the flag byte is not part of the row count

    // Change the palette during the vertical retrace.
    while (!(pc::inportb(0x3DA) & 8)) {
    }
    for (i = 0; i < 256; i++) {
        pc::outportb(0x3C8, i);
        for (k = 0; k < 3; k++) {
            // Past the end of the file c keeps the byte read last; a file
            // that ends before the first one leaves the palette alone.
            if (pc::fread(&c, 1, 1, file) != 1 && i == 0 && k == 0) {
                pc::fclose(file);
                return;
            }
            pc::outportb(0x3C9, c);
        }
    }

    // Columns 0 to x, each top to bottom. The offset wraps in the 64 KB
    // window; the end of the file ends the drawing, so a huge or negative
    // column count cannot keep the loops going.
    for (i = 0;; i++) {
        for (j = 0; j <= y; j++)
            if (pc::fread(screen + std::uint16_t(j * 320 + i), 1, 1, file) != 1) {
                pc::fclose(file);
                return;
            }
        if (i == x) break; // a 16-bit counter never passes FFFFh
    }
    pc::fclose(file);
}

} // namespace picvu
