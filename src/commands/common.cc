/*
 * Small formatting helpers that turn optional context values into display text or JSON, so the
 * auth and config commands show unset values the same way.
 */
#include "commands/common.h"

#include <nlohmann/json.hpp>

namespace quorl {

std::string or_not_set(const std::optional<std::string>& value) {
  return value ? *value : std::string("(not set)");
}

nlohmann::json json_or_null(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json context_json(const ResolvedContext& context) {
  return {{"environment", json_or_null(context.environment)},
          {"org", json_or_null(context.org)},
          {"project", json_or_null(context.project)},
          {"scope", json_or_null(context.scope)}};
}

}  // namespace quorl
