// libFuzzer target: the packer's unpacker on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "tr_struct_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)TrStructFuzzOne(data, size);  // a refusal is a result; a broken contract aborts
  return 0;
}
