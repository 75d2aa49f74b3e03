// picvu, the picture viewer: what its parts share. The timer handler, the
// main loop, the list reader, the loader and the show sequencer meet in these
// globals, all defined in picvu.cpp.
#pragma once

#include <atomic>
#include <cstdint>

#include "pc.h"

namespace picvu {

// Tick clock: raised only by newtimer, read whole everywhere else.
extern std::atomic<std::uint32_t> counter;
extern pc::isr oldtimer;
extern unsigned char* screen; // A000h:0000h

// The list table: 75 rows of 37 characters, name field 0-8, description from 9.
constexpr int rows = 75;
constexpr int cols = 37;
extern char pics[rows][cols];
extern signed char max; // index of the last entry; -1 when there is none
extern signed char rd;  // the byte read last
extern char list[10];
extern pc::FILE* file;

extern signed char ly; // the selected entry
extern signed char g;  // the key read in the menu
extern int rdm;        // the random show runs
extern std::uint32_t tick, ws, wl;
extern char cmd[13]; // the frame name; cmd[pos] is its frame letter
extern int pos;
extern signed char anim; // 0 still, 1 loop, 2 ping-pong forward, 3 backward
extern signed char tmp;
extern std::int16_t y;
extern int miss; // random picks in a row that showed nothing

void newtimer();
void readlist();
void disp(pc::FILE* file);
void show();
int keystop();

} // namespace picvu
