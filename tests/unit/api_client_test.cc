/*
 * Tests ApiClient end to end against real HTTP servers on loopback: each test points a client at
 * one or more TestServer objects, makes requests and checks both the decoded value or rendered
 * error and what the servers recorded (method, target, headers, body). The fixture unsets every
 * variable in kClientVariables before each test through EnvGuard, which restores them afterwards,
 * so tests may set credentials, proxies and dashboard addresses freely. Sections cover headers and
 * credentials, dashboard rewriting, status messages, transport failures, redirects, proxies, time
 * limits, hostile bodies, redaction and TLS trust. Handlers that must stall block on a Gate that
 * the test opens before its server stops.
 */
#include "client/api_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "client/status_text.h"
#include "process.h"
#include "test_server.h"

namespace quorl {
namespace {

using namespace std::chrono_literals;
using quorl::testing::RecordedRequest;
using quorl::testing::TempDir;
using quorl::testing::TestServer;

// Most handlers answer with this body; it carries only id and email.
constexpr const char* kUserJson = R"({"id":"u1","email":"a@b.example"})";
// The three trailing optional fields are empty because kUserJson has no such members, so equality
// with a decoded answer holds only if the client leaves them unset.
const UserInfo kUser{"u1", "a@b.example", std::nullopt, std::nullopt, std::nullopt};

// Every variable the client reads; each test starts with none of them set.
constexpr const char* kClientVariables[] = {
    "QUORL_API_KEY", "QUORL_DASHBOARD_URL", "http_proxy", "HTTP_PROXY", "https_proxy",
    "HTTPS_PROXY",   "all_proxy",           "ALL_PROXY",  "no_proxy",   "NO_PROXY"};

// Changes environment variables and puts every one back as it was when the object goes.
class EnvGuard {
 public:
  // Nothing is recorded until set() is first called for a name, so a guard that is never used
  // restores nothing.
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  // Each name goes back to the value it had before the first set() on it; a name that was absent
  // then is unset again rather than set to an empty string.
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  // A nullopt value unsets the variable; anything else overwrites it. Only the first call per name
  // records the original, e.g. set("A", "1") then set("A", "2") still restores A's value from
  // before both calls.
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      // An unset variable is kept as nullopt and an empty one as "", so the destructor can tell
      // them apart.
      saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  // Original value per variable name; nullopt means it was not set.
  std::map<std::string, std::optional<std::string>> saved_;
};

// Holds handlers that must not answer (yet) until the test lets them go. Declare it before the
// server and a GateOpener after, so that it opens before the server stops and outlives it.
class Gate {
 public:
  // Returns once open() has run, or after 10 seconds in any case, so a handler whose test never
  // opens the gate still finishes. The predicate makes it return at once if the gate is already
  // open and skips spurious wakeups.
  void wait() {
    std::unique_lock lock(mutex_);
    opened_.wait_for(lock, 10s, [this] { return open_; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    // Notifying after the lock is released lets woken waiters take the mutex straight away.
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Opens the gate in its destructor, so any way out of the test, a failed ASSERT included, releases
// blocked handlers. Locals die in reverse order, so one declared after the TestServer runs before
// the server is torn down.
struct GateOpener {
  Gate& gate;
  ~GateOpener() { gate.open(); }
};

// Renders the whole error chain as one string; used for comparisons and as extra output when an
// assertion fails.
std::string message(const Error& error) {
  return error.render();
}

// A loopback port nobody listens on: the system picked it for a socket that is closed again.
int unused_port() {
  const Fd sock(::socket(AF_INET, SOCK_STREAM, 0));
  // The zero-initialised port asks bind for any free one; getsockname then reads back which port
  // was given.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (!sock || ::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    // Marks the test failed but still returns a port so the caller can go on.
    ADD_FAILURE() << "no loopback port";
    return 9;
  }
  // sin_port is in network byte order.
  return ntohs(addr.sin_port);
}

// Each test gets a clean environment from SetUp, an empty ConfigFile and a five-second time limit;
// tests change config_, options_ or env_ before calling client(), which reads them at that moment.
class ApiClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Going through env_ records each variable's value so it is restored when the fixture goes.
    for (const char* name : kClientVariables) env_.set(name, std::nullopt);
  }

  ApiClient client(const std::string& base_url) {
    // value() is called on the result, so this helper is only for addresses and credentials
    // expected to be accepted; tests that expect creation to fail call ApiClient::create directly.
    return ApiClient::create(base_url, config_, options_).value();
  }

  // The body is labelled application/json whatever it holds, so the HTML and plain-text bodies in
  // the answer tables reach the client with that label too.
  static void answer(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json");
  }

  EnvGuard env_;
  ConfigFile config_;
  // The time-limit tests lower options_.timeout to 300 ms before building their client.
  ClientOptions options_{5s};
};

// --- construction and headers ----------------------------------------------------------------

TEST_F(ApiClientTest, SendsTheDefaultHeadersAndNothingElse) {
  // With only the token set, it is the credential sent.
  config_.auth.token = "tok-123456789";
  TestServer server;
  server.server().Get("/users/me", [](const httplib::Request&, httplib::Response& res) {
    answer(res, 200, kUserJson);
  });
  server.start();

  auto api = client(server.url());
  const auto user = api.get<UserInfo>("/users/me");
  ASSERT_TRUE(user.has_value()) << message(user.error());
  EXPECT_EQ(*user, kUser);

  const auto requests = server.requests();
  // Exactly one request: the client makes no extra calls before the real one.
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& req = requests[0];
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/users/me");
  // Header lookup is case-insensitive, so these checks hold however the client spells the names.
  EXPECT_EQ(req.header("User-Agent"), "dovezod/0.2.0");
  EXPECT_EQ(req.header("Accept"), "*/*");
  EXPECT_EQ(req.header("Authorization"), "Bearer tok-123456789");
  // No Accept-Encoding means the client does not ask for compressed answers; no Content-Type or
  // Expect because a GET here sends no body.
  EXPECT_FALSE(req.has_header("Accept-Encoding"));
  EXPECT_FALSE(req.has_header("Content-Type"));
  EXPECT_FALSE(req.has_header("Expect"));
}

// Order of sources: QUORL_API_KEY, then the stored api_key, then the stored token. An empty value
// counts as present and stops the search (rows 3 and 4 give "Bearer "), a variable that is not
// UTF-8 is skipped like an unset one, and with no source at all no Authorization header is sent.
TEST_F(ApiClientTest, CredentialComesFromTheFirstSourcePresent) {
  struct Row {
    std::optional<std::string> env;
    std::optional<std::string> api_key;
    std::optional<std::string> token;
    std::optional<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"env-key", "stored-key", "stored-token", "Bearer env-key"},
      {std::nullopt, "stored-key", "stored-token", "Bearer stored-key"},
      {std::nullopt, std::nullopt, "stored-token", "Bearer stored-token"},
      {"", "stored-key", "stored-token", "Bearer "},
      {std::nullopt, "", "stored-token", "Bearer "},
      {"\xFF\xFE", "stored-key", std::nullopt, "Bearer stored-key"},  // not UTF-8: as if unset
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  TestServer server;
  server.server().Get("/users/me", [](const httplib::Request&, httplib::Response& res) {
    answer(res, 200, kUserJson);
  });
  server.start();

  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    const Row& row = rows[i];
    // Passing nullopt unsets the variable, so each row starts from its own value, not the previous
    // row's.
    env_.set("QUORL_API_KEY", row.env);
    config_.auth.api_key = row.api_key;
    config_.auth.token = row.token;
    EXPECT_EQ(authorization_value(config_), row.expected);

    // A client is built after the row's sources are in place so its request carries that row's
    // credential.
    auto api = client(server.url());
    ASSERT_TRUE(api.get<UserInfo>("/users/me").has_value());
    // One server serves every row, so the newest recorded request is this row's.
    const RecordedRequest req = server.requests().back();
    ASSERT_EQ(req.has_header("Authorization"), row.expected.has_value());
    if (row.expected) {
      // A field value's trailing space is not part of it on the wire.
      std::string expected = *row.expected;
      // "Bearer " arrives as "Bearer"; expected is never empty here, so back() is valid.
      if (expected.back() == ' ') expected.pop_back();
      EXPECT_EQ(req.header("Authorization"), expected);
    }
  }
}

// authorization_value consults the environment each time it is called: unsetting the variable
// between two calls switches the result to the stored key.
TEST_F(ApiClientTest, EnvironmentIsReadAgainAtEveryCall) {
  config_.auth.api_key = "stored-key";
  env_.set("QUORL_API_KEY", "env-key");
  EXPECT_EQ(authorization_value(config_), "Bearer env-key");
  env_.set("QUORL_API_KEY", std::nullopt);
  EXPECT_EQ(authorization_value(config_), "Bearer stored-key");
}

TEST_F(ApiClientTest, ControlBytesInTheCredentialFailConstruction) {
  // Every credential here holds at least one control byte; tab is left out and is accepted by the
  // next test. The NUL case gives an explicit length of 4 so the string is not cut at it, and
  // "\x08" "ab" is split so the escape does not swallow the letters that follow.
  const std::vector<std::string> refused = {"key\r",
                                            "ke\ny",
                                            "key\x01",
                                            "\x1F",
                                            "key\x7F",
                                            std::string("ke\0y", 4),
                                            "\x08"
                                            "ab",
                                            "a\x0B\x0C"};
  for (const auto& credential : refused) {
    SCOPED_TRACE(::testing::PrintToString(credential));
    config_.auth.token = credential;
    // Creation alone must fail, so no request is made and the address is never contacted.
    const auto made = ApiClient::create("http://127.0.0.1:9", config_, options_);
    ASSERT_FALSE(made.has_value());
    // The whole Error is compared, not just its text.
    EXPECT_EQ(made.error(), Error("invalid auth header value"));
  }
  // With the token gone and no stored api_key, the variable is the only source, showing
  // credentials from the environment are checked the same way.
  config_.auth.token.reset();
  env_.set("QUORL_API_KEY", "from-env\n");
  EXPECT_EQ(ApiClient::create("http://127.0.0.1:9", config_, options_).error(),
            Error("invalid auth header value"));
}

// Tab and multi-byte UTF-8 pass the check and arrive byte for byte after "Bearer ".
TEST_F(ApiClientTest, TabAndNonAsciiCredentialsAreSentAsTheirBytes) {
  TestServer server;
  server.server().Get("/users/me", [](const httplib::Request&, httplib::Response& res) {
    answer(res, 200, kUserJson);
  });
  server.start();
  // Each literal is copied into a std::string so it can be concatenated below.
  for (const std::string credential : {"a\tb", "cl\xC3\xA9-\xE2\x82\xAC"}) {
    config_.auth.api_key = credential;
    auto api = client(server.url());
    ASSERT_TRUE(api.get<UserInfo>("/users/me").has_value());
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer " + credential);
  }
}

// Only trailing slashes are stripped, any number of them; anything else at the end stops the
// stripping, so a trailing space is kept and "///" becomes empty.
TEST_F(ApiClientTest, TrailingSlashesOfTheBaseUrlAreRemoved) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"https://host.example.com/api///", "https://host.example.com/api"},
      {"https://host.example.com", "https://host.example.com"},
      {"///", ""},
      {"https://host.example.com/ ", "https://host.example.com/ "},
      {"https://host.example.com/api/ //", "https://host.example.com/api/ "},
  };
  for (const auto& [given, kept] : rows) {
    // base_url() reports the stored form after stripping.
    EXPECT_EQ(client(given).base_url(), kept) << given;
  }

  TestServer server;
  server.server().Get("/api/users/me", [](const httplib::Request&, httplib::Response& res) {
    answer(res, 200, kUserJson);
  });
  server.start();
  // With the slashes stripped, joining "/users/me" gives "/api/users/me" with no doubled slash.
  auto api = client(server.url() + "/api///");
  ASSERT_TRUE(api.get<UserInfo>("/users/me").has_value());
  EXPECT_EQ(server.requests().back().target, "/api/users/me");
}

