// A stand-in for the DovezOD service on 127.0.0.1, for trying quorl end to end without an
// account: the API routes quorl calls, and a dashboard CLI-login page that sends the browser
// straight back to the loopback callback with a fresh token. Everything lives in memory.
//
//   quorl-dev-service [--port N]
//   QUORL_API_URL=http://127.0.0.1:N QUORL_DASHBOARD_URL=http://127.0.0.1:N quorl auth login

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::ordered_json;

struct Key {
  std::string id;
  std::string name;
  std::string secret;
  long long created_at = 0;
};

class Service {
 public:
  explicit Service(std::string demo_key) {
    keys_.push_back({"key_demo", "demo", std::move(demo_key), now_ms()});
  }

  void install(httplib::Server& server) {
    server.Get("/users/me", [this](const httplib::Request& req, httplib::Response& res) {
      if (!authorized(req, res)) return;
      reply(res, 200,
            {{"id", "usr_dev"},
             {"email", "dev@example.com"},
             {"plan", "free"},
             {"allowed", true},
             {"created_at", 1700000000000}});
    });
    server.Get("/users/me/orgs", [this](const httplib::Request& req, httplib::Response& res) {
      if (!authorized(req, res)) return;
      reply(res, 200, {{"organizations", {{{"slug", "dev-org"}, {"name", "Dev Org"}}}}});
    });
    server.Get("/users/me/api-keys", [this](const httplib::Request& req, httplib::Response& res) {
      if (!authorized(req, res)) return;
      std::lock_guard lock(mutex_);
      ordered_json list = ordered_json::array();
      for (const auto& k : keys_) {
        list.push_back({{"id", k.id},
                        {"name", k.name},
                        {"key_prefix", k.secret.substr(8, 4)},
                        {"last_used_at", nullptr},
                        {"created_at", k.created_at}});
      }
      reply(res, 200, {{"api_keys", list}});
    });
    server.Post("/users/me/api-keys", [this](const httplib::Request& req, httplib::Response& res) {
      if (!authorized(req, res)) return;
      const auto body = nlohmann::json::parse(req.body, nullptr, false);
      if (!body.is_object() || !body.contains("name") || !body["name"].is_string()) {
        reply(res, 422, {{"error", "name is required"}});
        return;
      }
      std::lock_guard lock(mutex_);
      Key key{"key_" + random_text(8), body["name"].get<std::string>(),
              "dz_live_" + random_text(24), now_ms()};
      keys_.push_back(key);
      reply(res, 201,
            {{"id", key.id},
             {"api_key", key.secret},
             {"name", key.name},
             {"key_prefix", key.secret.substr(8, 4)},
             {"created_at", key.created_at}});
    });
    server.Delete(R"(/users/me/api-keys/(.+))",
                  [this](const httplib::Request& req, httplib::Response& res) {
                    if (!authorized(req, res)) return;
                    std::lock_guard lock(mutex_);
                    const std::string id = req.matches[1];
                    for (auto it = keys_.begin(); it != keys_.end(); ++it) {
                      if (it->id == id || it->secret.substr(8, 4) == id) {
                        keys_.erase(it);
                        res.status = 204;
                        return;
                      }
                    }
                    reply(res, 404, {{"error", "API key not found"}});
                  });
    server.Post("/auth/logout", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      const std::string auth = req.get_header_value("Authorization");
      if (auth.starts_with("Bearer ")) tokens_.erase(auth.substr(7));
      res.status = 204;
    });
    // The dashboard: signs "the browser" in at once and sends it to the callback.
    server.Get("/auth/cli/", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string callback = req.get_param_value("callback");
      if (!callback.starts_with("http://127.0.0.1:")) {
        reply(res, 400, {{"error", "callback must be a loopback address"}});
        return;
      }
      std::lock_guard lock(mutex_);
      const std::string token = "tok_" + random_text(32);
      tokens_.insert({token, true});
      res.set_redirect(callback + "?token=" + token);
    });
  }

 private:
  static long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  std::string random_text(std::size_t n) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(kAlphabet[pick(rng_)]);
    return out;
  }

  static void reply(httplib::Response& res, int status, const ordered_json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
  }

  bool authorized(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    const std::string auth = req.get_header_value("Authorization");
    const std::string credential = auth.starts_with("Bearer ") ? auth.substr(7) : "";
    bool ok = tokens_.contains(credential);
    for (const auto& k : keys_) ok = ok || k.secret == credential;
    if (!ok) reply(res, 401, {{"error", "invalid credentials"}});
    return ok;
  }

  std::mutex mutex_;
  std::mt19937_64 rng_{std::random_device{}()};
  std::vector<Key> keys_;
  std::map<std::string, bool> tokens_;
};

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: quorl-dev-service [--port N]\n");
      return 2;
    }
  }
  const std::string demo_key = "dz_live_demo0000000000000000";
  Service service(demo_key);
  httplib::Server server;
  service.install(server);
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "quorl-dev-service: cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::printf("quorl-dev-service listening on http://127.0.0.1:%d\ndemo API key: %s\n", port,
              demo_key.c_str());
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
