/*
 * Declares the scope handler, called with the parsed command, endpoint and output mode.
 */
#pragma once

#include <string>

#include "base/error.h"
#include "cli/cli.h"
#include "output/output.h"

namespace quorl {

Status run_scope(const cli::ScopeCommands& command, const std::string& api_url, OutputMode mode);

}  // namespace quorl
