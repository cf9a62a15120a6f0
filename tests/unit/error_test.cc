/*
 * Tests quorl::Error, a chain of messages where context() adds an outer link at the front and
 * render() joins the links with ": ". from_errno takes the system text for an errno value, and the
 * fail helpers build the unexpected side of Result and Status values.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

using quorl::Error;
using quorl::Result;
using quorl::Status;

TEST(Error, SingleMessageRendersAsItself) {
  const Error e("could not determine home directory");
  EXPECT_EQ(e.chain(), std::vector<std::string>{"could not determine home directory"});
  EXPECT_EQ(e.render(), "could not determine home directory");
}

TEST(Error, ContextGoesInFrontAndRendersJoined) {
  Error e = Error("expected a string").context("failed to parse /h/.quorl/config.toml");
  // context on an rvalue adds "outer" at the front of the existing chain.
  e = std::move(e).context("outer");
  EXPECT_EQ(e.chain(), (std::vector<std::string>{"outer", "failed to parse /h/.quorl/config.toml",
                                                 "expected a string"}));
  EXPECT_EQ(e.render(), "outer: failed to parse /h/.quorl/config.toml: expected a string");
}

TEST(Error, MessagesAreKeptVerbatim) {
  // A message that holds the separator or is empty is still one link of the chain.
  const Error e = Error("").context("a: b");
  EXPECT_EQ(e.chain().size(), 2u);
  // The links "a: b" and "" render as "a: b: "; only the chain keeps where they split.
  EXPECT_EQ(e.render(), "a: b: ");
}

TEST(Error, FromErrnoUsesTheSystemText) {
  EXPECT_EQ(Error::from_errno(ENOENT).render(), "No such file or directory");
  EXPECT_EQ(Error::from_errno(EACCES).render(), "Permission denied");
  // An errno with no known name still gives non-empty text.
  EXPECT_FALSE(Error::from_errno(123456).render().empty());
}

Result<int> failing() {
  return quorl::fail("inner");
}

TEST(Error, FailHelpersBuildUnexpectedValues) {
  const Status plain = quorl::fail("boom");
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error(), Error("boom"));

  // Adds "outer" in front of the error from failing().
  const Result<int> wrapped = quorl::fail_with_context(failing(), "outer");
  ASSERT_FALSE(wrapped.has_value());
  EXPECT_EQ(wrapped.error().render(), "outer: inner");

  const Status from_error = quorl::fail(Error("x").context("y"));
  EXPECT_EQ(from_error.error().chain(), (std::vector<std::string>{"y", "x"}));
}

}  // namespace
