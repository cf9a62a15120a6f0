/*
 * Cleans up and checks http and https addresses, resolves redirect targets and computes origins,
 * shaping the input by the URL Standard's rules before curl's parser sees it. normalise_http_url
 * strips ignored characters, splits off query and fragment, percent-encodes each part with its own
 * set, turns %2e segments into dots, has curl parse the result, and rebuilds the address from
 * curl's parts with a lower-case host, no default port and at least a / path. resolve_http_url
 * prepares a relative reference the same way and lets curl join it to the base. The fragment never
 * passes through curl and is appended afterwards.
 */
#include "client/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

#include "client/http.h"

namespace quorl {
namespace {

// Which characters a component of an address may not carry unencoded; the URL Standard's
// percent-encode sets of the same names (the query one for special schemes).
enum class EncodeSet { userinfo, path, query, fragment };

// Controls, space and non-ASCII bytes need encoding in every set; each set then adds its own
// characters, userinfo the most.
bool needs_encoding(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  const auto is_any = [c](std::string_view chars) {
    return chars.find(static_cast<char>(c)) != std::string_view::npos;
  };
  switch (set) {
    case EncodeSet::fragment:
      return is_any(" \"<>`");
    case EncodeSet::query:
      return is_any(" \"#<>'");
    case EncodeSet::path:
      return is_any(" \"#<>?`{}");
    case EncodeSet::userinfo:
      return is_any(" \"#<>?`{}/:;=@[\\]^|");
  }
  return false;
}

// Encodes byte by byte, so each byte of a multi-byte UTF-8 character gets its own escape, é
// becoming %C3%A9. % is in no set, so text that is already encoded is not encoded twice.
std::string encode(std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (needs_encoding(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

// Leading and trailing C0 controls and spaces go, and so do tabs and line breaks anywhere, as a
// browser drops them from a pasted address.
std::string strip_ignored(std::string_view input) {
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (char ch : input.substr(begin, end - begin)) {
    if (ch != '\t' && ch != '\n' && ch != '\r') out += ch;
  }
  return out;
}

// "%2e" counts as "." in a path segment; curl only resolves the literal forms.
std::string decode_dot_segments(std::string_view path) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t slash = path.find('/', pos);
    // When no slash is left, the length is huge and substr takes the rest, which is the last
    // segment.
    const std::string_view segment = path.substr(pos, slash - pos);
    const std::string lower = ascii_lower(segment);
    // Compared in lower case, so "a/%2E%2e/b" becomes "a/../b", which curl then resolves like a
    // literal "..".
    if (lower == "%2e") {
      out += '.';
    } else if (lower == ".%2e" || lower == "%2e." || lower == "%2e%2e") {
      out += "..";
    } else {
      out += segment;
    }
    if (slash == std::string_view::npos) break;
    out += '/';
    pos = slash + 1;
  }
  return out;
}

struct Split {
  std::string head;  // everything before the query
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Separates query and fragment and encodes them; in the head a backslash is a slash, as in
// every http(s) address a browser reads.
Split split_tail(std::string_view text) {
  Split split;
  // The fragment is cut off first, since a ? inside it belongs to the fragment: in a#b?c there is
  // no query.
  const std::size_t hash = text.find('#');
  if (hash != std::string_view::npos) {
    split.fragment = encode(text.substr(hash + 1), EncodeSet::fragment);
    text = text.substr(0, hash);
  }
  const std::size_t question = text.find('?');
  if (question != std::string_view::npos) {
    split.query = encode(text.substr(question + 1), EncodeSet::query);
    text = text.substr(0, question);
  }
  split.head = std::string(text);
  for (char& ch : split.head) {
    if (ch == '\\') ch = '/';
  }
  return split;
}

std::string join_tail(std::string head, const Split& split) {
  if (split.query) head += "?" + *split.query;
  if (split.fragment) head += "#" + *split.fragment;
  return head;
}

// Copies the part out of curl's allocation, which owner then frees; an absent part or any curl
// error gives nullopt.
std::optional<std::string> get_part(CURLU* url, CURLUPart part, unsigned int flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  const http::CurlString owner(text);
  return std::string(text);
}

Result<http::UrlHandle> parse_with_curl(const std::string& text) {
  // The returned handle owns the parsed address; on failure curl's own message is the error.
  http::UrlHandle url(curl_url());
  if (!url) return fail("out of memory");
  const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  return url;
}

}  // namespace

std::optional<std::string> url_scheme(std::string_view reference) {
  const std::string text = strip_ignored(reference);
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  std::size_t i = 1;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') break;
    ++i;
  }
  if (i == text.size() || text[i] != ':') return std::nullopt;
  return ascii_lower(std::string_view(text).substr(0, i));
}

Result<std::string> normalise_http_url(std::string_view input) {
  const std::string text = strip_ignored(input);
  const auto scheme = url_scheme(text);
  if (!scheme) return fail("relative URL without a base");
  if (*scheme != "http" && *scheme != "https") {
    return fail("URL scheme is not allowed: " + *scheme);
  }
  const Split split = split_tail(std::string_view(text).substr(scheme->size() + 1));

  // Any number of slashes may stand between the scheme and the host of an http(s) address.
  const std::size_t start = split.head.find_first_not_of('/');
  // Nothing but slashes after the scheme means there is no host.
  if (start == std::string::npos) return fail("empty host");
  const std::size_t path_start = std::min(split.head.find('/', start), split.head.size());
  const std::string_view authority = std::string_view(split.head).substr(start, path_start - start);
  const std::string_view path = std::string_view(split.head).substr(path_start);

  std::string composed = *scheme + "://";
  const std::size_t at = authority.rfind('@');
  std::string_view host_port = authority;
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    // Only the first colon separates the user from the password.
    const std::size_t colon = userinfo.find(':');
    composed += encode(userinfo.substr(0, colon), EncodeSet::userinfo);
    if (colon != std::string_view::npos) {
      composed += ":" + encode(userinfo.substr(colon + 1), EncodeSet::userinfo);
    }
    composed += "@";
    host_port = authority.substr(at + 1);
  }
  // Host and port are passed on as written, for curl to check.
  composed += host_port;
  // Encoding leaves every % alone, so the caller's %2e segments survive it and are then turned
  // into dots for curl to resolve.
  composed += decode_dot_segments(encode(path, EncodeSet::path));
  // The fragment is held back from curl and added to the result at the end.
  if (split.query) composed += "?" + *split.query;

