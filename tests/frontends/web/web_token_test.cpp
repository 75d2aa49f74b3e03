// The web front end's door: the token, the check of request targets, of
// Host and Origin, PC_WEB.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "pc/frontends/web/web_token.h"

namespace {

using pc::web::check_target;

TEST(WebToken, HasAtLeast128RandomBits) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string t = pc::web::make_token();
        ASSERT_EQ(t.size(), 32u);
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(WebToken, SameTokenOnlyWhenEqual) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(pc::web::same_token(token, token));
    EXPECT_FALSE(pc::web::same_token("", token));
    EXPECT_FALSE(pc::web::same_token(token.substr(0, 31), token));
    EXPECT_FALSE(pc::web::same_token(token + "0", token));
    for (std::size_t i = 0; i < token.size(); ++i) {
        std::string other = token;
        other[i] = other[i] == 'f' ? 'e' : 'f';
        EXPECT_FALSE(pc::web::same_token(other, token)) << i;
    }
}

TEST(WebToken, TargetsNeedTheToken) {
    const std::string tok = "00112233445566778899aabbccddeeff";
    struct target_case {
        std::string target;
        std::string path;
        bool authorised;
    };
    const target_case cases[] = {
        {"/", "/", false},
        {"/?t=", "/", false},
        {"/?t=" + tok, "/", true},
        {"/ws?t=" + tok, "/ws", true},
        {"/?x=1&t=" + tok, "/", true},
        {"/?t=" + tok + "&x=1", "/", true},
        {"/?t=" + tok + "#frag", "/", true},
        {"/?t=" + tok.substr(1), "/", false},
        {"/?t=" + tok + "0", "/", false},
        {"/?T=" + tok, "/", false},
        {"/?xt=" + tok, "/", false},
        {"/" + tok, "/" + std::string(tok), false},
        {"/ws", "/ws", false},
    };
    for (const target_case& c : cases) {
        SCOPED_TRACE(c.target);
        const auto t = check_target(c.target, tok);
        EXPECT_EQ(t.path, c.path);
        EXPECT_EQ(t.authorised, c.authorised);
    }
    // No token at all lets nothing in.
    EXPECT_FALSE(check_target("/?t=", "").authorised);
}

TEST(WebToken, Addresses) {
    struct address_case {
        const char* value;
        const char* host;
        int port;
    };
    const address_case good[] = {
        {"", "127.0.0.1", 0},
        {"127.0.0.1:8080", "127.0.0.1", 8080},
        {":9000", "127.0.0.1", 9000},
        {"0.0.0.0", "0.0.0.0", 0},
        {"[::1]:81", "::1", 81},
        {"[::]", "::", 0},
        {"10.0.0.2:65535", "10.0.0.2", 65535},
    };
    for (const address_case& c : good) {
        SCOPED_TRACE(c.value);
        std::string error;
        const auto a = pc::web::parse_address(c.value, error);
        ASSERT_TRUE(a) << error;
        EXPECT_EQ(a->host, c.host);
        EXPECT_EQ(a->port, c.port);
    }
    for (const char* bad : {"host:x", "host:65536", "host:-1", "::1:80", "[::1", "[::1]80", "h:80x"}) {
        SCOPED_TRACE(bad);
        std::string error;
        EXPECT_FALSE(pc::web::parse_address(bad, error));
        EXPECT_NE(error.find("PC_WEB"), std::string::npos) << error;
    }
}

TEST(WebToken, HostMustNameWhereThePageIsServed) {
    const std::vector<std::string> v4 = {"127.0.0.1", "localhost"}, v6 = {"::1"},
                                   named = {"pc.lan", "10.0.0.2"};
    struct row {
        const std::vector<std::string>* hosts;
        std::uint16_t port;
        const char* host;
        bool allowed;
    };
    const row rows[] = {
        {&v4, 8080, "127.0.0.1:8080", true},
        {&v4, 8080, "localhost:8080", true},
        {&v4, 8080, "LOCALHOST:8080", true},
        {&v4, 80, "127.0.0.1", true},
        {&v4, 80, "127.0.0.1:80", true},
        {&v6, 81, "[::1]:81", true},
        {&named, 9000, "PC.lan:9000", true},
        {&named, 9000, "10.0.0.2:9000", true},
        {&v4, 8080, "127.0.0.1", false},
        {&v4, 8080, "127.0.0.1:8081", false},
        {&v4, 8080, "127.0.0.1:08080x", false},
        {&v4, 8080, "127.0.0.1:", false},
        {&v4, 8080, "127.0.0.1:99999999", false},
        {&v4, 8080, "evil.example:8080", false},
        {&v4, 8080, "localhost.:8080", false},
        {&v4, 8080, "127.0.0.1.evil.example:8080", false},
        {&v4, 8080, "a@127.0.0.1:8080", false},
        {&v4, 8080, "", false},
        {&v4, 8080, ":8080", false},
        {&v6, 81, "::1:81", false},
        {&v6, 81, "[::1:81", false},
        {&v6, 81, "[::1]81", false},
        {&named, 9000, "pc.lan.evil:9000", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.host);
        EXPECT_EQ(pc::web::host_allowed(r.host, *r.hosts, r.port), r.allowed);
    }
}

TEST(WebToken, OriginMustBeThePagesOwn) {
    struct row {
        const char* origin;
        const char* host;
        bool allowed;
    };
    const row rows[] = {
        {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
        {"HTTP://LocalHost:8080", "localhost:8080", true},
        {"http://127.0.0.1", "127.0.0.1:80", true},
        {"http://[::1]:81", "[::1]:81", true},
        {"http://127.0.0.1:8080", "localhost:8080", false},
        {"http://127.0.0.1:8081", "127.0.0.1:8080", false},
        {"https://127.0.0.1:8080", "127.0.0.1:8080", false},
        {"http://127.0.0.1:8080/", "127.0.0.1:8080", false},
        {"http://evil.example", "127.0.0.1:8080", false},
        {"null", "127.0.0.1:8080", false},
        {"", "127.0.0.1:8080", false},
        {"http://", "127.0.0.1:8080", false},
        {"file://", "127.0.0.1:8080", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.origin) + " for " + r.host);
        EXPECT_EQ(pc::web::origin_allowed(r.origin, r.host), r.allowed);
    }
}

TEST(WebToken, LoopbackLiterals) {
    for (const char* h : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"})
        EXPECT_TRUE(pc::web::loopback_literal(h)) << h;
    for (const char* h : {"128.0.0.1", "127.0.0", "127.0.0.1.2", "127.0.0.256", "0.0.0.0", "localhost",
                          "::", "127..0.1", "127.0.0.1 "})
        EXPECT_FALSE(pc::web::loopback_literal(h)) << h;
}

TEST(WebToken, PageUrl) {
    EXPECT_EQ(pc::web::page_url("127.0.0.1", 8080, "ab"), "http://127.0.0.1:8080/?t=ab");
    EXPECT_EQ(pc::web::page_url("::1", 81, "cd"), "http://[::1]:81/?t=cd");
}

} // namespace
