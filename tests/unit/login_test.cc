/*
 * Tests extract_callback_token, which takes the token query parameter from the first line of a raw
 * HTTP request, and checks the fixed kLoggedInPage text.
 */
#include "commands/login.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorl {
namespace {

struct TokenCase {
  std::string request;
  std::optional<std::string> token;
};

TEST(CallbackToken, TakenFromTheRequestLineAsReceived) {
  const std::string head = "\r\nHost: 127.0.0.1\r\n\r\n";
  // The cases show these rules: any method and path are accepted, and runs of spaces or tabs
  // between them are allowed. Only the request line is read, never headers. The first exact token=
  // parameter wins, and its value ends at '&', '?' or whitespace; "x=1?token=abc" has no such
  // parameter. Values are not percent-decoded. A truncated request gives what arrived. Invalid
  // bytes become U+FFFD.
  const std::vector<TokenCase> cases = {
      {"GET /callback?token=abc HTTP/1.1" + head, "abc"},
      {"GET /anything?x=1&token=abc HTTP/1.1" + head, "abc"},
      {"POST /callback?token=abc HTTP/1.1" + head, "abc"},
      {"GET /callback?token=a%2Bb+c HTTP/1.1" + head, "a%2Bb+c"},
      {"GET /callback?token= HTTP/1.1" + head, ""},
      {"GET /callback?token=abc?x=1 HTTP/1.1" + head, "abc"},
      {"GET /callback?x=1?token=abc HTTP/1.1" + head, std::nullopt},
      {"GET /callback?tokens=1&token=b&token=c HTTP/1.1" + head, "b"},
      {"GET  \t /callback?token=abc   HTTP/1.1" + head, "abc"},
      {"GET /callback?token=abc", "abc"},  // a line without its end
      {"GET /callback?token=ab", "ab"},    // cut inside the value: the part received
      {"GET /callback?tok", std::nullopt},
      {"GET /favicon.ico HTTP/1.1" + head, std::nullopt},
      {"GET /callback HTTP/1.1\r\nReferer: /x?token=abc\r\n\r\n", std::nullopt},
      {"", std::nullopt},
      {"GET", std::nullopt},
      {"GET /callback?token=\xff\xfe HTTP/1.1" + head, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_callback_token(c.request), c.token) << c.request;
  }
}

TEST(CallbackToken, LoggedInPageIsTheFixedPage) {
  // The exact size makes any change to the page fail here.
  EXPECT_EQ(kLoggedInPage.size(), 324u);
  EXPECT_TRUE(kLoggedInPage.starts_with("<!DOCTYPE html>\n"));
  EXPECT_TRUE(kLoggedInPage.ends_with("</html>"));
  EXPECT_NE(kLoggedInPage.find("<h1>Logged in!</h1>"), std::string_view::npos);
}

}  // namespace
}  // namespace quorl
