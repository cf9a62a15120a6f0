#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "config/project.h"

// Pieces the command handlers share.
namespace quorl {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// The text shown for a context value that neither file sets.
std::string or_not_set(const std::optional<std::string>& value);

nlohmann::json json_or_null(const std::optional<std::string>& value);

// {"environment", "org", "project", "scope"}, each a string or null.
nlohmann::json context_json(const ResolvedContext& context);

}  // namespace quorl
