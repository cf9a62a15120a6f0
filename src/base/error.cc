#include "base/error.h"

#include <cstring>

namespace quorl {

Error Error::from_errno(int errnum) {
  // strerror is not thread-safe, strerror_r's GNU form hands back the text it chose.
  char buffer[256] = {};
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  return Error(text);
}

Error Error::context(std::string outer) && {
  chain_.insert(chain_.begin(), std::move(outer));
  return std::move(*this);
}

std::string Error::render() const {
  std::string out;
  for (const auto& message : chain_) {
    if (!out.empty()) out += ": ";
    out += message;
  }
  return out;
}

}  // namespace quorl
