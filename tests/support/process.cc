/*
 * Runs a program as a child process for the end-to-end tests and collects everything it writes.
 * run_process attaches three close-on-exec pipes to the child's standard streams through
 * posix_spawn. One poll loop then feeds the input while draining stdout and stderr until both
 * reach end of file or the deadline kills the child, and waitpid supplies the exit status
 * afterwards. TempDir creates a unique directory and deletes it with its contents on destruction,
 * and read_file and write_file move whole files as raw bytes.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "base/fd.h"
#include "base/spawn.h"

namespace quorl::testing {
namespace {

struct Pipe {
  Fd read;
  Fd write;
};

Pipe make_pipe() {
  int fds[2];
  // Close-on-exec keeps the parent's ends out of the child. Without it the child would hold the
  // write end of its own stdin and never see end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  return {Fd(fds[0]), Fd(fds[1])};
}

}  // namespace

ProcessResult run_process(const std::filesystem::path& program, const ProcessOptions& options) {
  Pipe in = make_pipe();
  Pipe out = make_pipe();
  Pipe err = make_pipe();

  SpawnFileActions actions;
  // Only the duplicates on descriptors 0, 1 and 2 survive exec, since dup2 clears close-on-exec on
  // the new descriptor.
  posix_spawn_file_actions_adddup2(actions.get(), in.read.get(), 0);
  posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), 1);
  posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), 2);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(actions.get(), options.cwd->c_str());

  // argv holds pointers into argv_storage, so the storage must outlive the spawn call; argv[0] is
  // the program path.
  std::vector<std::string> argv_storage{program.string()};
  argv_storage.insert(argv_storage.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_storage;
  // The child's environment is exactly options.env; nothing is inherited from the test process.
  for (const auto& [k, v] : options.env) env_storage.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int rc =
      ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), envp.data());
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "posix_spawn");
  // The parent drops the child's ends here. While it held the write ends of out and err, its reads
  // would never reach end of file.
  in.read.reset();
  out.write.reset();
  err.write.reset();

  // Feed standard input, then close it so that the program sees its end.
  std::string input = options.input.value_or("");
  std::size_t written = 0;
  ::fcntl(in.write.get(), F_SETFL, O_NONBLOCK);
  // With no input the pipe closes at once, so the child reads end of file immediately.
  if (input.empty()) in.write.reset();

  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  bool killed = false;
  // The loop runs until both output pipes close, and a descendant that inherited them keeps them
  // open even after the child exits.
  while (out.read || err.read) {
    std::vector<pollfd> fds;
    if (out.read) fds.push_back({out.read.get(), POLLIN, 0});
    if (err.read) fds.push_back({err.read.get(), POLLIN, 0});
    if (in.write) fds.push_back({in.write.get(), POLLOUT, 0});
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Past the deadline the child gets SIGKILL; waitpid then reports the signal, giving status 128
    // + 9 = 137.
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (const auto& p : fds) {
      if (p.revents == 0) continue;
      if (in.write && p.fd == in.write.get()) {
        const ssize_t n = ::write(p.fd, input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        // Once all input is written, or a write fails, the pipe is closed so the child sees the
        // end.
        if (n < 0 || written == input.size()) in.write.reset();
        continue;
      }
      char buffer[65536];
      const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
      const bool is_out = out.read && p.fd == out.read.get();
      // End of file or a read error closes that stream and drops it from later polls.
      if (n <= 0) {
        (is_out ? out.read : err.read).reset();
      } else {
        (is_out ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    // The same convention as shells: a signal-terminated child reports 128 plus the signal number.
    result.status = 128 + WTERMSIG(wstatus);
  }
  if (killed) result.err += "\n[killed after timeout]";
  return result;
}

TempDir::TempDir() {
  // mkdtemp replaces the XXXXXX in place, which is why tmpl.data() is passed.
  std::string tmpl = (std::filesystem::temp_directory_path() / "quorl-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  // canonical resolves any symlinks in the temporary path, so paths built from path_ match
  // resolved paths.
  path_ = std::filesystem::canonical(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything removable again, whatever modes a test left behind.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  // Errors are only collected in ec, so the destructor never throws.
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  // Missing parent directories are created first, such as home/.quorl for a config written before
  // any run.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out << content;
}

}  // namespace quorl::testing
