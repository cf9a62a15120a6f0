/*
 * Works out the web dashboard's address for an API address. A set QUORL_DASHBOARD_URL wins;
 * otherwise a local API address has its port rewritten, and any other has its api host prefix
 * turned into app.
 */
#include "base/env.h"
#include "client/api_client.h"

namespace quorl {
namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Scanning resumes after the inserted text, so a replacement that contains the searched text
    // is not matched again.
    pos += to.size();
  }
  return text;
}

}  // namespace

std::string dashboard_url(std::string_view api_url) {
  if (auto configured = env_var("QUORL_DASHBOARD_URL")) return *configured;
  return derived_dashboard_url(api_url);
}

std::string derived_dashboard_url(std::string_view api_url) {
  std::string url(api_url);
  if (url.find("localhost") != std::string::npos || url.find("127.0.0.1") != std::string::npos) {
    // The local API serves on 8080 or 8081 and its dashboard on 5200.
    return replace_all(replace_all(std::move(url), ":8080", ":5200"), ":8081", ":5200");
  }
  return replace_all(replace_all(std::move(url), "://api.", "://app."), "://api-", "://app-");
}

}  // namespace quorl
