// auth login, headless and through the browser callback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_service.h"
#include "harness.h"

namespace quorl::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The prompt goes to standard output before the key is read, and it ends with a newline after "API
// key: ".
const std::string kPrompt =
    "Headless login: paste your API key.\n"
    "  Create one at: https://app.dovezod.com/settings/api-keys\n"
    "\n"
    "API key: \n";
// Printed after the success line in both the headless and the browser flows.
const std::string kHint = "\n  next: quorl db create mydb --type redis\n";

// service is declared before sandbox, so it is constructed and listening first; SetUp points the
// binary at it through the environment.
class HeadlessLogin : public ::testing::Test {
 protected:
  void SetUp() override { sandbox.set_env("QUORL_API_URL", service.url()); }
  FakeService service;
  Sandbox sandbox;
};

TEST_F(HeadlessLogin, StoresTheValidatedKeyAndTheSoleOrg) {
  sandbox.write_config("[context]\norg = \"old\"\n");
  // The pasted input carries a leading space and tab and a trailing CRLF; the stored key is
  // "dz_live_good" with those trimmed, and the old org "old" is replaced by the one org returned,
  // "acme".
  const auto r = sandbox.run({"auth", "login", "--headless", "--json"}, " \tdz_live_good\r\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kPrompt + "ok: Authenticated as ada@example.com\n" + kHint +
                       "  Set org context to \"acme\"\n");
  EXPECT_EQ(r.err, "");
  // Sections are written in the order auth, context, api, with a blank line between them and an
  // empty [api] table at the end.
  EXPECT_EQ(sandbox.config_text(),
            "[auth]\napi_key = \"dz_live_good\"\n\n[context]\norg = \"acme\"\n\n[api]\n");
  const auto requests = service.requests();
  // Exactly two requests: the key check against /users/me, then the org lookup.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/users/me");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer dz_live_good");
  EXPECT_EQ(requests[1].target, "/users/me/orgs");
}

// A key without a line end is still read, and api_key is added after the existing token rather
// than replacing it.
TEST_F(HeadlessLogin, InputWithoutLineEndAndAnExistingTokenStays) {
  sandbox.write_config("[auth]\ntoken = \"tok_browser\"\n");
  const auto r = sandbox.run({"auth", "login", "--headless"}, "dz_live_good");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(sandbox.config_text(),
              StartsWith("[auth]\ntoken = \"tok_browser\"\napi_key = \"dz_live_good\"\n"));
}

struct Refusal {
  std::string input;
  std::string error;
};

// Each case fails with status 1 before contacting the service. They cover empty and blank input,
// an empty first line even when a key follows on the second, a prefix check that is case sensitive
// and needs the trailing underscore, and bytes that are not valid UTF-8.
TEST_F(HeadlessLogin, RefusesBadInputBeforeAnyRequest) {
  const std::vector<Refusal> cases = {
      {"", "error: no API key provided\n"},
      {" \t\r\n", "error: no API key provided\n"},
      {"\n"
       "dz_live_good\n",
       "error: no API key provided\n"},
      {"dz_live", "error: invalid API key format. Keys start with 'dz_live_'\n"},
      {"DZ_LIVE_good\n", "error: invalid API key format. Keys start with 'dz_live_'\n"},
      {"dz_live_\xff\n", "error: failed to read API key: stream did not contain valid UTF-8\n"},
  };
  for (const auto& c : cases) {
    const auto r = sandbox.run({"auth", "login", "--headless"}, c.input);
    EXPECT_EQ(r.status, 1) << c.input;
    EXPECT_EQ(r.err, c.error) << c.input;
  }
  // No case reached the service or wrote a config.
  EXPECT_TRUE(service.requests().empty());
  EXPECT_FALSE(sandbox.has_config());
}

// The service answers 401 for a key it does not know; the error is reported and the earlier config
// stays byte for byte.
TEST_F(HeadlessLogin, KeyTheServiceRejectsIsNotStored) {
  sandbox.write_config("[auth]\napi_key = \"dz_live_good\"\n");
  const auto r = sandbox.run({"auth", "login", "--headless"}, "dz_live_wrong\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "error: API key validation failed: not authenticated. Run `quorl auth login` first.\n");
  EXPECT_EQ(sandbox.config_text(), "[auth]\napi_key = \"dz_live_good\"\n");
}

// "dz_live_" alone passes the format check, so it is sent as is and rejected by the service.
TEST_F(HeadlessLogin, ExactlyThePrefixIsSentForValidation) {
  const auto r = sandbox.run({"auth", "login", "--headless"}, "dz_live_\n");
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].header("Authorization"), "Bearer dz_live_");
}

