// picvu: shows the pictures of picvu.lst as a menu in text mode and the
// chosen entry in mode 13h, singly, as an animation or as a random show.
#include <cstring>

#include "picvu.h"

namespace picvu {

std::atomic<std::uint32_t> counter{0};
pc::isr oldtimer;
unsigned char* screen;

char pics[rows][cols];
signed char max, rd;
char list[10];
pc::FILE* file;

signed char ly, g;
int rdm;
std::uint32_t tick, ws, wl;
char cmd[13];
int pos;
signed char anim, tmp;
std::int16_t y;
int miss;

// The tick clock: counts every timer interrupt, then the BIOS gets its turn.
void newtimer() {
    pc::enable();
    counter++;
    oldtimer();
}

static void setmode(std::uint8_t mode) {
    pc::REGS r;
    r.h.ah = 0x00;
    r.h.al = mode;
    pc::int86(0x10, &r, &r);
}

static void entry(int i) {
    pc::gotoxy(i / 24 * 25 + 1, i % 24 + 1);
    pc::cprintf("%s", pics[i] + 9);
}

// The menu: returns with ly chosen, or with rdm set for the random show.
static void menu() {
    int i;

    setmode(0x03);
    for (i = 0; i <= max; i++)
        entry(i);
    do {
        if (max >= 0) {
            pc::textcolor(15);
            pc::textbackground(1);
            entry(ly);
        }
        g = pc::getch();
        if (g == 0) g = pc::getch(); // an extended key: its scan code
        if (max >= 0) {
            pc::textcolor(7);
            pc::textbackground(0);
            entry(ly);
        } else if (g != 27) {
            g = 0; // an empty list has nothing to select or show: only Esc acts
        }
        switch (g) {
        case 72: // Up
            if (ly > 0) ly--;
            break;
        case 80: // Down
            if (ly < max) ly++;
            break;
        case 75: // Left
            ly -= 24;
            if (ly < 0) ly = 0;
            break;
        case 77: // Right
            ly += 24;
            if (ly > max) ly = max;
            break;
        case 71: // Home
            ly = 0;
            break;
        case 79: // End
            ly = max;
            break;
        case 114: // r
            rdm = 1;
            g = 13;
            break;
        case 27: // Esc
            setmode(0x03);
            pc::disable();
            pc::setvect(8, oldtimer);
            pc::enable();
            pc::exit(0);
        }
    } while (g != 13);
}

static const pc::about about("Shows the pictures listed in picvu.lst: stills, animations, a random show.");

} // namespace picvu

int main() {
    using namespace picvu;
    int i;

    // Start-up.
    tick = 0;
    ws = 2;
    wl = 10;
    std::strcpy(list, "picvu.lst");
    rd = max = ly = 0;
    rdm = 0;
    miss = 0;
    screen = pc::MK_FP(0xA000, 0);
    file = pc::fopen(list, "rb");
    oldtimer = pc::getvect(8);
    pc::disable();
    pc::setvect(8, newtimer);
    pc::enable();
    pc::randomize();
    readlist();

    for (;;) {
        if (!rdm) menu();
        if (rdm) {
            // Picks that show nothing never reach a frame's wait, where the
            // keys are read: after as many of them in a row as there are
            // entries, look at the keyboard once.
            if (miss > max) {
                miss = 0;
                if (keystop()) continue;
            }
            ly = pc::random(max + 1);
            miss++;
        }
        if (pics[ly][0] == '.') continue;

        // The first frame's name; a name field without a space gives at
        // most 8 characters, as a DOS name has, so cmd is never overrun.
        cmd[0] = pics[ly][0];
        for (i = 1; i < 8 && pics[ly][i]; i++)
            cmd[i] = pics[ly][i];
        std::strcpy(cmd + i, ".SCA");
        pos = i + 3;

        tick = counter + ws;
        anim = 0;
        show();
    }
}