// from_config reads $HOME/.quorl/config.toml; HOME points at a temporary folder here and env_ puts
// it back afterwards.
TEST_F(ApiClientTest, FromConfigUsesTheUserFileAndPassesItsErrorOn) {
  TempDir home;
  env_.set("HOME", home.path().string());
  std::filesystem::create_directories(home.path() / ".quorl");
  quorl::testing::write_file(home.path() / ".quorl" / "config.toml",
                             "[auth]\napi_key = \"from-file\"\n");
  TestServer server;
  server.server().Get("/users/me", [](const httplib::Request&, httplib::Response& res) {
    answer(res, 200, kUserJson);
  });
  server.start();

  // The trailing slash is stripped as with create.
  auto api = ApiClient::from_config(server.url() + "/");
  ASSERT_TRUE(api.has_value()) << message(api.error());
  EXPECT_EQ(api->base_url(), server.url());
  ASSERT_TRUE(api->get<UserInfo>("/users/me").has_value());
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer from-file");

  // Unterminated table header: the file no longer parses.
  quorl::testing::write_file(home.path() / ".quorl" / "config.toml", "[auth\nbroken = ");
  // Loading the same file directly gives the reference error, which from_config must pass on
  // unchanged.
  const auto expected = ConfigFile::load();
  ASSERT_FALSE(expected.has_value());
  const auto broken = ApiClient::from_config(server.url());
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), expected.error());
}

