#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "process.h"

namespace quorl::testing {

// One user's world for the built quorl binary: a temporary home, a working directory, and an
// environment that holds only what the test puts there (no colour variables, no proxy, no
// credentials, and a browser that does nothing unless a test installs one).
class Sandbox {
 public:
  Sandbox();

  ProcessResult run(const std::vector<std::string>& args,
                    const std::optional<std::string>& input = std::nullopt) const;

  std::map<std::string, std::string>& env() { return env_; }
  void set_env(const std::string& name, const std::string& value) { env_[name] = value; }
  void unset_env(const std::string& name) { env_.erase(name); }

  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& work() const { return work_; }
  void set_cwd(const std::filesystem::path& dir) { cwd_ = dir; }

  std::filesystem::path config_file() const { return home_ / ".quorl" / "config.toml"; }
  bool has_config() const { return std::filesystem::exists(config_file()); }
  std::string config_text() const;
  void write_config(const std::string& text) const;

 private:
  TempDir root_;
  std::filesystem::path home_;
  std::filesystem::path work_;
  std::filesystem::path cwd_;
  std::map<std::string, std::string> env_;
};

// The path of the fake browser: it requests the callback address it is given (see
// tests/helpers/fake_browser.cc for the variants chosen through FAKE_BROWSER_MODE).
std::filesystem::path fake_browser();

}  // namespace quorl::testing
