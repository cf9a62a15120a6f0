/*
 * Sends HTTP requests through one reused libcurl handle and follows redirects by hand, so that
 * each hop is checked. Client::send normalises the address, then for each hop builds a Hop, its
 * header list and a fresh Exchange, configures the handle, performs the transfer and resets the
 * handle. While curl runs, on_header and on_body fill the Exchange. When the final headers arrive,
 * settle decides whether the answer redirects and whether its body is read; an unwanted body ends
 * the transfer at its first chunk. Authorization is dropped once a redirect leaves the first
 * origin, and one deadline covers all hops.
 */
#include "client/http.h"

#include <array>
#include <initializer_list>
#include <new>
#include <utility>

#include "base/env.h"
#include "base/text.h"
#include "client/ca_bundle.h"
#include "client/url.h"

namespace quorl::http {
namespace {

// With 10, the eleventh redirect answer fails: send counts the hops already followed and checks
// this before following another.
constexpr int kMaxRedirects = 10;

// A failed initialisation is kept in the static and reported on every later call, without a retry.
Status global_init() {
  // Set up once for the whole process, before the first handle, and never torn down.
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) return fail(curl_easy_strerror(init));
  return {};
}

// Compares header names without regard to ASCII case; only A-Z are folded, so bytes beyond ASCII
// must match exactly. Names of different lengths never match.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Removes spaces and tabs from the front, and also CR and LF from the back, because a header line
// reaches on_header with its line ending still on it.
std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Returns the first of names, in the given order, that is set and not empty; an empty variable is
// skipped and the next name is tried.
std::optional<std::string> first_set(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto value = env_var(name); value && !value->empty()) return value;
  }
  return std::nullopt;
}