// --- dashboard address -----------------------------------------------------------------------

TEST_F(ApiClientTest, DashboardAddressIsRewrittenFromTheApiAddress) {
  // Rules these rows pin down: a first host label "api" or "api-…" becomes "app"/"app-…" (only the
  // first, as in api.api), ports 8080 and 8081 become 5200 on loopback hosts, including in the
  // path, other ports and hosts stay, upper case is not rewritten, a query does not trigger
  // anything and "" stays "".
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"https://api.example.com", "https://app.example.com"},
      {"https://api-staging.example.com/", "https://app-staging.example.com/"},
      {"http://localhost:8080", "http://localhost:5200"},
      {"http://127.0.0.1:8081/api", "http://127.0.0.1:5200/api"},
      {"http://localhost:3000", "http://localhost:3000"},
      {"https://example.com/api", "https://example.com/api"},
      {"https://api.example.com/?next=localhost", "https://api.example.com/?next=localhost"},
      {"HTTPS://API.EXAMPLE.COM", "HTTPS://API.EXAMPLE.COM"},
      {"http://localhost:8080/x:8081", "http://localhost:5200/x:5200"},
      {"https://api.api.example.com", "https://app.api.example.com"},
      {"", ""},
  };
  // dashboard_url is a free function and reads QUORL_DASHBOARD_URL, unset here by SetUp.
  for (const auto& [api, dashboard] : rows) EXPECT_EQ(dashboard_url(api), dashboard) << api;
}

TEST_F(ApiClientTest, DashboardVariableWinsUnchanged) {
  // The variable is returned exactly, spaces and trailing slash included; an empty value wins as
  // well and gives "".
  env_.set("QUORL_DASHBOARD_URL", " https://dash.example/x/ ");
  EXPECT_EQ(dashboard_url("http://localhost:8080"), " https://dash.example/x/ ");
  env_.set("QUORL_DASHBOARD_URL", "");
  EXPECT_EQ(dashboard_url("https://api.example.com"), "");
  // A value that is not UTF-8 is treated as unset, so rewriting applies again.
  env_.set("QUORL_DASHBOARD_URL", "\xC3\x28");  // not UTF-8: ignored
  EXPECT_EQ(dashboard_url("https://api.example.com"), "https://app.example.com");
}

// --- answers and their messages --------------------------------------------------------------

TEST(StatusTextTest, UsesTheRegisteredPhrases) {
  // Code followed by its registered reason phrase; codes without one get "<unknown status code>",
  // even when the range is known (299, 599).
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(413), "413 Payload Too Large");
  EXPECT_EQ(status_text(418), "418 I'm a teapot");
  EXPECT_EQ(status_text(422), "422 Unprocessable Entity");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

// One status and body the server answers with, plus the message the client should render for it.
struct AnswerRow {
  int status;
  std::string body;
  std::optional<std::string> expected;  // "{url}" is the request address; nothing: success
  // Only the start of the message is compared because the decoder's own text follows it.
  bool prefix_only = false;             // the rest is the decoder's wording
};

