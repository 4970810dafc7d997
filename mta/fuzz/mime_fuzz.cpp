// libFuzzer target: the MIME parser on arbitrary header values and bodies,
// then the list form and the rendering of what it found. The first byte
// picks the header fields; the rest up to a NUL is the Content-Type value,
// after it the body.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mta/mime.h"
#include "mta/spool.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char* text = reinterpret_cast<const char*>(data) + 1;
  const std::size_t rest = size - 1;
  const void* nul = std::memchr(text, '\0', rest);
  const std::size_t typeLength = nul != nullptr ? static_cast<const char*>(nul) - text : rest;
  SHeader header;
  if ((data[0] & 1) != 0) header["MIME-Version:"] = SStringList("1.0");
  header["Content-Type:"] = SStringList(SString(text, static_cast<int>(typeLength)));
  if ((data[0] & 2) != 0) header["Content-Transfer-Encoding:"] = SStringList("base64");
  if ((data[0] & 4) != 0) header["Content-Transfer-Encoding:"] = SStringList(" 8bit");
  const std::size_t bodyStart = nul != nullptr ? typeLength + 1 : rest;
  SString body(text + bodyStart, static_cast<int>(rest - bodyStart));
  SMIME m(header, body);
  if (m.Error() != 0 && m.partBodies.Items() != 0) __builtin_trap();
  if (m.mime != 0 && m.type == "multipart") {
    const int n = m.partBodies.Items();
    if (m.partTypes.Items() != n || m.partSubtypes.Items() != n || m.partEncodings.Items() != n) __builtin_trap();
  }
  SStringList form = m;
  SMIME rebuilt(form);
  const SString rendered = rebuilt;
  (void)rendered;
  const SString again = m;
  (void)again;
  return 0;
}
