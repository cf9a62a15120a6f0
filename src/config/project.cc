/*
 * Walks up from a starting folder to the nearest regular `.quorl` file, reads its top-level
 * `project`, `environment` and `scope` strings, and merges them with the user's ConfigFile into a
 * ResolvedContext. Reading borrows the shared UTF-8 and TOML helpers, but every failure here turns
 * into a printed warning and an empty result instead of an error. Other keys in the file are never
 * looked up, so they are ignored.
 */
#include "config/project.h"

#include <cstdio>
#include <system_error>
#include <utility>

#include "config/toml_support.h"

namespace quorl {
namespace {

// The project file's warnings let the command go on, so they are printed here rather than
// returned; standard error keeps them out of JSON output.
void warn(std::string_view what, const std::filesystem::path& path, const Error& error) {
  // Reads, for example, "warning: could not parse /work/.quorl: <cause>", with the cause from
  // error.render().
  const std::string line = "warning: could not " + std::string(what) + " " + path.string() + ": " +
                           error.render() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

Result<ProjectConfig> from_document(const toml::table& root) {
  ProjectConfig project;
  // The keys sit at the document root, not in a table, and each key doubles as its error name, so
  // a number there gives "`scope` must be a string".
  const std::pair<std::string_view, std::optional<std::string>*> keys[] = {
      {"project", &project.project},
      {"environment", &project.environment},
      {"scope", &project.scope},
  };
  for (const auto& [key, out] : keys) {
    auto value = config_detail::optional_string(root, key, key);
    // The first key of the wrong type discards the whole record, including keys already filled.
    if (!value) return fail(std::move(value.error()));
    *out = std::move(*value);
  }
  return project;
}

std::optional<ProjectConfig> read_project_file(const std::filesystem::path& path) {
  auto text = config_detail::read_utf8_file(path);
  if (!text) {
    warn("read", path, text.error());
    return std::nullopt;
  }
  auto document = config_detail::parse_toml(*text, path);
  if (!document) {
    warn("parse", path, document.error());
    return std::nullopt;
  }
  auto project = from_document(*document);
  if (!project) {
    warn("parse", path, project.error());
    return std::nullopt;
  }
  return std::move(*project);
}

}  // namespace

std::optional<ProjectConfig> find_project_config() {
  std::error_code ec;
  // A working folder that cannot be resolved, for example because it was removed, means no project
  // file rather than an error.
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  return find_project_config_from(cwd);
}

std::optional<ProjectConfig> find_project_config_from(const std::filesystem::path& start) {
  std::error_code ec;
  // Making the path absolute lets the climb reach the real ancestors; from a relative "a/b" it
  // would stop after "a".
  std::filesystem::path dir = std::filesystem::absolute(start, ec);
  if (ec) return std::nullopt;
  for (;;) {
    const std::filesystem::path candidate = dir / ".quorl";
    // A folder of that name is the user's own configuration folder, not a project file. Only the
    // nearest file counts, even when it turns out to be unusable.
    if (std::filesystem::is_regular_file(candidate, ec)) return read_project_file(candidate);
    // An is_regular_file error leaves `ec` set and counts as no file, so the search keeps
    // climbing.
    std::filesystem::path parent = dir.parent_path();
    // At the root, parent_path of "/" is "/" itself, which ends the climb.
    if (parent.empty() || parent == dir) return std::nullopt;
    dir = std::move(parent);
  }
}

ResolvedContext resolve_context(const ConfigFile& config) {
  return resolve_context(config, find_project_config());
}

ResolvedContext resolve_context(const ConfigFile& config,
                                const std::optional<ProjectConfig>& project) {
  // A pointer to member lets one lambda serve all three fields: a project file scope "dev" over a
  // user scope "prod" gives "dev", and a project file without scope gives "prod".
  const auto pick = [&](std::optional<std::string> ProjectConfig::*field,
                        const std::optional<std::string>& fallback) {
    if (project && (*project).*field) return (*project).*field;
    return fallback;
  };
  return ResolvedContext{
      .org = config.context.org,
      .project = pick(&ProjectConfig::project, config.context.project),
      .environment = pick(&ProjectConfig::environment, config.context.environment),
      .scope = pick(&ProjectConfig::scope, config.context.scope),
  };
}

}  // namespace quorl
