#pragma once

#include <string>

#include "base/error.h"
#include "cli/cli.h"
#include "output/output.h"

namespace quorl {

// The eight characters every API key the service issues starts with.
inline constexpr std::string_view API_KEY_PREFIX = "dz_live_";

// auth login, logout, whoami and api-keys.
Status run_auth(const cli::AuthCommands& command, const std::string& api_url, OutputMode mode);

}  // namespace quorl
