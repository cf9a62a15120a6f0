#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "client/records.h"
#include "config/config_file.h"

namespace quorl {

inline constexpr std::string_view USER_AGENT = "dovezod/0.2.0";
inline constexpr std::chrono::seconds REQUEST_TIMEOUT{30};

// "Bearer {credential}" from QUORL_API_KEY (even when empty), else auth.api_key, else auth.token.
std::optional<std::string> authorization_value(const ConfigFile& config);

// QUORL_DASHBOARD_URL, else derived_dashboard_url.
std::string dashboard_url(std::string_view api_url);

// The API base URL rewritten to the dashboard's host (api. to app., local ports to 5200).
std::string derived_dashboard_url(std::string_view api_url);

struct ClientOptions {
  // Total time for one request, from connecting until the body is read. Tests shorten it.
  std::chrono::milliseconds timeout = REQUEST_TIMEOUT;
};

// A decoded answer, or the failure worded for the user.
class ApiClient {
 public:
  // Builds the client for `base_url` (trailing "/" removed) with the credential `config` yields.
  static Result<ApiClient> create(std::string_view base_url, const ConfigFile& config,
                                  ClientOptions options = {});
  // Loads the user file, then create().
  static Result<ApiClient> from_config(std::string_view base_url);

  ApiClient(ApiClient&&) noexcept;
  ApiClient& operator=(ApiClient&&) noexcept;
  ~ApiClient();

  const std::string& base_url() const { return base_url_; }

  template <class T>
  Result<T> get(std::string_view path) {
    auto body = get_body(path);
    if (!body) return std::unexpected(std::move(body.error()));
    return decode_answer<T>(*body);
  }

  template <class T>
  Result<T> post(std::string_view path, const nlohmann::json& body) {
    auto answer = post_body(path, body);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return decode_answer<T>(*answer);
  }

  // Only whether the service accepted it; the answer's body is not read.
  Status post_empty(std::string_view path);
  Status del(std::string_view path);

 private:
  struct Transport;
  // The body of a 2xx answer, with the final address for decoding errors.
  struct Answer {
    std::string body;
    std::string final_url;  // serialised the WHATWG way
  };

  ApiClient(std::string base_url, std::unique_ptr<Transport> transport);

  Result<Answer> get_body(std::string_view path);
  Result<Answer> post_body(std::string_view path, const nlohmann::json& body);

  template <class T>
  Result<T> decode_answer(const Answer& answer) const {
    auto decoded = decode<T>(answer.body);
    if (!decoded) {
      return std::unexpected(redact(std::move(decoded.error()))
                                 .context("failed to parse response from " + answer.final_url));
    }
    return decoded;
  }

  // The error with the credential taken out of every message: a decoding error may quote the
  // answer, and a server may echo the request's headers.
  Error redact(Error error) const;

  std::string base_url_;
  std::unique_ptr<Transport> transport_;
};

}  // namespace quorl
