// The web front end's door: the address it listens on (PC_WEB), the random
// token every request must carry, the check of a request's target, and of
// its Host and Origin (a page of another site, or a name of another site
// that leads to this address, is refused though it has the token).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc::web {

// 128 random bits (getrandom) as 32 lowercase hex digits. Throws
// std::runtime_error when the kernel gives no random bytes.
std::string make_token();

// Whether `given` equals `token`, in time that depends on the lengths only.
bool same_token(std::string_view given, std::string_view token);

// A request target ("/path?query"): its path, and whether its query has
// t=<token>.
struct target {
    std::string_view path;
    bool authorised = false;
};
target check_target(std::string_view request_target, std::string_view token);

// Whether a request's Host header names where the page is served: one of
// hosts (names or address literals, IPv6 ones without brackets; letter case
// ignored) with the served port, which may be left out when it is 80.
bool host_allowed(std::string_view host_header, const std::vector<std::string>& hosts, std::uint16_t port);

// Whether a request's Origin header is the page's own: http:// and the
// host and port of its Host header (which must be allowed). A request with
// no Origin (no browser page made it) is not refused for it.
bool origin_allowed(std::string_view origin, std::string_view host_header);

// True for 127.0.0.0/8, ::1 and ::ffff:127.x.y.z, as text.
bool loopback_literal(std::string_view host);

// PC_WEB: "HOST:PORT", "HOST", ":PORT" or "[V6]:PORT"; an unset or empty
// value is 127.0.0.1 and port 0 (a free one). Nothing for a malformed one,
// with the reason in error.
struct address {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
};
std::optional<address> parse_address(std::string_view value, std::string& error);

// The URL a person opens: http://HOST:PORT/?t=TOKEN (brackets around an
// IPv6 host).
std::string page_url(std::string_view host, std::uint16_t port, std::string_view token);

} // namespace pc::web