// The proxy for one address, read from the environment as curl reads it, except that upper-case
// HTTP_PROXY counts as well (curl ignores it for fear of CGI's HTTP_PROXY request header; this
// program is no CGI script). The empty text means a direct connection.
std::string proxy_for(std::string_view url) {
  // The scheme prefix is matched in lower case, which holds because every hop's address comes from
  // normalise_http_url.
  if (url.starts_with("https:")) {
    return first_set({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}).value_or("");
  }
  return first_set({"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}).value_or("");
}

// These are the only statuses send follows; any other 3xx, such as 300 or 304, is returned as the
// final answer.
bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one transfer (one request, one answer) learnt; the callbacks fill it in.
struct Exchange {
  CURL* easy = nullptr;
  std::string url;
  // Copied from the request; null means that every final body is read.
  bool (*wants_body)(long status) = nullptr;

  // Stays zero until a final header block ends; 1xx blocks never set it.
  long status = 0;
  bool headers_complete = false;  // of a final (not 1xx) answer
  // The first Location of the current header block only; it is reset at each status line, so a 1xx
  // block's Location is not carried over.
  std::optional<std::string> location;
  std::optional<Result<std::string>> redirect;  // set when the answer sends us on
  // Starts true and is decided by settle once the final headers are in.
  bool read_body = true;
  bool stopped = false;  // the transfer was ended on purpose once the headers were in
  bool out_of_memory = false;
  std::string body;
};

void settle(Exchange& x) {
  if (is_followed_redirect(x.status) && x.location && is_valid_utf8(*x.location)) {
    const auto scheme = url_scheme(*x.location);
    if (scheme && *scheme != "http" && *scheme != "https") {
      x.redirect = fail("redirect to a " + *scheme + " address is not allowed");
    } else if (auto target = resolve_http_url(x.url, *x.location)) {
      x.redirect = std::move(*target);
    }
    // A Location that is no address leaves the answer as the final one.
  }
  x.read_body = !x.redirect && (x.wants_body == nullptr || x.wants_body(x.status));
}

// curl calls this for each header line, status lines and blank lines included. A status line
// starts a new block and a blank line ends it; only a code of 200 or more marks the final block.
// Any exception is turned into out_of_memory and an aborted transfer, since none may cross into
// curl.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& x = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  if (x.headers_complete) return length;  // trailers after a chunked body
  try {
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
      x.location.reset();
    } else if (line == "\r\n" || line == "\n") {
      long status = 0;
      // The code is read from curl rather than parsed from the status line; a 100 Continue block
      // ends with 100 here and is passed over.
      curl_easy_getinfo(x.easy, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 200) {
        x.status = status;
        x.headers_complete = true;
        settle(x);
      }
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      // Only the first Location header of a block is kept; later ones are ignored.
      if (!x.location && same_name(line.substr(0, colon), "location")) {
        x.location = std::string(trim_ows(line.substr(colon + 1)));
      }
    }
  } catch (...) {
    x.out_of_memory = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

// When the body is not wanted, the first chunk ends the transfer with a write error and stopped
// marks that error as intended. send still returns the answer, because its headers are complete.
// An empty body never reaches this callback.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& x = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  if (!x.read_body) {
    x.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  try {
    x.body.append(data, length);
  } catch (...) {
    x.out_of_memory = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

// The parts of a request that can change from one redirect hop to the next.
struct Hop {
  std::string url;
  Method method = Method::get;
  // Points into the caller's Request; null for no body, and cleared when a redirect turns the
  // method into GET.
  const std::string* body = nullptr;
  // Once a hop leaves the first origin this becomes false and stays false.
  bool send_authorization = false;
  // What remains of the overall deadline when this hop starts.
  long timeout_ms = 0;
};

// curl_slist_append returns the list's head: the new node for an empty list, the old head
// afterwards. On failure curl leaves the list as it was, so it stays owned by list and is freed
// later.
Status add_header(HeaderList& list, const std::string& line) {
  curl_slist* head = curl_slist_append(list.get(), line.c_str());
  if (head == nullptr) return fail("out of memory");
  (void)list.release();  // the head stays the same once there is one
  list.reset(head);
  return {};
}

// Adds Authorization only when the hop may carry it, a Content-Type for POST, and an empty Expect,
// which keeps curl from sending Expect: 100-continue. The steps stop at the first failure, and
// that error is returned.
Result<HeaderList> hop_headers(const Settings& settings, const Hop& hop) {
  HeaderList list;
  Status added;
  if (hop.send_authorization && settings.authorization) {
    added = add_header(list, "Authorization: " + *settings.authorization);
  }
  if (added && hop.method == Method::post) {
    // Without a body curl would still announce a form.
    added = add_header(list, hop.body ? "Content-Type: application/json" : "Content-Type:");
  }
  if (added) added = add_header(list, "Expect:");
  if (!added) return std::unexpected(std::move(added.error()));
  return list;
}

// Resets the handle, then sets every option for one hop. set does nothing once an option has
// failed, so rc keeps the first failure's code. CURL_BLOB_NOCOPY makes curl point at the bundle's
// bytes instead of copying them.
Status configure(CURL* easy, const Settings& settings, const Hop& hop, curl_slist* headers,
                 Exchange& x, char* error_buffer) {
  curl_easy_reset(easy);
  CURLcode rc = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
  };
  const auto bundle = ca_bundle();
  curl_blob roots{};
  roots.data = const_cast<unsigned char*>(bundle.data());
  roots.len = bundle.size();
  roots.flags = CURL_BLOB_NOCOPY;
  // Typed as char* so that set passes a null pointer, as these path options take, rather than an
  // integer.
  char* const none = nullptr;

  set(CURLOPT_URL, hop.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);  // followed by send(), one origin check per hop
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TIMEOUT_MS, hop.timeout_ms);
  set(CURLOPT_USERAGENT, settings.user_agent.c_str());
  set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_HEADERFUNCTION, static_cast<curl_write_callback>(&on_header));
  set(CURLOPT_HEADERDATA, static_cast<void*>(&x));
  set(CURLOPT_WRITEFUNCTION, static_cast<curl_write_callback>(&on_body));
  set(CURLOPT_WRITEDATA, static_cast<void*>(&x));

  // Only the roots carried in the program are trusted: no CA file or folder of the system.
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_CAINFO, none);
  set(CURLOPT_CAPATH, none);
  set(CURLOPT_CAINFO_BLOB, &roots);
  set(CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  set(CURLOPT_PROXY_CAINFO, none);
  set(CURLOPT_PROXY_CAPATH, none);
  set(CURLOPT_PROXY_CAINFO_BLOB, &roots);

  // proxy is local to configure; this works because curl copies string options when they are set.
  // An empty string makes curl connect directly.
  const std::string proxy = proxy_for(hop.url);
  set(CURLOPT_PROXY, proxy.c_str());
  if (const auto no_proxy = first_set({"no_proxy", "NO_PROXY"})) {
    set(CURLOPT_NOPROXY, no_proxy->c_str());
  }
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  switch (hop.method) {
    case Method::get:
      set(CURLOPT_HTTPGET, 1L);
      break;
    // curl does not copy POSTFIELDS, so hop.body must stay alive until perform returns; it points
    // into the caller's Request, which outlives send.
    case Method::post:
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDSIZE_LARGE,
          static_cast<curl_off_t>(hop.body != nullptr ? hop.body->size() : 0));
      set(CURLOPT_POSTFIELDS, hop.body != nullptr ? hop.body->c_str() : "");
      break;
    // Only the method word changes; no body is sent.
    case Method::del:
      set(CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
  }
  if (rc != CURLE_OK) return fail(std::string("libcurl: ") + curl_easy_strerror(rc));
  return {};
}

