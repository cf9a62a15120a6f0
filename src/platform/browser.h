#pragma once

#include <chrono>
#include <string>

#include "base/error.h"

namespace quorl {

// Opens `url` in the user's browser: $BROWSER when set, else the platform's opener (xdg-open on
// Linux, open on macOS). The program is started with an argument vector, never through a shell,
// and waited for; a launcher that cannot start or exits non-zero is an error.
Status open_in_browser(const std::string& url);

// As above, waiting at most `wait_limit` for the launcher to finish. A launcher still running by
// then is taken to be the browser itself (a browser named by $BROWSER may run until the user
// closes it) and is left running; waiting for it would stall the caller, which needs to go on
// and answer the browser.
Status open_in_browser(const std::string& url, std::chrono::milliseconds wait_limit);

}  // namespace quorl
