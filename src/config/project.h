#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "config/config_file.h"

namespace quorl {

// A `.quorl` file in the working directory or the nearest folder above that has one.
struct ProjectConfig {
  std::optional<std::string> project;
  std::optional<std::string> environment;
  std::optional<std::string> scope;
  bool operator==(const ProjectConfig&) const = default;
};

struct ResolvedContext {
  std::optional<std::string> org;
  std::optional<std::string> project;
  std::optional<std::string> environment;
  std::optional<std::string> scope;
  bool operator==(const ResolvedContext&) const = default;
};

// Searches from the working directory upwards. Never fails: an unreadable or unparsable file
// gives a warning on standard error and no project configuration.
std::optional<ProjectConfig> find_project_config();
std::optional<ProjectConfig> find_project_config_from(const std::filesystem::path& start);

// The working context: project, environment and scope from the project file when it names them,
// each falling back on its own to the user file; org always from the user file.
ResolvedContext resolve_context(const ConfigFile& config);
ResolvedContext resolve_context(const ConfigFile& config,
                                const std::optional<ProjectConfig>& project);

}  // namespace quorl
