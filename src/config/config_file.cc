#include "config/config_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "base/fd.h"
#include "base/text.h"
#include "config/toml_support.h"
#include "platform/home.h"

namespace quorl {

namespace config_detail {
namespace {

std::string_view type_name(toml::node_type type) {
  switch (type) {
    case toml::node_type::table:
      return "table";
    case toml::node_type::array:
      return "array";
    case toml::node_type::string:
      return "string";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "float";
    case toml::node_type::boolean:
      return "boolean";
    case toml::node_type::date:
      return "date";
    case toml::node_type::time:
      return "time";
    case toml::node_type::date_time:
      return "date-time";
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

}  // namespace

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(Error::from_errno(errno));
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno(errno));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!is_valid_utf8(text)) return fail("file is not valid UTF-8");
  return text;
}

Result<toml::table> parse_toml(std::string_view text, const std::filesystem::path& path) {
  try {
    return toml::parse(text, path.string());
  } catch (const toml::parse_error& e) {
    const toml::source_position& at = e.source().begin;
    return fail(fmt::format("{} at line {}, column {}", e.description(), at.line, at.column));
  }
}

Result<std::optional<std::string>> optional_string(const toml::table& table, std::string_view key,
                                                   std::string_view name) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return std::optional<std::string>();
  if (const auto* text = node->as_string()) return std::optional<std::string>(text->get());
  return fail(fmt::format("`{}` must be a string, found {}", name, type_name(node->type())));
}

}  // namespace config_detail

namespace {

using config_detail::optional_string;

// Every leaf of the file in the order it is written: its table, its key, and where it is held.
// Shared by reading, checking and writing, so the three cannot drift apart.
template <class Config>  // ConfigFile, or const ConfigFile for the readers
auto leaves_of(Config& config) {
  struct Leaf {
    std::string_view table;
    std::string_view key;
    decltype(&config.auth.token) value;
  };
  return std::array<Leaf, 7>{{
      {"auth", "token", &config.auth.token},
      {"auth", "api_key", &config.auth.api_key},
      {"context", "org", &config.context.org},
      {"context", "project", &config.context.project},
      {"context", "environment", &config.context.environment},
      {"context", "scope", &config.context.scope},
      {"api", "url", &config.api.url},
  }};
}

// A known table: absent reads as empty; anything but a table makes the file unusable.
Result<const toml::table*> known_table(const toml::table& root, std::string_view name) {
  const toml::node* node = root.get(name);
  if (node == nullptr) return nullptr;
  if (const toml::table* table = node->as_table()) return table;
  return fail(fmt::format("`{}` must be a table", name));
}

Result<ConfigFile> from_document(const toml::table& root) {
  ConfigFile config;
  for (const auto& leaf : leaves_of(config)) {
    auto table = known_table(root, leaf.table);
    if (!table) return fail(std::move(table.error()));
    if (*table == nullptr) continue;
    auto value = optional_string(**table, leaf.key, fmt::format("{}.{}", leaf.table, leaf.key));
    if (!value) return fail(std::move(value.error()));
    *leaf.value = std::move(*value);
  }
  return config;
}

// A TOML basic string. Control characters that have no short escape are written as \uXXXX.
void append_quoted(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('"');
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (b < 0x20 || b == 0x7F) {
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0x0F]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void append_key(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  if (!value) return;
  out += key;
  out += " = ";
  // TOML text is UTF-8 only; save refuses such values, so this is only a last line of defence.
  if (is_valid_utf8(*value)) {
    append_quoted(out, *value);
  } else {
    append_quoted(out, utf8_lossy(*value));
  }
  out.push_back('\n');
}

// Every present value must be UTF-8, or the saved file could never be loaded again.
Status check_encodable(const ConfigFile& config) {
  for (const auto& leaf : leaves_of(config)) {
    if (*leaf.value && !is_valid_utf8(**leaf.value)) {
      return fail(fmt::format("the value of `{}.{}` is not valid UTF-8", leaf.table, leaf.key));
    }
  }
  return {};
}

// Creates `dir` and its missing ancestors, private to the user. An existing folder is fine.
Status create_private_dirs(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  int err = errno;
  if (err == ENOENT) {
    const std::filesystem::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir) {
      if (Status s = create_private_dirs(parent); !s) return s;
      if (::mkdir(dir.c_str(), 0700) == 0) return {};
      err = errno;
    }
  }
  if (err == EEXIST) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  }
  return fail(Error::from_errno(err));
}

