#include "test_server.h"

#include <strings.h>

#include <chrono>
#include <stdexcept>

namespace quorl::testing {
namespace {

bool same_name(const std::string& a, const std::string& b) {
  return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return "";
}

bool RecordedRequest::has_header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return true;
  }
  return false;
}

TestServer::TestServer() {
  server_.set_tcp_nodelay(true);
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.target = req.target;
    rec.body = req.body;
    for (const auto& [key, value] : req.headers) rec.headers.emplace(key, value);
    std::lock_guard lock(mutex_);
    awaiting_body_[&req] = requests_.size();
    requests_.push_back(std::move(rec));
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // The body is read only after the pre-routing handler ran.
  server_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mutex_);
    const auto it = awaiting_body_.find(&req);
    if (it == awaiting_body_.end()) return;
    requests_[it->second].body = req.body;
    awaiting_body_.erase(it);
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server could not bind 127.0.0.1");
}

TestServer::~TestServer() {
  stop();
}

void TestServer::start() {
  // The socket already listens, so clients may connect before the accept loop runs.
  thread_ = std::thread([this] {
    server_.listen_after_bind();
    listen_returned_ = true;
  });
  // stop() only reaches a server that is already running: wait for that, or a quick test could
  // stop it too early and leave the thread accepting forever.
  while (!server_.is_running() && !listen_returned_)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TestServer::stop() {
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string TestServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> TestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace quorl::testing
