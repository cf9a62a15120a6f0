#include "commands/login.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/fd.h"
#include "base/text.h"
#include "commands/auth.h"
#include "output/output.h"
#include "platform/browser.h"

namespace quorl {

const std::string_view kLoggedInPage =
    "<!DOCTYPE html>\n<html>\n<head><title>DovezOD CLI</title></head>\n<body style=\"font-family: "
    "system-ui; display: flex; justify-content: center; align-items: center; height: 100vh; "
    "margin: 0;\">\n<div style=\"text-align: center;\">\n<h1>Logged in!</h1>\n<p>You can close "
    "this tab and return to your terminal.</p>\n</div>\n</body>\n</html>";

namespace {

constexpr std::string_view kNextStep = "quorl db create mydb --type redis";
constexpr std::size_t kCallbackBufferSize = 4096;

// ---- headless login ----------------------------------------------------------------------------

// The dashboard page where keys are made, for the endpoint the program ships with; a constant of
// the build, whatever endpoint this run talks to.
std::string api_keys_page() {
  return derived_dashboard_url(DEFAULT_API_URL) + "/settings/api-keys";
}

// While a key is typed on a terminal its echo is off, so the secret never shows on screen. The
// terminal is restored on every way out: return, error, and the signals that end the program
// (they are blocked and read from a signalfd, restored from, then raised again).
class HiddenInput {
 public:
  static Result<HiddenInput> begin(int fd) {
    HiddenInput hidden;
    hidden.fd_ = fd;
    if (::tcgetattr(fd, &hidden.saved_) != 0) return fail(Error::from_errno(errno));
    sigemptyset(&hidden.signals_);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&hidden.signals_, sig);
    if (::pthread_sigmask(SIG_BLOCK, &hidden.signals_, &hidden.old_mask_) != 0) {
      return fail(Error::from_errno(errno));
    }
    hidden.masked_ = true;
    hidden.signal_fd_ = Fd(::signalfd(-1, &hidden.signals_, SFD_CLOEXEC));
    if (!hidden.signal_fd_) return fail(Error::from_errno(errno));
    termios quiet = hidden.saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (::tcsetattr(fd, TCSAFLUSH, &quiet) != 0) return fail(Error::from_errno(errno));
    hidden.active_ = true;
    return hidden;
  }

  HiddenInput(HiddenInput&& other) noexcept
      : fd_(other.fd_),
        saved_(other.saved_),
        signals_(other.signals_),
        old_mask_(other.old_mask_),
        signal_fd_(std::move(other.signal_fd_)),
        masked_(std::exchange(other.masked_, false)),
        active_(std::exchange(other.active_, false)) {}
  HiddenInput& operator=(HiddenInput&&) = delete;
  HiddenInput(const HiddenInput&) = delete;
  HiddenInput& operator=(const HiddenInput&) = delete;
  ~HiddenInput() { restore(); }

  int signal_fd() const { return signal_fd_.get(); }

  // A terminating signal arrived: put the terminal back and let the signal do what it would
  // have done. One the program ignores is ignored here too.
  void take_signal() {
    signalfd_siginfo info{};
    if (::read(signal_fd_.get(), &info, sizeof info) != sizeof info) return;
    const int sig = static_cast<int>(info.ssi_signo);
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
    restore();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    std::_Exit(128 + sig);
  }

 private:
  HiddenInput() = default;

  void restore() {
    if (active_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    active_ = false;
    if (masked_) ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    masked_ = false;
  }

  int fd_ = 0;
  termios saved_{};
  sigset_t signals_{};
  sigset_t old_mask_{};
  Fd signal_fd_;
  bool masked_ = false;
  bool active_ = false;
};

// One line from standard input: up to and including the first line feed, or to the end.
Result<std::string> read_line(int fd) {
  std::optional<HiddenInput> hidden;
  if (::isatty(fd)) {
    auto begun = HiddenInput::begin(fd);
    if (begun) hidden.emplace(std::move(*begun));
    // A terminal whose echo cannot be switched off is still read; the key is then visible.
  }
  std::string line;
  for (;;) {
    if (hidden) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {hidden->signal_fd(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return fail(Error::from_errno(errno));
      }
      if (fds[1].revents != 0) {
        hidden->take_signal();
        continue;
      }
    }
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno(errno));
    }
    if (n == 0) break;
    line.push_back(c);
    if (c == '\n') break;
  }
  if (!is_valid_utf8(line)) return fail("stream did not contain valid UTF-8");
  return line;
}

// ---- browser login -----------------------------------------------------------------------------

struct Listener {
  Fd socket;
  std::uint16_t port = 0;
};

