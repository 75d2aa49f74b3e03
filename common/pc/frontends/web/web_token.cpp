#include "pc/frontends/web/web_token.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <sys/random.h>

namespace pc::web {

std::string make_token() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("no random bytes for the page's token: ") +
                                     std::strerror(errno));
        }
        got += std::size_t(n);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string t;
    for (unsigned char b : bytes) {
        t += hex[b >> 4];
        t += hex[b & 15];
    }
    return t;
}

bool same_token(std::string_view given, std::string_view token) {
    if (given.size() != token.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ token[i]);
    // Read through a volatile so the loop is not cut short.
    volatile unsigned char result = diff;
    return result == 0;
}

target check_target(std::string_view request_target, std::string_view token) {
    target t;
    const std::size_t q = request_target.find('?');
    t.path = request_target.substr(0, q);
    if (q == std::string_view::npos || token.empty()) return t;
    std::string_view query = request_target.substr(q + 1);
    if (const std::size_t hash = query.find('#'); hash != std::string_view::npos)
        query = query.substr(0, hash);
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view param = query.substr(0, amp);
        if (param.starts_with("t=") && same_token(param.substr(2), token)) t.authorised = true;
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    }
    return t;
}

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// "HOST", "HOST:PORT", "[V6]" or "[V6]:PORT" as HTTP writes an authority:
// the host (brackets off) and the port, 80 when none is written. False for
// anything else: an empty host, a bad port, user info, a path.
bool split_authority(std::string_view a, std::string_view& host, std::uint16_t& port) {
    std::string_view rest;
    if (!a.empty() && a.front() == '[') {
        const std::size_t close = a.find(']');
        if (close == std::string_view::npos) return false;
        host = a.substr(1, close - 1);
        rest = a.substr(close + 1);
    } else {
        const std::size_t colon = a.find(':');
        host = a.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : a.substr(colon);
    }
    if (host.empty()) return false;
    for (char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '_'))
            return false;
    port = 80;
    if (rest.empty()) return true;
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return false;
    unsigned p = 0;
    const auto [end, ec] = std::from_chars(rest.data() + 1, rest.data() + rest.size(), p);
    if (ec != std::errc{} || end != rest.data() + rest.size() || p == 0 || p > 65535) return false;
    port = std::uint16_t(p);
    return true;
}

} // namespace

bool host_allowed(std::string_view host_header, const std::vector<std::string>& hosts, std::uint16_t port) {
    std::string_view host;
    std::uint16_t given = 0;
    if (!split_authority(host_header, host, given) || given != port) return false;
    for (const std::string& h : hosts)
        if (same_name(host, h)) return true;
    return false;
}

bool origin_allowed(std::string_view origin, std::string_view host_header) {
    constexpr std::string_view scheme = "http://";
    if (origin.size() <= scheme.size() || !same_name(origin.substr(0, scheme.size()), scheme)) return false;
    std::string_view oh, hh;
    std::uint16_t op = 0, hp = 0;
    return split_authority(origin.substr(scheme.size()), oh, op) && split_authority(host_header, hh, hp) &&
           op == hp && same_name(oh, hh);
}

bool loopback_literal(std::string_view host) {
    if (same_name(host, "::1")) return true;
    if (host.size() > 7 && same_name(host.substr(0, 7), "::ffff:")) host = host.substr(7);
    // 127.a.b.c, each part a number up to 255
    int parts = 0;
    for (std::string_view rest = host; parts < 4;) {
        const std::size_t dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        unsigned v = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
        if (part.empty() || ec != std::errc{} || end != part.data() + part.size() || v > 255) return false;
        if (parts == 0 && v != 127) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        rest = rest.substr(dot + 1);
    }
    return parts == 4 && std::count(host.begin(), host.end(), '.') == 3;
}

std::optional<address> parse_address(std::string_view value, std::string& error) {
    address a;
    if (value.empty()) return a;
    std::string_view host = value, port;
    if (value.front() == '[') {
        const std::size_t close = value.find(']');
        if (close == std::string_view::npos) {
            error = "PC_WEB '" + std::string(value) + "': no ] after the IPv6 address";
            return std::nullopt;
        }
        host = value.substr(1, close - 1);
        std::string_view rest = value.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                error = "PC_WEB '" + std::string(value) + "': expected :PORT after ]";
                return std::nullopt;
            }
            port = rest.substr(1);
        }
    } else if (const std::size_t colon = value.rfind(':'); colon != std::string_view::npos) {
        if (value.find(':') != colon) {
            error = "PC_WEB '" + std::string(value) + "': write an IPv6 address in brackets, [ADDRESS]:PORT";
            return std::nullopt;
        }
        host = value.substr(0, colon);
        port = value.substr(colon + 1);
    }
    if (!host.empty()) a.host = std::string(host);
    if (!port.empty()) {
        unsigned p = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
        if (ec != std::errc{} || end != port.data() + port.size() || p > 65535) {
            error = "PC_WEB '" + std::string(value) + "': the port must be a number from 0 to 65535";
            return std::nullopt;
        }
        a.port = std::uint16_t(p);
    }
    return a;
}

std::string page_url(std::string_view host, std::uint16_t port, std::string_view token) {
    const bool v6 = host.find(':') != std::string_view::npos;
    std::string u = "http://";
    u += v6 ? "[" + std::string(host) + "]" : std::string(host);
    u += ":" + std::to_string(port) + "/?t=" + std::string(token);
    return u;
}

} // namespace pc::web
