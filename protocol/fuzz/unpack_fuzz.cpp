// libFuzzer target: the packer's unpacker on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "tr_struct_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TrStructFuzzOne(data, size);
  return 0;
}
