// auth logout, auth whoami and auth api-keys against the service on loopback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_service.h"
#include "harness.h"

namespace quorl::testing {
namespace {

using ::testing::HasSubstr;

// Each test gets one fake service and one sandbox whose QUORL_API_URL points at it, so commands
// run in the sandbox reach that service unless a test changes the variable or passes --api-url.
class Auth : public ::testing::Test {
 protected:
  // gtest builds the fixture without arguments, so the service here always runs with default
  // options; tests that need a planless user, a key list or another delete status build their own
  // service and sandbox instead.
  explicit Auth(FakeServiceOptions options = {}) : service(std::move(options)) {
    sandbox.set_env("QUORL_API_URL", service.url());
  }
  FakeService service;
  Sandbox sandbox;
};

// Each case runs in a fresh sandbox that shares the fixture's service, so requests are counted as
// the growth since just before the run. Only the config that holds a token causes a call: no
// config and an API key alone both log out without one.
TEST_F(Auth, LogoutTellsTheServiceOnlyForABrowserToken) {
  struct Case {
    std::string config;
    std::size_t requests;
  };
  for (const Case& c : std::vector<Case>{
           {"", 0},
           {"[auth]\napi_key = \"dz_live_good\"\n", 0},
           {"[auth]\ntoken = \"tok_browser\"\napi_key = \"dz_live_good\"\n", 1},
       }) {
    Sandbox s;
    s.set_env("QUORL_API_URL", service.url());
    // A context section is added to every written config so the test can see that logout empties
    // the auth section but keeps the context.
    if (!c.config.empty()) s.write_config(c.config + "[context]\nscope = \"kept\"\n");
    const std::size_t before = service.requests().size();
    const auto r = s.run({"auth", "logout"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Logged out.\n");
    EXPECT_EQ(service.requests().size() - before, c.requests) << c.config;
    const std::string expected_context = c.config.empty() ? "" : "scope = \"kept\"\n";
    // Logout leaves a file with all three sections even when none existed before; the context
    // keeps its scope only in the cases that wrote one.
    EXPECT_EQ(s.config_text(), "[auth]\n\n[context]\n" + expected_context + "\n[api]\n");
  }
  // The last request comes from the third case, the only one that sent anything. Its bearer is the
  // API key, not the token, so with both present the logout call authenticates with api_key.
  const auto logout = service.requests().back();
  EXPECT_EQ(logout.method, "POST");
  EXPECT_EQ(logout.target, "/auth/logout");
  EXPECT_EQ(logout.header("Authorization"), "Bearer dz_live_good");
}

// The token is dropped from the file and the JSON result still reports success, with nothing on
// standard error, even though the call to the service cannot be made.
TEST_F(Auth, LogoutSucceedsWhenTheServiceIsUnreachableAndSpeaksJson) {
  sandbox.write_config("[auth]\ntoken = \"tok_browser\"\n");
  // Port 1 on loopback serves as an endpoint the test expects nothing to answer on.
  sandbox.set_env("QUORL_API_URL", "http://127.0.0.1:1");
  const auto r = sandbox.run({"auth", "logout", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"status\":\"logged_out\"}\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(sandbox.config_text(), "[auth]\n\n[context]\n\n[api]\n");
}

TEST_F(Auth, WhoamiInTextAndJson) {
  sandbox.write_config("[auth]\napi_key = \"dz_live_good\"\n\n[context]\norg = \"acme\"\n");
  // The project file sets scope, but its org is ignored and the user config's org wins.
  write_file(sandbox.work() / ".quorl", "scope = \"dev\"\norg = \"ignored\"\n");
  const auto text = sandbox.run({"auth", "whoami"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out,
            "  Email   ada@example.com\n"
            "  ID      usr_1\n"
            "  Plan    pro\n"
            "\n"
            "  Context\n"
            "    org:         acme\n"
            "    project:     (not set)\n"
            "    environment: (not set)\n"
            "    scope:       dev\n");
  // JSON keys come out sorted (context before user, environment before org), unlike the fixed
  // order of the text form.
  const auto json = sandbox.run({"auth", "whoami", "--json"});
  EXPECT_EQ(json.out,
            "{\n"
            "  \"context\": {\n"
            "    \"environment\": null,\n"
            "    \"org\": \"acme\",\n"
            "    \"project\": null,\n"
            "    \"scope\": \"dev\"\n"
            "  },\n"
            "  \"user\": {\n"
            "    \"email\": \"ada@example.com\",\n"
            "    \"id\": \"usr_1\",\n"
            "    \"plan\": \"pro\"\n"
            "  }\n"
            "}\n");
}

TEST(AuthWhoami, PlanlessUserAndTheErrorsItCanMeet) {
  FakeServiceOptions options;
  options.user = R"({"id":"usr_2","email":"b@example.com","plan":null,"role":"x"})";
  FakeService service(options);
  Sandbox sandbox;
  sandbox.set_env("QUORL_API_URL", service.url());

  // With no credential at all the command fails before any request is made.
  const auto none = sandbox.run({"auth", "whoami"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "error: not logged in. Run `quorl auth login` first.\n");
  EXPECT_TRUE(service.requests().empty());

  sandbox.set_env("QUORL_API_KEY", "dz_live_good");
  const auto planless = sandbox.run({"auth", "whoami"});
  // A null plan reads as "unknown" in text but stays null in JSON.
  EXPECT_THAT(planless.out, HasSubstr("  Plan    unknown\n"));
  EXPECT_THAT(sandbox.run({"auth", "whoami", "--json"}).out, HasSubstr("\"plan\": null"));

  sandbox.set_env("QUORL_API_KEY", "dz_live_revoked");
  // A credential the service rejects gives a different message from having none at all.
  const auto rejected = sandbox.run({"auth", "whoami"});
  EXPECT_EQ(rejected.status, 1);
  EXPECT_EQ(rejected.err, "error: not authenticated. Run `quorl auth login` first.\n");

  // A key with a trailing newline is refused as an auth header value; only the error text is
  // checked.
  sandbox.set_env("QUORL_API_KEY", "dz_live_good\n");
  const auto control = sandbox.run({"auth", "whoami"});
  EXPECT_EQ(control.err, "error: invalid auth header value\n");
}

TEST_F(Auth, ApiKeysCreateShowsTheKeyOnce) {
  sandbox.set_env("QUORL_API_KEY", "dz_live_good");
  // CLICOLOR_FORCE is set to 1, so the hint label is styled cyan even though standard output is
  // not a terminal.
  sandbox.set_env("CLICOLOR_FORCE", "1");
  const auto r = sandbox.run({"auth", "api-keys", "create"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "  API key created. Save it now; it won't be shown again:\n"
            "\n"
            "  dz_live_secretvalue\n"
            "\n"
            "  \x1b[36mhint\x1b[0m: quorl auth login --headless\n");
  EXPECT_EQ(service.requests().back().body, "{\"name\":\"cli\"}");
  EXPECT_EQ(service.requests().back().header("Content-Type"), "application/json");
  // Creating a key sends the default name "cli" and writes no config file.
  EXPECT_FALSE(sandbox.has_config());

  // The JSON output repeats the service's reply in its own key order, so "name" reads "cli"
  // whatever was asked. The request body escapes the quotes in the name.
  const auto json = sandbox.run({"auth", "api-keys", "create", "--name", "ci \"bot\"", "--json"});
  EXPECT_EQ(json.out,
            "{\n"
            "  \"id\": \"key_9\",\n"
            "  \"api_key\": \"dz_live_secretvalue\",\n"
            "  \"name\": \"cli\",\n"
            "  \"key_prefix\": \"secr\",\n"
            "  \"created_at\": 1700000000000\n"
            "}\n");
  EXPECT_EQ(service.requests().back().body, "{\"name\":\"ci \\\"bot\\\"\"}");
}

TEST(AuthApiKeys, ListAsTableAndJsonInTheServiceOrder) {
  FakeServiceOptions options;
  options.keys =
      R"({"total":2,"api_keys":[)"
      R"({"id":"key_b","name":"deploy","key_prefix":"abcd","created_at":1700000000000},)"
      R"({"id":"key_a","name":"laptop","key_prefix":"wxyz","last_used_at":5,"created_at":951782400000}]})";
  FakeService service(options);
  Sandbox sandbox;
  sandbox.set_env("QUORL_API_URL", service.url());
  sandbox.set_env("QUORL_API_KEY", "dz_live_good");

  const auto text = sandbox.run({"auth", "api-keys", "list"});
  EXPECT_EQ(text.status, 0) << text.err;
  // Standard output is not a terminal here, so no width is imposed and every column keeps its
  // natural width. The prefix is shown as dz_live_ plus key_prefix plus "...". Times are
  // milliseconds: 1700000000000 is 2023-11-14 22:13 UTC, and 951782400000 is 11016 days, which
  // falls on the leap day 2000-02-29.
  EXPECT_EQ(text.out,
            "┌───────┬────────┬─────────────────┬──────────────────────┐\n"
            "│ ID    ┆ Name   ┆ Prefix          ┆ Created              │\n"
            "╞═══════╪════════╪═════════════════╪══════════════════════╡\n"
            "│ key_b ┆ deploy ┆ dz_live_abcd... ┆ 2023-11-14 22:13 UTC │\n"
            "│ key_a ┆ laptop ┆ dz_live_wxyz... ┆ 2000-02-29 00:00 UTC │\n"
            "└───────┴────────┴─────────────────┴──────────────────────┘\n");

  const auto json = sandbox.run({"auth", "api-keys", "list", "--json"});
  // A key that has no last_used_at gets an explicit null, and keys keep the service's order.
  EXPECT_EQ(json.out,
            "{\n"
            "  \"api_keys\": [\n"
            "    {\n"
            "      \"id\": \"key_b\",\n"
            "      \"name\": \"deploy\",\n"
            "      \"key_prefix\": \"abcd\",\n"
            "      \"last_used_at\": null,\n"
            "      \"created_at\": 1700000000000\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"key_a\",\n"
            "      \"name\": \"laptop\",\n"
            "      \"key_prefix\": \"wxyz\",\n"
            "      \"last_used_at\": 5,\n"
            "      \"created_at\": 951782400000\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

TEST_F(Auth, ApiKeysListEmptyAndWithoutCredential) {
  sandbox.set_env("QUORL_API_KEY", "dz_live_good");
  // The default service returns no keys: text prints "No results.", while JSON prints an empty
  // array.
  EXPECT_EQ(sandbox.run({"auth", "api-keys", "list"}).out, "No results.\n");
  EXPECT_EQ(sandbox.run({"auth", "api-keys", "list", "--json"}).out, "{\n  \"api_keys\": []\n}\n");

  sandbox.unset_env("QUORL_API_KEY");
  const auto r = sandbox.run({"auth", "api-keys", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: not authenticated. Run `quorl auth login` first.\n");
  // Unlike whoami, listing still sends the request without an Authorization header and reports the
  // service's rejection.
  EXPECT_FALSE(service.requests().back().has_header("Authorization"));
}

TEST_F(Auth, ApiKeysRevokeSendsTheIdAsOneSegment) {
  sandbox.set_env("QUORL_API_KEY", "dz_live_good");
  // The ID is percent-encoded as one path segment: a slash becomes %2F and a space becomes %20.
  const auto r = sandbox.run({"auth", "api-keys", "revoke", "a/b c"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "API key a/b c revoked.\n");
  EXPECT_EQ(service.requests().back().method, "DELETE");
  EXPECT_EQ(service.requests().back().target, "/users/me/api-keys/a%2Fb%20c");

  const auto json = sandbox.run({"auth", "api-keys", "revoke", "k?x=1#y", "--json"});
  EXPECT_EQ(json.out, "{\"key_id\":\"k?x=1#y\",\"status\":\"revoked\"}\n");
  EXPECT_EQ(service.requests().back().target, "/users/me/api-keys/k%3Fx%3D1%23y");

  // Names that would resolve to the collection or above it are never sent.
  const std::size_t sent = service.requests().size();
  // These IDs are refused before sending, and the request count stays the same.
  for (const std::string id : {"", ".", ".."}) {
    const auto refused = sandbox.run({"auth", "api-keys", "revoke", id});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "error: invalid API key ID '" + id + "'\n");
  }
  EXPECT_EQ(service.requests().size(), sent);
}

TEST(AuthApiKeys, RevokeFailureShowsTheServiceMessage) {
  FakeServiceOptions options;
  options.delete_status = 404;
  FakeService service(options);
  Sandbox sandbox;
  sandbox.set_env("QUORL_API_KEY", "dz_live_good");
  // A trailing slash on --api-url still reaches the endpoint. The error shows the status line
  // followed by the service's own message.
  const auto r = sandbox.run({"--api-url", service.url() + "/", "auth", "api-keys", "revoke", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: API error (404 Not Found): API key not found\n");
}

}  // namespace
}  // namespace quorl::testing
