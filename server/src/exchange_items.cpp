/*
 * Reads single pipe items into the caller's buffer, turning a wrong length into PIPE_READ_FAIL.
 */
#include "server/exchange_items.h"

#include <cstring>
#include <vector>

namespace srv {

MV_Status ItemIn(TrnDesc* exchange, void* buffer, std::uint32_t size, std::uint32_t sec) {
  std::vector<std::uint8_t> bytes(size + 1);
  std::uint32_t len = size + 1;
  if (MV_Status st = TrnDescRead(exchange, bytes.data(), &len, sec, 0); st != 0) return st;
  // buffer is written only after this check, so a refused item leaves it untouched.
  if (len != size) return PIPE_READ_FAIL;
  std::memcpy(buffer, bytes.data(), size);
  return 0;
}

MV_Status StringIn(TrnDesc* exchange, char* buffer, std::uint32_t capacity, std::uint32_t sec) {
  std::memset(buffer, 0, capacity);
  std::uint32_t len = capacity;
  if (MV_Status st = TrnDescRead(exchange, buffer, &len, sec, 0); st != 0) return st;
  // With capacity 16, len 15 passes; 16 leaves no room for the terminator.
  if (len >= capacity) {
    buffer[0] = 0;
    return PIPE_READ_FAIL;
  }
  buffer[len] = 0;
  return 0;
}

}  // namespace srv
