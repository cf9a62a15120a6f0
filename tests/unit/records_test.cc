/*
 * Table-driven tests for decoding server answers into record types with decode<T> and for encoding
 * records back with to_json. Each parameterized suite lists Case values holding a name, a JSON
 * body, and either the expected record or nothing for a failure. check decodes and compares, and
 * case_name turns each case's name into its gtest name. Across the suites, required members must
 * be present with the right type, null stands for absent on optional members, unknown members are
 * skipped, and duplicate members or text after the value fail the decode.
 */
#include "client/records.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quorl {
namespace {

template <class T>
struct Case {
  // Used as the gtest test name, so it may hold only letters, digits and underscores.
  std::string name;
  std::string body;
  std::optional<T> expected;  // nothing: decoding fails
};

// Keeps test listings readable: a case prints as its name, not as raw bytes.
template <class T>
void PrintTo(const Case<T>& c, std::ostream* os) {
  *os << c.name;
}

template <class T>
void check(const Case<T>& c) {
  // The result holds either the record or an error whose render() gives the message.
  const auto decoded = decode<T>(c.body);
  if (c.expected) {
    // ASSERT stops before the dereference below when decoding fails, and prints the decoder's
    // message.
    ASSERT_TRUE(decoded.has_value()) << c.name << ": " << decoded.error().render();
    EXPECT_EQ(*decoded, *c.expected) << c.name;
  } else {
    // Expected failures check only that decoding failed; DecodeErrorTest covers the messages.
    EXPECT_FALSE(decoded.has_value()) << c.name << " decoded";
  }
}

template <class T>
std::string case_name(const ::testing::TestParamInfo<Case<T>>& info) {
  return info.param.name;
}

UserInfo user(std::optional<std::string> plan = std::nullopt, std::optional<bool> allowed = {},
              std::optional<std::int64_t> created_at = {}) {
  return UserInfo{"u1", "a@b.example", std::move(plan), allowed, created_at};
}

class UserInfoTest : public ::testing::TestWithParam<Case<UserInfo>> {};
TEST_P(UserInfoTest, Decodes) {
  check(GetParam());
}

// Null equals absent for optionals. Member order and surrounding whitespace are free, and unknown
// members are skipped whatever they hold. created_at must be a plain integer in int64 range, so
// 1.0, 1e3 and 9223372036854775808 fail. A repeated member fails even inside a skipped one, as do
// trailing text, a second value, a byte order mark, a trailing NUL, invalid UTF-8 and any top
// level that is not an object.
INSTANTIATE_TEST_SUITE_P(
    Table, UserInfoTest,
    ::testing::Values(
        Case<UserInfo>{"OnlyRequired", R"({"id":"u1","email":"a@b.example"})", user()},
        Case<UserInfo>{"OptionalsNull",
                       R"({"id":"u1","email":"a@b.example","plan":null,"allowed":null,
                           "created_at":null})",
                       user()},
        Case<UserInfo>{"Everything",
                       R"({"created_at":-5,"allowed":false,"plan":"pro","email":"a@b.example",
                           "id":"u1"})",
                       user("pro", false, -5)},
        Case<UserInfo>{"UnknownMembersSkipped",
                       R"({"id":"u1","role":"admin","email":"a@b.example",
                           "extra":{"deep":[1,{"x":[null,2.5,"s"]}],"id":7}})",
                       user()},
        Case<UserInfo>{"EscapesDecoded",
                       R"({"id":"u\u0031","email":"a@b.example","plan":"caf\u00e9"})",
                       user("caf\xC3\xA9")},
        Case<UserInfo>{"WhiteSpaceAround",
                       " \t\r\n{\"id\":\"u1\",\"email\":\"a@b.example\"} \t\r\n", user()},
        Case<UserInfo>{"Int64Max",
                       R"({"id":"u1","email":"a@b.example","created_at":9223372036854775807})",
                       user({}, {}, INT64_MAX)},
        Case<UserInfo>{"Int64Min",
                       R"({"id":"u1","email":"a@b.example","created_at":-9223372036854775808})",
                       user({}, {}, INT64_MIN)},
        Case<UserInfo>{"MissingEmail", R"({"id":"u1"})", std::nullopt},
        Case<UserInfo>{"NullEmail", R"({"id":"u1","email":null})", std::nullopt},
        Case<UserInfo>{"NumberForText", R"({"id":1,"email":"a@b.example"})", std::nullopt},
        Case<UserInfo>{"AllowedAsText", R"({"id":"u1","email":"e","allowed":"yes"})", std::nullopt},
        Case<UserInfo>{"PlanAsObject", R"({"id":"u1","email":"e","plan":{"name":"pro"}})",
                       std::nullopt},
        Case<UserInfo>{"PlanDeeplyNested", R"({"id":"u1","email":"e","plan":[[[[["x"]]]]]})",
                       std::nullopt},
        Case<UserInfo>{"Fraction", R"({"id":"u1","email":"e","created_at":1.5})", std::nullopt},
        Case<UserInfo>{"WholeFraction", R"({"id":"u1","email":"e","created_at":1.0})",
                       std::nullopt},
        Case<UserInfo>{"Exponent", R"({"id":"u1","email":"e","created_at":1e3})", std::nullopt},
        Case<UserInfo>{"DateText", R"({"id":"u1","email":"e","created_at":"2024-01-01"})",
                       std::nullopt},
        Case<UserInfo>{"AboveInt64", R"({"id":"u1","email":"e","created_at":9223372036854775808})",
                       std::nullopt},
        Case<UserInfo>{"BelowInt64", R"({"id":"u1","email":"e","created_at":-9223372036854775809})",
                       std::nullopt},
        Case<UserInfo>{"BeyondUint64",
                       R"({"id":"u1","email":"e","created_at":99999999999999999999})",
                       std::nullopt},
        Case<UserInfo>{"KnownMemberTwice", R"({"id":"u1","email":"e","id":"u2"})", std::nullopt},
        Case<UserInfo>{"UnknownMemberTwice", R"({"id":"u1","email":"e","x":1,"x":1})",
                       std::nullopt},
        Case<UserInfo>{"MemberTwiceInsideUnknown", R"({"id":"u1","email":"e","x":{"a":1,"a":2}})",
                       std::nullopt},
        Case<UserInfo>{"TrailingText", R"({"id":"u1","email":"e"} x)", std::nullopt},
        Case<UserInfo>{"SecondValue", R"({"id":"u1","email":"e"}{})", std::nullopt},
        Case<UserInfo>{"ByteOrderMark", "\xEF\xBB\xBF{\"id\":\"u1\",\"email\":\"e\"}",
                       std::nullopt},
        Case<UserInfo>{"NulAfterValue", std::string("{\"id\":\"u1\",\"email\":\"e\"}\0", 24),
                       std::nullopt},
        Case<UserInfo>{"InvalidUtf8InText", "{\"id\":\"u\xFF\",\"email\":\"e\"}", std::nullopt},
        Case<UserInfo>{"Empty", "", std::nullopt},
        Case<UserInfo>{"OnlyWhiteSpace", "  \n", std::nullopt},
        Case<UserInfo>{"NotAnObject", R"([{"id":"u1","email":"e"}])", std::nullopt},
        Case<UserInfo>{"Null", "null", std::nullopt},
        Case<UserInfo>{"Html", "<html>oops</html>", std::nullopt},
        Case<UserInfo>{"Truncated", R"({"id":"u1","email":)", std::nullopt}),
    case_name<UserInfo>);