// QUORL_API_KEY authorizes the validation request, while the pasted key is what gets stored.
// "dz_live_pasted" is not an accepted credential, so the login succeeds only because the
// environment key is.
TEST_F(HeadlessLogin, EnvironmentKeyValidatesButThePastedKeyIsStored) {
  sandbox.set_env("QUORL_API_KEY", "tok_browser");
  const auto r = sandbox.run({"auth", "login", "--headless"}, "dz_live_pasted\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(service.requests()[0].header("Authorization"), "Bearer tok_browser");
  EXPECT_THAT(sandbox.config_text(), HasSubstr("api_key = \"dz_live_pasted\""));
}

// An empty list, two organizations, a 500 error and a null list all leave the org context as it
// was. The status stays 0 and no "Set org context" line is printed.
TEST(HeadlessLoginOrgs, OnlyASoleOrganizationIsSelectedAndFailuresAreSilent) {
  struct Case {
    int status;
    std::string orgs;
  };
  for (const Case& c : std::vector<Case>{
           {200, R"({"organizations":[]})"},
           {200, R"({"organizations":[{"slug":"a","name":"A"},{"slug":"b","name":"B"}]})"},
           {500, R"({"error":"boom"})"},
           {200, R"({"organizations":null})"},
       }) {
    FakeServiceOptions options;
    options.orgs_status = c.status;
    options.orgs = c.orgs;
    // Each case gets its own service and sandbox, so requests and config do not carry over between
    // cases.
    FakeService service(options);
    Sandbox sandbox;
    sandbox.write_config("[context]\norg = \"kept\"\n");
    // The endpoint comes from --api-url here instead of the environment.
    const auto r =
        sandbox.run({"--api-url", service.url(), "auth", "login", "--headless"}, "dz_live_good\n");
    EXPECT_EQ(r.status, 0) << c.orgs;
    EXPECT_EQ(r.out, kPrompt + "ok: Authenticated as ada@example.com\n" + kHint);
    EXPECT_THAT(sandbox.config_text(), HasSubstr("org = \"kept\""));
  }
}

// The dashboard address is fixed so the printed login URL is predictable, and the fake browser is
// told to save the callback server's reply to reply.txt in the work directory.
class BrowserLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox.set_env("QUORL_API_URL", service.url());
    sandbox.set_env("QUORL_DASHBOARD_URL", "http://dashboard.test");
    sandbox.set_env("BROWSER", fake_browser().string());
    sandbox.set_env("FAKE_BROWSER_REPLY", (sandbox.work() / "reply.txt").string());
  }
  std::string reply() const { return read_file(sandbox.work() / "reply.txt"); }

  FakeService service;
  Sandbox sandbox;
};

