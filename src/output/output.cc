#include "output/output.h"

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "output/style.h"

namespace quorl {
namespace {

// A value the program built that cannot be rendered (a string that is not UTF-8) is a fault in
// the program, not a condition a caller could handle, so the run ends here.
[[noreturn]] void serialization_fault(const char* reason) {
  write_stderr(std::string("json serialization failed: ") + reason + "\n");
  std::exit(101);
}

template <class Json>
std::string render(const Json& value, int indent) {
  try {
    return value.dump(indent);
  } catch (const nlohmann::json::exception& e) {
    serialization_fault(e.what());
  }
}

}  // namespace

std::string render_json_pretty(const nlohmann::json& value) {
  return render(value, 2);
}
std::string render_json_pretty(const nlohmann::ordered_json& value) {
  return render(value, 2);
}
std::string render_json_compact(const nlohmann::json& value) {
  return render(value, -1);
}
std::string render_json_compact(const nlohmann::ordered_json& value) {
  return render(value, -1);
}

void print_json_pretty(const nlohmann::json& value) {
  write_stdout(render_json_pretty(value) + "\n");
}
void print_json_pretty(const nlohmann::ordered_json& value) {
  write_stdout(render_json_pretty(value) + "\n");
}
void print_json_compact(const nlohmann::json& value) {
  write_stdout(render_json_compact(value) + "\n");
}
void print_json_compact(const nlohmann::ordered_json& value) {
  write_stdout(render_json_compact(value) + "\n");
}

void print_success(std::string_view message, std::optional<std::string_view> hint) {
  std::string out = styled(Style::Green, "ok:");
  out += ' ';
  out += message;
  out += '\n';
  if (hint) {
    out += "\n  ";
    out += styled(Style::Cyan, "next");
    out += ": ";
    out += *hint;
    out += '\n';
  }
  write_stdout(out);
}

void write_stdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Prompts and addresses must show before the program waits (for the browser callback or a
  // line of input), also when standard output is a pipe.
  std::fflush(stdout);
}

void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace quorl