// Shows, among others: an extra JSON member is ignored, an empty 200 or 204 body is a parse error,
// a 401 always gives the login hint, a string "error" member is used alone while any other body is
// shown whole and unchanged, whitespace around JSON is tolerated but trailing text makes it plain
// text, and an invalid byte is replaced in the message.
TEST_F(ApiClientTest, GetMapsEveryAnswerToItsMessage) {
  const std::vector<AnswerRow> rows = {
      {200, R"({"id":"u1","email":"a@b.example","role":"admin"})", std::nullopt},
      {200, "", "failed to parse response from {url}: ", true},
      {204, "", "failed to parse response from {url}: ", true},
      {200, R"({"id":"u1"})", "failed to parse response from {url}: missing member `email`"},
      {200, R"({"id":1,"email":"e"})", "failed to parse response from {url}: ", true},
      {401, R"({"error":"token expired"})", "not authenticated. Run `quorl auth login` first."},
      {404, R"({"error":"not found"})", "API error (404 Not Found): not found"},
      {404, "<html><body>Not here</body></html>",
       "API error (404 Not Found): <html><body>Not here</body></html>"},
      {500, "", "API error (500 Internal Server Error): "},
      {403, R"({"error":42})", R"(API error (403 Forbidden): {"error":42})"},
      {403, R"({"error":{"text":"x"}})", R"(API error (403 Forbidden): {"error":{"text":"x"}})"},
      {422, R"({"error":"bad name","field":"name"})",
       "API error (422 Unprocessable Entity): bad name"},
      {413, "", "API error (413 Payload Too Large): "},
      {418, " {\"error\":\"short and stout\"}\n", "API error (418 I'm a teapot): short and stout"},
      {599, "x", "API error (599 <unknown status code>): x"},
      {302, "moved", "API error (302 Found): moved"},  // no Location: not followed
      {400, "bad \xFF byte", "API error (400 Bad Request): bad \xEF\xBF\xBD byte"},
      {400, R"({"error":"x"} tail)", R"(API error (400 Bad Request): {"error":"x"} tail)"},
      {409, " padded \n", "API error (409 Conflict):  padded \n"},
  };
  TestServer server;
  server.server().Get(R"(/case/(\d+))",
                      [&rows](const httplib::Request& req, httplib::Response& res) {
                        // The row index comes from the path's captured digits, so one handler
                        // serves every row; at() throws on an index outside rows instead of
                        // reading past it.
                        const auto& row = rows.at(std::stoul(req.matches[1]));
                        answer(res, row.status, row.body);
                      });
  server.start();
  auto api = client(server.url());

  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + ", status " + std::to_string(rows[i].status));
    const std::string path = "/case/" + std::to_string(i);
    const auto got = api.get<UserInfo>(path);
    if (!rows[i].expected) {
      ASSERT_TRUE(got.has_value()) << message(got.error());
      EXPECT_EQ(*got, kUser);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    std::string expected = *rows[i].expected;
    if (const auto at = expected.find("{url}"); at != std::string::npos) {
      // 5 is the length of "{url}", replaced by the full address of this request.
      expected.replace(at, 5, server.url() + path);
    }
    if (rows[i].prefix_only) {
      EXPECT_TRUE(message(got.error()).starts_with(expected)) << message(got.error());
      // Two links: the fixed "failed to parse response from …" text and the decoder's message.
      EXPECT_EQ(got.error().chain().size(), 2u);
    } else {
      EXPECT_EQ(message(got.error()), expected);
    }
  }
}

// post serialises the JSON compactly, sends it as application/json and decodes a 2xx answer into
// the requested type.
TEST_F(ApiClientTest, PostSendsCompactJsonAndDecodesTheAnswer) {
  TestServer server;
  server.server().Post("/users/me/api-keys", [](const httplib::Request&, httplib::Response& res) {
    answer(
        res, 201,
        R"({"id":"k","api_key":"dz_secret","name":"ci key","key_prefix":"dz_s","created_at":7})");
  });
  server.server().Post("/denied", [](const httplib::Request&, httplib::Response& res) {
    answer(res, 401, R"({"error":"no"})");
  });
  server.start();
  auto api = client(server.url());

  const nlohmann::json body = {{"name", "ci key"}, {"scopes", {"a", "b"}}};
  const auto created = api.post<ApiKeyCreated>("/users/me/api-keys", body);
  ASSERT_TRUE(created.has_value()) << message(created.error());
  EXPECT_EQ(*created, (ApiKeyCreated{"k", "dz_secret", "ci key", "dz_s", 7}));
  const RecordedRequest req = server.requests().back();
  EXPECT_EQ(req.method, "POST");
  // Compact output without spaces; nlohmann keeps object keys sorted, so "name" comes before
  // "scopes".
  EXPECT_EQ(req.body, R"({"name":"ci key","scopes":["a","b"]})");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_FALSE(req.has_header("Expect"));

  const auto denied = api.post<ApiKeyCreated>("/denied", body);
  ASSERT_FALSE(denied.has_value());
  // A 401 on a post gets the same login hint as on a get.
  EXPECT_EQ(denied.error(), Error("not authenticated. Run `quorl auth login` first."));
}

// Any 2xx is accepted without reading the body, even one that is not JSON (201 row). A 401 here is
// an ordinary API error with the body's text, not the login hint that get and post give.
TEST_F(ApiClientTest, PostEmptyAndDeleteOnlyCareWhetherTheServiceAccepted) {
  const std::vector<AnswerRow> rows = {
      {200, "", std::nullopt},
      {204, "", std::nullopt},
      {201, "{ not json", std::nullopt},
      {401, R"({"error":"expired"})", "API error (401 Unauthorized): expired"},
      {401, "", "API error (401 Unauthorized): "},
      {404, R"({"error":"no such key"})", "API error (404 Not Found): no such key"},
      {500, "boom", "API error (500 Internal Server Error): boom"},
  };
  TestServer server;
  const auto handler = [&rows](const httplib::Request& req, httplib::Response& res) {
    const auto& row = rows.at(std::stoul(req.matches[1]));
    answer(res, row.status, row.body);
  };
  server.server().Post(R"(/case/(\d+))", handler);
  server.server().Delete(R"(/case/(\d+))", handler);
  server.start();
  auto api = client(server.url());

  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    const std::string path = "/case/" + std::to_string(i);
    // Each row runs through both post_empty and del on the same path.
    for (const bool remove : {false, true}) {
      const Status got = remove ? api.del(path) : api.post_empty(path);
      const RecordedRequest req = server.requests().back();
      EXPECT_EQ(req.method, remove ? "DELETE" : "POST");
      // Neither method sends a body or a Content-Type.
      EXPECT_EQ(req.body, "");
      EXPECT_FALSE(req.has_header("Content-Type"));
      if (rows[i].expected) {
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), Error(*rows[i].expected));
      } else {
        EXPECT_TRUE(got.has_value()) << message(got.error());
      }
    }
  }
}

