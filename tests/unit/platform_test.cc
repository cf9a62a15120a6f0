/*
 * Tests the home-directory lookup and opening an address in a browser. Each browser test points
 * BROWSER or PATH at a small shell script that write_script puts in a temporary directory, and
 * ScopedEnv sets the variable for that scope. The scripts record their arguments to files or end
 * in a chosen way. The tests then check the Status that open_in_browser returns and its rendered
 * error text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/browser.h"
#include "platform/home.h"
#include "process.h"
#include "scoped_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorl::testing::read_file;
using quorl::testing::TempDir;
using quorl::testing::write_file;

using quorl::testing::ScopedEnv;

// Prepends a /bin/sh shebang and sets mode 0755 so the script can be executed directly by path.
fs::path write_script(const fs::path& dir, const std::string& name, const std::string& body) {
  const fs::path path = dir / name;
  write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms(0755));
  return path;
}

TEST(HomeDirectory, TakesHomeAsItIs) {
  // A value containing a space comes back unchanged.
  ScopedEnv home("HOME", "/x/y z");
  EXPECT_EQ(quorl::home_directory(), std::optional(fs::path("/x/y z")));
}

TEST(Browser, LauncherOutcomeBecomesTheResult) {
  struct Case {
    const char* browser;
    std::optional<std::string> error;  // nothing: success
  };
  // A nonzero exit and a failed start give distinct messages, and the start failure carries the
  // system's error text.
  const Case cases[] = {
      {"/bin/true", std::nullopt},
      {"/bin/false", "/bin/false exited with status 1"},
      {"/nonexistent/browser", "could not start /nonexistent/browser: No such file or directory"},
      {"quorl-no-such-browser-on-path",
       "could not start quorl-no-such-browser-on-path: No such file or directory"},
  };
  // A bare name is looked up in PATH, which here holds one empty folder.
  TempDir empty;
  ScopedEnv path("PATH", empty.path().c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.browser);
    // BROWSER is reset on each pass, while the PATH override lasts for the whole loop.
    ScopedEnv browser("BROWSER", c.browser);
    const quorl::Status opened = quorl::open_in_browser("https://example.test/");
    if (c.error) {
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error().render(), *c.error);
    } else {
      EXPECT_TRUE(opened.has_value()) << opened.error().render();
    }
  }
}

TEST(Browser, KilledLauncherIsAnError) {
  TempDir dir;
  // The script kills its own shell with SIGKILL, so the launcher ends by signal rather than by
  // exit status, and the error names the signal.
  ScopedEnv browser("BROWSER", write_script(dir.path(), "b", "kill -9 $$\n").c_str());
  const quorl::Status opened = quorl::open_in_browser("https://example.test/");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().render(), (dir.path() / "b").string() + " was killed by signal 9");
}

TEST(Browser, AddressIsOneArgumentWithoutAShell) {
  TempDir dir;
  const fs::path record = dir.path() / "args";
  // The recorder writes its argument count on one line, then its first argument verbatim.
  const fs::path script = write_script(dir.path(), "recorder",
                                       "printf '%s\\n' \"$#\" > '" + record.string() +
                                           "'\nprintf '%s' \"$1\" >> '" + record.string() + "'\n");
  ScopedEnv browser("BROWSER", script.c_str());
  // The address holds spaces, quotes, $(...), a semicolon, backquotes and a pipe. A recorded count
  // of 1 and the exact text show it arrived as one argument, and the missing file shows no command
  // substitution ran.
  const std::string url = "https://example.test/a b?x=\"q\"&y='s'&z=$(touch " +
                          (dir.path() / "pwned").string() + ");echo `id` | cat > /dev/null";
  ASSERT_TRUE(quorl::open_in_browser(url).has_value());
  EXPECT_EQ(read_file(record), "1\n" + url);
  EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
}

#if !defined(__APPLE__)
// Built only off Apple platforms. Here the opener is found as xdg-open on PATH, which points at
// the script directory.
TEST(Browser, WithoutBrowserVariableThePlatformOpenerRuns) {
  TempDir dir;
  const fs::path record = dir.path() / "opened";
  write_script(dir.path(), "xdg-open", "printf '%s' \"$1\" > '" + record.string() + "'\n");
  ScopedEnv path("PATH", dir.path().c_str());
  // Both a null and an empty BROWSER fall back to the opener. The record is removed on each pass
  // so a stale file cannot satisfy the check.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv browser("BROWSER", value);
    fs::remove(record);
    ASSERT_TRUE(quorl::open_in_browser("https://example.test/x").has_value());
    EXPECT_EQ(read_file(record), "https://example.test/x");
  }
}
#endif

TEST(Browser, LauncherOutputStaysOffStandardOutput) {
  TempDir dir;
  ScopedEnv browser(
      "BROWSER",
      write_script(dir.path(), "chatty", "echo to-stdout\necho to-stderr >&2\n").c_str());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const quorl::Status opened = quorl::open_in_browser("https://example.test/");
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(out, "");
  // Both lines of the launcher's output land in stderr, in order, while the program's stdout stays
  // empty.
  EXPECT_EQ(err, "to-stdout\nto-stderr\n");
}

TEST(Browser, LauncherStillRunningCountsAsOpened) {
  TempDir dir;
  ScopedEnv browser("BROWSER", write_script(dir.path(), "slow", "sleep 1\nexit 3\n").c_str());
  // With a 50 ms wait, a launcher that is still sleeping when the wait ends counts as opened, even
  // though it later exits with status 3.
  EXPECT_TRUE(quorl::open_in_browser("https://example.test/", 50ms).has_value());
}

}  // namespace