// Prefers curl's detailed error buffer to the generic text for the code, and trims its line
// endings.
std::string describe(CURLcode rc, const char* error_buffer) {
  std::string text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

// Sets up the process-wide curl state and a handle, then runs configure once with a default GET
// hop and an unused Exchange.
Result<Client> Client::create(Settings settings) {
  if (auto init = global_init(); !init) return std::unexpected(std::move(init.error()));
  EasyHandle easy(curl_easy_init());
  if (!easy) return fail("libcurl could not create a handle");
  // Every option is tried once here, so that a libcurl lacking one fails now, not per request.
  Exchange probe;
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  Hop hop;
  auto headers = hop_headers(settings, hop);
  if (!headers) return std::unexpected(std::move(headers.error()));
  auto configured =
      configure(easy.get(), settings, hop, headers->get(), probe, error_buffer.data());
  // The handle now points at probe, error_buffer and the header list, all of which are about to go
  // out of scope; the reset drops those pointers whether or not configure succeeded.
  curl_easy_reset(easy.get());
  if (!configured) return std::unexpected(std::move(configured.error()));
  return Client(std::move(settings), std::move(easy));
}

Result<Response> Client::send(const Request& request) {
  auto first = normalise_http_url(request.url);
  if (!first) return std::unexpected(std::move(first.error()));
  const auto origin = url_origin(*first);
  if (!origin) return std::unexpected(std::move(origin.error()));
  // One deadline covers all hops; each hop gets what is left, so with a 30 s timeout and a first
  // hop that takes 12 s, the second gets about 18 s.
  const auto deadline = std::chrono::steady_clock::now() + settings_.timeout;

  Hop hop;
  hop.url = std::move(*first);
  hop.method = request.method;
  hop.body = request.json_body ? &*request.json_body : nullptr;
  // Authorization is sent for as long as the hops stay on the first origin.
  hop.send_authorization = settings_.authorization.has_value();
  for (int redirects = 0;; ++redirects) {
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A deadline reached between hops fails with the same text as curl's own timeout.
    if (remaining.count() <= 0) return fail(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
    hop.timeout_ms = static_cast<long>(remaining.count());

    Exchange x;
    x.easy = easy_.get();
    x.url = hop.url;
    x.wants_body = request.wants_body;
    auto headers = hop_headers(settings_, hop);
    if (!headers) return std::unexpected(std::move(headers.error()));
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    if (auto ok = configure(easy_.get(), settings_, hop, headers->get(), x, error_buffer.data());
        !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    const CURLcode rc = curl_easy_perform(easy_.get());
    // Nothing set for this hop may outlive it inside the handle.
    curl_easy_reset(easy_.get());
    // out_of_memory is reported ahead of curl's text, since the callbacks' CURL_WRITEFUNC_ERROR
    // would otherwise read as a plain write failure.
    const std::string failure = rc == CURLE_OK    ? std::string()
                                : x.out_of_memory ? std::string("out of memory")
                                                  : describe(rc, error_buffer.data());

    // Without final headers there is nothing to return; a transfer that ended OK without them
    // reports that no answer came.
    if (!x.headers_complete) return fail(rc == CURLE_OK ? "no answer received" : failure);
    if (x.redirect) {
      if (!*x.redirect) return std::unexpected(std::move(x.redirect->error()));
      if (redirects == kMaxRedirects) return fail("too many redirects (more than 10)");
      const auto next = url_origin(**x.redirect);
      // An origin that cannot be computed counts as a different one. Once off, Authorization stays
      // off even if a later hop returns to the first origin.
      if (!next || *next != *origin) hop.send_authorization = false;
      // 301 and 302 turn only POST into GET; 303 turns POST and DELETE into GET. Both drop the
      // body, while 307 and 308 keep the method and the body.
      if (((x.status == 301 || x.status == 302) && hop.method == Method::post) ||
          (x.status == 303 && hop.method != Method::get)) {
        hop.method = Method::get;
        hop.body = nullptr;
      }
      hop.url = std::move(**x.redirect);
      continue;
    }

    Response response;
    response.status = x.status;
    response.final_url = hop.url;
    // A wanted body that was cut short, by a timeout for example, is returned with body_error. An
    // unwanted body stays empty, and its intended stop is not reported as an error.
    if (x.read_body) {
      response.body = std::move(x.body);
      if (rc != CURLE_OK) response.body_error = failure;
    }
    return response;
  }
}

}  // namespace quorl::http
