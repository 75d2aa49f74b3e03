#include "pc/frontends/web/web_token.h"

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