// Fixes name "ci" and prefix "abcd", so cases differ only in id and the two timestamps.
ApiKeyInfo key(std::string id, std::optional<std::int64_t> last_used_at, std::int64_t created_at) {
  return ApiKeyInfo{std::move(id), "ci", "abcd", last_used_at, created_at};
}

class ApiKeysTest : public ::testing::TestWithParam<Case<ApiKeysResponse>> {};
TEST_P(ApiKeysTest, Decodes) {
  check(GetParam());
}

// The list keeps server order and ignores "total". last_used_at may be missing but created_at is
// required. A null or missing list, a non-object element or a repeated member inside an element
// fails.
INSTANTIATE_TEST_SUITE_P(
    Table, ApiKeysTest,
    ::testing::Values(
        Case<ApiKeysResponse>{"Empty", R"({"api_keys":[]})", ApiKeysResponse{}},
        Case<ApiKeysResponse>{"InOrderWithAndWithoutLastUse",
                              R"({"total":2,"api_keys":[
                {"id":"k2","name":"ci","key_prefix":"abcd","created_at":20},
                {"id":"k1","name":"ci","key_prefix":"abcd","last_used_at":15,"created_at":10}]})",
                              ApiKeysResponse{{key("k2", {}, 20), key("k1", 15, 10)}}},
        Case<ApiKeysResponse>{"ListNull", R"({"api_keys":null})", std::nullopt},
        Case<ApiKeysResponse>{"ListMissing", R"({"keys":[]})", std::nullopt},
        Case<ApiKeysResponse>{"ElementWithoutCreatedAt",
                              R"({"api_keys":[{"id":"k","name":"n","key_prefix":"p"}]})",
                              std::nullopt},
        Case<ApiKeysResponse>{
            "ElementCreatedAtFraction",
            R"({"api_keys":[{"id":"k","name":"n","key_prefix":"p","created_at":1.5}]})",
            std::nullopt},
        Case<ApiKeysResponse>{"ElementNotObject", R"({"api_keys":["k"]})", std::nullopt},
        Case<ApiKeysResponse>{
            "MemberTwiceInElement",
            R"({"api_keys":[{"id":"k","id":"k","name":"n","key_prefix":"p","created_at":1}]})",
            std::nullopt}),
    case_name<ApiKeysResponse>);

