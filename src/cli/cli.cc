/*
 * parse builds a fresh Tree of Command records on each call, each record mirroring one CLI11 App,
 * and feeds CLI11 the arguments after prepare_arguments has marked or split those that CLI11 would
 * misread. Once CLI11 has walked them, parsed_path follows the parsed subcommands down from the
 * root. parse then applies help and version, the held CLI11 exception, the occurrence, leftover
 * and value checks, the help command, and the required-subcommand and required-argument checks, in
 * that order. Only after all of these pass do the read_* functions turn the recorded values into
 * the Commands records. Each Command's start index, set by a preparse callback, is what lets
 * leftover errors name the command they were typed after.
 */
#include "cli/cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <expected>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/text.h"

// The command tree is declared once for CLI11, which walks the command line (subcommands, global
// options at any depth, option values). Everything the user reads — help, usage lines, error
// wording — and the checks whose CLI11 forms are unsuitable (integers read in base 0, required
// values, allowed values, leftovers) are done here against the same declarations, so that the
// parser never prints, never exits, and reports every usage error with status 2.

namespace quorl::cli {
namespace {

// parse receives this variable's value as env_api_url; the name itself is used here only in help
// and in the UTF-8 error.
constexpr std::string_view kApiUrlEnv = "QUORL_API_URL";

// CLI11 gives two kinds of argument a meaning of its own: a bare "++" ends a subcommand and is
// dropped, and a "[a,b]" text reaching a repeated positional is split at the commas. Such
// arguments go through the parser behind a leading 0xFF byte, which no accepted argument has (they
// are all valid UTF-8), and every value read back drops it again.
constexpr char kStandInMark = '\xFF';

bool needs_stand_in(std::string_view arg) {
  // Both ends are needed and the size must be at least two, so "[]" and "[a,b]" match while "["
  // alone or "a]" do not.
  return arg == "++" || (arg.size() >= 2 && arg.front() == '[' && arg.back() == ']');
}

// Drops one leading mark byte if there is one; text without the mark, such as CLI11's "true" for a
// flag, passes through unchanged.
std::string original_text(std::string_view parsed) {
  if (!parsed.empty() && parsed.front() == kStandInMark) parsed.remove_prefix(1);
  return std::string(parsed);
}

// A flag takes no value, an option takes one value after --name, and a positional is matched by
// its place.
enum class ArgKind { kFlag, kOption, kPositional };
// Applied by check_values after CLI11 has run: kOneOf compares against possible_values, and
// kUnsigned32 uses parse_unsigned32.
enum class ValueCheck { kAny, kOneOf, kUnsigned32 };

// One declared argument; its help and usage text come from these fields, while option points at
// the CLI11 record of what was typed.
struct Arg {
  // The key by which the read_* functions find the argument through find_arg.
  std::string id;
  ArgKind kind = ArgKind::kFlag;
  std::string long_name;   // without the leading dashes; empty for a positional
  std::string short_name;  // one letter, or empty
  std::string value_name;
  std::string help;
  // Enforced by check_required rather than by CLI11, and shown in usage lines as <NAME>.
  bool required = false;
  bool repeated = false;  // a positional that takes every remaining value
  ValueCheck check = ValueCheck::kAny;
  std::vector<std::string> possible_values{};
  // Returned by optional_value when nothing was typed, and shown in help; empty means there is no
  // default.
  std::string default_value;
  // Shown in help only; CLI11 is not told about the variable, and parse merges its value itself.
  std::string env_name;
  // Owned by the CLI11 App and valid only while the Tree lives.
  CLI::Option* option = nullptr;
};

// Holds for one CLI11 App what CLI11 does not keep: help texts, the parent link used for command
// paths, and the arguments in declaration order.
struct Command {
  std::string name;
  std::string about;
  Command* parent = nullptr;
  CLI::App* app = nullptr;
  std::vector<Arg> args{};  // the command's own arguments, in declaration order
  // unique_ptr keeps each child at a fixed address, which the children's parent pointers and the
  // preparse callbacks rely on as the vector grows.
  std::vector<std::unique_ptr<Command>> subcommands{};
  // When set, parse answers with help or an error if no subcommand follows, while CLI11 itself
  // allows zero or one.
  bool subcommand_required = false;
  // Marks the generated help command, which run_help_command handles and which gets no surplus
  // catcher.
  bool is_help_command = false;
  CLI::Option* help_flag = nullptr;
  CLI::Option* version_flag = nullptr;
  // Takes positionals nothing else wants, so that each surplus word stays with the command it
  // was typed after instead of falling through to the root.
  CLI::Option* surplus = nullptr;
  // Index into the arguments where the command's own arguments begin.
  std::size_t start = 0;
};

// ---------------------------------------------------------------------------------------------
// Declaring the tree

void add_builtin_flags(Command& cmd) {
  // Both are plain CLI11 flags; parse reads their counts itself, so CLI11 never prints or exits
  // for them.
  cmd.help_flag = cmd.app->add_flag("-h,--help");
  cmd.version_flag = cmd.app->add_flag("-V,--version");
}

Command& add_subcommand(Command& parent, std::string name, std::string about,
                        bool subcommand_required = false) {
  auto child = std::make_unique<Command>();
  child->name = std::move(name);
  child->about = std::move(about);
  child->parent = &parent;
  child->subcommand_required = subcommand_required;
  // The child App copies the parent App's settings at this moment, which is why Tree configures
  // the root before declaring anything.
  child->app = parent.app->add_subcommand(child->name);
  add_builtin_flags(*child);
  parent.subcommands.push_back(std::move(child));
  // The reference stays valid as more children are added, because each Command lives on the heap.
  return *parent.subcommands.back();
}

void add_flag(Command& cmd, std::string id, std::string long_name, std::string help,
              std::string short_name = "") {
  // For example, long name "yes" with short name "y" gives "-y,--yes" to CLI11.
  std::string names = "--" + long_name;
  if (!short_name.empty()) names = "-" + short_name + "," + names;
  Arg arg;
  arg.id = std::move(id);
  arg.kind = ArgKind::kFlag;
  arg.long_name = std::move(long_name);
  arg.short_name = std::move(short_name);
  arg.help = std::move(help);
  arg.option = cmd.app->add_flag(names);
  cmd.args.push_back(std::move(arg));
}

// The returned reference points into cmd.args and is only good until the next argument is added to
// the same command, so callers set its fields at once.
Arg& add_option(Command& cmd, std::string id, std::string long_name, std::string value_name,
                std::string help) {
  Arg arg;
  arg.id = std::move(id);
  arg.kind = ArgKind::kOption;
  arg.long_name = std::move(long_name);
  arg.value_name = std::move(value_name);
  arg.help = std::move(help);
  // Only the long form is registered; no option here has a short name.
  arg.option = cmd.app->add_option("--" + arg.long_name);
  cmd.args.push_back(std::move(arg));
  return cmd.args.back();
}

Arg& add_positional(Command& cmd, std::string id, std::string value_name, std::string help,
                    bool required) {
  Arg arg;
  arg.id = std::move(id);
  arg.kind = ArgKind::kPositional;
  arg.value_name = std::move(value_name);
  arg.help = std::move(help);
  arg.required = required;
  // CLI11 takes a name without leading dashes as a positional, so value_name doubles as the CLI11
  // name.
  arg.option = cmd.app->add_option(arg.value_name);
  cmd.args.push_back(std::move(arg));
  return cmd.args.back();
}

// Adds what every command gets last: the `help` command on groups and the surplus catcher.
void finish(Command& cmd) {
  // Children are finished before this group's help command is added, so that help command never
  // passes through finish itself.
  for (auto& sub : cmd.subcommands) finish(*sub);
  if (!cmd.subcommands.empty()) {
    Command& help =
        add_subcommand(cmd, "help", "Print this message or the help of the given subcommand(s)");
    add_positional(help, "command", "COMMAND", "Print help for the subcommand(s)", false).repeated =
        true;
    // Lets the help command take any number of names, each a step down the tree.
    help.args.back().option->allow_extra_args();
    help.is_help_command = true;
  }
  // Added after every real positional of the command, so CLI11 fills those first and SURPLUS only
  // gets what they leave; check_leftovers reports its first value.
  if (!cmd.is_help_command) cmd.surplus = cmd.app->add_option("SURPLUS")->allow_extra_args();
}

// Subcommands appear in help in the order they are declared here.
void setup_auth(Command& root) {
  Command& auth =
      add_subcommand(root, "auth", "Authentication: login, logout, whoami, API keys", true);

  Command& login =
      add_subcommand(auth, "login", "Log in to DovezOD (opens browser, or --headless for CI)");
  add_flag(login, "headless", "headless", "Use headless mode (paste API key instead of browser)");
  add_subcommand(auth, "logout", "Log out and clear stored credentials");
  add_subcommand(auth, "whoami", "Show current user and context");

  Command& keys = add_subcommand(auth, "api-keys", "Manage API keys", true);
  Command& create = add_subcommand(keys, "create", "Create a new API key");
  add_option(create, "name", "name", "NAME", "Key description");
  add_subcommand(keys, "list", "List API keys");
  Command& revoke = add_subcommand(keys, "revoke", "Revoke an API key");
  add_positional(revoke, "key_id", "KEY_ID", "Key ID or prefix", true);
}

void setup_db(Command& root) {
  Command& db =
      add_subcommand(root, "db", "Database operations: create, list, show, shell, destroy", true);

  Command& create = add_subcommand(db, "create", "Create a new database");
  add_positional(create, "name", "NAME", "Database name", true);
  Arg& type = add_option(create, "type", "type", "TYPE", "Database type");
  // Both the presence of --type and its value are checked after parsing, by check_required and
  // check_values, not by CLI11.
  type.required = true;
  type.check = ValueCheck::kOneOf;
  type.possible_values = {"redis", "sql", "graph"};
  add_option(create, "scope", "scope", "SCOPE", "Scope (defaults to context scope or \"default\")");
  // Only digit strings up to 4294967295 pass check_values for this option.
  add_option(create, "memory_mb", "memory-mb", "MEMORY_MB", "Memory allocation in MB").check =
      ValueCheck::kUnsigned32;
  add_option(create, "idle_timeout", "idle-timeout", "IDLE_TIMEOUT",
             "Idle timeout (e.g. \"30m\", \"1h\")");
  add_option(create, "sleep_timeout", "sleep-timeout", "SLEEP_TIMEOUT",
             "Sleep timeout (e.g. \"24h\")");

  Command& list = add_subcommand(db, "list", "List databases");
  add_option(list, "scope", "scope", "SCOPE", "Filter by scope");

  Command& show = add_subcommand(db, "show", "Show database details");
  add_positional(show, "name", "NAME", "Database name", true);
  add_flag(show, "url", "url", "Print only the connection URL");
  add_flag(show, "password", "password", "Print only the password");
  add_flag(show, "env_vars", "env-vars", "Print as env vars");

  Command& shell = add_subcommand(db, "shell", "Open an interactive shell");
  add_positional(shell, "name", "NAME", "Database name", true);
  add_positional(shell, "command", "COMMAND", "One-shot command to execute", false);

  Command& destroy = add_subcommand(db, "destroy", "Destroy a database");
  add_positional(destroy, "name", "NAME", "Database name", true);
  add_flag(destroy, "yes", "yes", "Skip confirmation", "y");

  Command& wake = add_subcommand(db, "wake", "Wake an archived database");
  add_positional(wake, "name", "NAME", "Database name", true);

  Command& token = add_subcommand(db, "token", "Issue a database access token");
  add_positional(token, "name", "NAME", "Database name", true);
  add_flag(token, "read_only", "read-only", "Read-only token");
  add_option(token, "expires", "expires", "EXPIRES", "Token expiration (e.g. \"24h\", \"7d\")");
}

void setup_scope(Command& root) {
  Command& scope =
      add_subcommand(root, "scope", "Scope management: create, list, show, destroy, token", true);

  Command& create = add_subcommand(scope, "create", "Create a new scope");
  add_positional(create, "name", "NAME", "Scope name", true);
  add_option(create, "parent", "parent", "PARENT", "Parent scope for nesting");

  add_subcommand(scope, "list", "List scopes");

  Command& show = add_subcommand(scope, "show", "Show scope details");
  add_positional(show, "name", "NAME", "Scope name", true);

  Command& destroy = add_subcommand(scope, "destroy", "Destroy a scope (cascading delete)");
  add_positional(destroy, "name", "NAME", "Scope name", true);
  add_flag(destroy, "yes", "yes", "Skip confirmation", "y");

  Command& token = add_subcommand(scope, "token", "Issue a scope token");
  add_positional(token, "name", "NAME", "Scope name", true);
  Arg& permission = add_option(token, "permission", "permission", "PERMISSION", "Permission level");
  permission.check = ValueCheck::kOneOf;
  permission.possible_values = {"read", "write", "admin"};
  // The default is kept out of CLI11: optional_value returns it when the option is absent, so an
  // absent --permission still counts zero in the occurrence check.
  permission.default_value = "read";
  add_option(token, "expires", "expires", "EXPIRES", "Token expiration (e.g. \"24h\", \"7d\")");
}

void setup_org(Command& root) {
  Command& org =
      add_subcommand(root, "org", "Organization management: list, switch, members", true);

  add_subcommand(org, "list", "List your organizations");
  Command& sw = add_subcommand(org, "switch", "Switch active organization");
  add_positional(sw, "slug", "SLUG", "Organization slug", true);

  Command& members = add_subcommand(org, "members", "Manage organization members", true);
  add_subcommand(members, "list", "List members");
  Command& add = add_subcommand(members, "add", "Add a member");
  add_positional(add, "email", "EMAIL", "Email address", true);
  Command& remove = add_subcommand(members, "remove", "Remove a member");
  add_positional(remove, "email", "EMAIL", "Email address", true);
}

void setup_config(Command& root) {
  // No subcommand is required here; read_commands gives an empty Config record when none follows.
  Command& config = add_subcommand(root, "config", "Show or set persistent configuration");
  Command& set = add_subcommand(config, "set", "Set a config value");
  add_positional(set, "key", "KEY", "Config key (org, project, environment, scope, api.url)", true);
  add_positional(set, "value", "VALUE", "Config value", true);
  add_subcommand(config, "path", "Print config file path");
}

void setup_env(Command& root) {
  Command& env =
      add_subcommand(root, "env", "Print eval-able environment variables for a database");
  add_positional(env, "name", "NAME", "Database name", true);
  add_option(env, "scope", "scope", "SCOPE", "Scope (defaults to context scope)");
}

// CLI11's App can be neither moved nor copied, so the tree is built in place.
struct Tree {
  // Every Command's app points at this App or at one of its subcommands, so the Tree must outlive
  // all of them.
  CLI::App app{"", kProgramName};
  Command root{};

