#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorl {

// An error is a chain of messages, outermost first. Layers that add meaning wrap the lower error
// in a context; only the entry point prints it, as one line joined by ": ".
class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // The text of an operating-system error number (errno), as strerror words it.
  static Error from_errno(int errnum);

  // Returns this error with `outer` in front of the chain.
  [[nodiscard]] Error context(std::string outer) &&;

  const std::vector<std::string>& chain() const { return chain_; }
  std::string render() const;

  bool operator==(const Error&) const = default;

 private:
  std::vector<std::string> chain_{};
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

inline std::unexpected<Error> fail(Error error) {
  return std::unexpected(std::move(error));
}

// Passes a failed result on with `outer` wrapped around its error.
template <class T>
std::unexpected<Error> fail_with_context(std::expected<T, Error>&& result, std::string outer) {
  return std::unexpected(std::move(result.error()).context(std::move(outer)));
}

}  // namespace quorl
