/*
 * Renders a session's IPv4 address as dotted text and as a host name. The name comes from a
 * resolver call with a bounded wait, and a lookup that fails gives an empty name while the status
 * stays 0.
 */
#include "clientaddress.h"

#include <cstdint>
#include <string>

#include "pl/net.h"
#include "resolver.h"

namespace {

// How long the session list waits for the resolver per session.
constexpr std::int64_t kHostNameLookupMs = 2000;

}  // namespace

std::string HostNameOf(std::uint32_t addr) {
  std::string name;
  if (!BoundedLookup(
          kHostNameLookupMs, [addr](std::string& out) { return pl::host_of_ipv4(addr, out); }, &name)) {
    name.clear();
  }
  return name;
}

MV_Status ClientAddressTextGet(const SessionContext& ctx, std::string* hostName, std::string* dotted) {
  const std::uint32_t addr = ctx.clientAddress == KAL_NO_CLIENT_ADDRESS ? ctx.serverAddress : ctx.clientAddress;
  // The address is in host order, so the highest byte comes first: 0xC0A80102 gives 192.168.1.2.
  if (dotted != nullptr) {
    *dotted = std::to_string(addr >> 24) + "." + std::to_string((addr >> 16) & 0xFFu) + "." +
              std::to_string((addr >> 8) & 0xFFu) + "." + std::to_string(addr & 0xFFu);
  }
  if (hostName != nullptr) {
    *hostName = HostNameOf(addr);
  }
  return 0;
}
