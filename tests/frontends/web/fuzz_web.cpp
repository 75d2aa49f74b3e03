// libFuzzer harness: what reaches the web front end from outside. The first
// byte picks the reader, the rest is its input:
//   0  a key message from the page, then the scan codes it makes
//   1  a request target, checked for the token
//   2  a Host header, a newline, an Origin header
//   3  a PC_WEB value
//   4  messages to the page (u16 length, bytes; repeated) applied to the
//      page's copy of the screen, then its picture drawn once it has a mode
// Each must stop, keep within its buffers (ASan) and keep its promises.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "pc/frontends/key_translator.h"
#include "pc/frontends/web/web_keys.h"
#include "pc/frontends/web/web_protocol.h"
#include "pc/frontends/web/web_token.h"

using namespace pc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
    case 0: {
        const auto k = web::parse_key_message(in);
        if (!k) break;
        if (k->usage >= 0 && !hostkeys::pc_key(k->usage)) std::abort(); // a usage is a key the PC has
        hostkeys::key_translator keys;
        std::vector<std::uint8_t> out;
        keys.key(k->usage, k->down, k->repeat, k->locks, out);
        keys.release_all(out);
        (void)hostkeys::is_end_key(k->usage, k->held);
        break;
    }
    case 1: {
        const std::string token(32, 'a');
        const auto t = web::check_target(in, token);
        if (t.authorised && in.find("t=" + token) == std::string_view::npos) std::abort();
        if (in.substr(0, t.path.size()) != t.path) std::abort();
        break;
    }
    case 2: {
        const std::size_t nl = in.find('\n');
        const std::string_view host = in.substr(0, nl);
        const std::string_view origin = nl == std::string_view::npos ? std::string_view{} : in.substr(nl + 1);
        const std::vector<std::string> hosts = {"127.0.0.1", "localhost", "::1"};
        const bool allowed = web::host_allowed(host, hosts, 8080);
        (void)web::origin_allowed(origin, host);
        // The page's own origin is always its own.
        if (allowed && !web::origin_allowed("http://" + std::string(host), host)) std::abort();
        (void)web::loopback_literal(host);
        break;
    }
    case 3: {
        std::string error;
        const auto a = web::parse_address(in, error);
        if (!a && error.empty()) std::abort(); // a refusal says why
        if (a) (void)web::page_url(a->host, a->port, "t");
        break;
    }
    case 4: {
        web::client_screen c;
        for (std::size_t at = 0; at + 2 <= in.size();) {
            const std::size_t n = std::uint8_t(in[at]) | std::size_t(std::uint8_t(in[at + 1])) << 8;
            at += 2;
            const std::size_t take = std::min(n, in.size() - at);
            (void)c.apply({reinterpret_cast<const std::uint8_t*>(in.data()) + at, take});
            at += take;
        }
        if (c.has_mode) (void)c.image();
        break;
    }
    }
    return 0;
}