  Tree() {
    root.name = kProgramName;
    root.about = "CLI for DovezOD - database and scope management";
    root.subcommand_required = true;
    root.app = &app;
    // Settings a subcommand copies from its parent when it is made, so they are set first:
    // unknown options climb to the root (which is how the global options work at any depth),
    // leftovers are collected rather than thrown, and a group takes one subcommand at most, so
    // that a word after a subcommand is never taken for a second one.
    app.set_help_flag();
    app.fallthrough();
    app.allow_extras();
    app.require_subcommand(0, 1);
    // TakeAll keeps every occurrence, so repeats and values attached to flags survive until
    // check_occurrences reports them.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    add_builtin_flags(root);
    add_flag(root, "json", "json", "Output format (default: human-readable)");
    // Only the help text learns the variable name; parse applies the environment value itself, and
    // only when --api-url was not typed.
    add_option(root, "api_url", "api-url", "API_URL", "API base URL override").env_name =
        kApiUrlEnv;

    setup_auth(root);
    setup_db(root);
    setup_scope(root);
    setup_org(root);
    setup_config(root);
    setup_env(root);
    add_subcommand(root, "quickstart", "Open quickstart docs in browser");
    add_subcommand(root, "update", "Self-update the CLI");
    // Must run after every command is declared, so that each surplus catcher comes after all real
    // positionals.
    finish(root);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
};

// ---------------------------------------------------------------------------------------------
// Help and usage texts

std::string command_path(const Command& cmd) {
  // Joins names from the root down with spaces, so the revoke command gives the program name
  // followed by "auth api-keys revoke".
  if (cmd.parent == nullptr) return cmd.name;
  return command_path(*cmd.parent) + " " + cmd.name;
}

std::string positional_form(const Arg& arg) {
  // Required positionals read <NAME>, optional ones [NAME], and the repeated help argument
  // [COMMAND]...
  std::string form = arg.required ? "<" + arg.value_name + ">" : "[" + arg.value_name + "]";
  if (arg.repeated) form += "...";
  return form;
}

std::string option_form(const Arg& arg) {
  std::string form = "--" + arg.long_name;
  if (arg.kind == ArgKind::kOption) form += " <" + arg.value_name + ">";
  return form;
}

// Required options come first, then positionals, then a command marker; the db create command
// gives "<path> [OPTIONS] --type <TYPE> <NAME>".
std::string usage(const Command& cmd) {
  std::string line = command_path(cmd) + " [OPTIONS]";
  for (const Arg& arg : cmd.args) {
    if (arg.kind == ArgKind::kOption && arg.required) line += " " + option_form(arg);
  }
  for (const Arg& arg : cmd.args) {
    if (arg.kind == ArgKind::kPositional) line += " " + positional_form(arg);
  }
  if (!cmd.subcommands.empty()) line += cmd.subcommand_required ? " <COMMAND>" : " [COMMAND]";
  return line;
}

// Follows parent links up to the Command with none.
const Command& root_of(const Command& cmd) {
  const Command* c = &cmd;
  while (c->parent != nullptr) c = c->parent;
  return *c;
}

// Empty items add no separator of their own, because the test is on the output so far.
std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// Suffixes come in the order env, default, possible values; the --permission option gets "
// [default: read] [possible values: read, write, admin]".
std::string help_suffixes(const Arg& arg) {
  std::string out;
  if (!arg.env_name.empty()) out += " [env: " + arg.env_name + "]";
  if (!arg.default_value.empty()) out += " [default: " + arg.default_value + "]";
  if (!arg.possible_values.empty()) {
    out += " [possible values: " + join(arg.possible_values, ", ") + "]";
  }
  return out;
}

struct HelpRow {
  std::string left;
  std::string right;
};

std::string option_row_left(const Arg& arg) {
  // Four spaces stand in for "-y, " so long names line up with rows that have a short name.
  return (arg.short_name.empty() ? "    " : "-" + arg.short_name + ", ") + option_form(arg);
}

std::string help_text(const Command& cmd) {
  std::vector<HelpRow> commands;
  for (const auto& sub : cmd.subcommands) commands.push_back({sub->name, sub->about});

  std::vector<HelpRow> arguments;
  std::vector<HelpRow> options;
  for (const Arg& arg : cmd.args) {
    if (arg.kind == ArgKind::kPositional) {
      arguments.push_back({positional_form(arg), arg.help + help_suffixes(arg)});
    } else {
      options.push_back({option_row_left(arg), arg.help + help_suffixes(arg)});
    }
  }
  // The global options belong to the root but are accepted everywhere, so every command lists
  // them.
  if (cmd.parent != nullptr) {
    // Global options are appended after the command's own, so they always follow them in the
    // Options section.
    for (const Arg& arg : root_of(cmd).args) {
      options.push_back({option_row_left(arg), arg.help + help_suffixes(arg)});
    }
  }
  // The built-in flags are not in args, so their rows are added by hand and always come last.
  options.push_back({"-h, --help", "Print help"});
  options.push_back({"-V, --version", "Print version"});

  std::string out = cmd.about + "\n\nUsage: " + usage(cmd) + "\n";
  const auto section = [&](std::string_view title, const std::vector<HelpRow>& rows) {
    if (rows.empty()) return;
    std::size_t width = 0;
    // Each section aligns to its own widest left cell.
    for (const auto& row : rows) width = std::max(width, row.left.size());
    out += "\n";
    out += title;
    out += ":\n";
    for (const auto& row : rows) {
      // Two spaces of indent and at least two of gap; with left cells "list" and "create" the
      // width is 6, so "list" is followed by 6 - 4 + 2 = 4 spaces.
      out += "  " + row.left + std::string(width - row.left.size() + 2, ' ') + row.right + "\n";
    }
  };
  section("Commands", commands);
  section("Arguments", arguments);
  section("Options", options);
  return out;
}

// Every usage error goes to err with status 2 and shows the usage line of cmd, so the choice of
// cmd decides which usage the user sees.
ParseExit usage_error(const Command& cmd, const std::string& message, const std::string& tip = "") {
  std::string err = "error: " + message + "\n\n";
  if (!tip.empty()) err += "  tip: " + tip + "\n\n";
  err += "Usage: " + usage(cmd) + "\n\nFor more information, try '--help'.\n";
  return ParseExit{.status = 2, .out = "", .err = std::move(err)};
}

// ---------------------------------------------------------------------------------------------
// Checks after CLI11 has walked the command line

std::expected<std::uint32_t, std::string> parse_unsigned32(std::string_view text) {
  // These wordings end up after "invalid value ... for ..." in check_values' message.
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  // Only digits pass, so a sign, spaces or a 0x prefix are rejected here before from_chars sees
  // them.
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::unexpected("invalid digit found in string");
  }
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // "4294967296" is one past the largest uint32 value and gives result_out_of_range.
  if (ec == std::errc::result_out_of_range) {
    return std::unexpected("number too large to fit in target type");
  }
  if (ec != std::errc{} || end != text.data() + text.size()) {
    return std::unexpected("invalid digit found in string");
  }
  return value;
}

std::vector<std::string> values_of(const Arg& arg) {
  std::vector<std::string> values;
  // Each recorded value loses its mark byte, so callers see the text as typed.
  for (const auto& result : arg.option->results()) values.push_back(original_text(result));
  return values;
}

const Command* chosen_subcommand(const Command& cmd) {
  for (const auto& sub : cmd.subcommands) {
    // Takes the first parsed child; each group allows at most one subcommand, so there is no
    // second to choose between.
    if (sub->app->parsed()) return sub.get();
  }
  return nullptr;
}

// The commands the command line went through, from the root down.
std::vector<const Command*> parsed_path(const Command& root) {
  // Always holds at least the root, and ends at the first command with no parsed child.
  std::vector<const Command*> path{&root};
  while (const Command* next = chosen_subcommand(*path.back())) path.push_back(next);
  return path;
}

const Command& deepest(const std::vector<const Command*>& path) {
  return *path.back();
}

// The command whose own arguments include position `index`.
const Command& command_at(const std::vector<const Command*>& path, std::size_t index) {
  // Starts grow down the path, so the last command whose start is at or below index is the deepest
  // one that owns it; with starts 0, 1 and 2, index 3 belongs to the third command.
  const Command* owner = path.front();
  for (const Command* cmd : path) {
    if (cmd->start <= index) owner = cmd;
  }
  return *owner;
}

// Where `text` first occurs at or after `from`; CLI11 records a leftover's text but not its place.
// A leftover that is only part of an argument (the rest of a cluster such as "-yx") is not found
// and is placed at `fallback`.
std::size_t find_from(const std::vector<std::string>& args, std::size_t from,
                      const std::string& text, std::size_t fallback) {
  for (std::size_t i = from; i < args.size(); ++i) {
    if (args[i] == text) return i;
  }
  return fallback;
}

bool has_positionals(const Command& cmd) {
  return std::any_of(cmd.args.begin(), cmd.args.end(),
                     [](const Arg& arg) { return arg.kind == ArgKind::kPositional; });
}

// Reports the first argument, in command-line order, that no command took: an unknown option, a
// word where a subcommand was expected, or a surplus positional.
std::optional<ParseExit> check_leftovers(const std::vector<const Command*>& path,
                                         const std::vector<std::string>& args) {
  struct Leftover {
    std::size_t index = 0;
    std::string text;
    const Command* owner = nullptr;
    // False when the text was not found as a whole argument; it suppresses the "--" tip.
    bool whole_argument = true;
  };
  std::optional<Leftover> first;
  const auto consider = [&](Leftover leftover) {
    // Keeps the leftover with the smallest index; on a tie the one considered first stays.
    if (!first || leftover.index < first->index) first = std::move(leftover);
  };
  for (const Command* cmd : path) {
    // Unknown options reach the root's list through fall-through; a "--" that ended options is
    // recorded there too and is not a leftover.
    for (const auto& text : cmd->app->remaining()) {
      if (text == "--") continue;
      // The search starts at 0, so a leftover whose text also occurs earlier is placed at that
      // earlier argument.
      const std::size_t index = find_from(args, 0, text, args.size());
      const bool found = index < args.size();
      // A text not found, such as the rest of a short-flag cluster, is blamed on the deepest
      // command and placed at its start.
      const Command& owner = found ? command_at(path, index) : deepest(path);
      consider({found ? index : owner.start, text, &owner, found});
    }
    if (cmd->surplus != nullptr && cmd->surplus->count() > 0) {
      // Only the first surplus value matters, since a single error is reported.
      const std::string& text = cmd->surplus->results().front();
      // Searched from the command's own start so that an equal word typed before this command is
      // not matched.
      consider({find_from(args, cmd->start, text, cmd->start), text, cmd, true});
    }
  }
  if (!first) return std::nullopt;
  // The mark byte is dropped here so that messages show what the user typed.
  const std::string text = original_text(first->text);
  const Command& owner = *first->owner;
  // Only texts longer than one character that begin with '-' are treated as options; a lone "-" is
  // handled as a word.
  if (text.size() > 1 && text.front() == '-') {
    std::string tip;
    // The "--" tip is offered only when the whole argument was unknown and the owner has
    // positionals that could take it.
    if (first->whole_argument && has_positionals(owner))
      tip = "to pass '" + text + "' as a value, use '-- " + text + "'";
    return usage_error(owner, "unexpected argument '" + text + "' found", tip);
  }
  // A word where a group expected a subcommand is reported as an unrecognized subcommand.
  if (!owner.subcommands.empty()) {
    return usage_error(owner, "unrecognized subcommand '" + text + "'");
  }
  return usage_error(owner, "unexpected argument '" + text + "' found");
}

// Flags take no value, and an option takes one value once.
std::optional<ParseExit> check_occurrences(const std::vector<const Command*>& path) {
  for (const Command* cmd : path) {
    for (const Arg& arg : cmd->args) {
      if (arg.kind == ArgKind::kFlag) {
        for (const auto& result : arg.option->results()) {
          // CLI11 records "true" for each bare use of a flag; any other result is a value attached
          // to it.
          if (result != "true") {
            return usage_error(deepest(path), "unexpected value '" + original_text(result) +
                                                  "' for '--" + arg.long_name +
                                                  "' found; no more were expected");
          }
        }
      } else if (arg.kind == ArgKind::kOption && arg.option->count() > 1) {
        // More than one recorded value means the option was given several times, which TakeAll let
        // through to here.
        return usage_error(deepest(path),
                           "the argument '" + option_form(arg) + "' cannot be used multiple times");
      }
    }
  }
  return std::nullopt;
}

std::optional<ParseExit> check_values(const std::vector<const Command*>& path) {
  for (const Command* cmd : path) {
    for (const Arg& arg : cmd->args) {
      for (const auto& value : values_of(arg)) {
        const std::string prefix = "invalid value '" + value + "' for '" + option_form(arg) + "'";
        if (arg.check == ValueCheck::kOneOf &&
            std::find(arg.possible_values.begin(), arg.possible_values.end(), value) ==
                arg.possible_values.end()) {
          // Errors name *cmd, the command that declared the argument, so its usage line is the one
          // shown.
          return usage_error(
              *cmd, prefix + "\n  [possible values: " + join(arg.possible_values, ", ") + "]");
        }
        if (arg.check == ValueCheck::kUnsigned32) {
          // Only validated here; read_db parses the same text again to build the record.
          if (auto number = parse_unsigned32(value); !number) {
            return usage_error(*cmd, prefix + ": " + number.error());
          }
        }
      }
    }
  }
  return std::nullopt;
}

// Required options are listed before required positionals, as in the usage line.
std::optional<ParseExit> check_required(const Command& cmd) {
  std::vector<std::string> missing;
  for (const Arg& arg : cmd.args) {
    if (arg.required && arg.kind == ArgKind::kOption && arg.option->count() == 0) {
      missing.push_back(option_form(arg));
    }
  }
  for (const Arg& arg : cmd.args) {
    if (arg.required && arg.kind == ArgKind::kPositional && arg.option->count() == 0) {
      missing.push_back(positional_form(arg));
    }
  }
  if (missing.empty()) return std::nullopt;
  return usage_error(
      cmd, "the following required arguments were not provided:\n  " + join(missing, "\n  "));
}

// `help NAME...` names commands below the command that the `help` belongs to.
ParseExit run_help_command(const Command& help) {
  // Starts at the group the help command belongs to; with no names, that group's own help is
  // printed, and "db help create" walks from db to create.
  const Command* target = help.parent;
  for (const auto& name : values_of(help.args.front())) {
    const auto& subs = target->subcommands;
    const auto found =
        std::find_if(subs.begin(), subs.end(), [&](const auto& sub) { return sub->name == name; });
    // Stops at the first name that is not a child of the current command, naming that command's
    // usage.
    if (found == subs.end()) return usage_error(*target, "unrecognized subcommand '" + name + "'");
    target = found->get();
  }
  return ParseExit{.status = 0, .out = help_text(*target), .err = ""};
}

// A missing-value error comes out of CLI11 as an exception without the option; the option it
// means is the last argument, which it took and could not give a value.
ParseExit missing_value_error(const std::vector<const Command*>& path,
                              const std::vector<std::string>& args, const CLI::ParseError& e) {
  // Only a last argument starting with "--" is looked up, from the deepest command to the root, so
  // a subcommand's option is found before a global one of the same name.
  if (!args.empty() && args.back().starts_with("--")) {
    const std::string long_name = args.back().substr(2);
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      for (const Arg& arg : (*it)->args) {
        if (arg.kind == ArgKind::kOption && arg.long_name == long_name) {
          return usage_error(deepest(path), "a value is required for '" + option_form(arg) +
                                                "' but none was supplied");
        }
      }
    }
  }
  // Otherwise CLI11's own message is shown with the deepest command's usage.
  return usage_error(deepest(path), e.what());
}

// ---------------------------------------------------------------------------------------------
// Reading the records back

using ReadResult = std::expected<void, std::string>;

const Arg* find_arg(const Command& cmd, std::string_view id) {
  for (const Arg& arg : cmd.args) {
    if (arg.id == id) return &arg;
  }
  return nullptr;
}

std::string not_provided(std::string_view id) {
  return "the following required argument was not provided: " + std::string(id);
}

// Gives the first recorded value, else the default when there is one, else nothing; an unknown id
// also gives nothing.
std::optional<std::string> optional_value(const Command& cmd, std::string_view id) {
  const Arg* arg = find_arg(cmd, id);
  if (arg == nullptr) return std::nullopt;
  auto values = values_of(*arg);
  if (values.empty()) {
    if (!arg->default_value.empty()) return arg->default_value;
    return std::nullopt;
  }
  return std::move(values.front());
}

std::expected<std::string, std::string> required_value(const Command& cmd, std::string_view id) {
  auto value = optional_value(cmd, id);
  // Reached both when nothing was typed and there is no default, and when id is not declared on
  // cmd.
  if (!value) return std::unexpected(not_provided(id));
  return std::move(*value);
}

// True when the flag was given at least once; an unknown id is an error here, unlike in
// optional_value.
std::expected<bool, std::string> flag_value(const Command& cmd, std::string_view id) {
  const Arg* arg = find_arg(cmd, id);
  if (arg == nullptr) return std::unexpected(not_provided(id));
  return arg->option->count() > 0;
}

std::expected<const Command*, std::string> required_subcommand(const Command& cmd) {
  const Command* sub = chosen_subcommand(cmd);
  if (sub == nullptr) return std::unexpected("a subcommand is required but one was not provided");
  return sub;
}

// Returned only when a subcommand's name matches none of the branches that read it.
std::string unrecognized(const Command& cmd) {
  return "the subcommand '" + cmd.name + "' wasn't recognized";
}

std::expected<ApiKeysCommands, std::string> read_api_keys(const Command& group) {
  const auto sub = required_subcommand(group);
  if (!sub) return std::unexpected(sub.error());
  const Command& cmd = **sub;
  if (cmd.name == "create")
    return ApiKeysCommands{ApiKeysCommands::Create{optional_value(cmd, "name")}};
  if (cmd.name == "list") return ApiKeysCommands{ApiKeysCommands::List{}};
  if (cmd.name == "revoke") {
    auto key_id = required_value(cmd, "key_id");
    if (!key_id) return std::unexpected(key_id.error());
    return ApiKeysCommands{ApiKeysCommands::Revoke{std::move(*key_id)}};
  }
  return std::unexpected(unrecognized(cmd));
}

std::expected<AuthCommands, std::string> read_auth(const Command& group) {
  const auto sub = required_subcommand(group);
  if (!sub) return std::unexpected(sub.error());
  const Command& cmd = **sub;
  if (cmd.name == "login") {
    auto headless = flag_value(cmd, "headless");
    if (!headless) return std::unexpected(headless.error());
    return AuthCommands{AuthCommands::Login{*headless}};
  }
  if (cmd.name == "logout") return AuthCommands{AuthCommands::Logout{}};
  if (cmd.name == "whoami") return AuthCommands{AuthCommands::Whoami{}};
  if (cmd.name == "api-keys") {
    auto keys = read_api_keys(cmd);
    if (!keys) return std::unexpected(keys.error());
    return AuthCommands{AuthCommands::ApiKeys{std::move(*keys)}};
  }
  return std::unexpected(unrecognized(cmd));
}

std::expected<ConfigCommands, std::string> read_config(const Command& cmd) {
  if (cmd.name == "set") {
    auto key = required_value(cmd, "key");
    if (!key) return std::unexpected(key.error());
    auto value = required_value(cmd, "value");
    if (!value) return std::unexpected(value.error());
    return ConfigCommands{ConfigCommands::Set{std::move(*key), std::move(*value)}};
  }
  if (cmd.name == "path") return ConfigCommands{ConfigCommands::Path{}};
  return std::unexpected(unrecognized(cmd));
}

std::expected<DbCommands, std::string> read_db(const Command& group) {
  const auto sub = required_subcommand(group);
  if (!sub) return std::unexpected(sub.error());
  const Command& cmd = **sub;
  if (cmd.name == "list") return DbCommands{DbCommands::List{optional_value(cmd, "scope")}};
  // Every db subcommand other than list has a NAME positional, so it is read once here before
  // dispatching.
  auto name = required_value(cmd, "name");
  if (!name) return std::unexpected(name.error());
  if (cmd.name == "create") {
    auto type = required_value(cmd, "type");
    if (!type) return std::unexpected(type.error());
    std::optional<std::uint32_t> memory_mb;
    // The text has already passed check_values; this turns it into the number.
    if (auto text = optional_value(cmd, "memory_mb")) {
      auto number = parse_unsigned32(*text);
      if (!number) return std::unexpected(number.error());
      memory_mb = *number;
    }
    return DbCommands{DbCommands::Create{.name = std::move(*name),
                                         .type = std::move(*type),
                                         .scope = optional_value(cmd, "scope"),
                                         .memory_mb = memory_mb,
                                         .idle_timeout = optional_value(cmd, "idle_timeout"),
                                         .sleep_timeout = optional_value(cmd, "sleep_timeout")}};
  }
  if (cmd.name == "show") {
    // All three are read before any is checked, and the first failure in url, password, env_vars
    // order is reported.
    auto url = flag_value(cmd, "url");
    auto password = flag_value(cmd, "password");
    auto env_vars = flag_value(cmd, "env_vars");
    if (!url) return std::unexpected(url.error());
    if (!password) return std::unexpected(password.error());
    if (!env_vars) return std::unexpected(env_vars.error());
    return DbCommands{DbCommands::Show{std::move(*name), *url, *password, *env_vars}};
  }
  if (cmd.name == "shell") {
    return DbCommands{DbCommands::Shell{std::move(*name), optional_value(cmd, "command")}};
  }
  if (cmd.name == "destroy") {
    auto yes = flag_value(cmd, "yes");
    if (!yes) return std::unexpected(yes.error());
    return DbCommands{DbCommands::Destroy{std::move(*name), *yes}};
  }
  if (cmd.name == "wake") return DbCommands{DbCommands::Wake{std::move(*name)}};
  if (cmd.name == "token") {
    auto read_only = flag_value(cmd, "read_only");
    if (!read_only) return std::unexpected(read_only.error());
    return DbCommands{
        DbCommands::Token{std::move(*name), *read_only, optional_value(cmd, "expires")}};
  }
  return std::unexpected(unrecognized(cmd));
}

std::expected<ScopeCommands, std::string> read_scope(const Command& group) {
  const auto sub = required_subcommand(group);
  if (!sub) return std::unexpected(sub.error());
  const Command& cmd = **sub;
  if (cmd.name == "list") return ScopeCommands{ScopeCommands::List{}};
  // Every scope subcommand other than list has a NAME positional, so it is read once here.
  auto name = required_value(cmd, "name");
  if (!name) return std::unexpected(name.error());
  if (cmd.name == "create") {
    return ScopeCommands{ScopeCommands::Create{std::move(*name), optional_value(cmd, "parent")}};
  }
  if (cmd.name == "show") return ScopeCommands{ScopeCommands::Show{std::move(*name)}};
  if (cmd.name == "destroy") {
    auto yes = flag_value(cmd, "yes");
    if (!yes) return std::unexpected(yes.error());
    return ScopeCommands{ScopeCommands::Destroy{std::move(*name), *yes}};
  }
  if (cmd.name == "token") {
    // Always present, because optional_value falls back to the declared default "read".
    auto permission = required_value(cmd, "permission");
    if (!permission) return std::unexpected(permission.error());
    return ScopeCommands{ScopeCommands::Token{std::move(*name), std::move(*permission),
                                              optional_value(cmd, "expires")}};
  }
  return std::unexpected(unrecognized(cmd));
}

std::expected<MembersCommands, std::string> read_members(const Command& group) {
  const auto sub = required_subcommand(group);
  if (!sub) return std::unexpected(sub.error());
  const Command& cmd = **sub;
  if (cmd.name == "list") return MembersCommands{MembersCommands::List{}};
  auto email = required_value(cmd, "email");
  if (!email) return std::unexpected(email.error());
  if (cmd.name == "add") return MembersCommands{MembersCommands::Add{std::move(*email)}};
  if (cmd.name == "remove") return MembersCommands{MembersCommands::Remove{std::move(*email)}};
  return std::unexpected(unrecognized(cmd));
}

std::expected<OrgCommands, std::string> read_org(const Command& group) {
  const auto sub = required_subcommand(group);
  if (!sub) return std::unexpected(sub.error());
  const Command& cmd = **sub;
  if (cmd.name == "list") return OrgCommands{OrgCommands::List{}};
  if (cmd.name == "switch") {
    auto slug = required_value(cmd, "slug");
    if (!slug) return std::unexpected(slug.error());
    return OrgCommands{OrgCommands::Switch{std::move(*slug)}};
  }
  if (cmd.name == "members") {
    auto members = read_members(cmd);
    if (!members) return std::unexpected(members.error());
    return OrgCommands{OrgCommands::Members{std::move(*members)}};
  }
  return std::unexpected(unrecognized(cmd));
}

// Group is the Commands alternative to build, given explicitly; Record is deduced from the
// argument.
template <class Group, class Record>
std::expected<Commands, std::string> wrap(std::expected<Record, std::string> record) {
  if (!record) return std::unexpected(record.error());
  return Commands{Group{std::move(*record)}};
}

std::expected<Commands, std::string> read_commands(const Command& root) {
  const auto sub = required_subcommand(root);
  if (!sub) return std::unexpected(sub.error());
  const Command& cmd = **sub;
  if (cmd.name == "auth") return wrap<Commands::Auth>(read_auth(cmd));
  if (cmd.name == "db") return wrap<Commands::Db>(read_db(cmd));
  if (cmd.name == "scope") return wrap<Commands::Scope>(read_scope(cmd));
  if (cmd.name == "org") return wrap<Commands::Org>(read_org(cmd));
  if (cmd.name == "config") {
    // config with no action is valid and yields an empty Config record.
    const Command* action = chosen_subcommand(cmd);
    if (action == nullptr) return Commands{Commands::Config{}};
    auto config = read_config(*action);
    if (!config) return std::unexpected(config.error());
    return Commands{Commands::Config{std::move(*config)}};
  }
  if (cmd.name == "env") {
    auto name = required_value(cmd, "name");
    if (!name) return std::unexpected(name.error());
    return Commands{Commands::Env{std::move(*name), optional_value(cmd, "scope")}};
  }
  if (cmd.name == "quickstart") return Commands{Commands::Quickstart{}};
  if (cmd.name == "update") return Commands{Commands::Update{}};
  return std::unexpected(unrecognized(cmd));
}

// ---------------------------------------------------------------------------------------------

std::vector<std::string> long_option_names(const Command& cmd) {
  // Gathers --name for every value-taking option in the whole tree, so a name declared on any
  // command counts on every command; flags are left out.
  std::vector<std::string> names;
  for (const Arg& arg : cmd.args) {
    if (arg.kind == ArgKind::kOption) names.push_back("--" + arg.long_name);
  }
  for (const auto& sub : cmd.subcommands) {
    auto more = long_option_names(*sub);
    names.insert(names.end(), more.begin(), more.end());
  }
  return names;
}

// Prepares the arguments for CLI11: hides the texts it would reinterpret, and turns an explicit
// empty value "--name=" into "--name" "" (CLI11 would take the next argument instead).
std::vector<std::string> prepare_arguments(const std::vector<std::string>& args,
                                           const Command& root) {
  const auto value_options = long_option_names(root);
  const auto takes_value = [&](std::string_view arg) {
    return std::find(value_options.begin(), value_options.end(), arg) != value_options.end();
  };
  std::vector<std::string> prepared;
  bool positional_only = false;
  bool value_expected = false;
  for (const auto& arg : args) {
    // is_value is true when the previous argument was an option that takes this one as its value.
    const bool is_value = value_expected;
    value_expected = false;
    // The mark is added in every position, values and text after "--" included.
    if (needs_stand_in(arg)) {
      prepared.push_back(kStandInMark + arg);
      continue;
    }
    // An option's value and anything after "--" pass through untouched, so in "--scope --" the
    // "--" stays as the scope's value.
    if (!is_value && !positional_only) {
      if (arg == "--") {
        positional_only = true;
      } else if (takes_value(arg)) {
        // The next argument is this option's value and must not be read as an option itself.
        value_expected = true;
      } else if (arg.ends_with('=') &&
                 takes_value(std::string_view(arg).substr(0, arg.size() - 1))) {
        // Example: "--name=" becomes "--name" followed by an empty argument, while "--name=x" is
        // left for CLI11 to split.
        prepared.push_back(arg.substr(0, arg.size() - 1));
        prepared.emplace_back();
        continue;
      }
    }
    prepared.push_back(arg);
  }
  return prepared;
}

}  // namespace

