// The program as a whole: parsing outcomes, the error report, the commands without a service.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.h"

namespace quorl::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// --version or -V anywhere in the arguments, even after a subcommand three levels deep, prints
// only the version line with status 0; nothing of the command itself appears.
TEST(General, VersionAtEveryDepthWinsOverTheCommand) {
  Sandbox sandbox;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"-V"}, {"update", "--version"}, {"auth", "api-keys", "list", "-V"}}) {
    const auto r = sandbox.run(args);
    // Streaming the first argument labels which case failed.
    EXPECT_EQ(r.status, 0) << args.front();
    EXPECT_EQ(r.out, "quorl 0.2.4\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(General, HelpGoesToStandardOutput) {
  Sandbox sandbox;
  const auto r = sandbox.run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr("CLI for DovezOD - database and scope management"));
  EXPECT_THAT(r.out, HasSubstr("Self-update the CLI"));
  EXPECT_EQ(r.err, "");

  // "help" followed by a command path prints that group's help, also on standard output with
  // status 0.
  const auto sub = sandbox.run({"help", "auth", "api-keys"});
  EXPECT_EQ(sub.status, 0);
  EXPECT_THAT(sub.out, HasSubstr("Revoke an API key"));
}

// The cases cover an unknown command, a missing value, a missing required argument, a --type value
// in the wrong case, a --memory-mb of 4294967296 (2^32), and an extra positional argument.
TEST(General, UsageErrorsEndWithStatusTwoOnStandardError) {
  Sandbox sandbox;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"frob"},
           {"config", "set", "org"},
           {"auth", "api-keys", "revoke"},
           {"db", "create", "x", "--type", "SQL"},
           {"db", "create", "x", "--type", "sql", "--memory-mb", "4294967296"},
           {"--json", "auth", "whoami", "extra"},
       }) {
    const auto r = sandbox.run(args);
    EXPECT_EQ(r.status, 2) << args.front();
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith("error: "));
    // Each usage error also points the user at --help.
    EXPECT_THAT(r.err, HasSubstr("--help"));
  }
}

// A bare group prints its help to standard error with status 2; adding a flag turns it into a
// plain "error: " message instead.
TEST(General, GroupWithoutSubcommandShowsHelpOrSaysOneIsRequired) {
  Sandbox sandbox;
  const auto bare = sandbox.run({"org", "members"});
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_THAT(bare.err, HasSubstr("Add a member"));

  const auto with_flag = sandbox.run({"auth", "--json"});
  EXPECT_EQ(with_flag.status, 2);
  EXPECT_THAT(with_flag.err, StartsWith("error: "));
}

TEST(General, ArgumentsThatAreNotUtf8AreUsageErrors) {
  Sandbox sandbox;
  // The byte 0xE9 on its own is not a valid UTF-8 sequence, and the rejection comes before
  // anything is written, so no config file appears.
  const auto r = sandbox.run({"config", "set", "org", "caf\xe9"});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, StartsWith("error: "));
  EXPECT_FALSE(sandbox.has_config());
}

// One command that is not implemented yet, with the exact message it fails with.
struct Placeholder {
  std::vector<std::string> args;
  std::string message;
};

// Each case runs twice, plain and with --json. Both go to standard error with status 1; the JSON
// form is one pretty-printed object with a two-space indent.
TEST(General, PlaceholdersFailWithTheirMessageInTextAndJson) {
  const std::vector<Placeholder> cases = {
      {{"db", "list"}, "database commands not yet implemented (Phase Palisar Step b)"},
      {{"db", "create", "x", "--type", "graph", "--memory-mb", "0"},
       "database commands not yet implemented (Phase Palisar Step b)"},
      {{"scope", "token", "s"}, "scope commands not yet implemented (Phase Palisar Step d)"},
      {{"org", "members", "add", "a@b.c"},
       "org commands not yet implemented (Phase Palisar Step e)"},
      {{"env", "mydb", "--scope", "x"}, "env command not yet implemented (Phase Palisar Step b)"},
  };
  Sandbox sandbox;
  for (const auto& c : cases) {
    const auto text = sandbox.run(c.args);
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, "error: " + c.message + "\n");

    auto json_args = c.args;
    // Appending puts --json after the positional arguments, so the flag is accepted there too.
    json_args.push_back("--json");
    const auto json = sandbox.run(json_args);
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.out, "");
    EXPECT_EQ(json.err, "{\n  \"error\": \"" + c.message + "\"\n}\n");
  }
}