// Addresses that fail before or at connecting: a closed port, an upper-case scheme with a space in
// the path, no scheme, an ftp scheme, a broken IPv6 literal, nonsense and an empty string. Every
// message names base_url() plus the path as given, without normalising it.
TEST_F(ApiClientTest, TransportFailuresShowTheAddressAsComposed) {
  const int closed_port = unused_port();
  TestServer live;
  live.start();
  const std::string closed = "127.0.0.1:" + std::to_string(closed_port);
  const std::string open = "127.0.0.1:" + std::to_string(live.port());
  const std::vector<std::string> bases = {
      "http://" + closed,
      "HTTP://" + closed + "/x y",
      open,  // no scheme: must not be guessed as http
      "ftp://" + open,
      "http://[::1",
      "not a url",
      "",
  };
  for (const auto& base : bases) {
    SCOPED_TRACE(base);
    auto api = client(base);
    // base_url() is asked for after creation, so this holds the stripped form the message is built
    // from.
    const std::string expected = "request to " + api.base_url() + "/users/me failed: ";
    const auto got = api.get<UserInfo>("/users/me");
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(message(got.error()).starts_with(expected)) << message(got.error());
    ASSERT_EQ(got.error().chain().size(), 2u);
    // The second link is the underlying cause and must say something.
    EXPECT_FALSE(got.error().chain()[1].empty());

    const Status removed = api.del("/users/me/api-keys/k1");
    ASSERT_FALSE(removed.has_value());
    // del's first link has the same form as get's; the cause follows as a second link.
    EXPECT_EQ(removed.error().chain()[0],
              "request to " + api.base_url() + "/users/me/api-keys/k1 failed");
  }
  // The schemeless and ftp forms point at the live server, and none of them may reach it.
  EXPECT_TRUE(live.requests().empty());
}

// The joined address is parsed as a browser would: "/a/../b c/./d" plus "/users/me#fragment" drops
// "a/..", drops "./", encodes the space as %20 and sends no fragment, giving "/b%20c/d/users/me".
TEST_F(ApiClientTest, AddressIsSentAsABrowserWouldParseIt) {
  TestServer server;
  server.server().Get(
      ".*", [](const httplib::Request&, httplib::Response& res) { answer(res, 200, kUserJson); });
  server.start();
  auto api = client(server.url() + "/a/../b c/./d");
  ASSERT_TRUE(api.get<UserInfo>("/users/me#fragment").has_value());
  EXPECT_EQ(server.requests().back().target, "/b%20c/d/users/me");
}

// --- redirects -------------------------------------------------------------------------------

TEST_F(ApiClientTest, SameOriginRedirectKeepsTheCredential) {
  config_.auth.token = "tok-123456789";
  TestServer server;
  server.server().Get("/users/me", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "v2/me");
  });
  server.server().Get("/users/v2/me", [](const httplib::Request&, httplib::Response& res) {
    answer(res, 200, kUserJson);
  });
  server.start();

  auto api = client(server.url());
  ASSERT_TRUE(api.get<UserInfo>("/users/me").has_value());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/users/v2/me");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-123456789");
}

// other listens on a different port of the same host, which makes it a different origin.
TEST_F(ApiClientTest, CredentialDoesNotFollowARedirectToAnotherOrigin) {
  config_.auth.token = "tok-123456789";
  TestServer first;
  TestServer other;
  first.server().Get("/users/me", [&other](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", other.url() + "/elsewhere");
  });
  first.server().Get("/back", [](const httplib::Request&, httplib::Response& res) {
    answer(res, 200, kUserJson);
  });
  other.server().Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) {
    answer(res, 200, kUserJson);
  });
  other.server().Get("/bounce", [&first](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", first.url() + "/back");
  });
  first.server().Get("/via-other", [&other](const httplib::Request&, httplib::Response& res) {
    res.status = 301;
    res.set_header("Location", other.url() + "/bounce");
  });
  first.start();
  other.start();
  auto api = client(first.url());

  ASSERT_TRUE(api.get<UserInfo>("/users/me").has_value());
  // The redirect to other is followed once and answered there; the header is left out but the
  // User-Agent is still sent.
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].has_header("Authorization"));
  EXPECT_EQ(other.requests()[0].header("User-Agent"), "dovezod/0.2.0");
  EXPECT_EQ(first.requests()[0].header("Authorization"), "Bearer tok-123456789");

  // Once it left its origin it stays behind, even when the chain comes back.
  ASSERT_TRUE(api.get<UserInfo>("/via-other").has_value());
  const auto back = first.requests().back();
  EXPECT_EQ(back.target, "/back");
  EXPECT_FALSE(back.has_header("Authorization"));

  // A new request starts with the credential again.
  ASSERT_TRUE(api.get<UserInfo>("/back").has_value());
  EXPECT_EQ(first.requests().back().header("Authorization"), "Bearer tok-123456789");
}

// The 303 Location holds ".", ".." and a space; the message names the address actually requested
// after those are resolved and the space encoded, i.e. "/Final/y?q=a%20b", with the path's case
// kept.
TEST_F(ApiClientTest, DecodingErrorNamesTheFinalAddressNormalised) {
  TestServer server;
  server.server().Get("/users/me", [](const httplib::Request&, httplib::Response& res) {
    res.status = 303;
    res.set_header("Location", "/Final/./x/../y?q=a b");
  });
  server.server().Get("/Final/y", [](const httplib::Request&, httplib::Response& res) {
    answer(res, 200, "not json");
  });
  server.start();
  auto api = client(server.url());
  const auto got = api.get<UserInfo>("/users/me");
  ASSERT_FALSE(got.has_value());
  const std::string expected =
      "failed to parse response from " + server.url() + "/Final/y?q=a%20b: ";
  EXPECT_TRUE(message(got.error()).starts_with(expected)) << message(got.error());
}

// /hop/N answers with N redirects before a 200: ten are followed, eleven fail with the
// transport-style message naming the first address.
TEST_F(ApiClientTest, AtMostTenRedirectsAreFollowed) {
  TestServer server;
  server.server().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int left = std::stoi(req.matches[1]);
    if (left == 0) {
      answer(res, 200, kUserJson);
      return;
    }
    res.status = 302;
    res.set_header("Location", "/hop/" + std::to_string(left - 1));
  });
  server.start();
  auto api = client(server.url());
  EXPECT_TRUE(api.get<UserInfo>("/hop/10").has_value());
  const auto got = api.get<UserInfo>("/hop/11");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().chain().at(0), "request to " + server.url() + "/hop/11 failed");
}

