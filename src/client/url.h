#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quorl {

// Parses an absolute http or https address as a browser would and returns it serialised the
// WHATWG way: lower-case scheme and host, no default port, "." and ".." segments resolved,
// characters that may not stand where they are percent-encoded (upper-case hex), "/" for an
// empty path. Any other scheme, or an address without one, fails.
Result<std::string> normalise_http_url(std::string_view input);

// Resolves `reference` (a redirect's Location) against the http(s) address `base`, normalised
// as above.
Result<std::string> resolve_http_url(std::string_view base, std::string_view reference);

// The lower-cased scheme when `reference` starts with one ("ftp:..."), nothing when it is
// relative.
std::optional<std::string> url_scheme(std::string_view reference);

// Scheme, host and port (the default one when none is written) of a normalised address: a
// credential may only travel to the origin it was first sent to.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};
Result<Origin> url_origin(std::string_view url);

}  // namespace quorl
