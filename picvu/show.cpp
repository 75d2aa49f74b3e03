// The show sequencer: the frames of one entry, cmd with its letter at
// cmd[pos], as a still sequence, a loop or a ping-pong animation.
#include "picvu.h"

namespace picvu {

// One look at the keyboard during a show: Esc or Enter stops it.
int keystop() {
    tmp = pc::kbhit() ? pc::getch() : 0;
    if (tmp == 27 || tmp == 13) {
        rdm = 0;
        return 1;
    }
    return 0;
}

void show() {
    pc::REGS r;

    for (;;) {
        // 1-2. Open the frame; a missing one ends the sequence or turns it.
        file = pc::fopen(cmd, "rb");
        if (!file) {
            if (anim == 1) {
                if (rdm) return; // the random show runs a loop once
                cmd[pos] = 'A';
                file = pc::fopen(cmd, "rb");
            } else if (anim == 2) {
                cmd[pos] -= 2; // back past the frame just shown
                anim = 3;
                file = pc::fopen(cmd, "rb");
            }
            if (!file) return;
        }

        // 3. The first frame of a sequence, and every frame of a still one:
        // a fresh screen, and the flag says what the sequence is.
        if (anim == 0) {
            r.h.ah = 0x00;
            r.h.al = 0x13;
            pc::int86(0x10, &r, &r);
            pc::fread(&y, 2, 1, file);
            if (pc::fread(&y, 2, 1, file) != 1) y = 0; // no second word: a still picture
            if (y > 511)
                anim = 2;
            else if (y > 255)
                anim = 1;
            else
                tick += wl;
        }

        // 4.
        disp(file);
        miss = 0;

        // 5. Wait for the deadline, reading the keys. A frame that loaded
        // slower than its time gets one look at the keyboard all the same,
        // so that an endless show of slow frames can still be stopped.
        if (counter >= tick && keystop()) return;
        while (counter < tick)
            if (keystop()) return;

        // 6-7. The next frame's deadline and letter.
        tick = counter + ws;
        if (anim == 3) {
            cmd[pos]--;
            if (cmd[pos] == '@') {
                cmd[pos] = 'B';
                anim = 2;
                if (rdm) return; // the random show runs a ping-pong once
            }
        } else {
            cmd[pos]++;
        }
    }
}

} // namespace picvu
