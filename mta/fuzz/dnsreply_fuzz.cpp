// libFuzzer target: a DNS reply to an MX query, parsed as the client does,
// and the name decoder at every position. No resolver is called here.
#include <cstddef>
#include <cstdint>

#include "mta/mx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const SString reply(reinterpret_cast<const char*>(data), static_cast<int>(size));
  SNamedStringList byPreference;
  SNamedStringList addresses;
  SStringList lookups;
  (void)ParseMxReply(reply, SString("example.com"), byPreference, addresses, lookups);
  for (int at = 0; at < reply.Length() && at < 64; ++at) {
    int pos = at;
    (void)_DecodeName(reply, &pos);
    if (pos < at || pos > reply.Length()) __builtin_trap();
  }
  return 0;
}