Result<Listener> listen_on_loopback() {
  Listener listener;
  listener.socket = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (!listener.socket ||
      ::bind(listener.socket.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.socket.get(), 1) != 0) {
    return fail(Error::from_errno(errno).context("failed to bind local callback server"));
  }
  socklen_t len = sizeof addr;
  if (::getsockname(listener.socket.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return fail(Error::from_errno(errno).context("failed to get local address"));
  }
  listener.port = ntohs(addr.sin_port);
  return listener;
}

Result<Fd> accept_one(const Fd& listener) {
  for (;;) {
    Fd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (conn) return conn;
    if (errno != EINTR && errno != ECONNABORTED) {
      return fail(Error::from_errno(errno).context("failed to accept callback connection"));
    }
  }
}

// Reads until the request line is complete, the buffer is full or the browser stops sending.
// A request line split across packets must not cut the token short.
Result<std::string> read_request_head(const Fd& conn) {
  std::string received;
  char buffer[kCallbackBufferSize];
  while (received.size() < kCallbackBufferSize && received.find('\n') == std::string::npos) {
    const ssize_t n = ::recv(conn.get(), buffer, kCallbackBufferSize - received.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno(errno).context("failed to read callback request"));
    }
    if (n == 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return received;
}

void send_reply(const Fd& conn) {
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                      std::to_string(kLoggedInPage.size()) + "\r\nConnection: close\r\n\r\n";
  reply += kLoggedInPage;
  std::size_t sent = 0;
  while (sent < reply.size()) {
    const ssize_t n = ::send(conn.get(), reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the browser went away; the token has arrived all the same
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(conn.get(), SHUT_WR);
  // Closing with the rest of the request unread would reset the connection and could cost the
  // browser the page; let it finish sending (briefly) first.
  char sink[kCallbackBufferSize];
  for (int rounds = 0; rounds < 64; ++rounds) {
    pollfd readable{conn.get(), POLLIN, 0};
    if (::poll(&readable, 1, 1000) <= 0) return;
    if (::recv(conn.get(), sink, sizeof sink, 0) <= 0) return;
  }
}

}  // namespace

std::optional<std::string> extract_callback_token(std::string_view request) {
  const std::string text = utf8_lossy(request);
  std::string_view line = text;
  if (auto lf = line.find('\n'); lf != std::string_view::npos) {
    line = line.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  // The second field of the request line, split at runs of white space.
  const auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
  };
  std::size_t pos = 0;
  const auto next_field = [&]() -> std::optional<std::string_view> {
    while (pos < line.size() && is_space(line[pos])) ++pos;
    if (pos == line.size()) return std::nullopt;
    const std::size_t start = pos;
    while (pos < line.size() && !is_space(line[pos])) ++pos;
    return line.substr(start, pos - start);
  };
  if (!next_field()) return std::nullopt;
  const auto target = next_field();
  if (!target) return std::nullopt;

  const std::size_t question = target->find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target->substr(question + 1);
  query = query.substr(0, query.find('?'));
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (piece.starts_with("token=")) return std::string(piece.substr(6));
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

Status select_sole_org(ApiClient& client, ConfigFile& config) {
  // Choosing the org is a convenience: if the service cannot tell, the login still stands.
  auto orgs = client.get<UserOrgsResponse>("/users/me/orgs");
  if (!orgs || orgs->organizations.size() != 1) return {};
  const std::string& slug = orgs->organizations.front().slug;
  config.context.org = slug;
  if (auto saved = config.save(); !saved) return saved;
  write_stdout("  Set org context to \"" + slug + "\"\n");
  return {};
}

Status headless_login(const std::string& api_url) {
  write_stdout("Headless login: paste your API key.\n  Create one at: " + api_keys_page() +
               "\n\nAPI key: ");
  // The prompt must be on screen before the program waits for the key.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    return fail(Error::from_errno(errno != 0 ? errno : EIO));
  }

  auto line = read_line(STDIN_FILENO);
  if (!line) return std::unexpected(std::move(line.error()).context("failed to read API key"));
  const std::string key(trim_unicode_whitespace(*line));
  write_stdout("\n");

  if (key.empty()) return fail("no API key provided");
  if (!key.starts_with(API_KEY_PREFIX)) {
    return fail("invalid API key format. Keys start with '" + std::string(API_KEY_PREFIX) + "'");
  }

  auto config = ConfigFile::load();
  if (!config) return std::unexpected(std::move(config.error()));
  // The key is proven with the service before anything is written.
  config->auth.api_key = key;
  auto client = ApiClient::create(api_url, *config);
  if (!client) return std::unexpected(std::move(client.error()));
  auto user = client->get<UserInfo>("/users/me");
  if (!user) return std::unexpected(std::move(user.error()).context("API key validation failed"));
  if (auto saved = config->save(); !saved) return saved;

  print_success("Authenticated as " + user->email, kNextStep);
  return select_sole_org(*client, *config);
}

Status browser_login(const std::string& api_url) {
  auto stored = ConfigFile::load();
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (stored->auth.token || stored->auth.api_key) {
    write_stdout("Already logged in. Use `quorl auth logout` first to switch accounts.\n");
    return {};
  }

  auto listener = listen_on_loopback();
  if (!listener) return std::unexpected(std::move(listener.error()));
  const std::string callback = "http://127.0.0.1:" + std::to_string(listener->port) + "/callback";
  const std::string login_url =
      dashboard_url(api_url) + "/auth/cli/?callback=" + percent_encode(callback);

  write_stdout("Opening browser to log in...\n\n  If the browser doesn't open, visit:\n  " +
               login_url + "\n\n");
  std::fflush(stdout);
  if (auto opened = open_in_browser(login_url); !opened) {
    write_stderr("  Could not open browser automatically: " + opened.error().render() +
                 "\n  Please visit the URL above manually.\n");
  }
  write_stdout("Waiting for authentication...\n");
  std::fflush(stdout);

  std::string token;
  {
    auto conn = accept_one(listener->socket);
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto request = read_request_head(*conn);
    if (!request) return std::unexpected(std::move(request.error()));
    auto found = extract_callback_token(*request);
    if (!found) return fail("callback did not contain a token parameter");
    send_reply(*conn);
    token = std::move(*found);
  }
  listener->socket.reset();

  auto config = ConfigFile::load();
  if (!config) return std::unexpected(std::move(config.error()));
  config->auth.token = token;
  if (auto saved = config->save(); !saved) return saved;

  auto client = ApiClient::from_config(api_url);
  if (!client) return std::unexpected(std::move(client.error()));
  auto user = client->get<UserInfo>("/users/me");
  if (!user) {
    return std::unexpected(
        std::move(user.error()).context("login succeeded but failed to fetch user info"));
  }
  write_stdout("\n");
  print_success("Logged in as " + user->email, kNextStep);
  return select_sole_org(*client, *config);
}

}  // namespace quorl
