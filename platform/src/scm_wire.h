// The messages on a service's control endpoint, shared by the manager side
// and the dispatcher. Each is one message of a sequenced-packet socket, in
// little-endian 32-bit words:
//   request (12 bytes): magic "KSCM", kind (1 query, 2 control), control code
//   reply   (36 bytes): magic, result (a Windows error number, 0 success),
//                       state, controls accepted, exit code, service-specific
//                       code, check point, wait hint, process id
// A message of another size or magic is refused before anything is done.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pl/scm.h"

namespace pl::scm::wire {

inline constexpr std::uint32_t kMagic = 0x4D43534Bu;  // "KSCM"
inline constexpr std::size_t kRequestSize = 12;
inline constexpr std::size_t kReplySize = 36;

enum : std::uint32_t { kQuery = 1, kControl = 2 };

struct Request {
  std::uint32_t kind;
  std::uint32_t control;
};

struct Reply {
  std::uint32_t result = 0;
  Status status;
};

void EncodeRequest(const Request& r, std::uint8_t out[kRequestSize]);
// False for a message of another size, magic or kind.
[[nodiscard]] bool DecodeRequest(const std::uint8_t* in, std::size_t n, Request& r);
void EncodeReply(const Reply& r, std::uint8_t out[kReplySize]);
[[nodiscard]] bool DecodeReply(const std::uint8_t* in, std::size_t n, Reply& r);

// Closes one end of a control connection; a failed close leaves nothing to
// do, the descriptor is gone either way.
void CloseEndpoint(int fd);

// One request on a connected endpoint; false when it cannot be sent whole.
[[nodiscard]] bool SendRequest(int fd, const Request& r);
// Waits up to timeout_ms for the reply: 0, kErrServiceRequestTimeout, or
// kErrBrokenPipe for a closed or malformed answer.
[[nodiscard]] std::uint32_t ReceiveReply(int fd, std::int64_t timeout_ms, Reply& r);

}  // namespace pl::scm::wire