// Redirects to ftp or file addresses fail with a message naming the scheme. A Location that cannot
// be parsed is not followed, so the 302 answer itself is mapped like any error status, its "error"
// member giving "moved".
TEST_F(ApiClientTest, RedirectsLeaveOnlyForHttpAndHttps) {
  struct Row {
    std::string location;
    std::string expected;  // "{url}" is the request address
  };
  const std::vector<Row> rows = {
      {"ftp://127.0.0.1/x", "request to {url} failed: redirect to a ftp address is not allowed"},
      {"file:///etc/passwd", "request to {url} failed: redirect to a file address is not allowed"},
      {"http://[bad/", "API error (302 Found): moved"},  // no address: the answer stands
  };
  TestServer server;
  server.server().Get(R"(/case/(\d+))",
                      [&rows](const httplib::Request& req, httplib::Response& res) {
                        answer(res, 302, R"({"error":"moved"})");
                        res.set_header("Location", rows.at(std::stoul(req.matches[1])).location);
                      });
  server.start();
  auto api = client(server.url());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string path = "/case/" + std::to_string(i);
    const auto got = api.get<UserInfo>(path);
    ASSERT_FALSE(got.has_value());
    std::string expected = rows[i].expected;
    if (const auto at = expected.find("{url}"); at != std::string::npos) {
      expected.replace(at, 5, server.url() + path);
    }
    EXPECT_EQ(message(got.error()), expected);
  }
}

// 301, 302 and 303 turn a POST into a GET without body or Content-Type; 307 and 308 resend method,
// body and Content-Type unchanged.
TEST_F(ApiClientTest, RedirectedPostBecomesGetExceptFor307And308) {
  struct Row {
    int status;
    std::string method;  // of the redirected request
  };
  const std::vector<Row> rows = {
      {301, "GET"}, {302, "GET"}, {303, "GET"}, {307, "POST"}, {308, "POST"}};
  const std::string created =
      R"({"id":"k","api_key":"s","name":"n","key_prefix":"p","created_at":1})";
  TestServer server;
  server.server().Post(R"(/case/(\d+))",
                       [&rows](const httplib::Request& req, httplib::Response& res) {
                         res.status = rows.at(std::stoul(req.matches[1])).status;
                         res.set_header("Location", "/target");
                       });
  const auto target = [&created](const httplib::Request&, httplib::Response& res) {
    answer(res, 200, created);
  };
  // /target answers both methods, so the request succeeds either way and only the recorded method
  // tells them apart.
  server.server().Get("/target", target);
  server.server().Post("/target", target);
  server.start();
  auto api = client(server.url());

  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].status);
    const auto got =
        api.post<ApiKeyCreated>("/case/" + std::to_string(i), nlohmann::json{{"name", "n"}});
    ASSERT_TRUE(got.has_value()) << message(got.error());
    // The newest recorded request is the redirected one.
    const RecordedRequest req = server.requests().back();
    EXPECT_EQ(req.target, "/target");
    EXPECT_EQ(req.method, rows[i].method);
    if (rows[i].method == "POST") {
      EXPECT_EQ(req.body, R"({"name":"n"})");
      EXPECT_EQ(req.header("Content-Type"), "application/json");
    } else {
      EXPECT_EQ(req.body, "");
      EXPECT_FALSE(req.has_header("Content-Type"));
    }
  }
}

// --- proxies ---------------------------------------------------------------------------------

TEST_F(ApiClientTest, ProxyVariablesChooseTheRouteOfPlainHttp) {
  struct Row {
    std::vector<std::pair<std::string, std::string>> variables;  // "{proxy}", "{other}" filled in
    bool via_proxy;
  };
  const std::vector<Row> rows = {
      {{{"http_proxy", "{proxy}"}}, true},
      {{{"HTTP_PROXY", "{proxy}"}}, true},
      {{{"http_proxy", "{proxy}"}, {"HTTP_PROXY", "{other}"}}, true},
      {{{"all_proxy", "{proxy}"}}, true},
      {{{"ALL_PROXY", "{proxy}"}}, true},
      {{{"HTTP_PROXY", "{proxy}"}, {"ALL_PROXY", "{other}"}}, true},
      {{{"HTTPS_PROXY", "{proxy}"}, {"https_proxy", "{proxy}"}}, false},
      {{{"http_proxy", "{proxy}"}, {"NO_PROXY", "127.0.0.1"}}, false},
      {{{"HTTP_PROXY", "{proxy}"}, {"no_proxy", "*"}}, false},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    // SetUp's clearing runs once, so each row unsets the previous row's variables itself.
    for (const char* name : kClientVariables) env_.set(name, std::nullopt);
    // Fresh servers per row keep each row's recorded requests apart.
    TestServer origin;
    TestServer proxy;
    TestServer other;
    for (TestServer* server : {&origin, &proxy, &other}) {
      server->server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
        answer(res, 200, kUserJson);
      });
      server->start();
    }
    // Bound by value, so the placeholders are filled in a copy and rows stays unchanged.
    for (auto [name, value] : rows[i].variables) {
      if (value == "{proxy}") value = proxy.url();
      if (value == "{other}") value = other.url();
      env_.set(name, value);
    }
    auto api = client(origin.url());
    ASSERT_TRUE(api.get<UserInfo>("/users/me").has_value());
    EXPECT_TRUE(other.requests().empty());
    if (rows[i].via_proxy) {
      EXPECT_TRUE(origin.requests().empty());
      ASSERT_EQ(proxy.requests().size(), 1u);
      EXPECT_EQ(proxy.requests()[0].method, "GET");
      // Through a proxy the request target is the absolute address of the origin.
      EXPECT_EQ(proxy.requests()[0].target, origin.url() + "/users/me");
    } else {
      EXPECT_TRUE(proxy.requests().empty());
      ASSERT_EQ(origin.requests().size(), 1u);
      EXPECT_EQ(origin.requests()[0].target, "/users/me");
    }
  }
}

