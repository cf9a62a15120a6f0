#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"

namespace quorl {

// The service's JSON answers. Decoding is strict: a required member missing or of the wrong type,
// a member given twice, a number with a fraction or exponent or out of int64 range, or anything
// but white space after the value fails; unknown members are skipped.

struct UserInfo {
  std::string id;
  std::string email;
  std::optional<std::string> plan;
  std::optional<bool> allowed;
  std::optional<std::int64_t> created_at;
  bool operator==(const UserInfo&) const = default;
};

struct OrgInfo {
  std::string slug;
  std::string name;
  bool operator==(const OrgInfo&) const = default;
};

struct UserOrgsResponse {
  std::vector<OrgInfo> organizations;
  bool operator==(const UserOrgsResponse&) const = default;
};

struct ApiKeyInfo {
  std::string id;
  std::string name;
  std::string key_prefix;
  std::optional<std::int64_t> last_used_at;
  std::int64_t created_at = 0;
  bool operator==(const ApiKeyInfo&) const = default;
};

struct ApiKeysResponse {
  std::vector<ApiKeyInfo> api_keys;
  bool operator==(const ApiKeysResponse&) const = default;
};

struct ApiKeyCreated {
  std::string id;
  std::string api_key;
  std::string name;
  std::string key_prefix;
  std::int64_t created_at = 0;
  bool operator==(const ApiKeyCreated&) const = default;
};

struct ApiError {
  std::string error;
  bool operator==(const ApiError&) const = default;
};

// Decodes a whole answer body into T; the error's text describes what was wrong.
template <class T>
Result<T> decode(std::string_view body);

template <>
Result<UserInfo> decode<UserInfo>(std::string_view body);
template <>
Result<UserOrgsResponse> decode<UserOrgsResponse>(std::string_view body);
template <>
Result<ApiKeysResponse> decode<ApiKeysResponse>(std::string_view body);
template <>
Result<ApiKeyCreated> decode<ApiKeyCreated>(std::string_view body);
template <>
Result<ApiError> decode<ApiError>(std::string_view body);

// Members in declared order; an absent last_used_at is null.
nlohmann::ordered_json to_json(const ApiKeyInfo& key);
nlohmann::ordered_json to_json(const ApiKeysResponse& response);
nlohmann::ordered_json to_json(const ApiKeyCreated& created);

}  // namespace quorl
