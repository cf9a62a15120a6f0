#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorl {

bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, putting U+FFFD in place of each invalid sequence.
std::string utf8_lossy(std::string_view bytes);

// Bytes of the first character of `text` (an invalid sequence counts as its maximal invalid
// part, at least one byte); 0 for the empty text.
std::size_t first_character_length(std::string_view text);

// Columns the text takes on a terminal (East Asian wide characters count two, combining marks
// none). The text must be valid UTF-8.
std::size_t display_width(std::string_view text);

// Removes leading and trailing Unicode White_Space. The text must be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

// Percent-encodes every byte but A-Z, a-z, 0-9, '-', '.', '_' and '~', with upper-case digits.
std::string percent_encode(std::string_view text);

}  // namespace quorl