// An https address goes through HTTPS_PROXY with a CONNECT for host:port, and HTTP_PROXY is not
// used. The proxy here has no routes, so no tunnel comes up and the request fails under the
// original address.
TEST_F(ApiClientTest, HttpsGoesThroughItsProxyAsATunnel) {
  TestServer proxy;
  TestServer wrong;
  proxy.start();
  wrong.start();
  env_.set("HTTP_PROXY", wrong.url());
  env_.set("HTTPS_PROXY", proxy.url());
  auto api = client("https://127.0.0.1:9");
  const auto got = api.get<UserInfo>("/users/me");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().chain().at(0), "request to https://127.0.0.1:9/users/me failed");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
  EXPECT_EQ(proxy.requests()[0].target, "127.0.0.1:9");
  EXPECT_TRUE(wrong.requests().empty());
}

TEST_F(ApiClientTest, DecodingErrorShowsTheHostInLowerCase) {
  TestServer proxy;
  proxy.server().Get(
      ".*", [](const httplib::Request&, httplib::Response& res) { answer(res, 200, "not json"); });
  proxy.start();
  env_.set("http_proxy", proxy.url());
  // Through the proxy, scheme and host are lower-cased, the default port 80 is dropped and "/v1/."
  // plus "/users/me" becomes "/v1/users/me"; the parse error names that normalised address.
  auto api = client("HTTP://API.EXAMPLE.TEST:80/v1/.");
  const auto got = api.get<UserInfo>("/users/me");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().chain().at(0),
            "failed to parse response from http://api.example.test/v1/users/me");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, "http://api.example.test/v1/users/me");

  env_.set("http_proxy", std::nullopt);
  // A direct request that fails keeps the address exactly as composed, upper-case scheme and path
  // included.
  const int closed_port = unused_port();
  auto direct = client("HTTP://127.0.0.1:" + std::to_string(closed_port) + "/V1");
  const auto failed = direct.get<UserInfo>("/users/me");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().chain().at(0),
            "request to HTTP://127.0.0.1:" + std::to_string(closed_port) + "/V1/users/me failed");
}

// --- time limit ------------------------------------------------------------------------------

TEST_F(ApiClientTest, AServerThatNeverAnswersRunsIntoTheTimeLimit) {
  options_.timeout = 300ms;
  Gate gate;
  TestServer server;
  GateOpener opener{gate};
  server.server().Get("/users/me", [&gate](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    answer(res, 200, kUserJson);
  });
  server.start();
  auto api = client(server.url());
  const auto got = api.get<UserInfo>("/users/me");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().chain().at(0), "request to " + server.url() + "/users/me failed");
  EXPECT_EQ(got.error().chain().size(), 2u);
}

TEST_F(ApiClientTest, ABodyThatStallsRunsIntoTheTimeLimit) {
  options_.timeout = 300ms;
  Gate gate;
  TestServer server;
  GateOpener opener{gate};
  const auto stall = [&gate](int status) {
    return [&gate, status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      // A declared length of 100 with only 6 bytes written leaves the client waiting for the rest
      // until the time limit.
      res.set_content_provider(100, "application/json",
                               [&gate](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) sink.write("{\"id\":", 6);
                                 gate.wait();
                                 // Returning false ends the provider once the gate opens at the
                                 // end of the test.
                                 return false;
                               });
    };
  };
  server.server().Get("/ok", stall(200));
  server.server().Get("/failed", stall(500));
  server.server().Post("/ok", stall(200));
  server.start();
  auto api = client(server.url());

  const auto got = api.get<UserInfo>("/ok");
  ASSERT_FALSE(got.has_value());
  // For a 2xx the unfinished body becomes a parse error with a cause as its second link.
  EXPECT_EQ(got.error().chain().at(0), "failed to parse response from " + server.url() + "/ok");
  EXPECT_EQ(got.error().chain().size(), 2u);

  const auto failed = api.get<UserInfo>("/failed");
  ASSERT_FALSE(failed.has_value());
  // For an error status the unread body is shown as "<failed to read response body: …>" in place
  // of the body text.
  EXPECT_TRUE(message(failed.error())
                  .starts_with("API error (500 Internal Server Error): <failed to read response "
                               "body: "))
      << message(failed.error());
  EXPECT_TRUE(message(failed.error()).ends_with(">"));

  // The body of an accepted post_empty is not read, so its stalling does not matter.
  EXPECT_TRUE(api.post_empty("/ok").has_value());
}

// --- bodies of any size or content -----------------------------------------------------------

