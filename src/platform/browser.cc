#include "platform/browser.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/spawn.h"

extern char** environ;  // NOLINT: the process environment, handed on to the launcher

namespace quorl {
namespace {

using namespace std::chrono_literals;

// A launcher that fails does so at once; one that takes longer is the browser running.
constexpr std::chrono::milliseconds kDefaultWaitLimit = 3s;

std::string launcher_program() {
  if (const char* browser = std::getenv("BROWSER"); browser != nullptr && browser[0] != '\0') {
    return browser;
  }
#if defined(__APPLE__)
  return "open";
#else
  return "xdg-open";
#endif
}

}  // namespace

Status open_in_browser(const std::string& url) {
  return open_in_browser(url, kDefaultWaitLimit);
}

Status open_in_browser(const std::string& url, std::chrono::milliseconds wait_limit) {
  std::string program = launcher_program();
  std::string argument = url;

  SpawnFileActions actions;
  // Whatever the launcher prints must not mix with our standard output, which may be a pipe
  // read by another program; on standard error a person still sees it. A browser that runs in
  // the terminal keeps working, as standard error is normally that terminal too.
  ::posix_spawn_file_actions_adddup2(actions.get(), STDERR_FILENO, STDOUT_FILENO);
#if defined(__GLIBC__)
  // A browser may outlive this process; it must not keep our sockets (the login's listener).
  ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
#endif

  SpawnAttributes attributes;
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  ::posix_spawnattr_setsigmask(attributes.get(), &no_signals);
  ::posix_spawnattr_setsigdefault(attributes.get(), &default_signals);
  ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int rc =
      ::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (rc != 0) return fail(Error::from_errno(rc).context("could not start " + program));

  const auto deadline = std::chrono::steady_clock::now() + wait_limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno(errno).context("could not wait for " + program));
    }
    if (done == pid) {
      if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 0) return {};
        return fail(program + " exited with status " + std::to_string(WEXITSTATUS(status)));
      }
      if (WIFSIGNALED(status)) {
        return fail(program + " was killed by signal " + std::to_string(WTERMSIG(status)));
      }
      return fail(program + " ended abnormally");
    }
    if (std::chrono::steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace quorl
