#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quorl::http {

struct EasyDeleter {
  void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct CurlStringDeleter {
  void operator()(char* text) const noexcept { curl_free(text); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

enum class Method { get, post, del };

struct Request {
  Method method = Method::get;
  std::string url;                       // as composed; normalised before it is sent
  std::optional<std::string> json_body;  // sent as application/json
  // Whether the body of a final answer with this status is read. When it is not, the transfer
  // ends as soon as the status and headers are known.
  bool (*wants_body)(long status) = nullptr;
};

struct Response {
  long status = 0;
  std::string final_url;                  // the answering address, WHATWG-serialised
  std::string body;                       // only when wanted
  std::optional<std::string> body_error;  // why a wanted body was not read whole
};

struct Settings {
  std::string user_agent;
  std::optional<std::string> authorization;  // header value; sent only to the first origin
  std::chrono::milliseconds timeout{0};      // for the whole exchange, redirects included
};

// One libcurl handle, reused (and its connections with it) for every request of one client.
class Client {
 public:
  static Result<Client> create(Settings settings);

  // Sends the request and follows redirects. The error is the transport's own description:
  // no status and headers of a final answer were received.
  Result<Response> send(const Request& request);

 private:
  Client(Settings settings, EasyHandle easy)
      : settings_(std::move(settings)), easy_(std::move(easy)) {}

  Settings settings_;
  EasyHandle easy_;
};

}  // namespace quorl::http
