#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorl::cli {

// The parsed command line. Each group's record mirrors its commands one to one, so a handler
// switches on exactly what the user typed.

struct ApiKeysCommands {
  struct Create {
    std::optional<std::string> name;
  };
  struct List {};
  struct Revoke {
    std::string key_id;
  };
  std::variant<Create, List, Revoke> action;
};

struct AuthCommands {
  struct Login {
    bool headless = false;
  };
  struct Logout {};
  struct Whoami {};
  struct ApiKeys {
    ApiKeysCommands command;
  };
  std::variant<Login, Logout, Whoami, ApiKeys> action;
};

struct ConfigCommands {
  struct Set {
    std::string key;
    std::string value;
  };
  struct Path {};
  std::variant<Set, Path> action;
};

struct DbCommands {
  struct Create {
    std::string name;
    std::string type;  // "redis", "sql" or "graph"
    std::optional<std::string> scope;
    std::optional<std::uint32_t> memory_mb;
    std::optional<std::string> idle_timeout;
    std::optional<std::string> sleep_timeout;
  };
  struct List {
    std::optional<std::string> scope;
  };
  struct Show {
    std::string name;
    bool url = false;
    bool password = false;
    bool env_vars = false;
  };
  struct Shell {
    std::string name;
    std::optional<std::string> command;
  };
  struct Destroy {
    std::string name;
    bool yes = false;
  };
  struct Wake {
    std::string name;
  };
  struct Token {
    std::string name;
    bool read_only = false;
    std::optional<std::string> expires;
  };
  std::variant<Create, List, Show, Shell, Destroy, Wake, Token> action;
};

struct ScopeCommands {
  struct Create {
    std::string name;
    std::optional<std::string> parent;
  };
  struct List {};
  struct Show {
    std::string name;
  };
  struct Destroy {
    std::string name;
    bool yes = false;
  };
  struct Token {
    std::string name;
    std::string permission = "read";  // "read", "write" or "admin"
    std::optional<std::string> expires;
  };
  std::variant<Create, List, Show, Destroy, Token> action;
};

struct MembersCommands {
  struct List {};
  struct Add {
    std::string email;
  };
  struct Remove {
    std::string email;
  };
  std::variant<List, Add, Remove> action;
};

struct OrgCommands {
  struct List {};
  struct Switch {
    std::string slug;
  };
  struct Members {
    MembersCommands command;
  };
  std::variant<List, Switch, Members> action;
};

struct Commands {
  struct Auth {
    AuthCommands command;
  };
  struct Db {
    DbCommands command;
  };
  struct Scope {
    ScopeCommands command;
  };
  struct Org {
    OrgCommands command;
  };
  struct Config {
    std::optional<ConfigCommands> command;  // absent: show the configuration
  };
  struct Env {
    std::string name;
    std::optional<std::string> scope;
  };
  struct Quickstart {};
  struct Update {};
  std::variant<Auth, Db, Scope, Org, Config, Env, Quickstart, Update> command;
};

struct Cli {
  bool json = false;
  std::optional<std::string> api_url;  // --api-url, else QUORL_API_URL
  Commands command;
};

// What the parser decided instead of a command: help, version or a usage error, already worded.
struct ParseExit {
  int status = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

using ParseOutcome = std::variant<Cli, ParseExit>;

inline constexpr const char* kProgramName = "quorl";
inline constexpr const char* kVersion = "0.2.4";

// Parses the arguments after the program's path. `env_api_url` is the raw value of QUORL_API_URL
// when it is set (it may be invalid UTF-8, which is a usage error like an invalid argument).
ParseOutcome parse(const std::vector<std::string>& args,
                   const std::optional<std::string>& env_api_url);

}  // namespace quorl::cli
