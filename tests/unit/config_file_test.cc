/*
 * Tests the configuration file: where its path comes from, how load_from reads TOML into the auth,
 * context and api strings of ConfigFile, how to_toml and save_to write a fixed layout, and what
 * permissions and errors result. Each test works in its own TempDir, often with HOME swapped
 * through ScopedEnv so that config_path, load and save resolve under it. The small helpers below
 * are shared by all sections. Failures are checked through the error chain: a "failed to
 * read/parse/write/create <path>" link followed by the cause.
 */
#include "config/config_file.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "process.h"
#include "scoped_env.h"

namespace {

namespace fs = std::filesystem;
using quorl::ConfigFile;
using quorl::testing::read_file;
using quorl::testing::TempDir;
using quorl::testing::write_file;

using quorl::testing::ScopedEnv;

// Keeps only the permission bits. For example, a directory with st_mode 040700 gives 0700. A
// failed stat is a non-fatal expectation, and the zeroed struct then yields 0.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Collects the names in dir without recursing. std::set sorts them and drops duplicates, so a test
// can compare the whole listing, for example to show that nothing was left beside config.toml.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// Sets every field. It serves as the expected load result and as the save input, so both
// directions are checked against the same text.
ConfigFile full_config() {
  ConfigFile c;
  c.auth.token = "tok";
  c.auth.api_key = "key";
  c.context.org = "acme";
  c.context.project = "web";
  c.context.environment = "prod";
  c.context.scope = "eu";
  c.api.url = "https://example.test/api";
  return c;
}

// ---- Location ------------------------------------------------------------------------------

TEST(ConfigPath, IsUnderHomeFromTheEnvironment) {
  ScopedEnv home("HOME", "/some/where");
  auto path = quorl::config_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->string(), "/some/where/.quorl/config.toml");
  EXPECT_FALSE(fs::exists("/some/where"));
}

TEST(ConfigPath, EmptyHomeFallsBackToThePasswordDatabase) {
  const passwd* entry = ::getpwuid(::getuid());
  // With no password entry there is nothing to compare the fallback against.
  if (entry == nullptr) GTEST_SKIP() << "no password entry for this user";
  const std::string expected = fs::path(entry->pw_dir) / ".quorl" / "config.toml";
  // The empty string and the null pointer given to ScopedEnv must each reach the password-database
  // home.
  for (const char* value : {"", static_cast<const char*>(nullptr)}) {
    ScopedEnv home("HOME", value);
    auto path = quorl::config_path();
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->string(), expected);
  }
}

// ---- Load ----------------------------------------------------------------------------------

struct LoadCase {
  const char* name;
  std::string text;
  ConfigFile expected;
};

// Applies one change to a default ConfigFile. Captureless lambdas convert to this function
// pointer, so each case stays one expression.
ConfigFile with(void (*change)(ConfigFile&)) {
  ConfigFile c;
  change(c);
  return c;
}

