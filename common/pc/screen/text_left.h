// The text a screen leaves behind when the machine ends, for whichever front
// end (or none) writes it out.
#pragma once

#include <string>

#include "pc/screen/screen.h"

namespace pc {

// What a text screen leaves on the host when the machine ends, as
// a PC's screen stays when a program returns to DOS: its rows down to the
// last one that is not blank, as UTF-8 lines without trailing blanks. Empty
// in a graphics mode or when the screen is blank.
std::string text_left_behind(const picture& p);

} // namespace pc
