// The web front end's door: the token, the check of request targets, PC_WEB.
#include <gtest/gtest.h>

#include <set>
#include <string>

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

TEST(WebToken, PageUrl) {
    EXPECT_EQ(pc::web::page_url("127.0.0.1", 8080, "ab"), "http://127.0.0.1:8080/?t=ab");
    EXPECT_EQ(pc::web::page_url("::1", 81, "cd"), "http://[::1]:81/?t=cd");
}

} // namespace
