#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/cli.h"
#include "output/output.h"

namespace quorl {

inline constexpr std::array<std::string_view, 5> CONFIG_KEYS = {"org", "project", "environment",
                                                                "scope", "api.url"};

// Loads the user file, stores `value` under `key` (one of CONFIG_KEYS) and saves it.
Status set_config_value(const std::string& key, const std::string& value);

// config (show), config set KEY VALUE, config path.
Status run_config(const std::optional<cli::ConfigCommands>& command, OutputMode mode);

}  // namespace quorl
