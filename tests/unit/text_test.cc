#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Utf8Case {
  std::string bytes;
  bool valid;
  std::string lossy;  // the repaired text; U+FFFD is EF BF BD
};

constexpr const char* kBad = "\xEF\xBF\xBD";

TEST(Utf8, ValidationAndLossyRepair) {
  const std::string r = kBad;
  const Utf8Case cases[] = {
      {"", true, ""},
      {"plain ascii", true, "plain ascii"},
      {std::string("nul\0inside", 10), true, std::string("nul\0inside", 10)},
      {"caf\xC3\xA9", true, "caf\xC3\xA9"},
      {"\xE6\x97\xA5\xF0\x9F\x98\x80", true, "\xE6\x97\xA5\xF0\x9F\x98\x80"},
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},  // U+10FFFF, the last code point
      {"caf\xE9", false, "caf" + r},                   // Latin-1
      {"\x80", false, r},                              // lone continuation byte
      {"\xC0\xAF", false, r + r},                      // overlong '/'
      {"\xE0\x80\xAF", false, r + r + r},              // overlong, E0 needs A0..BF next
      {"\xED\xA0\x80", false, r + r + r},              // surrogate U+D800
      {"\xF4\x90\x80\x80", false, r + r + r + r},      // above U+10FFFF
      {"\xF5\x80", false, r + r},
      {"\xFF", false, r},
      {"\xF0\x9F\x98", false, r},  // truncated: one maximal subpart
      {"\xF0\x9F\x98x", false, r + "x"},
      {"\xE6\x97", false, r},
      {"a\xC3", false, "a" + r},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(quorl::is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(quorl::utf8_lossy(c.bytes), c.lossy);
  }
}

TEST(Text, DisplayWidth) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"abc", 3},
      {"caf\xC3\xA9", 4},
      {"e\xCC\x81", 1},                 // combining acute accent takes no column
      {"\xE6\x97\xA5\xE6\x9C\xAC", 4},  // East Asian wide
      {"\xF0\x9F\x98\x80", 2},          // emoji
      {"\xEF\xBC\xA1", 2},              // fullwidth A
      {"\xE2\x94\x80\xE2\x94\x86", 2},  // box drawing is narrow
  };
  for (const auto& [text, width] : cases) {
    EXPECT_EQ(quorl::display_width(text), width) << ::testing::PrintToString(text);
  }
}

TEST(Text, TrimUnicodeWhitespace) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\r\n key \n", "key"},
      {"\xE3\x80\x80"
       "key\xC2\xA0",
       "key"},                             // ideographic space, no-break space
      {"\xE2\x80\xA8key\xC2\x85", "key"},  // line separator, next line
      {"a b", "a b"},                      // inner white space stays
      {"\xE2\x80\x8Bkey\xE2\x80\x8B", "\xE2\x80\x8Bkey\xE2\x80\x8B"},  // zero-width space is not
      {"\xEF\xBB\xBFkey", "\xEF\xBB\xBFkey"},                          // nor the byte order mark
      {" \xE6\x97\xA5 ", "\xE6\x97\xA5"},
  };
  for (const auto& [text, trimmed] : cases) {
    EXPECT_EQ(quorl::trim_unicode_whitespace(text), trimmed) << ::testing::PrintToString(text);
  }
}

TEST(Text, PercentEncode) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b/c?d#e&f=g+h%", "a%20b%2Fc%3Fd%23e%26f%3Dg%2Bh%25"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {std::string("\0\xFF", 2), "%00%FF"},
      {"http://127.0.0.1:5000/callback", "http%3A%2F%2F127.0.0.1%3A5000%2Fcallback"},
  };
  for (const auto& [text, encoded] : cases) {
    EXPECT_EQ(quorl::percent_encode(text), encoded) << ::testing::PrintToString(text);
  }
}

TEST(Text, FirstCharacterLength) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"ab", 1},
      {"\xC3\xA9x", 2},
      {"\xF0\x9F\x98\x80", 4},
      {"\xFF"
       "a",
       1},              // a stray byte
      {"\xE2\x82", 2},  // a sequence cut short is one invalid part
      {"\xE2\x82"
       "a",
       2},  // and stops where the next character starts
  };
  for (const auto& [text, length] : cases) {
    EXPECT_EQ(quorl::first_character_length(text), length) << ::testing::PrintToString(text);
  }
}

}  // namespace