TEST(ConfigLoad, ReadsEveryFormOfTheData) {
  const LoadCase cases[] = {
      {"empty file", "", {}},
      {"canonical",
       "[auth]\ntoken = \"tok\"\napi_key = \"key\"\n\n[context]\norg = \"acme\"\nproject = "
       "\"web\"\nenvironment = \"prod\"\nscope = \"eu\"\n\n[api]\nurl = "
       "\"https://example.test/api\"\n",
       full_config()},
      {"api table only", "[api]\nurl = \"https://x.test\"\n",
       with([](ConfigFile& c) { c.api.url = "https://x.test"; })},
      {"dotted keys", "auth.token = \"t\"\ncontext.org = 'o'\n", with([](ConfigFile& c) {
         c.auth.token = "t";
         c.context.org = "o";
       })},
      {"inline table", "context = { project = \"p\", scope = \"\" }\n", with([](ConfigFile& c) {
         c.context.project = "p";
         // An empty value is kept as present, so this differs from the default config in the
         // "empty file" case.
         c.context.scope = "";
       })},
      {"literal and multi-line strings",
       "[auth]\napi_key = 'C:\\no\\escapes'\ntoken = \"\"\"\nline1\nline2\"\"\"\n",
       with([](ConfigFile& c) {
         c.auth.api_key = "C:\\no\\escapes";
         c.auth.token = "line1\nline2";
       })},
      {"escapes", "[context]\nenvironment = \"a\\tb\\u00e9\\\"\"\n",
       with([](ConfigFile& c) { c.context.environment = "a\tb\xC3\xA9\""; })},
      {"empty string is present", "[auth]\ntoken = \"\"\n",
       with([](ConfigFile& c) { c.auth.token = ""; })},
      {"unknown tables and keys are ignored",
       "top = 1\n[extra]\nx = [1, 2]\n[auth]\ntoken = \"t\"\nother = 5\n[context.deeper]\norg = 3\n"
       "[api]\nurl = \"u\"\nport = 8080\n",
       with([](ConfigFile& c) {
         // Only these two survive. The wrong-typed org under [context.deeper] raises no error,
         // which shows that nested tables under known ones are not read.
         c.auth.token = "t";
         c.api.url = "u";
       })},
  };
  TempDir dir;
  const fs::path path = dir.path() / "config.toml";
  // One file is rewritten for each case; SCOPED_TRACE names the case that failed.
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, c.text);
    auto loaded = ConfigFile::load_from(path);
    // The streamed render() runs only when the assertion fails, so error() is never called on a
    // value.
    ASSERT_TRUE(loaded.has_value()) << loaded.error().render();
    EXPECT_EQ(*loaded, c.expected);
  }
}

TEST(ConfigLoad, RefusesWrongTypesAndBadSyntax) {
  struct Case {
    std::string text;
    // An empty cause means the reader's own message is accepted, as long as it mentions a line.
    std::string cause;  // expected cause; empty when any reader message will do
  };
  // Type mismatches name the dotted key and the type found. [[context]] is an array of tables,
  // hence "must be a table". The last three cases are syntax errors: an unclosed header, a
  // duplicate key and a bare value.
  const Case cases[] = {
      {"[api]\nurl = 5\n", "`api.url` must be a string, found integer"},
      {"[context]\norg = true\n", "`context.org` must be a string, found boolean"},
      {"[auth]\ntoken = [\"a\"]\n", "`auth.token` must be a string, found array"},
      {"[auth]\napi_key = { a = \"b\" }\n", "`auth.api_key` must be a string, found table"},
      {"auth = \"x\"\n", "`auth` must be a table"},
      {"[[context]]\norg = \"o\"\n", "`context` must be a table"},
      {"[auth\n", ""},
      {"[auth]\ntoken = \"a\"\ntoken = \"b\"\n", ""},
      {"[auth]\ntoken = unquoted\n", ""},
  };
  TempDir dir;
  const fs::path path = dir.path() / "config.toml";
  const std::string prefix = "failed to parse " + path.string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(path, c.text);
    auto loaded = ConfigFile::load_from(path);
    ASSERT_FALSE(loaded.has_value());
    const auto& chain = loaded.error().chain();
    // Exactly two links: the parse context and one cause.
    ASSERT_EQ(chain.size(), 2u) << loaded.error().render();
    EXPECT_EQ(chain[0], prefix);
    if (!c.cause.empty()) {
      EXPECT_EQ(chain[1], c.cause);
    } else {
      EXPECT_NE(chain[1].find("line"), std::string::npos) << chain[1];
    }
  }
}

TEST(ConfigLoad, AbsentFileGivesTheDefaultAndCreatesNothing) {
  TempDir home;
  ScopedEnv env("HOME", home.path().c_str());
  auto loaded = ConfigFile::load();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, ConfigFile{});
  // Loading with no file creates neither .quorl nor config.toml.
  EXPECT_TRUE(names_in(home.path()).empty());
}

