/*
 * Builds each Sandbox inside its own TempDir and runs the binary at QUORL_BINARY through
 * run_process, with the sandbox's environment, working directory and optional standard input. The
 * config helpers read and write the file under the sandbox home.
 */
#include "harness.h"

namespace quorl::testing {

// root_ is declared first, so it exists when home_ and work_ are built from it; cwd_ starts at
// work_.
Sandbox::Sandbox() : home_(root_.path() / "home"), work_(root_.path() / "work"), cwd_(work_) {
  std::filesystem::create_directories(home_);
  std::filesystem::create_directories(work_);
  env_ = {
      {"HOME", home_.string()},
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
      {"BROWSER", "/bin/false"},
      {"LANG", "C.UTF-8"},
  };
}

ProcessResult Sandbox::run(const std::vector<std::string>& args,
                           const std::optional<std::string>& input) const {
  ProcessOptions options;
  options.args = args;
  options.env = env_;
  options.cwd = cwd_;
  options.input = input;
  return run_process(QUORL_BINARY, options);
}

std::string Sandbox::config_text() const {
  return read_file(config_file());
}

void Sandbox::write_config(const std::string& text) const {
  write_file(config_file(), text);
}

std::filesystem::path fake_browser() {
  return QUORL_FAKE_BROWSER;
}

}  // namespace quorl::testing
