#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorl {

enum class OutputMode { Human, Json };

// Objects a handler assembles use nlohmann::json (members sorted by key, byte order); records
// use nlohmann::ordered_json (declared member order).
std::string render_json_pretty(const nlohmann::json& value);
std::string render_json_pretty(const nlohmann::ordered_json& value);
std::string render_json_compact(const nlohmann::json& value);
std::string render_json_compact(const nlohmann::ordered_json& value);

// Write the rendering and a newline to standard output. A value that cannot be rendered ends the
// program with the internal fault "json serialization failed" (status 101).
void print_json_pretty(const nlohmann::json& value);
void print_json_pretty(const nlohmann::ordered_json& value);
void print_json_compact(const nlohmann::json& value);
void print_json_compact(const nlohmann::ordered_json& value);

// "ok: {message}", and when a hint is given, a blank line and "  next: {hint}".
void print_success(std::string_view message, std::optional<std::string_view> hint);

using TableRow = std::vector<std::string>;

// The bordered table; with `width`, columns are narrowed and cells wrapped to fit it.
std::string render_table(const std::vector<std::string>& headers, const std::vector<TableRow>& rows,
                         std::optional<std::size_t> width);

// JSON mode: `value` pretty. Human mode: "No results." or the table, fitted to the terminal's
// width when standard output is one.
void print_table(const std::vector<std::string>& headers, const std::vector<TableRow>& rows,
                 const nlohmann::ordered_json& value, OutputMode mode);

// Milliseconds since the Unix epoch as "YYYY-MM-DD HH:MM UTC".
std::string format_timestamp(std::int64_t millis);

// Writes to standard output (or error) exactly these bytes.
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

}  // namespace quorl
