/*
 * Tests the output layer: JSON rendering and printing, whether terminal styles are emitted, styled
 * text, the success line, bordered tables fitted to a width, and timestamp formatting. Printing
 * functions are checked by capturing stdout with captured_stdout, and table output is split with
 * lines_of so each line's display width can be measured. The style decision is made once per
 * process, so tests that print styled text read styles_enabled() first and build their expected
 * strings from it. The death test runs the printing call in a child process and checks its exit
 * code and stderr.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "output/output.h"
#include "output/style.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using quorl::OutputMode;
using quorl::Style;
using quorl::TableRow;

// Returns exactly the bytes print wrote to stdout, so tests can compare trailing newlines as well
// as content.
std::string captured_stdout(const std::function<void()>& print) {
  ::testing::internal::CaptureStdout();
  print();
  return ::testing::internal::GetCapturedStdout();
}

// getline drops the final newline without adding an empty element, so "a\nb\n" gives {"a", "b"}; a
// table rendered with no trailing newline splits the same way.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ---- JSON ----------------------------------------------------------------------------------

TEST(Json, AssembledObjectsAreSortedByKeyInByteOrder) {
  // A json object keeps its keys sorted, so the rendering ignores insertion order: "Zed" comes
  // first because in ASCII uppercase letters precede '_', which precedes lowercase letters.
  json object;
  object["value"] = "v";
  object["key"] = "k";
  object["status"] = "set";
  object["Zed"] = 1;
  object["_under"] = 2;
  EXPECT_EQ(quorl::render_json_compact(object),
            R"({"Zed":1,"_under":2,"key":"k","status":"set","value":"v"})");
}

TEST(Json, RecordsKeepTheirMemberOrder) {
  // ordered_json keeps insertion order, and the compact rendering must keep that order rather than
  // sort it.
  ordered_json record;
  record["id"] = "i";
  record["api_key"] = "a";
  record["name"] = nullptr;
  record["created_at"] = 1700000000000;
  EXPECT_EQ(quorl::render_json_compact(record),
            R"({"id":"i","api_key":"a","name":null,"created_at":1700000000000})");
}

TEST(Json, PrettyLayout) {
  // One document covers nested objects, false, null, the empty string and empty containers under
  // two-space indentation.
  json object = {
      {"api", {{"url", "https://x.test"}}},
      {"authenticated", false},
      {"context", {{"org", nullptr}, {"scope", ""}}},
      {"empty_list", json::array()},
      {"empty_object", json::object()},
      {"list", {1, "two"}},
  };
  EXPECT_EQ(quorl::render_json_pretty(object), R"({
  "api": {
    "url": "https://x.test"
  },
  "authenticated": false,
  "context": {
    "org": null,
    "scope": ""
  },
  "empty_list": [],
  "empty_object": {},
  "list": [
    1,
    "two"
  ]
})");
  // Empty containers stay on one line with no inner newline, both at top level and when nested as
  // above.
  EXPECT_EQ(quorl::render_json_pretty(json::array()), "[]");
  EXPECT_EQ(quorl::render_json_pretty(ordered_json::object()), "{}");
}

TEST(Json, StringsAreEscapedAndNonAsciiWrittenAsUtf8) {
  const json value = std::string("q\"b\\s/\n\t\x01\x7F caf\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(quorl::render_json_compact(value),
            "\"q\\\"b\\\\s/\\n\\t\\u0001\x7F caf\xC3\xA9 \xF0\x9F\x98\x80\"");
}

TEST(Json, PrintHelpersEndWithANewline) {
  // The empty brace initializer builds a null member "a", which sorting places before "b".
  const json object = {{"b", 1}, {"a", {}}};
  // The print helpers use the same layouts as the render functions and add one trailing newline.
  EXPECT_EQ(captured_stdout([&] { quorl::print_json_compact(object); }), "{\"a\":null,\"b\":1}\n");
  EXPECT_EQ(captured_stdout([&] { quorl::print_json_pretty(object); }),
            "{\n  \"a\": null,\n  \"b\": 1\n}\n");
  const ordered_json record = {{"b", 1}, {"a", 2}};
  EXPECT_EQ(captured_stdout([&] { quorl::print_json_compact(record); }), "{\"b\":1,\"a\":2}\n");
}

TEST(JsonDeathTest, InvalidUtf8IsAnInternalFault) {
  // Text that is not valid UTF-8 cannot be serialized, so either printer ends the process with
  // exit code 101 and a stderr message starting "json serialization failed: ". EXPECT_EXIT runs
  // each call in a child so the test binary survives.
  const json bad = {{"name", "caf\xE9"}};
  EXPECT_EXIT(quorl::print_json_pretty(bad), ::testing::ExitedWithCode(101),
              "^json serialization failed: .*UTF-8");
  EXPECT_EXIT(quorl::print_json_compact(ordered_json(bad)), ::testing::ExitedWithCode(101),
              "^json serialization failed: ");
}

// ---- Styles --------------------------------------------------------------------------------

TEST(Styles, DecisionFollowsTheVariablesInOrder) {
  struct Case {
    const char* force;
    const char* no_color;
    const char* clicolor;
    bool terminal;
    bool expected;
  };
  // The order traced from the rows: CLICOLOR_FORCE set to anything but "0" turns styles on;
  // otherwise any NO_COLOR, even empty, turns them off; otherwise CLICOLOR "0" turns them off;
  // otherwise the terminal flag decides. For example, force "0" with a terminal falls through to
  // true.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, true, true},
      {nullptr, nullptr, nullptr, false, false},
      {"1", nullptr, nullptr, false, true},
      {"", nullptr, nullptr, false, true},  // set to anything but "0"
      {"0", nullptr, nullptr, false, false},
      {"0", nullptr, nullptr, true, true},
      {"1", "1", "0", false, true},         // forcing beats both
      {nullptr, "", nullptr, true, false},  // NO_COLOR counts even when empty
      {nullptr, "1", nullptr, true, false},
      {"0", "1", nullptr, true, false},
      {nullptr, nullptr, "0", true, false},
      {nullptr, nullptr, "1", true, true},
      {nullptr, nullptr, "1", false, false},  // CLICOLOR only ever turns styles off
      {nullptr, nullptr, "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "force=" << (c.force ? c.force : "(unset)")
                 << " no_color=" << (c.no_color ? c.no_color : "(unset)")
                 << " clicolor=" << (c.clicolor ? c.clicolor : "(unset)") << " tty=" << c.terminal);
    // This overload takes its inputs explicitly, so each row is judged without the process
    // environment or the cached decision.
    EXPECT_EQ(quorl::styles_enabled({c.force, c.no_color, c.clicolor, c.terminal}), c.expected);
  }
}

TEST(Styles, WrapTextInItsSequenceAndTheReset) {
  // When styles are on, the text is wrapped in its SGR sequence and followed by the ESC[0m reset.
  // When they are off, the text comes back unchanged, trailing padding included.
  EXPECT_EQ(quorl::styled(Style::Bold, "k", true), "\x1b[1mk\x1b[0m");
  EXPECT_EQ(quorl::styled(Style::Red, "error", true), "\x1b[31merror\x1b[0m");
  EXPECT_EQ(quorl::styled(Style::Green, "ok:", true), "\x1b[32mok:\x1b[0m");
  EXPECT_EQ(quorl::styled(Style::Cyan, "next", true), "\x1b[36mnext\x1b[0m");
  EXPECT_EQ(quorl::styled(Style::Bold, "padded   ", false), "padded   ");
  EXPECT_EQ(quorl::styled(Style::Cyan, "", true), "\x1b[36m\x1b[0m");
}

TEST(Styles, ProcessDecisionIsTakenOnce) {
  // The overload with no arguments caches its first answer. The variables are then set so that a
  // fresh decision would flip it: if first is true, CLICOLOR_FORCE "0" plus a set NO_COLOR would
  // turn styles off; if it is false, CLICOLOR_FORCE "1" would force them on. Equal answers prove
  // the cache.
  const bool first = quorl::styles_enabled();
  ::setenv("CLICOLOR_FORCE", first ? "0" : "1", 1);
  ::setenv("NO_COLOR", "", 1);
  EXPECT_EQ(quorl::styles_enabled(), first);
  ::unsetenv("CLICOLOR_FORCE");
  ::unsetenv("NO_COLOR");
}

// ---- Success line --------------------------------------------------------------------------

TEST(Success, LineAndOptionalHint) {
  // The expected markers depend on the cached process decision, so they are built from it rather
  // than assuming the output is not a terminal.
  const bool on = quorl::styles_enabled();
  const std::string ok = on ? "\x1b[32mok:\x1b[0m" : "ok:";
  const std::string next = on ? "\x1b[36mnext\x1b[0m" : "next";
  EXPECT_EQ(captured_stdout([] { quorl::print_success("Logged in as a@b.test", std::nullopt); }),
            ok + " Logged in as a@b.test\n");
  // A hint adds a blank line, then two spaces, the "next" marker, ": " and the hint.
  EXPECT_EQ(captured_stdout([] { quorl::print_success("Done", "quorl config"); }),
            ok + " Done\n\n  " + next + ": quorl config\n");
}

// ---- Tables --------------------------------------------------------------------------------

TEST(Table, BordersOfASmallTable) {
  const std::vector<std::string> headers = {"ID", "Name"};
  const std::vector<TableRow> rows = {{"1", "a"}, {"22", "bcd"}};
  // Each column is its widest cell plus one space on each side. ID holds 2, so it gets 4 dashes;
  // Name holds 4, so it gets 6. With three vertical borders the table is 4 + 6 + 3 = 13 columns.
  EXPECT_EQ(quorl::render_table(headers, rows, std::nullopt),
            "┌────┬──────┐\n"
            "│ ID ┆ Name │\n"
            "╞════╪══════╡\n"
            "│ 1  ┆ a    │\n"
            "│ 22 ┆ bcd  │\n"
            "└────┴──────┘");
  // A table narrower than the width is left alone.
  EXPECT_EQ(quorl::render_table(headers, rows, 80), quorl::render_table(headers, rows, {}));
}

TEST(Table, WideCharactersAlign) {
  const std::vector<TableRow> rows = {{"\xE6\x97\xA5\xE6\x9C\xAC", "x"}, {"e\xCC\x81", "y"}};
  // Widths count display columns, not bytes: the first cell pads as four columns wide, and the
  // second, three bytes long, pads as one, so both rows end under the header's border.
  EXPECT_EQ(quorl::render_table({"N", "V"}, rows, std::nullopt),
            "┌──────┬───┐\n"
            "│ N    ┆ V │\n"
            "╞══════╪═══╡\n"
            "│ \xE6\x97\xA5\xE6\x9C\xAC ┆ x │\n"
            "│ e\xCC\x81    ┆ y │\n"
            "└──────┴───┘");
}

TEST(Table, WrapsInsideCellsToFitTheWidth) {
  // At width 20 the borders take 3 * 2 + 1 = 7 columns, leaving 13 for content. Name keeps its
  // natural 4 and Value gets 9, so "the quick" exactly fills a line and the text breaks at spaces
  // into three lines.
  const std::vector<TableRow> rows = {{"x", "the quick brown fox jumps"}};
  // Unwrapped, the table is five lines: top border, header, separator, the one row and the bottom
  // border.
  EXPECT_EQ(quorl::render_table({"Name", "Value"}, rows, 20),
            "┌──────┬───────────┐\n"
            "│ Name ┆ Value     │\n"
            "╞══════╪═══════════╡\n"
            "│ x    ┆ the quick │\n"
            "│      ┆ brown fox │\n"
            "│      ┆ jumps     │\n"
            "└──────┴───────────┘");
  // Without a width nothing wraps.
  EXPECT_EQ(lines_of(quorl::render_table({"Name", "Value"}, rows, std::nullopt)).size(), 5u);
}

TEST(Table, LongWordsAreCutAndWideCharactersNeverSplit) {
  // One column at width 8 leaves 8 - 4 = 4 content columns, so a ten-letter word with no space is
  // cut into 4, 4 and 2 letters.
  EXPECT_EQ(quorl::render_table({"K"}, {{"abcdefghij"}}, 8),
            "┌──────┐\n"
            "│ K    │\n"
            "╞══════╡\n"
            "│ abcd │\n"
            "│ efgh │\n"
            "│ ij   │\n"
            "└──────┘");
  // At width 7 the column holds 3 content columns. Each wide character takes 2, so only one fits
  // per line, and the spare column is padded rather than splitting a character.
  EXPECT_EQ(quorl::render_table({"K"}, {{"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"}}, 7),
            "┌─────┐\n"
            "│ K   │\n"
            "╞═════╡\n"
            "│ \xE6\x97\xA5  │\n"
            "│ \xE6\x9C\xAC  │\n"
            "│ \xE8\xAA\x9E  │\n"
            "└─────┘");
}

TEST(Table, FittedTablesNeverExceedTheWidth) {
  const std::vector<std::string> headers = {"ID", "Name", "Prefix", "Created"};
  const std::vector<TableRow> rows = {
      {"7d1c6a0e-0b7e-4f4e-9a59-2f1f4a1d2b11", "deploy key for the staging cluster",
       "qrl_sk_abcd...", "2023-11-14 22:13 UTC"},
      {"2", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E notes", "qrl_sk_ef01...",
       "2000-02-29 00:00 UTC"},
      {"3", "", "qrl_sk_...", "1970-01-01 00:00 UTC"},
  };
  const std::string natural = quorl::render_table(headers, rows, std::nullopt);
  // The top border's display width is the table's width; display_width is needed because each
  // box-drawing character is several bytes.
  const std::size_t natural_width = quorl::display_width(lines_of(natural).front());
  // The borders take 3 * 4 + 1 columns; the narrowest content is one character per column but
  // two for the column holding wide characters.
  constexpr std::size_t kSmallestFit = 13 + 5;
  for (std::size_t width = 0; width <= natural_width + 5; ++width) {
    SCOPED_TRACE(width);
    const std::string table = quorl::render_table(headers, rows, width);
    const std::vector<std::string> lines = lines_of(table);
    const std::size_t first = quorl::display_width(lines.front());
    // Every line must match the top border's width, so rows stay aligned at every width in the
    // sweep.
    for (const std::string& line : lines) EXPECT_EQ(quorl::display_width(line), first) << line;
    // Below 18 columns (13 for borders plus 5 for the narrowest content) the table cannot shrink
    // further and stays at exactly 18.
    if (width < kSmallestFit) {
      EXPECT_EQ(first, kSmallestFit);
    } else if (width < natural_width) {
      EXPECT_EQ(first, width);  // the whole width is used when the content needs more
    } else {
      // At or above the natural width, the result equals the unconstrained rendering byte for
      // byte.
      EXPECT_EQ(table, natural);
    }
  }
}

TEST(Table, LinesInsideACellStayInsideIt) {
  // An embedded newline starts a new line inside the cell, the cell is sized by its longest line
  // ("one", 3), and the other cell in that row is padded with blanks.
  EXPECT_EQ(quorl::render_table({"A", "B"}, {{"one\ntwo", "x"}}, std::nullopt),
            "┌─────┬───┐\n"
            "│ A   ┆ B │\n"
            "╞═════╪═══╡\n"
            "│ one ┆ x │\n"
            "│ two ┆   │\n"
            "└─────┴───┘");
}

TEST(Table, PrintByMode) {
  const ordered_json empty = {{"api_keys", ordered_json::array()}};
  // Human mode with no rows prints "No results." instead of an empty table.
  EXPECT_EQ(captured_stdout([&] { quorl::print_table({"ID"}, {}, empty, OutputMode::Human); }),
            "No results.\n");
  EXPECT_EQ(captured_stdout([&] { quorl::print_table({"ID"}, {}, empty, OutputMode::Json); }),
            "{\n  \"api_keys\": []\n}\n");
  const ordered_json full = {{"api_keys", {{{"id", "1"}}}}};
  // Json mode ignores the rows and prints the document pretty, with a trailing newline.
  EXPECT_EQ(captured_stdout([&] { quorl::print_table({"ID"}, {{"1"}}, full, OutputMode::Json); }),
            "{\n  \"api_keys\": [\n    {\n      \"id\": \"1\"\n    }\n  ]\n}\n");
  // Captured output is not a terminal: natural widths, nothing wraps however long the cell.
  const std::string long_cell(500, 'w');
  EXPECT_EQ(
      captured_stdout([&] { quorl::print_table({"ID"}, {{long_cell}}, full, OutputMode::Human); }),
      quorl::render_table({"ID"}, {{long_cell}}, std::nullopt) + "\n");
}

// ---- Timestamps ----------------------------------------------------------------------------

TEST(Timestamp, Formats) {
  struct Case {
    std::int64_t millis;
    const char* text;
  };
  // Seconds and milliseconds are dropped, so 59'999 still prints 00:00. Leap days follow Gregorian
  // rules, so 2100 has none. Years may run past four digits, and the int64 extremes format without
  // overflow. Negative values round down: -60'000 is exactly 23:59, while -60'001 falls into
  // 23:58.
  const Case cases[] = {
      {0, "1970-01-01 00:00 UTC"},
      {59'999, "1970-01-01 00:00 UTC"},
      {60'000, "1970-01-01 00:01 UTC"},
      {1'700'000'000'000, "2023-11-14 22:13 UTC"},
      {951'782'400'000, "2000-02-29 00:00 UTC"},
      {68'169'600'000, "1972-02-29 00:00 UTC"},
      {68'256'000'000, "1972-03-01 00:00 UTC"},
      {978'307'140'000, "2000-12-31 23:59 UTC"},
      {978'307'199'999, "2000-12-31 23:59 UTC"},
      {978'307'200'000, "2001-01-01 00:00 UTC"},
      {4'107'542'340'000, "2100-02-28 23:59 UTC"},  // 2100 is not a leap year
      {4'107'542'400'000, "2100-03-01 00:00 UTC"},
      {253'402'300'800'000, "10000-01-01 00:00 UTC"},
      // Before the epoch: the instant's own minute and day, not the next ones.
      {-1, "1969-12-31 23:59 UTC"},
      {-60'000, "1969-12-31 23:59 UTC"},
      {-60'001, "1969-12-31 23:58 UTC"},
      {-58'015'800'000, "1968-02-29 12:30 UTC"},
      {-2'203'891'200'000, "1900-03-01 00:00 UTC"},
      {std::numeric_limits<std::int64_t>::max(), "292278994-08-17 07:12 UTC"},
      {std::numeric_limits<std::int64_t>::min(), "-292275055-05-16 16:47 UTC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quorl::format_timestamp(c.millis), c.text) << c.millis;
  }
}

}  // namespace
