#pragma once

#include <set>
#include <string>

#include "test_server.h"

namespace quorl::testing {

// The service's API as the auth commands use it, on 127.0.0.1. Behaviour is fixed at
// construction; every request is recorded by the underlying TestServer.
struct FakeServiceOptions {
  std::set<std::string> credentials = {"dz_live_good", "tok_browser"};  // accepted after "Bearer "
  std::string user = R"({"id":"usr_1","email":"ada@example.com","plan":"pro"})";
  int orgs_status = 200;
  std::string orgs = R"({"organizations":[{"slug":"acme","name":"Acme Inc"}]})";
  std::string keys = R"({"api_keys":[]})";
  std::string created =
      R"({"id":"key_9","api_key":"dz_live_secretvalue","name":"cli","key_prefix":"secr","created_at":1700000000000})";
  int delete_status = 204;
  int logout_status = 204;
};

class FakeService {
 public:
  explicit FakeService(FakeServiceOptions options = {});
  std::string url() const { return server_.url(); }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  TestServer& server() { return server_; }

 private:
  FakeServiceOptions options_;
  TestServer server_;
};

}  // namespace quorl::testing
