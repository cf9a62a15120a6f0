/*
 * Runs the program once. It collects the arguments after the program name together with
 * QUORL_API_URL and parses them; a parse exit prints its text and returns its own status.
 * Otherwise the API base URL comes from the parsed options or from the user file, and std::visit
 * sends the command to its handler. Any failure, including standard output that could not be
 * flushed, is reported on standard error as text or JSON and gives status 1.
 */
#include "main/app.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/text.h"
#include "cli/cli.h"
#include "commands/auth.h"
#include "commands/common.h"
#include "commands/config.h"
#include "commands/db.h"
#include "commands/env.h"
#include "commands/org.h"
#include "commands/scope.h"
#include "config/config_file.h"
#include "output/output.h"
#include "output/style.h"
#include "platform/browser.h"

namespace quorl {
namespace {

constexpr const char* kQuickstartUrl = "https://dovezod.com/docs/quickstart";

Status quickstart() {
  // A browser failure passes through unchanged, so the confirmation is printed only on success.
  if (auto opened = open_in_browser(kQuickstartUrl); !opened) return opened;
  write_stdout("Opened quickstart docs in your browser.\n");
  return {};
}

Status update() {
  write_stdout("Self-update not yet implemented.\n");
  return {};
}

Status dispatch(const cli::Cli& cli, const std::string& api_url) {
  const OutputMode mode = cli.json ? OutputMode::Json : OutputMode::Human;
  using C = cli::Commands;
  // std::visit needs a lambda for every alternative of the command variant, so a new command will
  // not compile until one is added here.
  return std::visit(Overloaded{
                        [&](const C::Auth& c) { return run_auth(c.command, api_url, mode); },
                        [&](const C::Db& c) { return run_db(c.command, api_url, mode); },
                        [&](const C::Scope& c) { return run_scope(c.command, api_url, mode); },
                        [&](const C::Org& c) { return run_org(c.command, api_url, mode); },
                        [&](const C::Config& c) { return run_config(c.command, mode); },
                        [&](const C::Env& c) { return run_env(c, api_url, mode); },
                        [&](const C::Quickstart&) { return quickstart(); },
                        [&](const C::Update&) { return update(); },
                    },
                    cli.command.command);
}

// Every command needs the endpoint settled first, so a user file that cannot be read stops all
// of them unless --api-url or QUORL_API_URL gives it.
Status settle_and_dispatch(const cli::Cli& cli) {
  std::string api_url;
  if (cli.api_url) {
    api_url = *cli.api_url;
  } else {
    auto configured = configured_api_url();
    if (!configured) return std::unexpected(std::move(configured.error()));
    api_url = std::move(*configured);
  }
  return dispatch(cli, api_url);
}

void report(const Error& error, OutputMode mode) {
  // Paths and causes may carry bytes that are not UTF-8; the report must still be printable.
  const std::string text = utf8_lossy(error.render());
  if (mode == OutputMode::Json) {
    write_stderr(render_json_pretty(nlohmann::json{{"error", text}}) + "\n");
  } else {
    write_stderr(styled(Style::Red, "error") + ": " + text + "\n");
  }
}

}  // namespace

int run(int argc, char** argv) {
  // Skips argv[0]; an argc of 0 gives an empty list.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::optional<std::string> env_api_url;
  if (const char* value = std::getenv("QUORL_API_URL")) env_api_url = value;

  cli::ParseOutcome outcome = cli::parse(args, env_api_url);
  if (const auto* exit = std::get_if<cli::ParseExit>(&outcome)) {
    write_stdout(exit->out);
    write_stderr(exit->err);
    std::fflush(stdout);
    return exit->status;
  }
  const auto& cli = std::get<cli::Cli>(outcome);
  // Needed here as well as in dispatch, because report must format errors in the mode the user
  // asked for.
  const OutputMode mode = cli.json ? OutputMode::Json : OutputMode::Human;

  Status result = settle_and_dispatch(cli);
  // Output the user did not get (a full disk, a closed file) is a failure, not a success.
  if (result && (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)) {
    result = fail("failed to write to standard output");
  }
  if (!result) {
    // Flushes pending output first so it comes before the error message.
    std::fflush(stdout);
    report(result.error(), mode);
    return 1;
  }
  return 0;
}

}  // namespace quorl
