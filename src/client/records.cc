/*
 * Decodes the service's JSON answers into the records of records.h, and writes key records back as
 * ordered JSON. parse_document rejects a byte-order mark or a NUL byte, then drives the library's
 * SAX parser with Builder, which builds the tree, fails on a repeated member name and keeps
 * nothing below kKeptDepth. A read_* function for each record checks that the root is an object
 * and takes its members with take, which puts the member name before any error; as_list puts the
 * element index first. decode<T> joins parsing and reading, and the first failure is returned
 * without looking at later members.
 */
#include "client/records.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <new>
#include <unordered_set>
#include <utility>

namespace quorl {
namespace {

using nlohmann::json;

// No record reads deeper than the members of the objects in a list (root object, list, element
// object, member). Deeper values, which can only belong to skipped members or to values of the
// wrong type, are checked for syntax but not kept: an answer nested a million levels deep then
// costs a few bytes per level, not a tree.
constexpr std::size_t kKeptDepth = 3;

std::string strip_exception_id(std::string_view what) {
  // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
  if (what.starts_with("[json.exception.")) {
    // Without a closing bracket followed by a space, the text is kept whole.
    const std::size_t end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

// Builds the document from the parser's events, refusing a member name given twice in one
// object (the library's own builder would keep the last one silently).
class Builder final : public nlohmann::json_sax<json> {
 public:
  // The whole document, valid only when sax_parse returned true.
  json root;
  // Why a callback stopped the parse; parse_document uses a generic text when this is unset.
  std::optional<std::string> failure;

  // Each scalar event is stored in its place, or dropped when it lies below the kept depth.
  bool null() override { return add(json(nullptr)); }
  bool boolean(bool value) override { return add(json(value)); }
  bool number_integer(number_integer_t value) override { return add(json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return add(json(value)); }
  // Floats are kept by value; the number's source text is not used.
  bool number_float(number_float_t value, const string_t& /*text*/) override {
    return add(json(value));
  }
  bool string(string_t& value) override { return add(json(std::move(value))); }
  bool binary(binary_t& /*value*/) override { return add(json()); }  // not in text JSON
  bool start_object(std::size_t /*elements*/) override { return open(json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t /*elements*/) override { return open(json::array()); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (skipped_ > 0) return true;
    Level& level = stack_.back();
    if (!level.keys.insert(name).second) {
      failure = "member `" + name + "` given twice";
      return false;
    }
    level.key = std::move(name);
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& error) override {
    // Returning false makes sax_parse stop and return false.
    failure = strip_exception_id(error.what());
    return false;
  }

 private:
  // One open container being built: node points into the tree, keys holds the member names seen if
  // it is an object, and key is the name whose value comes next.
  struct Level {
    // Stays valid while the level is open, because its parent receives no new value until this
    // container closes, so the parent's storage does not move.
    json* node = nullptr;
    std::unordered_set<std::string> keys{};
    std::string key{};
  };

  // With kKeptDepth 3, a value is kept while the open containers are at most root, list and
  // element. A container that is a member's value is itself stored, but it stays empty, since its
  // children would see four levels.
  bool keeps_children() const {
    return stack_.empty() || (skipped_ == 0 && stack_.size() <= kKeptDepth);
  }

  // Places value in the innermost open container, appended to an array or under the pending key of
  // an object, and returns its address so that open can push it.
  json* store(json value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    json& parent = *stack_.back().node;
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    return &(parent[stack_.back().key] = std::move(value));
  }

  // Always true: dropping a value below the kept depth is not an error.
  bool add(json value) {
    if (keeps_children()) store(std::move(value));
    return true;
  }

  // Below the kept depth only a count is kept, so that close can match the skipped end events.
  bool open(json container) {
    if (!keeps_children()) {
      ++skipped_;
      return true;
    }
    json* node = store(std::move(container));
    stack_.push_back(Level{node});
    return true;
  }

  // Skipped containers always lie inside kept ones, so while skipped_ is above zero the end event
  // belongs to a skipped container.
  bool close() {
    if (skipped_ > 0) {
      --skipped_;
    } else {
      stack_.pop_back();
    }
    return true;
  }

  std::vector<Level> stack_{};
  std::size_t skipped_ = 0;  // open containers below the kept depth
};

Result<json> parse_document(std::string_view body) {
  // The library would skip a byte-order mark and stop reading at a NUL byte; neither belongs in
  // a JSON text.
  if (body.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark before the JSON value");
  if (const std::size_t nul = body.find('\0'); nul != std::string_view::npos) {
    return fail("NUL byte at offset " + std::to_string(nul));
  }
  Builder builder;
  bool parsed = false;
  try {
    // sax_parse is strict by default, so any text after the value fails as a parse error and
    // reaches parse_error.
    parsed = json::sax_parse(body.begin(), body.end(), &builder);
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  } catch (const json::exception& error) {
    return fail(strip_exception_id(error.what()));
  }
  // A false result with no failure set gets a generic text.
  if (!parsed) return fail(builder.failure.value_or("invalid JSON"));
  return std::move(builder.root);
}

// Describes a value for error texts. Integers too large for both 64-bit types arrive as
// number_float, which is why that case names them.
std::string kind(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "an integer";
    case json::value_t::number_float:
      return "a number with a fraction or exponent, or beyond 64 bits";
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    default:
      return "an unexpected value";
  }
}

Result<std::string> as_text(const json& value) {
  if (!value.is_string()) return fail("expected a string, found " + kind(value));
  return value.get<std::string>();
}

Result<bool> as_flag(const json& value) {
  if (!value.is_boolean()) return fail("expected a boolean, found " + kind(value));
  return value.get<bool>();
}

// Non-negative integers arrive as unsigned, and those above the int64 maximum, such as
// 9223372036854775808, fail instead of wrapping. Negative ones arrive as number_integer and always
// fit. A value such as 1.0 or 1e3 is a float and fails.
Result<std::int64_t> as_integer(const json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail("integer beyond the signed 64-bit range");
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return fail("expected an integer, found " + kind(value));
}

Status expect_object(const json& value) {
  if (!value.is_object()) return fail("expected an object, found " + kind(value));
  return {};
}

// Returns a pointer into object, valid for as long as object is, or null when the member is
// absent.
const json* find_member(const json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Gives texts such as "member `id`: expected a string, found an integer".
Error in_member(const char* name, const Error& error) {
  return Error(std::string("member `") + name + "`: " + error.render());
}

template <class T, class Read>
Status take(const json& object, const char* name, Read read, T& out) {
  const json* value = find_member(object, name);
  if (value == nullptr) return fail(std::string("missing member `") + name + "`");
  auto decoded = read(*value);
  if (!decoded) return fail(in_member(name, decoded.error()));
  out = std::move(*decoded);
  return {};
}

template <class T, class Read>
Status take(const json& object, const char* name, Read read, std::optional<T>& out) {
  const json* value = find_member(object, name);
  if (value == nullptr || value->is_null()) {
    out.reset();
    return {};
  }
  auto decoded = read(*value);
  if (!decoded) return fail(in_member(name, decoded.error()));
  out = std::move(*decoded);
  return {};
}

template <class T>
Result<std::vector<T>> as_list(const json& value, Result<T> (*read)(const json&)) {
  if (!value.is_array()) return fail("expected an array, found " + kind(value));
  std::vector<T> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto element = read(value[i]);
    if (!element) return fail("element " + std::to_string(i) + ": " + element.error().render());
    out.push_back(std::move(*element));
  }
  return out;
}

template <class T>
Result<T> finish(Status status, T record) {
  if (!status) return std::unexpected(std::move(status.error()));
  return record;
}

Result<UserInfo> read_user(const json& value) {
  UserInfo user;
  Status s = expect_object(value);
  // Each take runs only while s is still OK, so the first failure is reported and stops the rest;
  // id and email are required, while plan, allowed and created_at may be absent or null.
  if (s) s = take(value, "id", as_text, user.id);
  if (s) s = take(value, "email", as_text, user.email);
  if (s) s = take(value, "plan", as_text, user.plan);
  if (s) s = take(value, "allowed", as_flag, user.allowed);
  if (s) s = take(value, "created_at", as_integer, user.created_at);
  return finish(std::move(s), std::move(user));
}

Result<OrgInfo> read_org(const json& value) {
  OrgInfo org;
  Status s = expect_object(value);
  if (s) s = take(value, "slug", as_text, org.slug);
  if (s) s = take(value, "name", as_text, org.name);
  return finish(std::move(s), std::move(org));
}

Result<UserOrgsResponse> read_orgs(const json& value) {
  UserOrgsResponse orgs;
  Status s = expect_object(value);
  const auto list = [](const json& v) { return as_list<OrgInfo>(v, read_org); };
  // organizations is required and must be an array, though it may be empty.
  if (s) s = take(value, "organizations", list, orgs.organizations);
  return finish(std::move(s), std::move(orgs));
}

Result<ApiKeyInfo> read_key(const json& value) {
  ApiKeyInfo key;
  Status s = expect_object(value);
  if (s) s = take(value, "id", as_text, key.id);
  if (s) s = take(value, "name", as_text, key.name);
  if (s) s = take(value, "key_prefix", as_text, key.key_prefix);
  // last_used_at may be absent or null; created_at is required.
  if (s) s = take(value, "last_used_at", as_integer, key.last_used_at);
  if (s) s = take(value, "created_at", as_integer, key.created_at);
  return finish(std::move(s), std::move(key));
}

Result<ApiKeysResponse> read_keys(const json& value) {
  ApiKeysResponse keys;
  Status s = expect_object(value);
  const auto list = [](const json& v) { return as_list<ApiKeyInfo>(v, read_key); };
  if (s) s = take(value, "api_keys", list, keys.api_keys);
  return finish(std::move(s), std::move(keys));
}

Result<ApiKeyCreated> read_created(const json& value) {
  ApiKeyCreated created;
  Status s = expect_object(value);
  if (s) s = take(value, "id", as_text, created.id);
  if (s) s = take(value, "api_key", as_text, created.api_key);
  if (s) s = take(value, "name", as_text, created.name);
  if (s) s = take(value, "key_prefix", as_text, created.key_prefix);
  if (s) s = take(value, "created_at", as_integer, created.created_at);
  return finish(std::move(s), std::move(created));
}

Result<ApiError> read_error(const json& value) {
  ApiError error;
  Status s = expect_object(value);
  if (s) s = take(value, "error", as_text, error.error);
  return finish(std::move(s), std::move(error));
}

template <class T>
Result<T> decode_with(std::string_view body, Result<T> (*read)(const json&)) {
  auto document = parse_document(body);
  if (!document) return std::unexpected(std::move(document.error()));
  return read(*document);
}

}  // namespace

template <>
Result<UserInfo> decode<UserInfo>(std::string_view body) {
  return decode_with(body, read_user);
}
template <>
Result<UserOrgsResponse> decode<UserOrgsResponse>(std::string_view body) {
  return decode_with(body, read_orgs);
}
template <>
Result<ApiKeysResponse> decode<ApiKeysResponse>(std::string_view body) {
  return decode_with(body, read_keys);
}
template <>
Result<ApiKeyCreated> decode<ApiKeyCreated>(std::string_view body) {
  return decode_with(body, read_created);
}
template <>
Result<ApiError> decode<ApiError>(std::string_view body) {
  return decode_with(body, read_error);
}

nlohmann::ordered_json to_json(const ApiKeyInfo& key) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = key.id;
  out["name"] = key.name;
  out["key_prefix"] = key.key_prefix;
  // last_used_at is always written, as null when absent, so every key object has the same five
  // members in the same order.
  out["last_used_at"] =
      key.last_used_at ? nlohmann::ordered_json(*key.last_used_at) : nlohmann::ordered_json();
  out["created_at"] = key.created_at;
  return out;
}

nlohmann::ordered_json to_json(const ApiKeysResponse& response) {
  nlohmann::ordered_json keys = nlohmann::ordered_json::array();
  for (const auto& key : response.api_keys) keys.push_back(to_json(key));
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["api_keys"] = std::move(keys);
  return out;
}

nlohmann::ordered_json to_json(const ApiKeyCreated& created) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = created.id;
  out["api_key"] = created.api_key;
  out["name"] = created.name;
  out["key_prefix"] = created.key_prefix;
  out["created_at"] = created.created_at;
  return out;
}

}  // namespace quorl
