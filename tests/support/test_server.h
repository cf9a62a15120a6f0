#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorl::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string body;    // filled in once the server has read it, before the response goes out
  std::multimap<std::string, std::string> headers;  // names as httplib keeps them

  std::string header(const std::string& name) const;  // "" when absent
  bool has_header(const std::string& name) const;
};

// An HTTP server on 127.0.0.1 at a port the system picks, serving on its own thread for the life
// of the object. Add routes through server() before start(); every request is recorded.
class TestServer {
 public:
  TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  ~TestServer();

  httplib::Server& server() { return server_; }
  void start();
  void stop();

  int port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:{port}"

  std::vector<RecordedRequest> requests() const;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::atomic<bool> listen_returned_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  // Requests recorded before their body was read, by the address of httplib's request object.
  std::map<const httplib::Request*, std::size_t> awaiting_body_;
};

}  // namespace quorl::testing