// With .quorl a regular file, config.toml cannot exist beneath it; load treats this like an absent
// file and returns the default, not an error.
TEST(ConfigLoad, QuorlBeingAPlainFileReadsAsNoConfiguration) {
  TempDir home;
  write_file(home.path() / ".quorl", "project = \"p\"\n");
  ScopedEnv env("HOME", home.path().c_str());
  auto loaded = ConfigFile::load();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, ConfigFile{});
}

TEST(ConfigLoad, UnreadableFilesAreReadErrors) {
  TempDir dir;
  const fs::path folder = dir.path() / "folder.toml";
  fs::create_directory(folder);
  const fs::path not_utf8 = dir.path() / "latin1.toml";
  // 0xE9 alone is Latin-1, not UTF-8, so this fails as a read error, not a parse error.
  write_file(not_utf8, "[auth]\ntoken = \"caf\xE9\"\n");
  for (const fs::path& path : {folder, not_utf8}) {
    auto loaded = ConfigFile::load_from(path);
    ASSERT_FALSE(loaded.has_value());
    ASSERT_EQ(loaded.error().chain().size(), 2u) << loaded.error().render();
    EXPECT_EQ(loaded.error().chain()[0], "failed to read " + path.string());
  }
  // The directory case carries the system text; bad UTF-8 carries a fixed message.
  EXPECT_EQ(ConfigFile::load_from(folder).error().chain()[1], "Is a directory");
  EXPECT_EQ(ConfigFile::load_from(not_utf8).error().chain()[1], "file is not valid UTF-8");
}

TEST(ConfigLoad, PermissionDeniedIsAReadErrorNotAnEmptyConfiguration) {
  // Root bypasses file modes, so the test would not see a denial.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TempDir dir;
  const fs::path path = dir.path() / "config.toml";
  write_file(path, "[auth]\ntoken = \"t\"\n");
  fs::permissions(path, fs::perms::none);
  auto unreadable = ConfigFile::load_from(path);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().render(), "failed to read " + path.string() + ": Permission denied");

  // A folder that cannot be searched hides whether the file exists at all.
  fs::permissions(path, fs::perms::owner_read);
  fs::permissions(dir.path(), fs::perms::owner_read);
  auto hidden = ConfigFile::load_from(path);
  fs::permissions(dir.path(), fs::perms::owner_all);
  ASSERT_FALSE(hidden.has_value());
  // Only the context is pinned here, not the cause text.
  EXPECT_EQ(hidden.error().chain()[0], "failed to read " + path.string());
}

// ---- Save ----------------------------------------------------------------------------------

TEST(ConfigSave, WritesTheCanonicalLayout) {
  struct Case {
    const char* name;
    ConfigFile config;
    std::string text;
  };
  const Case cases[] = {
      {"default", {}, "[auth]\n\n[context]\n\n[api]\n"},
      {"full", full_config(),
       "[auth]\ntoken = \"tok\"\napi_key = \"key\"\n\n[context]\norg = \"acme\"\nproject = "
       "\"web\"\nenvironment = \"prod\"\nscope = \"eu\"\n\n[api]\nurl = "
       "\"https://example.test/api\"\n"},
      {"api only", with([](ConfigFile& c) { c.api.url = "https://x.test"; }),
       "[auth]\n\n[context]\n\n[api]\nurl = \"https://x.test\"\n"},
      {"some keys, empty value kept", with([](ConfigFile& c) {
         c.auth.api_key = "k";
         c.context.scope = "";
       }),
       "[auth]\napi_key = \"k\"\n\n[context]\nscope = \"\"\n\n[api]\n"},
      {"escaped",
       with([](ConfigFile& c) { c.context.org = "q\"b\\n\nt\tc\x01\x1F\x7F\b\f\r\xC3\xA9"; }),
       "[auth]\n\n[context]\norg = \"q\\\"b\\\\n\\nt\\tc\\u0001\\u001F\\u007F\\b\\f\\r\xC3\xA9\"\n"
       "\n[api]\n"},
  };
  TempDir dir;
  const fs::path path = dir.path() / "config.toml";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The string from to_toml and the bytes on disk must both equal the expected text.
    EXPECT_EQ(c.config.to_toml(), c.text);
    ASSERT_TRUE(c.config.save_to(path).has_value());
    EXPECT_EQ(read_file(path), c.text);
  }
}

