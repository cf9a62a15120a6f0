/*
 * Runs the auth subcommands: run_auth picks a handler from the parsed action, and each handler
 * loads the user config file, talks to the service through an ApiClient where needed, and prints
 * JSON or aligned text depending on the output mode. The api-keys actions share one client built
 * from the loaded config. Failures from loading, requests or saving are passed back as the Status
 * result.
 */
#include "commands/auth.h"

#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "client/api_client.h"
#include "commands/common.h"
#include "commands/login.h"
#include "config/config_file.h"
#include "config/project.h"
#include "output/output.h"
#include "output/style.h"

namespace quorl {
namespace {

Status logout(const std::string& api_url, OutputMode mode) {
  auto config = ConfigFile::load();
  if (!config) return std::unexpected(std::move(config.error()));
  // Only a browser login has a session on the service to end. Whatever the service says, the
  // credentials are removed locally.
  if (config->auth.token) {
    // The logout request's result is discarded, and a client that cannot be built is skipped, so
    // neither stops the local removal below.
    if (auto client = ApiClient::from_config(api_url)) (void)client->post_empty("/auth/logout");
  }
  // Both credentials are cleared, so a pasted API key is removed too; nothing is printed unless
  // the save succeeds.
  config->auth.token.reset();
  config->auth.api_key.reset();
  if (auto saved = config->save(); !saved) return saved;
  if (mode == OutputMode::Json) {
    print_json_compact(nlohmann::json{{"status", "logged_out"}});
  } else {
    write_stdout("Logged out.\n");
  }
  return {};
}

Status whoami(const std::string& api_url, OutputMode mode) {
  auto config = ConfigFile::load();
  if (!config) return std::unexpected(std::move(config.error()));
  // Checked before any request, so a missing credential gives a hint to log in instead of a
  // service error.
  if (!authorization_value(*config)) return fail("not logged in. Run `quorl auth login` first.");
  auto client = ApiClient::from_config(api_url);
  if (!client) return std::unexpected(std::move(client.error()));
  auto user = client->get<UserInfo>("/users/me");
  if (!user) return std::unexpected(std::move(user.error()));
  // The context is resolved from the loaded config only; the service's answer does not change it.
  const ResolvedContext context = resolve_context(*config);

  if (mode == OutputMode::Json) {
    print_json_pretty(nlohmann::json{
        {"context", context_json(context)},
        {"user", {{"email", user->email}, {"id", user->id}, {"plan", json_or_null(user->plan)}}},
    });
    return {};
  }
  // A missing plan reads "unknown" here but null in the JSON form; unset context values read "(not
  // set)".
  write_stdout("  " + styled(Style::Bold, "Email") + "   " + user->email + "\n" +  //
               "  " + styled(Style::Bold, "ID") + "      " + user->id + "\n" +     //
               "  " + styled(Style::Bold, "Plan") + "    " + user->plan.value_or("unknown") + "\n" +
               "\n" + "  " + styled(Style::Bold, "Context") + "\n" + "    org:         " +
               or_not_set(context.org) + "\n" + "    project:     " + or_not_set(context.project) +
               "\n" + "    environment: " + or_not_set(context.environment) + "\n" +
               "    scope:       " + or_not_set(context.scope) + "\n");
  return {};
}

Status create_key(ApiClient& client, const cli::ApiKeysCommands::Create& create, OutputMode mode) {
  // When no name was given, the key is named "cli".
  auto created = client.post<ApiKeyCreated>("/users/me/api-keys",
                                            nlohmann::json{{"name", create.name.value_or("cli")}});
  if (!created) return std::unexpected(std::move(created.error()));
  if (mode == OutputMode::Json) {
    print_json_pretty(to_json(*created));
  } else {
    // The full key appears only in this response, so it is printed once here; the hint points to
    // the headless login, which reads a pasted key.
    write_stdout("  API key created. Save it now; it won't be shown again:\n\n  " +
                 created->api_key + "\n\n  " + styled(Style::Cyan, "hint") +
                 ": quorl auth login --headless\n");
  }
  return {};
}

Status list_keys(ApiClient& client, OutputMode mode) {
  auto listed = client.get<ApiKeysResponse>("/users/me/api-keys");
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::vector<TableRow> rows;
  rows.reserve(listed->api_keys.size());
  for (const auto& key : listed->api_keys) {
    // Only the stored prefix is shown, after the fixed key prefix: a key_prefix of "ab12" becomes
    // "dz_live_ab12...".
    rows.push_back({key.id, key.name, std::string(API_KEY_PREFIX) + key.key_prefix + "...",
                    format_timestamp(key.created_at)});
  }
  // Rows for the text form and the whole response as JSON are passed together with the mode.
  print_table({"ID", "Name", "Prefix", "Created"}, rows, to_json(*listed), mode);
  return {};
}

Status revoke_key(ApiClient& client, const cli::ApiKeysCommands::Revoke& revoke, OutputMode mode) {
  // The ID stays one path segment whatever it holds ("/", "?", blanks). An empty ID, "." or ".."
  // would name the collection or a parent once the address is resolved, so none is sent.
  if (revoke.key_id.empty() || revoke.key_id == "." || revoke.key_id == "..") {
    return fail("invalid API key ID '" + revoke.key_id + "'");
  }
  if (auto deleted = client.del("/users/me/api-keys/" + percent_encode(revoke.key_id)); !deleted) {
    return deleted;
  }
  if (mode == OutputMode::Json) {
    print_json_compact(nlohmann::json{{"key_id", revoke.key_id}, {"status", "revoked"}});
  } else {
    // Messages show the ID as typed, not the encoded form sent in the path.
    write_stdout("API key " + revoke.key_id + " revoked.\n");
  }
  return {};
}

Status api_keys(const cli::ApiKeysCommands& command, const std::string& api_url, OutputMode mode) {
  auto config = ConfigFile::load();
  if (!config) return std::unexpected(std::move(config.error()));
  // No credential check here: without one the service's refusal says what to do.
  auto client = ApiClient::create(api_url, *config);
  if (!client) return std::unexpected(std::move(client.error()));
  using K = cli::ApiKeysCommands;
  // Each action gets the same client, so all three use the credentials loaded above.
  return std::visit(Overloaded{
                        [&](const K::Create& c) { return create_key(*client, c, mode); },
                        [&](const K::List&) { return list_keys(*client, mode); },
                        [&](const K::Revoke& c) { return revoke_key(*client, c, mode); },
                    },
                    command.action);
}

}  // namespace

Status run_auth(const cli::AuthCommands& command, const std::string& api_url, OutputMode mode) {
  using A = cli::AuthCommands;
  // Both logins print the same text with or without --json.
  return std::visit(Overloaded{
                        [&](const A::Login& c) {
                          // The headless flag chooses between reading a pasted API key and the
                          // browser callback flow; neither receives the mode.
                          return c.headless ? headless_login(api_url) : browser_login(api_url);
                        },
                        [&](const A::Logout&) { return logout(api_url, mode); },
                        [&](const A::Whoami&) { return whoami(api_url, mode); },
                        [&](const A::ApiKeys& c) { return api_keys(c.command, api_url, mode); },
                    },
                    command.action);
}

}  // namespace quorl
