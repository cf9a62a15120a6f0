#pragma once

#include <string>

#include "base/error.h"

namespace quorl {

// Opens `url` in the user's browser: $BROWSER when set, else the platform's opener (xdg-open on
// Linux, open on macOS). The program is started with an argument vector, never through a shell,
// and waited for; a launcher that cannot start or exits non-zero is an error.
Status open_in_browser(const std::string& url);

}  // namespace quorl