TEST(ConfigSave, TrickyStringsSurviveARoundTrip) {
  // Each value is a TOML pitfall: quote runs, escape look-alikes, a comment marker, edge spaces,
  // control bytes, multi-byte UTF-8, and an embedded NUL, which needs the length constructor
  // because a plain literal would stop at \0.
  const std::string values[] = {
      "",
      "plain",
      "\"quoted\" and 'single'",
      "back\\slash\\",
      "\\u0041 is not an escape here",
      "line\nbreak\r\nand\ttab",
      std::string("nul\0inside", 10),
      "\x01\x02\x1B[31m\x7F",
      "\"\"\"",
      "'''",
      "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
      "# not a comment",
      " spaced ",
  };
  TempDir dir;
  const fs::path path = dir.path() / "config.toml";
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    ConfigFile config;
    config.auth.token = value;
    // A value different from the other fields, so fields that were swapped on save would not
    // compare equal.
    config.context.project = value + "!";
    config.api.url = value;
    ASSERT_TRUE(config.save_to(path).has_value());
    auto loaded = ConfigFile::load_from(path);
    // On failure, also prints the file that was written.
    ASSERT_TRUE(loaded.has_value()) << loaded.error().render() << "\n" << read_file(path);
    EXPECT_EQ(*loaded, config);
  }
}

TEST(ConfigSave, ExtraContentIsDroppedOnTheNextSave) {
  TempDir dir;
  const fs::path path = dir.path() / "config.toml";
  // The comment, the unknown table and the unknown key all vanish on the next save, because only
  // known fields are written.
  write_file(path, "# mine\n[extra]\na = 1\n[auth]\ntoken = \"t\"\nother = \"x\"\n");
  auto loaded = ConfigFile::load_from(path);
  ASSERT_TRUE(loaded.has_value());
  ASSERT_TRUE(loaded->save_to(path).has_value());
  EXPECT_EQ(read_file(path), "[auth]\ntoken = \"t\"\n\n[context]\n\n[api]\n");
}

TEST(ConfigSave, CreatesAPrivateFolderAndFile) {
  TempDir home;
  ScopedEnv env("HOME", home.path().c_str());
  ASSERT_TRUE(full_config().save().has_value());
  // save() under HOME creates the folder as 0700 and the file as 0600, and load reads back the
  // same config.
  EXPECT_EQ(mode_of(home.path() / ".quorl"), 0700u);
  EXPECT_EQ(mode_of(home.path() / ".quorl" / "config.toml"), 0600u);
  auto loaded = ConfigFile::load();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, full_config());
}

TEST(ConfigSave, CreatesMissingAncestors) {
  TempDir dir;
  const fs::path path = dir.path() / "a" / "b" / "config.toml";
  ASSERT_TRUE(full_config().save_to(path).has_value());
  // Each ancestor that is created gets 0700, not only the last one.
  EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "a" / "b"), 0700u);
}

TEST(ConfigSave, ReplacesAnOpenFileWholeAndPrivately) {
  TempDir dir;
  const fs::path path = dir.path() / "config.toml";
  // The old content is longer than the new text and has mode 0644. The checks below show that no
  // leftover tail remains and that the mode becomes 0600.
  write_file(path, std::string(4096, '#') + "\n");
  fs::permissions(path, fs::perms(0644));
  ASSERT_TRUE(ConfigFile{}.save_to(path).has_value());
  EXPECT_EQ(read_file(path), "[auth]\n\n[context]\n\n[api]\n");
  EXPECT_EQ(mode_of(path), 0600u);
  ASSERT_TRUE(full_config().save_to(path).has_value());
  // Nothing but the file itself is left beside it.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"config.toml"});
}

