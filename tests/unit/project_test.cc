/*
 * Tests finding the per-project .quorl file and merging it with the user configuration into a
 * ResolvedContext. find_project_config_from walks upward from a start directory and stops at the
 * first .quorl that is a file, following links and passing over directories. A nearest file that
 * cannot be read or parsed yields nothing, plus one warning line on stderr. resolve_context then
 * fills each context field from the project file when it sets that field, and from the user
 * configuration otherwise.
 */
#include "config/project.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "process.h"

namespace {

namespace fs = std::filesystem;
using quorl::ConfigFile;
using quorl::ProjectConfig;
using quorl::ResolvedContext;
using quorl::testing::TempDir;
using quorl::testing::write_file;

// The result of one search: the config found, if any, and all stderr text written during it.
struct Search {
  std::optional<ProjectConfig> found;
  std::string warnings;
};

// Captures stderr around the search so tests can require no warning or exactly one.
Search search_from(const fs::path& start) {
  ::testing::internal::CaptureStderr();
  Search s;
  s.found = quorl::find_project_config_from(start);
  s.warnings = ::testing::internal::GetCapturedStderr();
  return s;
}

TEST(ProjectFile, ReadsTopLevelKeysAndIgnoresTheRest) {
  struct Case {
    const char* text;
    ProjectConfig expected;
  };
  // ProjectConfig is {project, environment, scope}. Only the top-level string keys of those names
  // are read; org, other keys and anything inside tables such as [context] are ignored without a
  // warning. An empty file still counts as found, with nothing set.
  const Case cases[] = {
      {"", {}},
      {"project = \"p\"\nenvironment = 'e'\nscope = \"s\"\n", {"p", "e", "s"}},
      {"scope = \"\"\n", {std::nullopt, std::nullopt, ""}},
      // The organization cannot be chosen per project.
      {"org = \"x\"\n", {}},
      {"name = 1\n[context]\nproject = 5\n[other]\nx = 1\n", {}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The same file is rewritten for each case, so each search sees only that case's text.
    write_file(dir.path() / ".quorl", c.text);
    const Search s = search_from(dir.path());
    EXPECT_EQ(s.found, std::optional(c.expected));
    EXPECT_EQ(s.warnings, "");
  }
}

TEST(ProjectFile, NearestFileWinsEvenWhenBroken) {
  TempDir dir;
  write_file(dir.path() / ".quorl", "project = \"parent\"\n");
  const fs::path child = dir.path() / "child";
  fs::create_directory(child);
  // The broken file sits in child, nearer the start than the parent's valid file.
  const fs::path broken = child / ".quorl";

  struct Case {
    std::string text;
    std::string warning_start;
  };
  // Parse failures say "could not parse" and may name the key and the type found, while invalid
  // UTF-8 is reported as "could not read".
  const Case cases[] = {
      {"project = \n", "warning: could not parse " + broken.string() + ": "},
      {"[project]\nname = \"p\"\n", "warning: could not parse " + broken.string() +
                                        ": `project` must be a string, found table\n"},
      {"scope = 3\n", "warning: could not parse " + broken.string() +
                          ": `scope` must be a string, found integer\n"},
      {"project = \"caf\xE9\"\n",
       "warning: could not read " + broken.string() + ": file is not valid UTF-8\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(broken, c.text);
    const Search s = search_from(child);
    // A broken nearest file ends the search with nothing; the parent's valid file is not used as a
    // fallback.
    EXPECT_EQ(s.found, std::nullopt);
    // rfind from position 0 is a prefix test: it returns 0 only when the warning begins with
    // warning_start.
    EXPECT_EQ(s.warnings.rfind(c.warning_start, 0), 0u) << s.warnings;
    EXPECT_EQ(s.warnings.back(), '\n');
    // The first newline is the last character, so the warning is exactly one line.
    EXPECT_EQ(s.warnings.find('\n'), s.warnings.size() - 1) << "one line only: " << s.warnings;
  }
}

TEST(ProjectFile, FolderNamedQuorlIsSkipped) {
  TempDir dir;
  write_file(dir.path() / ".quorl", "environment = \"staging\"\n");
  const fs::path home_like = dir.path() / "home";
  // A .quorl directory holding a config.toml is not a project file, so the search passes it and
  // reaches the .quorl file two levels up.
  fs::create_directories(home_like / ".quorl");
  write_file(home_like / ".quorl" / "config.toml", "[context]\nproject = \"x\"\n");
  const fs::path deep = home_like / "src" / "app";
  fs::create_directories(deep);

  const Search s = search_from(deep);
  EXPECT_EQ(s.found, std::optional(ProjectConfig{std::nullopt, "staging", std::nullopt}));
  EXPECT_EQ(s.warnings, "");
}

TEST(ProjectFile, LinkToAFileCounts) {
  TempDir dir;
  write_file(dir.path() / "real.toml", "project = \"linked\"\n");
  const fs::path work = dir.path() / "work";
  fs::create_directory(work);
  // work/.quorl is a symbolic link to a file elsewhere; the search follows it and reads the
  // target.
  fs::create_symlink(dir.path() / "real.toml", work / ".quorl");
  EXPECT_EQ(search_from(work).found, std::optional(ProjectConfig{"linked", {}, {}}));
}

TEST(ProjectFile, NoFileUpToTheRoot) {
  TempDir dir;
  const fs::path deep = dir.path() / "a" / "b";
  // A .quorl that is only a directory yields neither a result nor a warning.
  fs::create_directories(deep / ".quorl");  // only a folder
  const Search s = search_from(deep);
  EXPECT_EQ(s.found, std::nullopt);
  EXPECT_EQ(s.warnings, "");
}

TEST(ProjectFile, SearchStartsAtTheWorkingDirectory) {
  TempDir dir;
  write_file(dir.path() / ".quorl", "project = \"here\"\n");
  fs::create_directory(dir.path() / "sub");
  const fs::path before = fs::current_path();
  // find_project_config and the one-argument resolve_context both search from the working
  // directory, so it is switched to sub, whose parent holds the file.
  fs::current_path(dir.path() / "sub");
  const auto found = quorl::find_project_config();
  ConfigFile user;
  user.context.project = "user";
  const ResolvedContext resolved = quorl::resolve_context(user);
  // The directory is restored before the checks so later tests start where they expect.
  fs::current_path(before);
  EXPECT_EQ(found, std::optional(ProjectConfig{"here", {}, {}}));
  // The project file's "here" overrides the user's "user".
  EXPECT_EQ(resolved.project, "here");
}

TEST(ResolveContext, EachFieldFallsBackOnItsOwn) {
  ConfigFile user;
  user.context.org = "user-org";
  user.context.project = "user-project";
  user.context.environment = "user-env";
  ConfigFile empty_user;

  struct Case {
    const char* name;
    const ConfigFile* user;
    std::optional<ProjectConfig> project;
    ResolvedContext expected;
  };
  // ResolvedContext is {org, project, environment, scope}. Each field merges on its own: org comes
  // only from the user file and scope only from the project file, while project and environment
  // come from the project file when it sets them and from the user file otherwise. An empty scope
  // string counts as set.
  const Case cases[] = {
      {"no project file",
       &user,
       std::nullopt,
       {"user-org", "user-project", "user-env", std::nullopt}},
      {"project names only scope",
       &user,
       ProjectConfig{{}, {}, "s"},
       {"user-org", "user-project", "user-env", "s"}},
      {"empty scope is a value",
       &user,
       ProjectConfig{{}, {}, ""},
       {"user-org", "user-project", "user-env", ""}},
      {"project overrides all three",
       &user,
       ProjectConfig{"p", "e", "s"},
       {"user-org", "p", "e", "s"}},
      {"empty project file", &user, ProjectConfig{}, {"user-org", "user-project", "user-env", {}}},
      {"neither gives anything", &empty_user, ProjectConfig{}, {}},
      {"only the project file", &empty_user, ProjectConfig{"p", {}, {}}, {{}, "p", {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quorl::resolve_context(*c.user, c.project), c.expected);
  }
}

}  // namespace
