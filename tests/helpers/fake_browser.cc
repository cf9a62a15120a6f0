// Plays the user's browser for the login tests: given the dashboard login address, it takes the
// callback address out of it and sends the request a browser would send after the dashboard's
// redirect. Like a real browser launcher it returns at once and does the work in the background.
//
// FAKE_BROWSER_MODE picks the request: "token" (default: GET /callback?token=$FAKE_BROWSER_TOKEN),
// "none" (a request without a token), "split" (the request line in two writes, cut inside the
// token). FAKE_BROWSER_REPLY names a file that receives the reply.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::string percent_decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

int visit(const std::string& login_url) {
  const std::string marker = "callback=";
  const auto at = login_url.find(marker);
  if (at == std::string::npos) return 3;
  const std::string callback = percent_decode(login_url.substr(at + marker.size()));
  const std::string prefix = "http://127.0.0.1:";
  if (callback.rfind(prefix, 0) != 0) return 4;
  const int port = std::atoi(callback.c_str() + prefix.size());

  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 5;

  const std::string mode = env_or("FAKE_BROWSER_MODE", "token");
  const std::string token = env_or("FAKE_BROWSER_TOKEN", "tok_browser");
  const std::string tail = " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: fake\r\n\r\n";
  if (mode == "none") {
    send_all(fd, "GET /favicon.ico" + tail);
  } else if (mode == "split") {
    const std::string line = "GET /callback?token=" + token + tail;
    const std::size_t cut = std::string("GET /callback?token=").size() + token.size() / 2;
    send_all(fd, line.substr(0, cut));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    send_all(fd, line.substr(cut));
  } else {
    send_all(fd, "GET /callback?token=" + token + tail);
  }
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (const char* out = std::getenv("FAKE_BROWSER_REPLY")) {
    std::ofstream(out, std::ios::binary) << reply;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const pid_t pid = ::fork();
  if (pid < 0) return 1;
  if (pid > 0) return 0;  // the launcher returns; the "browser" goes on
  // Keep quorl's output pipes free so that the test sees quorl end when it ends.
  std::freopen("/dev/null", "w", stdout);
  std::freopen("/dev/null", "w", stderr);
  return visit(argv[1]);
}
