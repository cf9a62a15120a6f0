#include "base/env.h"
#include "client/api_client.h"

namespace quorl {

std::optional<std::string> authorization_value(const ConfigFile& config) {
  // The variable wins even when empty: it is how a CI job overrides a stored login.
  if (auto key = env_var("QUORL_API_KEY")) return "Bearer " + *key;
  if (config.auth.api_key) return "Bearer " + *config.auth.api_key;
  if (config.auth.token) return "Bearer " + *config.auth.token;
  return std::nullopt;
}

}  // namespace quorl
