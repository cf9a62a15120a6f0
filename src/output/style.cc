#include "output/style.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace quorl {
namespace {

std::string_view escape_of(Style style) {
  switch (style) {
    case Style::Bold:
      return "\x1b[1m";
    case Style::Red:
      return "\x1b[31m";
    case Style::Green:
      return "\x1b[32m";
    case Style::Cyan:
      return "\x1b[36m";
  }
  return "";
}

constexpr std::string_view kReset = "\x1b[0m";

}  // namespace

bool styles_enabled(const StyleInputs& inputs) {
  if (inputs.clicolor_force != nullptr && std::strcmp(inputs.clicolor_force, "0") != 0) return true;
  if (inputs.no_color != nullptr) return false;
  if (inputs.clicolor != nullptr && std::strcmp(inputs.clicolor, "0") == 0) return false;
  return inputs.stdout_is_terminal;
}

bool styles_enabled() {
  // One decision per run: text printed late must look like text printed early. Only standard
  // output is consulted, also for styled text on standard error.
  static const bool enabled = styles_enabled(StyleInputs{
      .clicolor_force = std::getenv("CLICOLOR_FORCE"),
      .no_color = std::getenv("NO_COLOR"),
      .clicolor = std::getenv("CLICOLOR"),
      .stdout_is_terminal = ::isatty(STDOUT_FILENO) == 1,
  });
  return enabled;
}

std::string styled(Style style, std::string_view text) {
  return styled(style, text, styles_enabled());
}

std::string styled(Style style, std::string_view text, bool enabled) {
  if (!enabled) return std::string(text);
  std::string out(escape_of(style));
  out += text;
  out += kReset;
  return out;
}

}  // namespace quorl
