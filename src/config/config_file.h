#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quorl {

inline constexpr std::string_view DEFAULT_API_URL = "https://api.dovezod.com";

struct AuthConfig {
  std::optional<std::string> token;    // stored by the browser login
  std::optional<std::string> api_key;  // stored by the headless login
  bool operator==(const AuthConfig&) const = default;
};

struct ContextConfig {
  std::optional<std::string> org;
  std::optional<std::string> project;
  std::optional<std::string> environment;
  std::optional<std::string> scope;
  bool operator==(const ContextConfig&) const = default;
};

struct ApiConfig {
  std::optional<std::string> url;  // absent: DEFAULT_API_URL
  bool operator==(const ApiConfig&) const = default;
};

// The per-user configuration, ~/.quorl/config.toml. Read whole, written whole, never cached.
struct ConfigFile {
  AuthConfig auth;
  ContextConfig context;
  ApiConfig api;

  // The file at config_path(); the default record when there is no file.
  static Result<ConfigFile> load();
  static Result<ConfigFile> load_from(const std::filesystem::path& path);

  // Replaces the file at config_path() whole (temporary file and rename), mode 0600.
  Status save() const;
  Status save_to(const std::filesystem::path& path) const;

  // The canonical text written by save: [auth], [context], [api], present keys only.
  std::string to_toml() const;

  bool operator==(const ConfigFile&) const = default;
};

// ~/.quorl/config.toml; computed only, nothing is created or tested.
Result<std::filesystem::path> config_path();

// api.url of the user file, else DEFAULT_API_URL; a load error passes through.
Result<std::string> configured_api_url();

}  // namespace quorl
