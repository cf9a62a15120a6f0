/*
 * Stands up a local fake of the service's user and API-key endpoints on the TestServer that
 * FakeService owns, then starts it so tests can point the binary at url() and inspect requests()
 * afterwards. Every route except logout first checks the bearer credential against
 * options_.credentials and answers 401 with a JSON error when it fails. The replies are the canned
 * bodies and statuses in FakeServiceOptions, read from options_ when each request arrives.
 */
#include "fake_service.h"

namespace quorl::testing {

FakeService::FakeService(FakeServiceOptions options) : options_(std::move(options)) {
  auto& s = server_.server();
  const auto authorized = [this](const httplib::Request& req, httplib::Response& res) {
    const std::string auth = req.get_header_value("Authorization");
    // substr(7) drops the seven characters of "Bearer ", so "Bearer dz_live_good" checks
    // "dz_live_good"; a header that arrives trimmed to "Bearer" fails the prefix test and gets
    // 401.
    if (auth.rfind("Bearer ", 0) == 0 && options_.credentials.contains(auth.substr(7))) {
      return true;
    }
    res.status = 401;
    res.set_content(R"({"error":"invalid credentials"})", "application/json");
    return false;
  };
  const auto json = [](httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json");
  };
  s.Get("/users/me", [=, this](const httplib::Request& req, httplib::Response& res) {
    if (authorized(req, res)) json(res, 200, options_.user);
  });
  s.Get("/users/me/orgs", [=, this](const httplib::Request& req, httplib::Response& res) {
    if (authorized(req, res)) json(res, options_.orgs_status, options_.orgs);
  });
  s.Get("/users/me/api-keys", [=, this](const httplib::Request& req, httplib::Response& res) {
    if (authorized(req, res)) json(res, 200, options_.keys);
  });
  s.Post("/users/me/api-keys", [=, this](const httplib::Request& req, httplib::Response& res) {
    if (authorized(req, res)) json(res, 201, options_.created);
  });
  s.Delete(R"(/users/me/api-keys/.*)",
           [=, this](const httplib::Request& req, httplib::Response& res) {
             if (!authorized(req, res)) return;
             // Statuses of 300 and up get a JSON error body; lower ones, such as the default 204,
             // send the status with no body.
             if (options_.delete_status >= 300) {
               json(res, options_.delete_status, R"({"error":"API key not found"})");
             } else {
               res.status = options_.delete_status;
             }
           });
  // No credential check here: any request gets logout_status.
  s.Post("/auth/logout", [this](const httplib::Request&, httplib::Response& res) {
    res.status = options_.logout_status;
  });
  // Started only after every route is registered.
  server_.start();
}

}  // namespace quorl::testing
