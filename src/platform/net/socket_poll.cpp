/*
 * Wraps one poll call and maps its events back to flags by position.
 */
#include "platform/net/socket_poll.h"

#include <poll.h>

#include <cstddef>

namespace tvlx::platform {

int poll_readable(const std::vector<int>& descriptors, int timeout_ms, std::vector<bool>& readable) {
  std::vector<pollfd> fds(descriptors.size());
  for (size_t i = 0; i < descriptors.size(); ++i) fds[i] = pollfd{descriptors[i], POLLIN, 0};
  readable.assign(descriptors.size(), false);
  const int count = ::poll(fds.data(), fds.size(), timeout_ms);
  if (count <= 0) return count < 0 ? -1 : 0;
  // poll reports POLLHUP and POLLERR without being asked, so requesting POLLIN above is enough.
  for (size_t i = 0; i < fds.size(); ++i) readable[i] = (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  return count;
}

}  // namespace tvlx::platform