TEST(General, ErrorWordIsRedWhenColourIsForced) {
  Sandbox sandbox;
  // Colour is forced even though standard error is a pipe here; only the word "error" is wrapped
  // in escape codes, and the message stays uncoloured.
  sandbox.set_env("CLICOLOR_FORCE", "1");
  const auto r = sandbox.run({"db", "list"});
  EXPECT_EQ(r.err,
            "\x1b[31merror\x1b[0m: database commands not yet implemented (Phase Palisar Step b)\n");
}

TEST(General, UpdateIsTheSameWithOrWithoutJson) {
  Sandbox sandbox;
  // --json does not change this message.
  for (const auto& args : std::vector<std::vector<std::string>>{{"update"}, {"update", "--json"}}) {
    const auto r = sandbox.run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Self-update not yet implemented.\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(General, QuickstartOpensTheDocsOrReportsTheLauncher) {
  Sandbox sandbox;
  const auto recorded = sandbox.work() / "opened.txt";
  const auto script = sandbox.work() / "browser.sh";
  // The script records its first argument, the address the binary launched, in opened.txt for the
  // test to read.
  write_file(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + recorded.string() + "'\n");
  // owner_all replaces the mode, which makes the script executable.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);

  sandbox.set_env("BROWSER", script.string());
  const auto ok = sandbox.run({"quickstart"});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "Opened quickstart docs in your browser.\n");
  EXPECT_THAT(read_file(recorded), StartsWith("https://"));
  EXPECT_THAT(read_file(recorded), HasSubstr("/docs/quickstart"));

  // A launcher that exits non-zero makes quickstart fail with status 1, unlike the login flow,
  // which only warns.
  sandbox.set_env("BROWSER", "/bin/false");
  const auto failed = sandbox.run({"quickstart"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_THAT(failed.err, StartsWith("error: "));
}

TEST(General, BrokenConfigStopsEveryCommandUnlessTheEndpointIsGiven) {
  Sandbox sandbox;
  // A number for url, which the binary reports as a parse failure.
  sandbox.write_config("[api]\nurl = 5\n");
  // The message starts with the full config path.
  const std::string parse_error = "error: failed to parse " + sandbox.config_file().string() + ": ";

  for (const auto& args : std::vector<std::vector<std::string>>{
           {"update"}, {"config", "set", "org", "x"}, {"config", "path"}}) {
    const auto r = sandbox.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith(parse_error));
  }

  // With the endpoint given by flag or by QUORL_API_URL, update succeeds despite the broken file,
  // and --version works regardless.
  EXPECT_EQ(sandbox.run({"update", "--api-url", "http://127.0.0.1:1"}).status, 0);
  sandbox.set_env("QUORL_API_URL", "http://127.0.0.1:1");
  EXPECT_EQ(sandbox.run({"update"}).status, 0);
  EXPECT_EQ(sandbox.run({"--version"}).status, 0);
  // None of these runs rewrote the file.
  EXPECT_EQ(sandbox.config_text(), "[api]\nurl = 5\n");
}

TEST(General, ErrorReportUnderJsonIsOneObjectOnStandardError) {
  Sandbox sandbox;
  // Text that cannot be parsed as TOML at all.
  sandbox.write_config("not toml at all [");
  const auto r = sandbox.run({"--json", "update"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // --json before the command also turns this early failure into the single JSON object, with
  // stdout left empty.
  EXPECT_THAT(r.err, StartsWith("{\n  \"error\": \"failed to parse "));
  EXPECT_THAT(r.err, ::testing::EndsWith("\"\n}\n"));
}

}  // namespace
}  // namespace quorl::testing
