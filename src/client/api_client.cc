/*
 * Sends the service's HTTP requests and turns each answer into a success or an error worded for
 * the user, keeping the bearer credential out of every message. create rejects an authorization
 * value holding control bytes, stores the credential after "Bearer " beside the HTTP client in a
 * Transport, and trims trailing slashes from the base URL. get_body and post_body go through send
 * and handle_response, which turns a 401 into a login hint and other failures into service_error.
 * post_empty and del go through accepted and ask for a body only on failure, and redact rebuilds
 * an error chain with the credential masked in each message.
 */
#include "client/api_client.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "base/text.h"
#include "client/http.h"
#include "client/status_text.h"

namespace quorl {

struct ApiClient::Transport {
  http::Client http;
  std::string credential;  // kept only to take it out of messages
};

namespace {

constexpr std::string_view kBearer = "Bearer ";
constexpr std::string_view kRedacted = "[REDACTED]";
// Shorter credentials are not searched for: they would match ordinary words of a message, and
// the service's keys and tokens are far longer.
constexpr std::size_t kShortestRedacted = 8;

// Replaces every occurrence from left to right, resuming the search just past the inserted marker
// so the marker itself is never rescanned; for example, secret "abcdefgh" in "x abcdefgh y" gives
// "x [REDACTED] y".
std::string redact_text(std::string text, std::string_view secret) {
  if (secret.size() < kShortestRedacted) return text;
  std::size_t pos = 0;
  while ((pos = text.find(secret, pos)) != std::string::npos) {
    text.replace(pos, secret.size(), kRedacted);
    pos += kRedacted.size();
  }
  return text;
}

// A byte a header value may not hold: controls other than tab, and DEL.
bool is_forbidden_header_byte(unsigned char c) {
  // Tab (0x09) is allowed, while LF and CR fall inside 0x0A–0x1F, so a credential cannot break the
  // request into extra header lines.
  return c <= 0x08 || (c >= 0x0A && c <= 0x1F) || c == 0x7F;
}

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// get and post decode a success and word a failure from the body; a 401 is not read.
bool reads_answer_body(long status) {
  return status != 401;
}

// post_empty and delete only read the body of a failure, for its message.
bool reads_failure_body(long status) {
  return !is_success(status);
}

// reads_body lets the HTTP layer decide from the status whether to read the body, and a transport
// failure gains the request URL as context.
Result<http::Response> send(http::Client& client, http::Method method, std::string url,
                            std::optional<std::string> body, bool (*reads_body)(long)) {
  http::Request request;
  request.method = method;
  request.url = std::move(url);
  request.json_body = std::move(body);
  request.wants_body = reads_body;
  auto response = client.send(request);
  if (!response) {
    return std::unexpected(
        std::move(response.error()).context("request to " + request.url + " failed"));
  }
  return response;
}

// An unreadable body is reported as such; otherwise the lossily decoded body is the message,
// unless it decodes as ApiError, whose error field replaces it, so a 404 with {"error":"no such
// db"} reads "API error (…): no such db".
Error service_error(const http::Response& response, std::string_view secret) {
  std::string message;
  if (response.body_error) {
    message = "<failed to read response body: " + *response.body_error + ">";
  } else {
    message = utf8_lossy(response.body);
    if (auto api_error = decode<ApiError>(message)) message = std::move(api_error->error);
  }
  return Error("API error (" + status_text(response.status) +
               "): " + redact_text(std::move(message), secret));
}

// The shared answer handling of get and post: a success whose body was read whole, or the
// failure worded for the user.
Status handle_response(const http::Response& response, std::string_view secret) {
  if (is_success(response.status)) {
    // A 2xx whose body failed to read counts as a parse failure naming the final URL rather than
    // yielding a partial answer.
    if (response.body_error) {
      return fail(Error(*response.body_error)
                      .context("failed to parse response from " + response.final_url));
    }
    return {};
  }
  // No body was requested for a 401 (reads_answer_body), so only this fixed hint is possible.
  if (response.status == 401) return fail("not authenticated. Run `quorl auth login` first.");
  return fail(service_error(response, secret));
}

// Transport errors pass through unchanged, and a 401 here is worded by service_error like any
// other failure, because reads_failure_body asked for its body.
Status accepted(Result<http::Response> response, std::string_view secret) {
  if (!response) return std::unexpected(std::move(response.error()));
  if (is_success(response->status)) return {};
  return fail(service_error(*response, secret));
}

}  // namespace

Result<ApiClient> ApiClient::create(std::string_view base_url, const ConfigFile& config,
                                    ClientOptions options) {
  http::Settings settings;
  settings.user_agent = std::string(USER_AGENT);
  settings.timeout = options.timeout;
  std::string credential;
  // With no credential there is no Authorization header, and the empty credential stays below
  // kShortestRedacted, so redaction does nothing.
  if (auto value = authorization_value(config)) {
    for (char c : *value) {
      if (is_forbidden_header_byte(static_cast<unsigned char>(c))) {
        return fail("invalid auth header value");
      }
    }
    // Every value from authorization_value starts with "Bearer ", so this keeps just the
    // credential for redaction.
    credential = value->substr(kBearer.size());
    settings.authorization = std::move(*value);
  }
  auto http = http::Client::create(std::move(settings));
  if (!http) {
    return std::unexpected(std::move(http.error()).context("failed to create HTTP client"));
  }
  std::string trimmed(base_url);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  auto transport = std::make_unique<Transport>(Transport{std::move(*http), std::move(credential)});
  return ApiClient(std::move(trimmed), std::move(transport));
}

Result<ApiClient> ApiClient::from_config(std::string_view base_url) {
  auto config = ConfigFile::load();
  if (!config) return std::unexpected(std::move(config.error()));
  return create(base_url, *config);
}

ApiClient::ApiClient(std::string base_url, std::unique_ptr<Transport> transport)
    : base_url_(std::move(base_url)), transport_(std::move(transport)) {}
ApiClient::ApiClient(ApiClient&&) noexcept = default;
ApiClient& ApiClient::operator=(ApiClient&&) noexcept = default;
ApiClient::~ApiClient() = default;

Result<ApiClient::Answer> ApiClient::get_body(std::string_view path) {
  auto response = send(transport_->http, http::Method::get, base_url_ + std::string(path),
                       std::nullopt, reads_answer_body);
  if (!response) return std::unexpected(std::move(response.error()));
  if (auto ok = handle_response(*response, transport_->credential); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return Answer{std::move(response->body), std::move(response->final_url)};
}

Result<ApiClient::Answer> ApiClient::post_body(std::string_view path, const nlohmann::json& body) {
  // Text the program holds is UTF-8; should a stray byte slip in, it is sent as U+FFFD rather
  // than aborting the request.
  std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto response = send(transport_->http, http::Method::post, base_url_ + std::string(path),
                       std::move(text), reads_answer_body);
  if (!response) return std::unexpected(std::move(response.error()));
  if (auto ok = handle_response(*response, transport_->credential); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return Answer{std::move(response->body), std::move(response->final_url)};
}

Status ApiClient::post_empty(std::string_view path) {
  return accepted(send(transport_->http, http::Method::post, base_url_ + std::string(path),
                       std::nullopt, reads_failure_body),
                  transport_->credential);
}

Status ApiClient::del(std::string_view path) {
  return accepted(send(transport_->http, http::Method::del, base_url_ + std::string(path),
                       std::nullopt, reads_failure_body),
                  transport_->credential);
}

Error ApiClient::redact(Error error) const {
  const auto& chain = error.chain();
  // A moved-from client has no transport, so the secret is empty and the messages are copied
  // unchanged.
  const std::string_view secret = transport_ ? transport_->credential : std::string_view();
  Error out(redact_text(chain.back(), secret));
  // Starts from the innermost message at the back and wraps each outer one in order, so the chain
  // keeps its order; a single-message chain skips the loop.
  for (std::size_t i = chain.size() - 1; i-- > 0;) {
    out = std::move(out).context(redact_text(chain[i], secret));
  }
  return out;
}

}  // namespace quorl
