#pragma once

#include <span>

namespace quorl {

// PEM root certificates embedded at build time; the only roots the client trusts.
std::span<const unsigned char> ca_bundle();

}  // namespace quorl
