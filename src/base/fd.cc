/*
 * Closes the owned descriptor, if any, and marks the Fd empty again.
 */
#include "base/fd.h"

#include <unistd.h>

namespace quorl {

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace quorl
