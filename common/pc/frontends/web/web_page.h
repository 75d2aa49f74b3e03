// The page the web front end serves: HTML, style and script in one, no file
// from elsewhere. It draws web_protocol.h's messages on a canvas and sends
// web_keys.h's key messages back.
#pragma once

#include <string_view>

namespace pc::web {

std::string_view page_html();

} // namespace pc::web
