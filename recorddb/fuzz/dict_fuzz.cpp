// Feeds arbitrary bytes to the dictionary decoder and loads what it accepts.
#include <cstddef>
#include <cstdint>

#include "dict.h"

using namespace rdb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DictImage image;
  if (dict_decode({reinterpret_cast<const std::byte*>(data), size}, true, image) != 0) return 0;
  SchemaTables tables;
  DB_ENTRY db;
  std::int32_t next_key = 0;
  dict_append(image, tables, db, next_key);
  return 0;
}
