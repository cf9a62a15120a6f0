#include "client/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorl {
namespace {

struct UrlCase {
  std::string input;
  std::optional<std::string> expected;  // nothing: the address is refused
};

void PrintTo(const UrlCase& c, std::ostream* os) {
  *os << c.input;
}

class NormaliseTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(NormaliseTest, SerialisesAsBrowsersDo) {
  const auto& c = GetParam();
  const auto result = normalise_http_url(c.input);
  if (c.expected) {
    ASSERT_TRUE(result.has_value()) << c.input << ": " << result.error().render();
    EXPECT_EQ(*result, *c.expected) << c.input;
  } else {
    EXPECT_FALSE(result.has_value()) << c.input << " gave " << *result;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NormaliseTest,
    ::testing::Values(
        UrlCase{"HTTP://API.Example.COM:80/a/./b/../c?x=1#f", "http://api.example.com/a/c?x=1#f"},
        UrlCase{"https://h.example:443", "https://h.example/"},
        UrlCase{"https://h.example:80/", "https://h.example:80/"},
        UrlCase{"http://h.example:8080", "http://h.example:8080/"},
        UrlCase{"http://h.example:0080/x", "http://h.example/x"},
        UrlCase{"http://h.example/a b/\"q\"<>`{}", "http://h.example/a%20b/%22q%22%3C%3E%60%7B%7D"},
        UrlCase{"http://h.example/caf\xC3\xA9", "http://h.example/caf%C3%A9"},
        UrlCase{"http://h.example/x\x7F", "http://h.example/x%7F"},
        UrlCase{"http://h.example/?a b'c\"d`", "http://h.example/?a%20b%27c%22d`"},
        UrlCase{"http://h.example/x#a b`#", "http://h.example/x#a%20b%60#"},
        UrlCase{"http://h.example/%7e%zz/%", "http://h.example/%7e%zz/%"},
        UrlCase{"http://h.example/a/%2e%2E/b", "http://h.example/b"},
        UrlCase{"http://h.example/a/.%2e/b/%2E", "http://h.example/b/"},
        UrlCase{"http://h.example/a/..", "http://h.example/"},
        UrlCase{"http://h.example/../../x", "http://h.example/x"},
        UrlCase{"  http://h.example/a\tb\n\r ", "http://h.example/ab"},
        UrlCase{"http:\\\\h.example\\a\\b?c\\d", "http://h.example/a/b?c\\d"},
        UrlCase{"http:h.example/x", "http://h.example/x"},
        UrlCase{"http:///h.example/x", "http://h.example/x"},
        UrlCase{"http://h.example/?", "http://h.example/?"},
        UrlCase{"http://h.example/#", "http://h.example/#"},
        UrlCase{"http://0x7f.1/", "http://127.0.0.1/"},
        UrlCase{"http://[0:0::1]:80/", "http://[::1]/"},
        UrlCase{"http://us er:p@ss@h.example/", "http://us%20er:p%40ss@h.example/"},
        UrlCase{"", std::nullopt}, UrlCase{"not a url", std::nullopt},
        UrlCase{"/users/me", std::nullopt}, UrlCase{"127.0.0.1:8080/users/me", std::nullopt},
        UrlCase{"localhost:8080/users/me", std::nullopt}, UrlCase{"ftp://h.example/", std::nullopt},
        UrlCase{"file:///etc/passwd", std::nullopt}, UrlCase{"http://", std::nullopt},
        UrlCase{"http://h.example:99999/", std::nullopt}, UrlCase{"http://h ost/", std::nullopt}));

struct ResolveCase {
  std::string reference;
  std::optional<std::string> expected;
};

void PrintTo(const ResolveCase& c, std::ostream* os) {
  *os << c.reference;
}

class ResolveTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveTest, ResolvesAgainstTheAnsweringAddress) {
  const auto& c = GetParam();
  const auto result = resolve_http_url("http://h.example/a/b?q", c.reference);
  if (c.expected) {
    ASSERT_TRUE(result.has_value()) << c.reference << ": " << result.error().render();
    EXPECT_EQ(*result, *c.expected) << c.reference;
  } else {
    EXPECT_FALSE(result.has_value()) << c.reference << " gave " << *result;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResolveTest,
    ::testing::Values(
        ResolveCase{"../c", "http://h.example/c"},
        ResolveCase{"c d?e f", "http://h.example/a/c%20d?e%20f"},
        ResolveCase{"/x y", "http://h.example/x%20y"}, ResolveCase{"?z", "http://h.example/a/b?z"},
        ResolveCase{"", "http://h.example/a/b?q"}, ResolveCase{"#f", "http://h.example/a/b?q#f"},
        ResolveCase{"//Other.Example:81/z", "http://other.example:81/z"},
        ResolveCase{"HTTPS://NEW.example:443/p", "https://new.example/p"},
        ResolveCase{"ftp://h.example/", std::nullopt}, ResolveCase{"http://[bad/", std::nullopt}));

TEST(UrlSchemeTest, TellsAbsoluteFromRelative) {
  EXPECT_EQ(url_scheme("FTP://x/"), "ftp");
  EXPECT_EQ(url_scheme("mailto:a@b"), "mailto");
  EXPECT_EQ(url_scheme("/path:x"), std::nullopt);
  EXPECT_EQ(url_scheme("1http://x"), std::nullopt);
  EXPECT_EQ(url_scheme("relative"), std::nullopt);
}

TEST(UrlOriginTest, FillsInTheDefaultPort) {
  EXPECT_EQ(url_origin("http://h.example/x"), (Origin{"http", "h.example", "80"}));
  EXPECT_EQ(url_origin("https://h.example/"), (Origin{"https", "h.example", "443"}));
  EXPECT_EQ(url_origin("http://h.example:8080/"), (Origin{"http", "h.example", "8080"}));
  EXPECT_NE(*url_origin("http://h.example/"), *url_origin("https://h.example:80/"));
}

}  // namespace
}  // namespace quorl
