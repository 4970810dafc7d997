// The statuses the client library returns: its own checks (module 0x136,
// file sizes 0x138) and the engine's statuses that the library itself acts
// on. Each number is named once, in protocol/contract/statuses.txt: the
// library's own in the generated protocol/kal_client_status.h, the engine's
// in the generated protocol/eng_status.h; the sources use the names.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "protocol/eng_status.h"
#include "protocol/kal_client_status.h"

// Whether a status is one of the engine's or of this library's.
inline bool IsApiStatus(MV_Status status) { return (status & 0x13200u) == 0x13200u; }
