#pragma once

#include <string>
#include <string_view>

namespace quorl {

enum class Style { Bold, Red, Green, Cyan };

// Whether styles are on for a run, from CLICOLOR_FORCE, NO_COLOR, CLICOLOR (each absent when
// unset) and whether standard output is a terminal, in that order of precedence.
struct StyleInputs {
  const char* clicolor_force = nullptr;
  const char* no_color = nullptr;
  const char* clicolor = nullptr;
  bool stdout_is_terminal = false;
};
bool styles_enabled(const StyleInputs& inputs);

// The decision for this process, taken once from the environment on first use.
bool styles_enabled();

// `text` wrapped in the style's escape sequence and the reset, or plain when styles are off.
std::string styled(Style style, std::string_view text);
std::string styled(Style style, std::string_view text, bool enabled);

}  // namespace quorl