class OrgsTest : public ::testing::TestWithParam<Case<UserOrgsResponse>> {};
TEST_P(OrgsTest, Decodes) {
  check(GetParam());
}

// Organizations keep their order and ignore extra members such as plan; name is required, and the
// list must be an array.
INSTANTIATE_TEST_SUITE_P(
    Table, OrgsTest,
    ::testing::Values(
        Case<UserOrgsResponse>{"Empty", R"({"organizations":[]})", UserOrgsResponse{}},
        Case<UserOrgsResponse>{
            "InOrder",
            R"({"organizations":[{"slug":"b","name":"B","plan":"x"},{"slug":"a","name":"A"}]})",
            UserOrgsResponse{{OrgInfo{"b", "B"}, OrgInfo{"a", "A"}}}},
        Case<UserOrgsResponse>{"ElementWithoutName", R"({"organizations":[{"slug":"a"}]})",
                               std::nullopt},
        Case<UserOrgsResponse>{"NotAList", R"({"organizations":{"slug":"a","name":"A"}})",
                               std::nullopt}),
    case_name<UserOrgsResponse>);

class CreatedTest : public ::testing::TestWithParam<Case<ApiKeyCreated>> {};
TEST_P(CreatedTest, Decodes) {
  check(GetParam());
}

// api_key is required; a response without it fails to decode.
INSTANTIATE_TEST_SUITE_P(
    Table, CreatedTest,
    ::testing::Values(
        Case<ApiKeyCreated>{
            "Whole",
            R"({"id":"k","api_key":"dz_secret","name":"ci","key_prefix":"dz_s","created_at":1})",
            ApiKeyCreated{"k", "dz_secret", "ci", "dz_s", 1}},
        Case<ApiKeyCreated>{"WithoutKey",
                            R"({"id":"k","name":"ci","key_prefix":"dz_s","created_at":1})",
                            std::nullopt}),
    case_name<ApiKeyCreated>);

class ApiErrorTest : public ::testing::TestWithParam<Case<ApiError>> {};
TEST_P(ApiErrorTest, Decodes) {
  check(GetParam());
}

// Only "error" is read, and it must be a string; other members and surrounding whitespace are
// allowed, but trailing text is not.
INSTANTIATE_TEST_SUITE_P(
    Table, ApiErrorTest,
    ::testing::Values(Case<ApiError>{"Message", R"({"error":"not found"})", ApiError{"not found"}},
                      Case<ApiError>{"OtherMembersAndSpace", " {\"code\":4,\"error\":\"x\"}\n",
                                     ApiError{"x"}},
                      Case<ApiError>{"Number", R"({"error":42})", std::nullopt},
                      Case<ApiError>{"Object", R"({"error":{"message":"x"}})", std::nullopt},
                      Case<ApiError>{"Missing", R"({"message":"x"})", std::nullopt},
                      Case<ApiError>{"TextAfter", R"({"error":"x"} trailing)", std::nullopt},
                      Case<ApiError>{"Empty", "", std::nullopt}),
    case_name<ApiError>);

