/*
 * These tests exercise `parse`, which turns an argument list (without the program name) plus an
 * optional environment value into either a `Cli` record or a `ParseExit` carrying an exit status
 * and the text for standard output and standard error. The helpers `accept` and `refuse` run
 * `parse` and record a failure when the other outcome comes back. `as` and the group accessors
 * walk the nested command variants down to a leaf action. Two table-driven suites check accepted
 * lines field by field and check that usage errors exit with status 2 and show the usage on
 * standard error. The remaining tests cover where global options may appear, where the API URL
 * comes from, the `--memory-mb` number format, version output, the forms and content of help, and
 * groups given no subcommand.
 */
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace quorl::cli {
namespace {

using Args = std::vector<std::string>;
using Env = std::optional<std::string>;

// Wraps each argument in brackets and concatenates them, so empty arguments and spaces stay
// visible in traces; for example {"--name", ""} becomes "[--name][]".
std::string joined(const Args& args) {
  std::string out;
  for (const auto& a : args) out += "[" + a + "]";
  return out;
}

// Parses and expects a command line to be accepted.
std::optional<Cli> accept(const Args& args, const Env& env = std::nullopt) {
  // The second argument feeds the API URL when `--api-url` is absent. The UTF-8 case below shows
  // that the error names it as the QUORL_API_URL environment variable.
  auto outcome = parse(args, env);
  // A `ParseExit` means the parser ended the run itself (help, version or an error). The message
  // prints the status, standard error and then standard output, so the reason shows in the test
  // log. Returning nullopt lets callers use `ASSERT_TRUE` to stop.
  if (auto* exit = std::get_if<ParseExit>(&outcome)) {
    ADD_FAILURE() << "refused " << joined(args) << " with status " << exit->status << ":\n"
                  << exit->err << exit->out;
    return std::nullopt;
  }
  // `outcome` is a local that is not used again, so moving the `Cli` out avoids a copy.
  return std::get<Cli>(std::move(outcome));
}

// Parses and expects the parser to end the run itself.
ParseExit refuse(const Args& args, const Env& env = std::nullopt) {
  auto outcome = parse(args, env);
  // Returns a copy of the exit so callers can check its status and both texts.
  if (auto* exit = std::get_if<ParseExit>(&outcome)) return *exit;
  ADD_FAILURE() << "accepted " << joined(args);
  // This placeholder lets callers keep running their checks after the recorded failure. They
  // compare the status with 0 or 2, so -1 makes those checks fail as well.
  return ParseExit{.status = -1, .out = "", .err = ""};
}

// Narrows a variant; on the wrong alternative the test fails and std::get ends it.
template <class T, class V>
const T& as(const V& v) {
  // The failure is recorded with the actual index first. `std::get` then throws
  // `std::bad_variant_access`, which gtest reports as an exception and which ends the current
  // test.
  if (!std::holds_alternative<T>(v)) ADD_FAILURE() << "unexpected alternative " << v.index();
  return std::get<T>(v);
}

// `auth`, `db`, `scope` and `org` each narrow the top-level command variant to one group and
// return that group's own command record. Its `action` field holds the next variant to narrow.
const AuthCommands& auth(const Cli& c) {
  return as<Commands::Auth>(c.command.command).command;
}
const DbCommands& db(const Cli& c) {
  return as<Commands::Db>(c.command.command).command;
}
const ScopeCommands& scope(const Cli& c) {
  return as<Commands::Scope>(c.command.command).command;
}
const OrgCommands& org(const Cli& c) {
  return as<Commands::Org>(c.command.command).command;
}
// Goes two levels down: first into the auth group, then into its `ApiKeys` action, returning that
// record's own command.
const ApiKeysCommands& api_keys(const Cli& c) {
  return as<AuthCommands::ApiKeys>(auth(c).action).command;
}

// One accepted command line paired with the checks on the record it produces. `check` runs only
// after `accept` succeeded.
struct RecordCase {
  Args args;
  std::function<void(const Cli&)> check;
};

// gtest uses this overload to print a parameter in failure output, so a failing case shows its
// argument list instead of raw bytes.
void PrintTo(const RecordCase& c, std::ostream* os) {
  *os << joined(c.args);
}

class Records : public testing::TestWithParam<RecordCase> {};

// Every case runs without global options and without an environment value. `json` must therefore
// be false and `api_url` unset, so any line that sets them by accident fails.
TEST_P(Records, ParseToTheRecordTyped) {
  const auto& param = GetParam();
  SCOPED_TRACE(joined(param.args));
  const auto cli = accept(param.args);
  ASSERT_TRUE(cli);
  EXPECT_FALSE(cli->json);
  EXPECT_EQ(cli->api_url, std::nullopt);
  // The checks use EXPECT, so one case can report several wrong fields at once.
  param.check(*cli);
}

// Cases whose check only calls `as<...>` verify which alternative was chosen and nothing else,
// because those actions have no fields the test reads.
INSTANTIATE_TEST_SUITE_P(
    Cli, Records,
    testing::Values(
        RecordCase{
            {"auth", "login"},
            [](const Cli& c) { EXPECT_FALSE(as<AuthCommands::Login>(auth(c).action).headless); }},
        RecordCase{
            {"auth", "login", "--headless"},
            [](const Cli& c) { EXPECT_TRUE(as<AuthCommands::Login>(auth(c).action).headless); }},
        RecordCase{{"auth", "logout"},
                   [](const Cli& c) { as<AuthCommands::Logout>(auth(c).action); }},
        RecordCase{{"auth", "whoami"},
                   [](const Cli& c) { as<AuthCommands::Whoami>(auth(c).action); }},
        RecordCase{{"auth", "api-keys", "create"},
                   [](const Cli& c) {
                     // Without `--name` the field stays nullopt, which the following cases keep
                     // apart from an explicitly given empty string.
                     EXPECT_EQ(as<ApiKeysCommands::Create>(api_keys(c).action).name, std::nullopt);
                   }},
        RecordCase{{"auth", "api-keys", "create", "--name", " CI key "},
                   [](const Cli& c) {
                     // Leading and trailing spaces survive; the value is not trimmed.
                     EXPECT_EQ(as<ApiKeysCommands::Create>(api_keys(c).action).name, " CI key ");
                   }},
        // An empty value given explicitly, in either form, is present and empty.
        RecordCase{{"auth", "api-keys", "create", "--name", ""},
                   [](const Cli& c) {
                     EXPECT_EQ(as<ApiKeysCommands::Create>(api_keys(c).action).name, "");
                   }},
        RecordCase{{"auth", "api-keys", "create", "--name="},
                   [](const Cli& c) {
                     EXPECT_EQ(as<ApiKeysCommands::Create>(api_keys(c).action).name, "");
                   }},
        RecordCase{{"auth", "api-keys", "create", "--name=a=b"},
                   [](const Cli& c) {
                     // Only the first '=' splits the option from its value, so "--name=a=b" yields
                     // "a=b".
                     EXPECT_EQ(as<ApiKeysCommands::Create>(api_keys(c).action).name, "a=b");
                   }},
        RecordCase{{"auth", "api-keys", "list"},
                   [](const Cli& c) { as<ApiKeysCommands::List>(api_keys(c).action); }},
        // A word that names some command elsewhere is still a plain value here.
        RecordCase{{"auth", "api-keys", "revoke", "list"},
                   [](const Cli& c) {
                     EXPECT_EQ(as<ApiKeysCommands::Revoke>(api_keys(c).action).key_id, "list");
                   }},
        RecordCase{{"config"},
                   [](const Cli& c) {
                     // `config` alone is accepted with no subcommand, giving nullopt. The other
                     // groups instead refuse a bare call (see the last test).
                     EXPECT_EQ(as<Commands::Config>(c.command.command).command, std::nullopt);
                   }},
        RecordCase{{"config", "set", "api.url", ""},
                   [](const Cli& c) {
                     const auto& config = as<Commands::Config>(c.command.command).command;
                     // An `ASSERT` inside the lambda returns only from the lambda, which keeps
                     // `config->action` from being read when `config` is nullopt.
                     ASSERT_TRUE(config);
                     const auto& set = as<ConfigCommands::Set>(config->action);
                     EXPECT_EQ(set.key, "api.url");
                     // An empty string is still accepted as the required VALUE positional.
                     EXPECT_EQ(set.value, "");
                   }},
        RecordCase{{"config", "path"},
                   [](const Cli& c) {
                     const auto& config = as<Commands::Config>(c.command.command).command;
                     ASSERT_TRUE(config);
                     as<ConfigCommands::Path>(config->action);
                   }},
        RecordCase{{"db", "create", "cache", "--type", "redis"},
                   [](const Cli& c) {
                     // "cache" binds to the NAME positional. Only `--type` is required; the other
                     // options stay nullopt.
                     const auto& create = as<DbCommands::Create>(db(c).action);
                     EXPECT_EQ(create.name, "cache");
                     EXPECT_EQ(create.type, "redis");
                     EXPECT_EQ(create.scope, std::nullopt);
                     EXPECT_EQ(create.memory_mb, std::nullopt);
                     EXPECT_EQ(create.idle_timeout, std::nullopt);
                     EXPECT_EQ(create.sleep_timeout, std::nullopt);
                   }},
        RecordCase{{"db", "create", "--type=graph", "--scope", "team", "--memory-mb", "512",
                    "--idle-timeout", "30m", "--sleep-timeout", "24h", "g1"},
                   [](const Cli& c) {
                     // Options may come before the positional, and the inline "--type=graph" form
                     // works like the separate form. "512" is parsed into the numeric `memory_mb`.
                     const auto& create = as<DbCommands::Create>(db(c).action);
                     EXPECT_EQ(create.name, "g1");
                     EXPECT_EQ(create.type, "graph");
                     EXPECT_EQ(create.scope, "team");
                     EXPECT_EQ(create.memory_mb, 512u);
                     // The timeouts are kept as raw text such as "30m"; they are not turned into
                     // durations here.
                     EXPECT_EQ(create.idle_timeout, "30m");
                     EXPECT_EQ(create.sleep_timeout, "24h");
                   }},
        RecordCase{{"db", "list"},
                   [](const Cli& c) {
                     EXPECT_EQ(as<DbCommands::List>(db(c).action).scope, std::nullopt);
                   }},
        RecordCase{{"db", "list", "--scope", "s"},
                   [](const Cli& c) { EXPECT_EQ(as<DbCommands::List>(db(c).action).scope, "s"); }},
        RecordCase{{"db", "show", "d", "--env-vars", "--url"},
                   [](const Cli& c) {
                     // Flags may follow the name in any order; `password`, not given, stays false.
                     const auto& show = as<DbCommands::Show>(db(c).action);
                     EXPECT_EQ(show.name, "d");
                     EXPECT_TRUE(show.url);
                     EXPECT_FALSE(show.password);
                     EXPECT_TRUE(show.env_vars);
                   }},
        RecordCase{{"db", "shell", "d", "SELECT 1; SELECT 2"},
                   [](const Cli& c) {
                     // A single argument with spaces and semicolons stays one COMMAND value.
                     const auto& shell = as<DbCommands::Shell>(db(c).action);
                     EXPECT_EQ(shell.name, "d");
                     EXPECT_EQ(shell.command, "SELECT 1; SELECT 2");
                   }},
        RecordCase{{"db", "shell", "d"},
                   [](const Cli& c) {
                     // COMMAND is an optional positional, so leaving it out gives nullopt.
                     EXPECT_EQ(as<DbCommands::Shell>(db(c).action).command, std::nullopt);
                   }},
        // After "--" everything is a value, even what looks like an option.
        RecordCase{
            {"db", "shell", "d", "--", "--json"},
            [](const Cli& c) { EXPECT_EQ(as<DbCommands::Shell>(db(c).action).command, "--json"); }},
        // Texts the underlying parser gives a meaning of its own come through verbatim.
        RecordCase{
            {"db", "shell", "d", "++"},
            [](const Cli& c) { EXPECT_EQ(as<DbCommands::Shell>(db(c).action).command, "++"); }},
        RecordCase{{"db", "shell", "[a,b]", "[x]"},
                   [](const Cli& c) {
                     // Brackets and commas are not split or interpreted; both texts bind verbatim
                     // to NAME and COMMAND.
                     const auto& shell = as<DbCommands::Shell>(db(c).action);
                     EXPECT_EQ(shell.name, "[a,b]");
                     EXPECT_EQ(shell.command, "[x]");
                   }},
        RecordCase{{"db", "shell", "-1"},
                   [](const Cli& c) { EXPECT_EQ(as<DbCommands::Shell>(db(c).action).name, "-1"); }},
        RecordCase{{"db", "destroy", "d"},
                   [](const Cli& c) { EXPECT_FALSE(as<DbCommands::Destroy>(db(c).action).yes); }},
        RecordCase{{"db", "destroy", "-y", "d"},
                   [](const Cli& c) { EXPECT_TRUE(as<DbCommands::Destroy>(db(c).action).yes); }},
        RecordCase{{"db", "destroy", "d", "--yes"},
                   [](const Cli& c) { EXPECT_TRUE(as<DbCommands::Destroy>(db(c).action).yes); }},
        RecordCase{{"db", "wake", "d"},
                   [](const Cli& c) { EXPECT_EQ(as<DbCommands::Wake>(db(c).action).name, "d"); }},
        RecordCase{{"db", "token", "d"},
                   [](const Cli& c) {
                     const auto& token = as<DbCommands::Token>(db(c).action);
                     // Without `--read-only` the flag is false and `expires` stays unset.
                     EXPECT_FALSE(token.read_only);
                     EXPECT_EQ(token.expires, std::nullopt);
                   }},
        RecordCase{{"db", "token", "d", "--read-only", "--expires", "7d"},
                   [](const Cli& c) {
                     const auto& token = as<DbCommands::Token>(db(c).action);
                     EXPECT_TRUE(token.read_only);
                     EXPECT_EQ(token.expires, "7d");
                   }},
        RecordCase{{"scope", "create", "child"},
                   [](const Cli& c) {
                     EXPECT_EQ(as<ScopeCommands::Create>(scope(c).action).parent, std::nullopt);
                   }},
        RecordCase{{"scope", "create", "child", "--parent", "root"},
                   [](const Cli& c) {
                     const auto& create = as<ScopeCommands::Create>(scope(c).action);
                     EXPECT_EQ(create.name, "child");
                     EXPECT_EQ(create.parent, "root");
                   }},
        RecordCase{{"scope", "list"},
                   [](const Cli& c) { as<ScopeCommands::List>(scope(c).action); }},
        RecordCase{
            {"scope", "show", "s"},
            [](const Cli& c) { EXPECT_EQ(as<ScopeCommands::Show>(scope(c).action).name, "s"); }},
        RecordCase{
            {"scope", "destroy", "s", "-y"},
            [](const Cli& c) { EXPECT_TRUE(as<ScopeCommands::Destroy>(scope(c).action).yes); }},
        RecordCase{{"scope", "token", "s"},
                   [](const Cli& c) {
                     const auto& token = as<ScopeCommands::Token>(scope(c).action);
                     // `permission` falls back to "read" rather than nullopt, matching the
                     // "[default: read]" the help test expects.
                     EXPECT_EQ(token.permission, "read");
                     EXPECT_EQ(token.expires, std::nullopt);
                   }},
        RecordCase{{"scope", "token", "s", "--permission", "admin", "--expires", "24h"},
                   [](const Cli& c) {
                     // "admin" is one of the accepted values read, write and admin; "owner" is
                     // refused in the usage-error table.
                     const auto& token = as<ScopeCommands::Token>(scope(c).action);
                     EXPECT_EQ(token.permission, "admin");
                     EXPECT_EQ(token.expires, "24h");
                   }},
        RecordCase{{"org", "list"}, [](const Cli& c) { as<OrgCommands::List>(org(c).action); }},
        RecordCase{
            {"org", "switch", "acme"},
            [](const Cli& c) { EXPECT_EQ(as<OrgCommands::Switch>(org(c).action).slug, "acme"); }},
        RecordCase{{"org", "members", "list"},
                   [](const Cli& c) {
                     // `members` is a third level: the leaf sits in `OrgCommands::Members`, then
                     // its `command.action`.
                     as<MembersCommands::List>(
                         as<OrgCommands::Members>(org(c).action).command.action);
                   }},
        RecordCase{{"org", "members", "add", "a@example.com"},
                   [](const Cli& c) {
                     const auto& members = as<OrgCommands::Members>(org(c).action).command;
                     EXPECT_EQ(as<MembersCommands::Add>(members.action).email, "a@example.com");
                   }},
        RecordCase{{"org", "members", "remove", "not an address"},
                   [](const Cli& c) {
                     const auto& members = as<OrgCommands::Members>(org(c).action).command;
                     // The email positional is taken as any text; nothing here checks that it is
                     // an address.
                     EXPECT_EQ(as<MembersCommands::Remove>(members.action).email, "not an address");
                   }},
        RecordCase{{"env", "d"},
                   [](const Cli& c) {
                     // `env` is a leaf at the top level, so its fields sit directly on the
                     // alternative with no nested command record.
                     const auto& env = as<Commands::Env>(c.command.command);
                     EXPECT_EQ(env.name, "d");
                     EXPECT_EQ(env.scope, std::nullopt);
                   }},
        RecordCase{
            {"env", "--scope", "s", "d"},
            [](const Cli& c) { EXPECT_EQ(as<Commands::Env>(c.command.command).scope, "s"); }},
        RecordCase{{"quickstart"},
                   [](const Cli& c) { as<Commands::Quickstart>(c.command.command); }},
        RecordCase{{"update"}, [](const Cli& c) { as<Commands::Update>(c.command.command); }}));

// The same record must come out whether the global options appear at the root, inside a group,
// before the leaf's positional or after it.
TEST(Cli, GlobalOptionsAreAcceptedInAnyPositionAtAnyDepth) {
  // The lines also mix the separate "--api-url x" and inline "--api-url=x" forms.
  const std::vector<Args> lines = {
      {"--json", "--api-url", "http://x", "auth", "api-keys", "revoke", "k"},
      {"auth", "--json", "api-keys", "--api-url=http://x", "revoke", "k"},
      {"auth", "api-keys", "revoke", "--json", "k", "--api-url", "http://x"},
      {"auth", "api-keys", "revoke", "k", "--api-url", "http://x", "--json"},
  };
  for (const auto& args : lines) {
    SCOPED_TRACE(joined(args));
    const auto cli = accept(args);
    ASSERT_TRUE(cli);
    EXPECT_TRUE(cli->json);
    EXPECT_EQ(cli->api_url, "http://x");
    // The positional "k" still binds to `key_id` however many options surround it.
    EXPECT_EQ(as<ApiKeysCommands::Revoke>(api_keys(*cli).action).key_id, "k");
  }
}

TEST(Cli, ApiUrlComesFromTheCommandLineBeforeTheEnvironment) {
  struct Case {
    Args args;
    Env env;
    std::optional<std::string> expected;
  };
  // Unset environment gives nullopt. A set environment value wins, even an empty one. A given
  // option wins over the environment, even an empty option value.
  const std::vector<Case> cases = {
      {{"update"}, std::nullopt, std::nullopt},
      {{"update"}, "http://env", "http://env"},
      {{"update"}, "", ""},
      {{"update", "--api-url", "http://cli"}, "http://env", "http://cli"},
      {{"--api-url", "", "update"}, "http://env", ""},
      // The variable is not looked at when the option is given, so its bytes do not matter.
      {{"update", "--api-url", "http://cli"}, "\xff", "http://cli"},
  };
  for (const auto& c : cases) {
    // `value_or` labels an unset environment as "(unset)"; an empty value prints as "env=", so the
    // two cases stay distinguishable in the trace.
    SCOPED_TRACE(joined(c.args) + " env=" + c.env.value_or("(unset)"));
    const auto cli = accept(c.args, c.env);
    ASSERT_TRUE(cli);
    // Comparing the optionals directly keeps nullopt and "" apart.
    EXPECT_EQ(cli->api_url, c.expected);
  }
}

// One refused line, with the first block of its error text and its usage line. Text between these,
// such as tips or details, is only checked when it is part of `message`.
struct UsageErrorCase {
  Args args;
  std::string message;  // what follows "error: "
  std::string usage;    // what follows "Usage: "
  // Left unset except in the cases about the environment value's UTF-8 and about groups without a
  // subcommand.
  Env env = std::nullopt;
};

void PrintTo(const UsageErrorCase& c, std::ostream* os) {
  *os << joined(c.args);
}

class UsageErrors : public testing::TestWithParam<UsageErrorCase> {};

TEST_P(UsageErrors, EndWithStatus2AndTheUsageOnStandardError) {
  const auto& param = GetParam();
  SCOPED_TRACE(joined(param.args));
  const ParseExit exit = refuse(param.args, param.env);
  // Usage errors use status 2 and write nothing to standard output.
  EXPECT_EQ(exit.status, 2);
  EXPECT_EQ(exit.out, "");
  // The trailing newline makes `message` match the whole first block, not just the beginning of a
  // longer line.
  EXPECT_TRUE(exit.err.starts_with("error: " + param.message + "\n")) << exit.err;
  // The error must end with the usage line, preceded by a newline, followed by a fixed hint about
  // `--help`.
  EXPECT_TRUE(
      exit.err.ends_with("\nUsage: " + param.usage + "\n\nFor more information, try '--help'.\n"))
      << exit.err;
}

// The usage line names the deepest command reached when parsing stopped; for example "auth --frob
// whoami" reports the auth group's usage. Value lists are case-sensitive, so "SQL" is refused
// while "sql" is accepted. A flag given an inline value, as in "--json=yes", is refused. A
// repeated `--scope` is refused. Invalid UTF-8 in an argument reports the root usage, while
// invalid UTF-8 in the environment value reports the leaf's usage.
INSTANTIATE_TEST_SUITE_P(
    Cli, UsageErrors,
    testing::Values(
        UsageErrorCase{{"frob"}, "unrecognized subcommand 'frob'", "quorl [OPTIONS] <COMMAND>"},
        UsageErrorCase{
            {"auth", "frob"}, "unrecognized subcommand 'frob'", "quorl auth [OPTIONS] <COMMAND>"},
        UsageErrorCase{{"org", "members", "invite", "x"},
                       "unrecognized subcommand 'invite'",
                       "quorl org members [OPTIONS] <COMMAND>"},
        UsageErrorCase{{"auth", "whoami", "extra"},
                       "unexpected argument 'extra' found",
                       "quorl auth whoami [OPTIONS]"},
        UsageErrorCase{{"auth", "whoami", "--frob"},
                       "unexpected argument '--frob' found",
                       "quorl auth whoami [OPTIONS]"},
        // The error names the command where the unknown option was typed.
        UsageErrorCase{{"auth", "--frob", "whoami"},
                       "unexpected argument '--frob' found",
                       "quorl auth [OPTIONS] <COMMAND>"},
        UsageErrorCase{
            {"db", "show", "-x"},
            "unexpected argument '-x' found\n\n  tip: to pass '-x' as a value, use '-- -x'",
            "quorl db show [OPTIONS] <NAME>"},
        // Options of one command are not options of another.
        UsageErrorCase{{"db", "show", "d", "--scope", "s"},
                       "unexpected argument '--scope' found",
                       "quorl db show [OPTIONS] <NAME>"},
        UsageErrorCase{{"auth", "api-keys", "revoke"},
                       "the following required arguments were not provided:\n  <KEY_ID>",
                       "quorl auth api-keys revoke [OPTIONS] <KEY_ID>"},
        UsageErrorCase{{"db", "create"},
                       "the following required arguments were not provided:\n  --type <TYPE>\n  "
                       "<NAME>",
                       "quorl db create [OPTIONS] --type <TYPE> <NAME>"},
        UsageErrorCase{{"db", "create", "d"},
                       "the following required arguments were not provided:\n  --type <TYPE>",
                       "quorl db create [OPTIONS] --type <TYPE> <NAME>"},
        UsageErrorCase{{"config", "set", "org"},
                       "the following required arguments were not provided:\n  <VALUE>",
                       "quorl config set [OPTIONS] <KEY> <VALUE>"},
        UsageErrorCase{{"config", "set", "org", "acme", "more"},
                       "unexpected argument 'more' found",
                       "quorl config set [OPTIONS] <KEY> <VALUE>"},
        UsageErrorCase{{"db", "shell", "d", "SELECT", "1"},
                       "unexpected argument '1' found",
                       "quorl db shell [OPTIONS] <NAME> [COMMAND]"},
        UsageErrorCase{{"org", "switch"},
                       "the following required arguments were not provided:\n  <SLUG>",
                       "quorl org switch [OPTIONS] <SLUG>"},
        UsageErrorCase{{"org", "members", "remove"},
                       "the following required arguments were not provided:\n  <EMAIL>",
                       "quorl org members remove [OPTIONS] <EMAIL>"},
        UsageErrorCase{{"env", "--scope", "s"},
                       "the following required arguments were not provided:\n  <NAME>",
                       "quorl env [OPTIONS] <NAME>"},
        UsageErrorCase{{"auth", "api-keys", "create", "--name"},
                       "a value is required for '--name <NAME>' but none was supplied",
                       "quorl auth api-keys create [OPTIONS]"},
        UsageErrorCase{{"update", "--api-url"},
                       "a value is required for '--api-url <API_URL>' but none was supplied",
                       "quorl update [OPTIONS]"},
        UsageErrorCase{{"db", "create", "d", "--type", "SQL"},
                       "invalid value 'SQL' for '--type <TYPE>'\n  [possible values: redis, sql, "
                       "graph]",
                       "quorl db create [OPTIONS] --type <TYPE> <NAME>"},
        UsageErrorCase{{"db", "create", "d", "--type", "postgres"},
                       "invalid value 'postgres' for '--type <TYPE>'\n  [possible values: redis, "
                       "sql, graph]",
                       "quorl db create [OPTIONS] --type <TYPE> <NAME>"},
        UsageErrorCase{{"scope", "token", "s", "--permission", "owner"},
                       "invalid value 'owner' for '--permission <PERMISSION>'\n  [possible values: "
                       "read, write, admin]",
                       "quorl scope token [OPTIONS] <NAME>"},
        UsageErrorCase{{"--json=yes", "update"},
                       "unexpected value 'yes' for '--json' found; no more were expected",
                       "quorl update [OPTIONS]"},
        UsageErrorCase{{"db", "list", "--scope", "a", "--scope", "b"},
                       "the argument '--scope <SCOPE>' cannot be used multiple times",
                       "quorl db list [OPTIONS]"},
        UsageErrorCase{{"help", "auth", "frob"},
                       "unrecognized subcommand 'frob'",
                       "quorl auth [OPTIONS] <COMMAND>"},
        UsageErrorCase{{"db", "show", "caf\xc3"},
                       "invalid UTF-8 was detected in one or more arguments",
                       "quorl [OPTIONS] <COMMAND>"},
        UsageErrorCase{{"auth", "whoami"},
                       "invalid UTF-8 was detected in environment variable QUORL_API_URL",
                       "quorl auth whoami [OPTIONS]",
                       "http://\xff"},
        // A group given something (a global option, or the endpoint from the environment) but
        // no subcommand is an error rather than its help.
        UsageErrorCase{{"--json"},
                       "'quorl' requires a subcommand but one was not provided\n  [subcommands: "
                       "auth, db, scope, org, config, env, quickstart, update, help]",
                       "quorl [OPTIONS] <COMMAND>"},
        UsageErrorCase{{},
                       "'quorl' requires a subcommand but one was not provided",
                       "quorl [OPTIONS] <COMMAND>",
                       "http://env"},
        UsageErrorCase{{"auth", "--json"},
                       "'quorl auth' requires a subcommand but one was not provided\n  "
                       "[subcommands: login, logout, whoami, api-keys, help]",
                       "quorl auth [OPTIONS] <COMMAND>"},
        UsageErrorCase{{"org", "members"},
                       "'quorl org members' requires a subcommand but one was not provided",
                       "quorl org members [OPTIONS] <COMMAND>",
                       "http://env"},
        // Usage errors keep their text form under --json.
        UsageErrorCase{{"--json", "db", "create", "d"},
                       "the following required arguments were not provided:\n  --type <TYPE>",
                       "quorl db create [OPTIONS] --type <TYPE> <NAME>"}));

// Checks that `--memory-mb` accepts only plain decimal digits whose value fits in 0 to 4294967295.
TEST(Cli, MemoryMbIsAnUnsigned32BitDecimalNumber) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> value;  // absent: refused
  };
  // 4294967295 is the largest 32-bit unsigned value and is accepted; 4294967296 is one more and is
  // refused. "010" reads as decimal 10. Signs, spaces, fractions, hex, exponents and the empty
  // string are refused.
  const std::vector<Case> cases = {
      {"0", 0u},
      {"4294967295", 4294967295u},
      {"1024", 1024u},
      {"010", 10u},  // decimal, not octal
      {"4294967296", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"0x10", std::nullopt},
      {"+5", std::nullopt},
      {" 12", std::nullopt},
      {"12 ", std::nullopt},
      {"1e3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    // Name and type are fixed to valid values, so the memory text is the only thing that can be
    // refused.
    const Args args = {"db", "create", "d", "--type", "sql", "--memory-mb", c.text};
    if (c.value) {
      const auto cli = accept(args);
      ASSERT_TRUE(cli);
      EXPECT_EQ(as<DbCommands::Create>(db(*cli).action).memory_mb, c.value);
    } else {
      const ParseExit exit = refuse(args);
      EXPECT_EQ(exit.status, 2);
      // Only the text up to ": " is fixed; the reason after it is not compared.
      EXPECT_TRUE(exit.err.starts_with("error: invalid value '" + c.text +
                                       "' for '--memory-mb <MEMORY_MB>': "))
          << exit.err;
    }
  }
}

// `-V` or `--version` at any depth prints the version to standard output with status 0. It takes
// precedence over a missing positional or an invalid value elsewhere on the line.
TEST(Cli, VersionIsPrintedFromAnyCommandAndWinsOverRunningIt) {
  const std::vector<Args> lines = {
      {"-V"},
      {"--version"},
      {"update", "--version"},
      {"--json", "auth", "api-keys", "-V"},
      // Even where the rest of the line would be refused.
      {"auth", "api-keys", "revoke", "--version"},
      {"db", "create", "d", "--type", "SQL", "-V"},
  };
  for (const auto& args : lines) {
    SCOPED_TRACE(joined(args));
    const ParseExit exit = refuse(args);
    EXPECT_EQ(exit.status, 0);
    // The exact version text, including its trailing newline, is compared.
    EXPECT_EQ(exit.out, "quorl 0.2.4\n");
    EXPECT_EQ(exit.err, "");
  }
}

// Runs a line that should print help. It expects status 0 and empty standard error, and returns
// standard output so help forms can be compared as strings.
std::string help_of(const Args& args) {
  const ParseExit exit = refuse(args);
  EXPECT_EQ(exit.status, 0) << exit.err;
  EXPECT_EQ(exit.err, "");
  return exit.out;
}

TEST(Cli, HelpIsPrintedOnStandardOutputInEveryForm) {
  // The root help from `--help` is the reference the other root forms must match exactly.
  const std::string root = help_of({"--help"});
  EXPECT_EQ(help_of({"-h"}), root);
  EXPECT_EQ(help_of({"help"}), root);
  // The first help flag decides whose help it is.
  EXPECT_EQ(help_of({"-h", "auth", "whoami"}), root);

  // The leaf help from `--help` is the reference for the "help" subcommand placed at each group
  // level along the path.
  const std::string revoke = help_of({"auth", "api-keys", "revoke", "--help"});
  EXPECT_EQ(help_of({"help", "auth", "api-keys", "revoke"}), revoke);
  EXPECT_EQ(help_of({"auth", "help", "api-keys", "revoke"}), revoke);
  EXPECT_EQ(help_of({"auth", "api-keys", "help", "revoke"}), revoke);
  // Help wins over the missing KEY_ID.
  EXPECT_EQ(help_of({"auth", "api-keys", "revoke", "-h"}), revoke);
  // A group's help is the same whether reached by the "help" subcommand or by `-h` on the group.
  EXPECT_EQ(help_of({"help", "auth", "api-keys"}), help_of({"auth", "api-keys", "-h"}));
  EXPECT_EQ(help_of({"help", "config", "set"}), help_of({"config", "help", "set"}));
}

// Checks substrings rather than whole texts, so spacing and line wrapping of the help stay free to
// change.
TEST(Cli, HelpShowsAboutTextsArgumentsAndOptions) {
  const std::string root = help_of({"--help"});
  // Help starts with the command's about text on its own line.
  EXPECT_TRUE(root.starts_with("CLI for DovezOD - database and scope management\n")) << root;
  for (const std::string text :
       {"Usage: quorl [OPTIONS] <COMMAND>",
        "Commands:", "Options:", "Authentication: login, logout, whoami, API keys",
        "Self-update the CLI", "Print this message or the help of the given subcommand(s)",
        "--json", "Output format (default: human-readable)", "--api-url <API_URL>",
        "API base URL override", "-h, --help", "Print help", "-V, --version", "Print version"}) {
    // Streaming `text` names the substring that was not found.
    EXPECT_NE(root.find(text), std::string::npos) << text;
  }

  // A leaf's help lists its arguments, its option docs and the possible values of `--type`. The
  // global options and `--help`/`--version` appear there too.
  const std::string create = help_of({"db", "create", "--help"});
  EXPECT_TRUE(create.starts_with("Create a new database\n")) << create;
  for (const std::string text :
       {"Usage: quorl db create [OPTIONS] --type <TYPE> <NAME>", "Arguments:", "<NAME>",
        "Database name", "--type <TYPE>", "[possible values: redis, sql, graph]",
        "--memory-mb <MEMORY_MB>", "Memory allocation in MB",
        "Scope (defaults to context scope or \"default\")", "Idle timeout (e.g. \"30m\", \"1h\")",
        "--json", "--api-url <API_URL>", "Print help", "Print version"}) {
    EXPECT_NE(create.find(text), std::string::npos) << text;
  }

  const std::string token = help_of({"scope", "token", "-h"});
  // The default and the possible values of `--permission` appear on the same line of the scope
  // token help.
  EXPECT_NE(token.find("Permission level [default: read] [possible values: read, write, admin]"),
            std::string::npos)
      << token;
  // destroy's help shows the short `-y` alias next to `--yes`.
  EXPECT_NE(help_of({"db", "destroy", "-h"}).find("-y, --yes"), std::string::npos);

  const std::string help = help_of({"help", "help"});
  // The help subcommand's own help documents its variadic COMMAND argument.
  EXPECT_NE(help.find("[COMMAND]...  Print help for the subcommand(s)"), std::string::npos) << help;
}

// For every command path, two checks apply. The command's own help must begin with its about text,
// and its parent's listing must show the same text in the row for the command's name.
TEST(Cli, EveryCommandHasItsAboutTextInItsOwnHelpAndItsGroupsListing) {
  struct Case {
    Args path;
    std::string about;
  };
  const std::vector<Case> cases = {
      {{"auth"}, "Authentication: login, logout, whoami, API keys"},
      {{"auth", "login"}, "Log in to DovezOD (opens browser, or --headless for CI)"},
      {{"auth", "logout"}, "Log out and clear stored credentials"},
      {{"auth", "whoami"}, "Show current user and context"},
      {{"auth", "api-keys"}, "Manage API keys"},
      {{"auth", "api-keys", "create"}, "Create a new API key"},
      {{"auth", "api-keys", "list"}, "List API keys"},
      {{"auth", "api-keys", "revoke"}, "Revoke an API key"},
      {{"db"}, "Database operations: create, list, show, shell, destroy"},
      {{"db", "create"}, "Create a new database"},
      {{"db", "list"}, "List databases"},
      {{"db", "show"}, "Show database details"},
      {{"db", "shell"}, "Open an interactive shell"},
      {{"db", "destroy"}, "Destroy a database"},
      {{"db", "wake"}, "Wake an archived database"},
      {{"db", "token"}, "Issue a database access token"},
      {{"scope"}, "Scope management: create, list, show, destroy, token"},
      {{"scope", "create"}, "Create a new scope"},
      {{"scope", "list"}, "List scopes"},
      {{"scope", "show"}, "Show scope details"},
      {{"scope", "destroy"}, "Destroy a scope (cascading delete)"},
      {{"scope", "token"}, "Issue a scope token"},
      {{"org"}, "Organization management: list, switch, members"},
      {{"org", "list"}, "List your organizations"},
      {{"org", "switch"}, "Switch active organization"},
      {{"org", "members"}, "Manage organization members"},
      {{"org", "members", "list"}, "List members"},
      {{"org", "members", "add"}, "Add a member"},
      {{"org", "members", "remove"}, "Remove a member"},
      {{"config"}, "Show or set persistent configuration"},
      {{"config", "set"}, "Set a config value"},
      {{"config", "path"}, "Print config file path"},
      {{"env"}, "Print eval-able environment variables for a database"},
      {{"quickstart"}, "Open quickstart docs in browser"},
      {{"update"}, "Self-update the CLI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.path));
    Args own = c.path;
    own.push_back("--help");
    EXPECT_TRUE(help_of(own).starts_with(c.about + "\n"));
    // The group is the path without its last element. For a one-element path it is empty, so the
    // root help serves as the listing.
    Args group(c.path.begin(), c.path.end() - 1);
    group.push_back("--help");
    const std::string listing = help_of(group);
    // Two leading spaces and one trailing space match a listing row that begins with the name;
    // `find` takes the first such match.
    const std::string row = "  " + c.path.back() + " ";
    const auto at = listing.find(row);
    ASSERT_NE(at, std::string::npos) << listing;
    // `find_first_not_of` skips the padding after the name. Only as many characters as the about
    // text has are compared; for example "  create " then spaces then "Create a new database".
    EXPECT_EQ(listing.substr(listing.find_first_not_of(' ', at + row.size()), c.about.size()),
              c.about);
  }
}

// A group called with no subcommand exits with status 2 and prints on standard error exactly the
// help that `--help` prints on standard output.
TEST(Cli, AGroupGivenNothingAnswersWithItsHelpOnStandardError) {
  const std::vector<Args> groups = {
      {},
      {"auth"},
      {"auth", "api-keys"},
      {"db"},
      {"scope"},
      {"org"},
      {"org", "members"},
      // A global option given before the group was given to the root, not to the group.
      {"--json", "auth"},
  };
  // These lines differ from the usage-error cases: "auth --json", or a group with the environment
  // value set, gives an error instead of this help.
  for (const auto& args : groups) {
    SCOPED_TRACE(joined(args));
    const ParseExit exit = refuse(args);
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.out, "");
    Args help_args = args;
    // Appending `--help` to the same path gives the reference text; the empty line becomes
    // {"--help"}, the root help.
    help_args.push_back("--help");
    EXPECT_EQ(exit.err, help_of(help_args));
  }
}

}  // namespace
}  // namespace quorl::cli
