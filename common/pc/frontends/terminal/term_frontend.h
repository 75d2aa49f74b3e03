// The terminal front end on given descriptors: make_terminal_frontend uses
// standard input and output; tests pass the two sides of a pseudo-terminal.
#pragma once

#include <memory>
#include <string>

#include "pc/frontends/frontend.h"

namespace pc::term {

// in_fd is read for keys and carries the terminal modes; out_fd gets the
// screen. Both are duplicated, so the caller keeps its own. Colours follow
// COLORTERM and TERM. nullptr with error set when in_fd is not a terminal,
// or when another terminal front end is running in this process.
std::unique_ptr<frontend> make_frontend(int in_fd, int out_fd, std::string& error);

// Inside tmux: the features of the client that shows this pane (what the
// real terminal can do), from tmux itself; empty outside tmux or when it
// does not answer within half a second.
std::string tmux_client_features();

} // namespace pc::term