TEST(DecodeErrorTest, NamesWhatWasWrong) {
  const auto missing = decode<UserInfo>(R"({"id":"u1"})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().render(), "missing member `email`");

  const auto twice = decode<UserInfo>(R"({"id":"u1","email":"e","id":"u2"})");
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().render(), "member `id` given twice");

  const auto nested = decode<ApiKeysResponse>(R"({"api_keys":[{"id":"k"}]})");
  ASSERT_FALSE(nested.has_value());
  // Nested failures are prefixed with their path, the member and then the zero-based element
  // index, joined by ": ".
  EXPECT_EQ(nested.error().render(), "member `api_keys`: element 0: missing member `name`");

  // The library's exception tag is not part of the message.
  const auto syntax = decode<UserInfo>("{");
  ASSERT_FALSE(syntax.has_value());
  // Syntax errors report a line and column, and "{" runs out at column 2.
  EXPECT_TRUE(syntax.error().render().starts_with("parse error at line 1, column 2"))
      << syntax.error().render();
}

TEST(DecodeLimitsTest, HugeAndDeepAnswersFailOrDecodeWithoutCrashing) {
  // A million open brackets: rejected as unterminated, without a tree of a million levels.
  EXPECT_FALSE(decode<UserInfo>(std::string(1'000'000, '[')).has_value());

  // Deep nesting inside a skipped member is syntax-checked only.
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  // The deep value sits inside the unknown member x, so it is only checked for balance and the
  // record still decodes.
  const auto skipped = decode<UserInfo>(R"({"id":"u1","email":"e","x":)" + deep + "}");
  ASSERT_TRUE(skipped.has_value()) << skipped.error().render();

  // 8 << 20 is 8,388,608 bytes inside a skipped member; size alone does not fail the decode.
  const std::string big(8 << 20, 'z');
  const auto large = decode<UserInfo>(R"({"id":"u1","email":"e","blob":")" + big + "\"}");
  EXPECT_TRUE(large.has_value());

  std::string binary(4096, '\0');
  // Fills 4096 bytes with a repeating arithmetic pattern that wraps at char width and is not JSON.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7 + 3);
  EXPECT_FALSE(decode<UserInfo>(binary).has_value());
}

TEST(EncodeTest, KeysListKeepsDeclaredOrderWithNullLastUse) {
  const ApiKeysResponse keys{{key("k2", {}, 20), key("k1", 15, 10)}};
  // Encoding follows each struct's declared member order rather than sorting, and writes an absent
  // last_used_at as null instead of leaving it out.
  EXPECT_EQ(to_json(keys).dump(),
            R"({"api_keys":[)"
            R"({"id":"k2","name":"ci","key_prefix":"abcd","last_used_at":null,"created_at":20},)"
            R"({"id":"k1","name":"ci","key_prefix":"abcd","last_used_at":15,"created_at":10}]})");
  // An empty list still writes the api_keys member, as [].
  EXPECT_EQ(to_json(ApiKeysResponse{}).dump(), R"({"api_keys":[]})");
}

TEST(EncodeTest, CreatedKeyKeepsDeclaredOrder) {
  const ApiKeyCreated created{"k", "dz_secret", "ci \"x\"", "dz_s", -1};
  // Quotes in the name are escaped, and a negative created_at is written as is.
  EXPECT_EQ(to_json(created).dump(),
            R"({"id":"k","api_key":"dz_secret","name":"ci \"x\"","key_prefix":"dz_s",)"
            R"("created_at":-1})");
}

TEST(EncodeTest, RoundTripsThroughTheDecoder) {
  // Both int64 extremes survive encoding and decoding unchanged.
  const ApiKeysResponse keys{{key("k1", INT64_MIN, INT64_MAX)}};
  const auto decoded = decode<ApiKeysResponse>(to_json(keys).dump());
  ASSERT_TRUE(decoded.has_value()) << decoded.error().render();
  EXPECT_EQ(*decoded, keys);
}

}  // namespace
}  // namespace quorl
