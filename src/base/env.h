#pragma once

#include <optional>
#include <string>

namespace quorl {

// An environment variable's value when it is set and valid UTF-8; nothing otherwise.
std::optional<std::string> env_var(const char* name);

// True when the variable is set at all, whatever its value.
bool env_is_set(const char* name);

}  // namespace quorl