  auto parsed = parse_with_curl(composed);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  CURLU* url = parsed->get();

  // The result is rebuilt from curl's parts, so dot segments are already resolved by curl's parse.
  const auto host = get_part(url, CURLUPART_HOST, 0);
  if (!host || host->empty()) return fail("empty host");
  std::string out = *scheme + "://";
  const auto user = get_part(url, CURLUPART_USER, 0);
  const auto password = get_part(url, CURLUPART_PASSWORD, 0);
  const bool has_user = user && !user->empty();
  const bool has_password = password && !password->empty();
  if (has_user || has_password) {
    if (has_user) out += *user;
    if (has_password) out += ":" + *password;
    out += "@";
  }
  out += ascii_lower(*host);
  if (const auto port = get_part(url, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) out += ":" + *port;
  const auto curl_path = get_part(url, CURLUPART_PATH, 0);
  out += curl_path && !curl_path->empty() ? *curl_path : "/";
  if (split.query) out += "?" + get_part(url, CURLUPART_QUERY, 0).value_or("");
  if (split.fragment) out += "#" + *split.fragment;
  return out;
}

Result<std::string> resolve_http_url(std::string_view base, std::string_view reference) {
  const std::string ref = strip_ignored(reference);
  // An absolute reference is normalised on its own, and nothing of the base carries over.
  if (url_scheme(ref)) return normalise_http_url(ref);
  // The base's fragment is cut off before joining; the reference's own fragment, if any, replaces
  // it.
  const std::string base_text(base.substr(0, base.find('#')));
  // curl would drop the last path segment for these two.
  if (ref.empty()) return normalise_http_url(base_text);
  if (ref.front() == '#') return normalise_http_url(base_text + ref);

  Split split = split_tail(ref);
  // The path part of the reference is prepared just as in normalise_http_url, so %2e segments are
  // resolved against the base.
  split.head = decode_dot_segments(encode(split.head, EncodeSet::path));
  split.fragment.reset();  // kept aside: curl's join has no use for it
  auto url = parse_with_curl(base_text);
  if (!url) return std::unexpected(std::move(url.error()));
  const std::string relative = join_tail(split.head, split);
  // Given an existing address, curl reads the text as a reference relative to it.
  const CURLUcode rc = curl_url_set(url->get(), CURLUPART_URL, relative.c_str(), 0);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  auto joined = get_part(url->get(), CURLUPART_URL, 0);
  if (!joined) return fail("cannot resolve the address");
  const std::size_t hash = ref.find('#');
  // The reference's fragment is re-attached raw; the final normalise_http_url encodes it.
  if (hash != std::string::npos) *joined += ref.substr(hash);
  return normalise_http_url(*joined);
}

Result<Origin> url_origin(std::string_view url) {
  auto parsed = parse_with_curl(std::string(url));
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  Origin origin;
  origin.scheme = ascii_lower(get_part(parsed->get(), CURLUPART_SCHEME, 0).value_or(""));
  origin.host = ascii_lower(get_part(parsed->get(), CURLUPART_HOST, 0).value_or(""));
  origin.port = get_part(parsed->get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  return origin;
}

}  // namespace quorl