ParseOutcome parse(const std::vector<std::string>& args,
                   const std::optional<std::string>& env_api_url) {
  // A fresh Tree on every call, so no recorded results from an earlier parse remain.
  Tree tree;
  Command& root = tree.root;

  // Checked before anything else so that no typed argument can begin with the 0xFF mark byte,
  // which never occurs in valid UTF-8.
  if (!std::all_of(args.begin(), args.end(), [](const auto& a) { return is_valid_utf8(a); })) {
    return usage_error(root, "invalid UTF-8 was detected in one or more arguments");
  }

  const std::vector<std::string> prepared = prepare_arguments(args, root);
  const std::size_t count = prepared.size();
  // A command's start is the number of arguments consumed when CLI11 begins it; with 5 prepared
  // arguments and 3 remaining, start is 2.
  const auto record_start = [count](Command& cmd) {
    cmd.app->preparse_callback(
        [&cmd, count](std::size_t remaining) { cmd.start = count - remaining; });
  };
  const auto record_all = [&](auto& self, Command& cmd) -> void {
    record_start(cmd);
    for (auto& sub : cmd.subcommands) self(self, *sub);
  };
  // The lambda takes itself as a parameter so that it can recurse through the tree.
  record_all(record_all, root);

  // CLI11's vector form of parse takes arguments from the back, so the list is passed reversed.
  std::vector<std::string> reversed(prepared.rbegin(), prepared.rend());
  std::optional<ParseExit> parse_failure;
  try {
    tree.app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // Held instead of returned, so that a help or version flag seen before the failure still wins.
    parse_failure = missing_value_error(parsed_path(root), prepared, e);
  }

  const std::vector<const Command*> path = parsed_path(root);
  // Help and version win over anything else on the command line; the first help flag (the
  // shallowest command) decides whose help it is.
  for (const Command* cmd : path) {
    if (cmd->help_flag->count() > 0)
      return ParseExit{.status = 0, .out = help_text(*cmd), .err = ""};
  }
  for (const Command* cmd : path) {
    // Version is looked at only after every help flag, so help wins even when -V is typed first.
    if (cmd->version_flag->count() > 0) {
      return ParseExit{
          .status = 0, .out = std::string(kProgramName) + " " + kVersion + "\n", .err = ""};
    }
  }
  // A CLI11 failure outranks every check below.
  if (parse_failure) return std::move(*parse_failure);
  // Order matters: a repeated option is reported before an unknown argument, and an unknown
  // argument before a bad value.
  if (auto exit = check_occurrences(path)) return std::move(*exit);
  if (auto exit = check_leftovers(path, prepared)) return std::move(*exit);
  if (auto exit = check_values(path)) return std::move(*exit);

  const Command& last = deepest(path);
  // The help command's names are resolved only after the checks above have passed.
  if (last.is_help_command) return run_help_command(last);

  // api_url is declared on the root in Tree, so find_arg finds it here.
  const Arg& api_url_arg = *find_arg(root, "api_url");
  // The environment value counts only when --api-url was not typed.
  const bool env_used = api_url_arg.option->count() == 0 && env_api_url.has_value();
  if (env_used && !is_valid_utf8(*env_api_url)) {
    return usage_error(
        last, "invalid UTF-8 was detected in environment variable " + std::string(kApiUrlEnv));
  }

  if (last.subcommand_required) {
    // A group given nothing at all answers with its help; one given something (if only a global
    // option, or the endpoint from the environment) with an error.
    if (last.start == count && !env_used) {
      // last.start == count means nothing followed the group's name, so "db" alone prints db's
      // help to err with status 2.
      return ParseExit{.status = 2, .out = "", .err = help_text(last)};
    }
    // Lists the group's subcommands in declaration order, the generated help command last.
    std::vector<std::string> names;
    for (const auto& sub : last.subcommands) names.push_back(sub->name);
    return usage_error(last,
                       "'" + command_path(last) +
                           "' requires a subcommand but one was not provided\n  [subcommands: " +
                           join(names, ", ") + "]");
  }
  // Only the deepest command is checked; the groups along the path declare no required arguments.
  if (auto exit = check_required(last)) return std::move(*exit);

  const auto json = flag_value(root, "json");
  if (!json) return usage_error(last, json.error());
  auto api_url = optional_value(root, "api_url");
  // A typed --api-url wins over the environment value.
  if (!api_url && env_used) api_url = *env_api_url;
  auto commands = read_commands(root);
  // Any read failure becomes a usage error with status 2, like the checks above.
  if (!commands) return usage_error(last, commands.error());
  return Cli{.json = *json, .api_url = std::move(api_url), .command = std::move(*commands)};
}

}  // namespace quorl::cli
