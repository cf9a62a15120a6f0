#include "platform/home.h"

#if defined(_WIN32)

#include <windows.h>
//
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <memory>

namespace quorl {

std::optional<std::filesystem::path> home_directory() {
  PWSTR raw = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &raw);
  // The shell allocates the text even when the lookup fails, so it is always freed.
  const std::unique_ptr<wchar_t, decltype(&::CoTaskMemFree)> owner(raw, &::CoTaskMemFree);
  if (FAILED(hr) || raw == nullptr || *raw == L'\0') return std::nullopt;
  return std::filesystem::path(raw);
}

}  // namespace quorl

#else  // POSIX: Linux, macOS and the BSDs find the home directory alike.

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace quorl {
namespace {

std::optional<std::filesystem::path> home_from_password_database() {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
      return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
  }
}

}  // namespace

std::optional<std::filesystem::path> home_directory() {
  // Paths are bytes here, so the variable is taken as it is, whatever its encoding.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return std::filesystem::path(home);
  }
  return home_from_password_database();
}

}  // namespace quorl

#endif
