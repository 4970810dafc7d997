// libFuzzer target: the packer's unpacker on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "protocol/tr_struct.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TrStructFuzzOne(data, size);
  return 0;
}
