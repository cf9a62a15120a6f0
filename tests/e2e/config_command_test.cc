// config, config set, config path, and the project file seen through them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "harness.h"

namespace quorl::testing {
namespace {

using ::testing::HasSubstr;

// On a fresh machine every context value is unset, api.url has its default and authenticated is
// no.
TEST(ConfigCommand, ShowOnAFreshMachine) {
  Sandbox sandbox;
  const auto text = sandbox.run({"config"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out,
            "  org            (not set)\n"
            "  project        (not set)\n"
            "  environment    (not set)\n"
            "  scope          (not set)\n"
            "  api.url        https://api.dovezod.com\n"
            "  authenticated  no\n");
  EXPECT_EQ(text.err, "");

  const auto json = sandbox.run({"config", "--json"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out,
            "{\n"
            "  \"api\": {\n"
            "    \"url\": \"https://api.dovezod.com\"\n"
            "  },\n"
            "  \"authenticated\": false,\n"
            "  \"context\": {\n"
            "    \"environment\": null,\n"
            "    \"org\": null,\n"
            "    \"project\": null,\n"
            "    \"scope\": null\n"
            "  }\n"
            "}\n");
  // Showing the config, in either form, never creates the file.
  EXPECT_FALSE(sandbox.has_config());
}

// The api.url in the file beats QUORL_API_URL in this output, and the project file's project
// overrides the user config's.
TEST(ConfigCommand, ShowUsesTheFileNotTheEnvironmentEndpointAndTheProjectFile) {
  Sandbox sandbox;
  sandbox.write_config(
      "[auth]\ntoken = \"t\"\n\n[context]\norg = \"acme\"\nproject = \"user-proj\"\n"
      "scope = \"\"\n\n[api]\nurl = \"http://file.example\"\n");
  write_file(sandbox.work() / ".quorl", "project = \"here\"\n");
  sandbox.set_env("QUORL_API_URL", "http://env.example");
  sandbox.set_env("CLICOLOR_FORCE", "1");
  const auto r = sandbox.run({"config"});
  EXPECT_EQ(r.status, 0);
  // An empty scope shows as empty, not "(not set)". Labels are padded inside the bold escape, so
  // padding comes from the plain label width.
  EXPECT_EQ(r.out,
            "  \x1b[1morg          \x1b[0m  acme\n"
            "  \x1b[1mproject      \x1b[0m  here\n"
            "  \x1b[1menvironment  \x1b[0m  (not set)\n"
            "  \x1b[1mscope        \x1b[0m  \n"
            "  \x1b[1mapi.url      \x1b[0m  http://file.example\n"
            "  \x1b[1mauthenticated\x1b[0m  yes\n");
}

// An empty QUORL_API_KEY still counts as authenticated. NO_COLOR disables styling just by being
// present, since styles_enabled checks only for null.
TEST(ConfigCommand, EnvironmentKeyCountsAsAuthenticatedAndNoColourWins) {
  Sandbox sandbox;
  sandbox.set_env("QUORL_API_KEY", "");
  sandbox.set_env("NO_COLOR", "");
  const auto r = sandbox.run({"config"});
  EXPECT_THAT(r.out, HasSubstr("  authenticated  yes\n"));
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

TEST(ConfigCommand, SetWritesTheCanonicalFilePrivately) {
  Sandbox sandbox;
  const auto r = sandbox.run({"config", "set", "api.url", "http://127.0.0.1:9"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Set api.url = \"http://127.0.0.1:9\"\n");
  EXPECT_EQ(sandbox.config_text(), "[auth]\n\n[context]\n\n[api]\nurl = \"http://127.0.0.1:9\"\n");

  struct stat file {};
  struct stat dir {};
  ASSERT_EQ(::stat(sandbox.config_file().c_str(), &file), 0);
  ASSERT_EQ(::stat(sandbox.config_file().parent_path().c_str(), &dir), 0);
  // The file is written with mode 0600 and its folder with mode 0700.
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(dir.st_mode & 0777, 0700u);

  // Values are stored verbatim, quotes and all, and survive a second save untouched.
  const auto quoted = sandbox.run({"config", "set", "org", "a \"b\"\\c"});
  // The confirmation echoes the raw value inside quotes without escaping it, while the file
  // escapes quotes and backslashes.
  EXPECT_EQ(quoted.out, "Set org = \"a \"b\"\\c\"\n");
  EXPECT_EQ(
      sandbox.config_text(),
      "[auth]\n\n[context]\norg = \"a \\\"b\\\"\\\\c\"\n\n[api]\nurl = \"http://127.0.0.1:9\"\n");
  const auto json = sandbox.run({"config", "--json"});
  EXPECT_THAT(json.out, HasSubstr("\"org\": \"a \\\"b\\\"\\\\c\""));
}

TEST(ConfigCommand, SetUnderJsonAndEmptyValue) {
  Sandbox sandbox;
  // --json is accepted before the subcommand, and an empty value is stored as an empty string.
  const auto r = sandbox.run({"--json", "config", "set", "scope", ""});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"key\":\"scope\",\"status\":\"set\",\"value\":\"\"}\n");
  EXPECT_THAT(sandbox.config_text(), HasSubstr("scope = \"\"\n"));
}

TEST(ConfigCommand, SetRejectsUnknownKeysAndKeepsTheFile) {
  Sandbox sandbox;
  sandbox.write_config("[context]\norg = \"keep\"\n# mine\n");
  // Keys are case-sensitive and auth settings cannot be set. A rejected key leaves the file byte
  // for byte, comment included.
  for (const std::string key : {"Org", "auth.token", "api_key", "url"}) {
    const auto r = sandbox.run({"config", "set", key, "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: unknown config key '" + key +
                         "'. Valid keys: org, project, environment, scope, api.url\n");
  }
  EXPECT_EQ(sandbox.config_text(), "[context]\norg = \"keep\"\n# mine\n");
}

TEST(ConfigCommand, SetReportsAFolderThatCannotBeMade) {
  Sandbox sandbox;
  // A plain file where the config folder belongs makes folder creation fail, and the error names
  // that path.
  write_file(sandbox.home() / ".quorl", "a plain file");
  const auto r = sandbox.run({"--api-url", "http://x", "config", "set", "org", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, ::testing::StartsWith("error: failed to create " +
                                           (sandbox.home() / ".quorl").string() + ": "));
}

TEST(ConfigCommand, PathInTextAndJson) {
  Sandbox sandbox;
  const std::string path = sandbox.config_file().string();
  EXPECT_EQ(sandbox.run({"config", "path"}).out, path + "\n");
  EXPECT_EQ(sandbox.run({"config", "path", "--json"}).out, "{\"path\":\"" + path + "\"}\n");
  // Asking for the path does not create the file.
  EXPECT_FALSE(sandbox.has_config());
}

TEST(ConfigCommand, ProjectFileWarningsGoToStandardErrorOnly) {
  Sandbox sandbox;
  write_file(sandbox.work() / ".quorl", "project = [broken");
  // A broken project file only warns on standard error; the command still exits 0 with clean JSON
  // and project null.
  const auto r = sandbox.run({"config", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.err, ::testing::StartsWith("warning: could not parse " +
                                           (sandbox.work() / ".quorl").string() + ": "));
  EXPECT_THAT(r.out, HasSubstr("\"project\": null"));
}

}  // namespace
}  // namespace quorl::testing
