#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorl {

// The registered reason phrase of an HTTP status code, if it has one.
std::optional<std::string_view> reason_phrase(long code);

// "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
std::string status_text(long code);

}  // namespace quorl