// The temporary file of a replacement, removed unless it was renamed into place.
class PendingFile {
 public:
  explicit PendingFile(std::string path) : path_(std::move(path)) {}
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() {
    if (!committed_) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  void commit() { committed_ = true; }

 private:
  std::string path_;
  bool committed_ = false;
};

Status write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes a temporary file beside `path` and renames it over the old one, so that a crash or a
// full disk leaves either the old file or the new one, never a truncated mix.
Status replace_file(const std::filesystem::path& path, std::string_view text) {
  const std::filesystem::path dir = path.parent_path();
  const std::string name = "." + path.filename().string() + ".XXXXXX";
  std::string temp_name = dir.empty() ? name : (dir / name).string();
  Fd fd(::mkostemp(temp_name.data(), O_CLOEXEC));
  if (!fd) return fail(Error::from_errno(errno));
  PendingFile pending(std::move(temp_name));

  if (::fchmod(fd.get(), 0600) != 0) return fail(Error::from_errno(errno));
  if (Status s = write_all(fd.get(), text); !s) return s;
  if (::fsync(fd.get()) != 0) return fail(Error::from_errno(errno));
  // Some file systems report a failed write only when the file is closed.
  if (::close(fd.release()) != 0) return fail(Error::from_errno(errno));
  if (::rename(pending.path().c_str(), path.c_str()) != 0) return fail(Error::from_errno(errno));
  pending.commit();

  // Make the rename itself durable. The new content is in place whatever this reports.
  Fd dir_fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd) ::fsync(dir_fd.get());
  return {};
}

}  // namespace

Result<std::filesystem::path> config_path() {
  std::optional<std::filesystem::path> home = home_directory();
  if (!home) return fail("could not determine home directory");
  return *home / ".quorl" / "config.toml";
}

Result<ConfigFile> ConfigFile::load() {
  auto path = config_path();
  if (!path) return fail(std::move(path.error()));
  return load_from(*path);
}

Result<ConfigFile> ConfigFile::load_from(const std::filesystem::path& path) {
  const std::string shown = path.string();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Only a file that is not there means "no configuration yet". A file that exists but cannot
    // be looked at must not pass for an empty configuration.
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return ConfigFile{};
    return fail(Error::from_errno(err).context("failed to read " + shown));
  }
  auto text = config_detail::read_utf8_file(path);
  if (!text) return fail_with_context(std::move(text), "failed to read " + shown);
  auto document = config_detail::parse_toml(*text, path);
  if (!document) return fail_with_context(std::move(document), "failed to parse " + shown);
  auto config = from_document(*document);
  if (!config) return fail_with_context(std::move(config), "failed to parse " + shown);
  return config;
}

Status ConfigFile::save() const {
  auto path = config_path();
  if (!path) return fail(std::move(path.error()));
  return save_to(*path);
}

Status ConfigFile::save_to(const std::filesystem::path& path) const {
  const std::filesystem::path dir = path.parent_path();
  if (!dir.empty()) {
    if (Status s = create_private_dirs(dir); !s) {
      return fail_with_context(std::move(s), "failed to create " + dir.string());
    }
  }
  if (Status s = check_encodable(*this); !s) {
    return fail_with_context(std::move(s), "failed to serialize config");
  }
  if (Status s = replace_file(path, to_toml()); !s) {
    return fail_with_context(std::move(s), "failed to write " + path.string());
  }
  return {};
}

std::string ConfigFile::to_toml() const {
  std::string out;
  std::string_view table;
  for (const auto& leaf : leaves_of(*this)) {
    if (leaf.table != table) {
      if (!out.empty()) out += '\n';
      out += fmt::format("[{}]\n", leaf.table);
      table = leaf.table;
    }
    append_key(out, leaf.key, *leaf.value);
  }
  return out;
}

Result<std::string> configured_api_url() {
  auto config = ConfigFile::load();
  if (!config) return fail(std::move(config.error()));
  if (config->api.url) return *config->api.url;
  return std::string(DEFAULT_API_URL);
}

}  // namespace quorl
