// The session's client address as the activity lines and the session list
// show it.
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"
#include "caldb/context.h"

// The client's address (the server's when the client has none) as the host
// name the resolver gives (empty when none) and as dotted text; either place
// may be null.
[[nodiscard]] MV_Status ClientAddressTextGet(const SessionContext& ctx, std::string* hostName,
                                             std::string* dotted);
// The resolver's host name of an address (host order), waited for at most
// 2 seconds; empty when none.
std::string HostNameOf(std::uint32_t addr);
