// Helpers shared by the transport sources: waiting on a handle's readiness,
// time-out arithmetic and the descriptor's handle bookkeeping.
#pragma once

#include <bit>
#include <cstdint>

#include "protocol/trn.h"

// The transport's images of options, addresses, identities and passed
// handles stay on one machine and are in its own byte order; they are written
// with the little-endian functions of pl/bytes.h, which is that order here.
static_assert(std::endian::native == std::endian::little, "host-order transport images are written little-endian");

namespace trn {

// Milliseconds of a seconds/microseconds pair; negative means no limit (the
// pair 0, 0).
std::int64_t TimeoutMs(std::uint32_t sec, std::uint32_t usec);

enum class Ready { kYes, kTimeout, kFailed };

// Waits alertably until fd is readable or writable (interest of pl/wait.h)
// or timeoutMs passes (negative: no limit). Queued procedure calls run and
// the wait resumes with the time that is left.
Ready WaitHandle(int fd, short interest, std::int64_t timeoutMs);
// The same on a readiness object the caller already has.
Ready WaitObject(const pl::Handle& h, std::int64_t timeoutMs);

// Puts a new handle into the descriptor (or -1) and makes its readiness
// objects; the old handle is not closed.
void SetHandle(TrnDesc* desc, std::int32_t handle);

// Closes the handle of a descriptor, whatever its kind; true on success.
bool CloseHandle(TrnDesc* desc);

// Reads or writes exactly len bytes on a pipe handle within one time-out
// (descriptor passing and the identity exchange need whole items even on a
// byte-mode pipe). Statuses as PipeRead / PipeWrite, not logged.
[[nodiscard]] MV_Status PipeReadAll(int pipe, void* buffer, std::uint32_t len, std::int64_t timeoutMs);
[[nodiscard]] MV_Status PipeWriteAll(int pipe, const void* buffer, std::uint32_t len, std::int64_t timeoutMs);

}  // namespace trn
