#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorl::testing {

struct ProcessResult {
  int status = -1;  // exit status; 128 + signal when killed by one
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::vector<std::string> args;             // after the program's path
  std::map<std::string, std::string> env;    // the whole environment, nothing inherited
  std::optional<std::filesystem::path> cwd;  // working directory
  std::optional<std::string> input;          // standard input; /dev/null when absent
  std::chrono::milliseconds timeout{20000};  // killed after this
};

// Runs `program` with exactly the given environment and input and collects what it printed.
ProcessResult run_process(const std::filesystem::path& program, const ProcessOptions& options);

// A temporary folder removed with its content when the object goes.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace quorl::testing
