// libFuzzer target: the field-file reader (and writer) and the registry
// store's value reader on arbitrary bytes. What is written from a read
// list reads back to the same keys.
#include <cstddef>
#include <cstdint>

#include "mta/dbfile.h"
#include "mta/nlists.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const SString text(reinterpret_cast<const char*>(data), static_cast<int>(size));
  SNamedStringList fields(size > 0 && (data[0] & 1) != 0 ? 1 : 0);
  text >> fields;
  SString written("");
  written << fields;
  SNamedStringList again;
  written >> again;
  if (Scalar(again.Keys()) != Scalar(fields.Keys())) __builtin_trap();

  const SStringList unpacked = Sdbfile::_Unpack(text);
  if (unpacked.Defined()) {
    const SStringList back = Sdbfile::_Unpack(Sdbfile::_Pack(unpacked));
    if (back.Items() != unpacked.Items()) __builtin_trap();
  }
  (void)Sdbfile::Decode(7, text);
  return 0;
}