TEST_F(ApiClientTest, LargeAndHostileBodiesNeverCrash) {
  // An 8 MiB string member that the decoder must accept and ignore.
  const std::string big_member(8 << 20, 'x');
  const std::string big_ok = R"({"id":"u1","email":"a@b.example","blob":")" + big_member + "\"}";
  // 500,000 unclosed brackets nest far deeper than any real answer.
  const std::string deep = std::string(500'000, '[');
  std::string noise(1 << 20, '\0');
  // A fixed, deterministic byte pattern that is not text.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 131) >> 3);
  // Declared after the bodies that the handlers capture by reference, so the server goes first and
  // they outlive it.
  TestServer server;
  server.server().Get(
      "/big", [&](const httplib::Request&, httplib::Response& res) { answer(res, 200, big_ok); });
  server.server().Get(
      "/deep", [&](const httplib::Request&, httplib::Response& res) { answer(res, 200, deep); });
  server.server().Get(
      "/noise", [&](const httplib::Request&, httplib::Response& res) { answer(res, 200, noise); });
  server.server().Get("/noise-error", [&](const httplib::Request&, httplib::Response& res) {
    answer(res, 502, noise);
  });
  server.start();
  auto api = client(server.url());

  const auto big = api.get<UserInfo>("/big");
  ASSERT_TRUE(big.has_value()) << message(big.error());
  EXPECT_EQ(*big, kUser);
  EXPECT_FALSE(api.get<UserInfo>("/deep").has_value());
  EXPECT_FALSE(api.get<UserInfo>("/noise").has_value());
  const auto failed = api.get<UserInfo>("/noise-error");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(message(failed.error()).starts_with("API error (502 Bad Gateway): "));
}

// --- the credential stays out of messages ----------------------------------------------------

TEST_F(ApiClientTest, EchoedCredentialIsRedactedFromMessages) {
  const std::string secret = "dz_live_0123456789abcdef";
  config_.auth.api_key = secret;
  TestServer server;
  server.server().Get("/echo-text", [](const httplib::Request& req, httplib::Response& res) {
    answer(res, 400, "you sent " + req.get_header_value("Authorization"));
  });
  server.server().Get("/echo-json", [](const httplib::Request& req, httplib::Response& res) {
    answer(res, 403,
           nlohmann::json{{"error", "key " + req.get_header_value("Authorization")}}.dump());
  });
  server.server().Get("/echo-ok", [](const httplib::Request& req, httplib::Response& res) {
    // An unterminated string makes the decoder quote what it read.
    answer(res, 200, "\"" + req.get_header_value("Authorization") + "\x01");
  });
  server.server().Delete("/echo-text", [](const httplib::Request& req, httplib::Response& res) {
    answer(res, 500, "you sent " + req.get_header_value("Authorization"));
  });
  server.start();
  auto api = client(server.url());

  const auto text = api.get<UserInfo>("/echo-text");
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(message(text.error()), "API error (400 Bad Request): you sent Bearer [REDACTED]");
  const auto json = api.get<UserInfo>("/echo-json");
  ASSERT_FALSE(json.has_value());
  EXPECT_EQ(message(json.error()), "API error (403 Forbidden): key Bearer [REDACTED]");
  const Status removed = api.del("/echo-text");
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(message(removed.error()),
            "API error (500 Internal Server Error): you sent Bearer [REDACTED]");

  const auto decoded = api.get<UserInfo>("/echo-ok");
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(message(decoded.error()).find(secret), std::string::npos) << message(decoded.error());
  EXPECT_NE(message(decoded.error()).find("[REDACTED]"), std::string::npos)
      << message(decoded.error());
}

// --- TLS -------------------------------------------------------------------------------------

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct ExtensionFree {
  void operator()(X509_EXTENSION* ext) const { X509_EXTENSION_free(ext); }
};
struct BioFree {
  // BIO_free_all frees the whole BIO chain, not just the first link.
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};

// The key stays alive next to the certificate that holds its public half.
struct SelfSigned {
  std::unique_ptr<EVP_PKEY, PkeyFree> key;
  std::unique_ptr<X509, X509Free> cert;
};

// A certificate for 127.0.0.1 that is valid in every way but that no authority signed.
SelfSigned make_self_signed() {
  // EVP_EC_gen and X509_new give null on failure; the test checks both pointers before use.
  SelfSigned made{std::unique_ptr<EVP_PKEY, PkeyFree>(EVP_EC_gen("P-256")),
                  std::unique_ptr<X509, X509Free>(X509_new())};
  X509* cert = made.cert.get();
  // Version numbers are 0-based, so 2 means X.509 v3, needed for the extension added below.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from a minute ago for an hour, so a small clock difference cannot make it not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, made.key.get());
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equal to subject makes the certificate self-issued.
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The same certificate as issuer and subject.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtensionFree> san(
      X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1"));
  X509_add_ext(cert, san.get(), -1);
  // Signed with its own key.
  X509_sign(cert, made.key.get(), EVP_sha256());
  return made;
}

TEST_F(ApiClientTest, CertificatesOutsideTheBuiltInRootsAreRefused) {
  const SelfSigned self_signed = make_self_signed();
  ASSERT_TRUE(self_signed.key && self_signed.cert);
  // The server is built from the certificate and key pointers, which self_signed keeps alive for
  // the whole test.
  httplib::SSLServer tls(self_signed.cert.get(), self_signed.key.get());
  ASSERT_TRUE(tls.is_valid());
  tls.Get("/users/me",
          [](const httplib::Request&, httplib::Response& res) { answer(res, 200, kUserJson); });
  const int port = tls.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&tls] { tls.listen_after_bind(); });
  // Stops the server and joins the thread on every way out, a failed ASSERT included.
  struct Stop {
    httplib::SSLServer& server;
    std::thread& thread;
    ~Stop() {
      server.stop();
      thread.join();
    }
  } stop{tls, serving};

  // Trusting it through OpenSSL's own variables must not help either: only the roots carried in
  // the program count.
  TempDir dir;
  const auto pem = dir.path() / "self.pem";
  {
    // The inner scope closes the file, so it is fully written before any client runs.
    std::unique_ptr<BIO, BioFree> out(BIO_new_file(pem.c_str(), "w"));
    ASSERT_TRUE(out);
    ASSERT_EQ(PEM_write_bio_X509(out.get(), self_signed.cert.get()), 1);
  }
  const std::string base = "https://127.0.0.1:" + std::to_string(port);
  // First with no trust settings, then with the OpenSSL and curl variables pointing at the
  // certificate; the request must fail both times, and env_ puts the variables back afterwards.
  for (const bool trusted_by_environment : {false, true}) {
    SCOPED_TRACE(trusted_by_environment);
    if (trusted_by_environment) {
      env_.set("SSL_CERT_FILE", pem.string());
      env_.set("SSL_CERT_DIR", dir.path().string());
      env_.set("CURL_CA_BUNDLE", pem.string());
    }
    auto api = client(base);
    const auto got = api.get<UserInfo>("/users/me");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().chain().at(0), "request to " + base + "/users/me failed");
    // The cause must mention the certificate, so a failure for some other reason does not pass.
    EXPECT_NE(message(got.error()).find("certificate"), std::string::npos) << message(got.error());
  }
}

}  // namespace
}  // namespace quorl
