#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "client/api_client.h"
#include "config/config_file.h"

// The two ways of signing in, used by the auth commands.
namespace quorl {

// Opens the dashboard's CLI-login page with a loopback callback and stores the token it sends.
Status browser_login(const std::string& api_url);

// Reads an API key from standard input, proves it with the service and stores it.
Status headless_login(const std::string& api_url);

// When the account has exactly one organization, makes it the context org and saves `config`.
// A failed lookup is silent; only a failed save is an error.
Status select_sole_org(ApiClient& client, ConfigFile& config);

// The value of the first "token=" piece of the callback request's query, taken from the request
// line of `request` as received (no percent-decoding); nothing when there is none.
std::optional<std::string> extract_callback_token(std::string_view request);

// The page the user's browser shows once the callback has arrived.
extern const std::string_view kLoggedInPage;

}  // namespace quorl