TEST(ConfigSave, ExistingFolderKeepsItsMode) {
  TempDir home;
  fs::create_directory(home.path() / ".quorl");
  // An existing folder is not changed to 0700.
  fs::permissions(home.path() / ".quorl", fs::perms(0750));
  ScopedEnv env("HOME", home.path().c_str());
  ASSERT_TRUE(ConfigFile{}.save().has_value());
  EXPECT_EQ(mode_of(home.path() / ".quorl"), 0750u);
}

TEST(ConfigSave, QuorlBeingAPlainFileCannotBeCreated) {
  TempDir home;
  write_file(home.path() / ".quorl", "project = \"p\"\n");
  ScopedEnv env("HOME", home.path().c_str());
  auto saved = full_config().save();
  ASSERT_FALSE(saved.has_value());
  // The existing .quorl file blocks the folder; the save fails and leaves that file byte for byte
  // as it was.
  EXPECT_EQ(saved.error().render(),
            "failed to create " + (home.path() / ".quorl").string() + ": File exists");
  EXPECT_EQ(read_file(home.path() / ".quorl"), "project = \"p\"\n");
}

TEST(ConfigSave, FailedReplacementLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path path = dir.path() / "config.toml";
  // A non-empty directory stands at the target path, so the write fails, and the directory listing
  // and its content stay unchanged.
  fs::create_directory(path);
  write_file(path / "keep", "x");
  auto saved = full_config().save_to(path);
  ASSERT_FALSE(saved.has_value());
  ASSERT_EQ(saved.error().chain().size(), 2u);
  EXPECT_EQ(saved.error().chain()[0], "failed to write " + path.string());
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"config.toml"});
  EXPECT_EQ(read_file(path / "keep"), "x");
}

TEST(ConfigSave, ValueThatIsNotUtf8IsRefusedAndNothingIsWritten) {
  TempDir dir;
  const fs::path path = dir.path() / "config.toml";
  write_file(path, "[auth]\ntoken = \"t\"\n");
  ConfigFile config;
  config.context.org = "caf\xE9";
  auto saved = config.save_to(path);
  ASSERT_FALSE(saved.has_value());
  // Invalid UTF-8 is refused while serializing, before the file is touched, so the old content
  // remains.
  EXPECT_EQ(saved.error().render(),
            "failed to serialize config: the value of `context.org` is not valid UTF-8");
  EXPECT_EQ(read_file(path), "[auth]\ntoken = \"t\"\n");
}

// ---- Endpoint ------------------------------------------------------------------------------

TEST(ConfiguredApiUrl, FileValueElseDefaultErrorsPassThrough) {
  TempDir home;
  ScopedEnv env("HOME", home.path().c_str());
  // With no file the default URL is returned.
  auto none = quorl::configured_api_url();
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, quorl::DEFAULT_API_URL);

  const fs::path path = home.path() / ".quorl" / "config.toml";
  fs::create_directory(home.path() / ".quorl");
  write_file(path, "[api]\nurl = \"\"\n");
  auto empty = quorl::configured_api_url();
  ASSERT_TRUE(empty.has_value());
  // An empty url in the file is returned as "", not replaced by the default.
  EXPECT_EQ(*empty, "");

  write_file(path, "[api]\nurl = 5\n");
  auto broken = quorl::configured_api_url();
  ASSERT_FALSE(broken.has_value());
  // A fresh load() supplies the expected error, so the message is not restated here.
  EXPECT_EQ(broken.error(), ConfigFile::load().error());
}

}  // namespace
