/*
 * Implements the config command: with no subcommand it shows the resolved context, API address and
 * login state; set writes one key into the user config file; path prints where that file lives.
 * Keys are mapped to fields of the loaded ConfigFile through leaf_for, so a set loads the file,
 * changes one field in memory and saves the file as a whole.
 */
#include "commands/config.h"

#include <algorithm>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "client/api_client.h"
#include "commands/common.h"
#include "config/config_file.h"
#include "config/project.h"
#include "output/output.h"
#include "output/style.h"

namespace quorl {
namespace {

// Width of the longest key, "authenticated".
constexpr std::size_t kKeyWidth = 13;

// Returns a pointer into config, usable only while that object lives; an unrecognised key gives
// null, which set_config_value turns into an error.
std::optional<std::string>* leaf_for(ConfigFile& config, const std::string& key) {
  if (key == "org") return &config.context.org;
  if (key == "project") return &config.context.project;
  if (key == "environment") return &config.context.environment;
  if (key == "scope") return &config.context.scope;
  if (key == "api.url") return &config.api.url;
  return nullptr;
}

// Joins CONFIG_KEYS with commas for error messages, e.g. "org, project, environment, scope,
// api.url".
std::string valid_keys() {
  std::string keys;
  for (const auto key : CONFIG_KEYS) {
    if (!keys.empty()) keys += ", ";
    keys += key;
  }
  return keys;
}

std::string show_line(std::string_view key, std::string_view value) {
  std::string padded(key);
  // Pads the key with spaces to 13 characters so the values line up: "org" gets ten spaces; resize
  // would cut a longer key short.
  padded.resize(kKeyWidth, ' ');
  return "  " + styled(Style::Bold, padded) + "  " + std::string(value) + "\n";
}

Status show(OutputMode mode) {
  auto config = ConfigFile::load();
  if (!config) return std::unexpected(std::move(config.error()));
  const ResolvedContext context = resolve_context(*config);
  // With no address in the file, the built-in default is shown.
  const std::string url = config->api.url.value_or(std::string(DEFAULT_API_URL));
  // Only whether a credential is present is reported; nothing is sent to the service.
  const bool authenticated = authorization_value(*config).has_value();

  if (mode == OutputMode::Json) {
    print_json_pretty(nlohmann::json{
        {"api", {{"url", url}}},
        {"authenticated", authenticated},
        {"context", context_json(context)},
    });
    return {};
  }
  write_stdout(show_line("org", or_not_set(context.org)) +
               show_line("project", or_not_set(context.project)) +
               show_line("environment", or_not_set(context.environment)) +
               show_line("scope", or_not_set(context.scope)) + show_line("api.url", url) +
               show_line("authenticated", authenticated ? "yes" : "no"));
  return {};
}

Status set(const cli::ConfigCommands::Set& set, OutputMode mode) {
  if (auto stored = set_config_value(set.key, set.value); !stored) return stored;
  if (mode == OutputMode::Json) {
    print_json_compact(nlohmann::json{{"key", set.key}, {"status", "set"}, {"value", set.value}});
  } else {
    write_stdout("Set " + set.key + " = \"" + set.value + "\"\n");
  }
  return {};
}

Status path(OutputMode mode) {
  auto path = config_path();
  if (!path) return std::unexpected(std::move(path.error()));
  if (mode == OutputMode::Json) {
    // JSON needs valid UTF-8, so undecodable path bytes are replaced there, while the text form
    // prints them raw.
    print_json_compact(nlohmann::json{{"path", utf8_lossy(path->string())}});
  } else {
    write_stdout(path->string() + "\n");
  }
  return {};
}

}  // namespace

Status set_config_value(const std::string& key, const std::string& value) {
  // Loading first means a broken file is reported before an unknown key.
  auto config = ConfigFile::load();
  if (!config) return std::unexpected(std::move(config.error()));
  std::optional<std::string>* leaf = leaf_for(*config, key);
  if (leaf == nullptr) return fail("unknown config key '" + key + "'. Valid keys: " + valid_keys());
  *leaf = value;
  return config->save();
}

Status run_config(const std::optional<cli::ConfigCommands>& command, OutputMode mode) {
  // A bare config command shows the settings.
  if (!command) return show(mode);
  return std::visit(
      [&](const auto& action) -> Status {
        using T = std::decay_t<decltype(action)>;
        // Any action other than Set is handled as path.
        if constexpr (std::is_same_v<T, cli::ConfigCommands::Set>) {
          return set(action, mode);
        } else {
          return path(mode);
        }
      },
      command->action);
}

}  // namespace quorl
