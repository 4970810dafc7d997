// The names a caller of the transaction protocol passes along without
// looking inside: the handle of one end of a conversation, the transport
// descriptor under it, and the time-out of seconds and microseconds the
// handle's time-out calls take. Headers that only hand these on (the client
// library's) include this one; the handle's record and the calls that work
// on it are in protocol/tr.h, the descriptor's in protocol/trn.h.
#pragma once

#include <cstdint>

struct TrHandleRec;
using TrHandle = TrHandleRec*;
inline constexpr TrHandleRec* TR_NULL = nullptr;

struct TrnDesc;

// A time-out: 0 and 0 mean no limit.
struct TrnTimeout {
  std::uint32_t sec = 0;
  std::uint32_t usec = 0;
};
using TrTimeout = TrnTimeout;
