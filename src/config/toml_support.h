#pragma once

// Reading helpers shared by the user file and the project file. Private to the config module.

#include <toml++/toml.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quorl::config_detail {

// The whole file as text; the error is the bare cause (the caller adds the context). Text that is
// not UTF-8 is refused here because the TOML reader would report it as a syntax error.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

// The document, or the reader's description with the line and column where it stopped.
Result<toml::table> parse_toml(std::string_view text, const std::filesystem::path& path);

// A key that must hold a string when present. `name` is how the key is named in the error.
Result<std::optional<std::string>> optional_string(const toml::table& table, std::string_view key,
                                                   std::string_view name);

}  // namespace quorl::config_detail