TEST_F(BrowserLogin, StoresTheCallbackTokenAndGreets) {
  const auto r = sandbox.run({"auth", "login"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The callback address is percent-encoded inside the login URL. Its port changes from run to
  // run, so the test cuts at the first '%' after the port digits and checks the rest exactly.
  const std::string prefix =
      "Opening browser to log in...\n\n  If the browser doesn't open, visit:\n"
      "  http://dashboard.test/auth/cli/?callback=http%3A%2F%2F127.0.0.1%3A";
  ASSERT_THAT(r.out, StartsWith(prefix));
  const std::string rest = r.out.substr(prefix.size());
  const auto port_end = rest.find('%');
  ASSERT_NE(port_end, std::string::npos);
  EXPECT_EQ(rest.substr(port_end),
            "%2Fcallback\n\nWaiting for authentication...\n\nok: Logged in as ada@example.com\n" +
                kHint + "  Set org context to \"acme\"\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(sandbox.config_text(),
            "[auth]\ntoken = \"tok_browser\"\n\n[context]\norg = \"acme\"\n\n[api]\n");
  // The callback reply is a 200 HTML page with Content-Length 324 and Connection: close; the size
  // check shows the body is exactly those 324 bytes.
  EXPECT_THAT(reply(), StartsWith("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                  "Content-Length: 324\r\nConnection: close\r\n\r\n"
                                  "<!DOCTYPE html>"));
  EXPECT_THAT(reply(), ::testing::EndsWith("</html>"));
  EXPECT_EQ(reply().size(), std::string("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                        "Content-Length: 324\r\nConnection: close\r\n\r\n")
                                    .size() +
                                324);
}

TEST_F(BrowserLogin, TokenIsKeptAsReceivedEvenWhenItArrivesInPieces) {
  // "token" sends the request in one write. "split" sends the request line in two writes cut in
  // the middle of the token, and both must store the same value.
  for (const std::string mode : {"token", "split"}) {
    Sandbox fresh;
    // Everything except HOME is copied, so each run has its own home and config.
    for (const auto& [name, value] : sandbox.env()) {
      if (name != "HOME") fresh.set_env(name, value);
    }
    fresh.set_env("FAKE_BROWSER_MODE", mode);
    // The expected config holds "a%2Bb+c" unchanged: the token is stored without percent-decoding
    // and without turning '+' into a space.
    fresh.set_env("FAKE_BROWSER_TOKEN", "a%2Bb+c");
    const auto r = fresh.run({"auth", "login"});
    // The service does not know this token, so the login stops after storing it.
    EXPECT_EQ(r.status, 1) << mode;
    EXPECT_EQ(r.err,
              "error: login succeeded but failed to fetch user info: not authenticated. Run "
              "`quorl auth login` first.\n");
    // [context] stays empty because the org lookup never happens.
    EXPECT_EQ(fresh.config_text(), "[auth]\ntoken = \"a%2Bb+c\"\n\n[context]\n\n[api]\n") << mode;
  }
}

// "none" makes the browser request /favicon.ico with no token. Login fails without writing a
// config, and the browser's connection gets no bytes back.
TEST_F(BrowserLogin, CallbackWithoutTokenStoresNothing) {
  sandbox.set_env("FAKE_BROWSER_MODE", "none");
  const auto r = sandbox.run({"auth", "login"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: callback did not contain a token parameter\n");
  EXPECT_FALSE(sandbox.has_config());
  EXPECT_EQ(reply(), "");
}

// An empty token value is stored as an empty string and still used for the user lookup.
TEST_F(BrowserLogin, EmptyTokenIsStoredAndTried) {
  sandbox.set_env("FAKE_BROWSER_TOKEN", "");
  const auto r = sandbox.run({"auth", "login"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(sandbox.config_text(), "[auth]\ntoken = \"\"\n\n[context]\n\n[api]\n");
  ASSERT_FALSE(service.requests().empty());
  // "Bearer " on the wire; the server trims the trailing blank as HTTP allows.
  EXPECT_EQ(service.requests().back().header("Authorization"), "Bearer");
}

TEST_F(BrowserLogin, RefusedWhenACredentialIsStored) {
  // Even an empty api_key counts as a stored credential, so the login refuses before any request.
  // The message stays plain text despite --json.
  sandbox.write_config("[auth]\napi_key = \"\"\n");
  const auto r = sandbox.run({"auth", "login", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Already logged in. Use `quorl auth logout` first to switch accounts.\n");
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(BrowserLogin, LauncherFailureIsReportedAndTheAddressStillWorks) {
  // The "user" opens the printed address by hand: a second fake-browser run, started by a
  // launcher script that fails after handing the address over.
  const auto script = sandbox.work() / "launcher.sh";
  // The launcher hands the address to the fake browser and then exits 3. Login prints the warning
  // on standard error but still completes through the callback.
  write_file(script, "#!/bin/sh\n'" + fake_browser().string() + "' \"$1\"\nexit 3\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  sandbox.set_env("BROWSER", script.string());
  const auto r = sandbox.run({"auth", "login"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, StartsWith("  Could not open browser automatically: "));
  EXPECT_THAT(r.err, ::testing::EndsWith("\n  Please visit the URL above manually.\n"));
  EXPECT_THAT(r.out, HasSubstr("ok: Logged in as ada@example.com\n"));
}

}  // namespace
}  // namespace quorl::testing
