#pragma once

#include <filesystem>
#include <optional>

namespace quorl {

// The current user's home directory: $HOME when set and not empty, else the password database.
// The one place that knows how each platform finds it.
std::optional<std::filesystem::path> home_directory();

}  // namespace quorl
