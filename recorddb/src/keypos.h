// The key layer's state in a task: one key position (a cursor into a key
// file's B-tree) per key field of the task's open databases, and a copy of
// the key slot the layer read last. Owned by the task context; created by
// key_open at database open and freed by key_close (keyfcns.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dict.h"

namespace rdb {

// Bytes of the copy of the last key slot read: a whole slot (child, prefix,
// value, address) fits, since a key slot is at most this long.
inline constexpr std::size_t kKeyEntryBufferSize = kMaxKeySlot;

// States of a key position.
enum : std::int16_t {
  KEY_RESET = 0,      // no position: next starts at the first entry, previous at the last
  KEY_ON_ENTRY = 1,   // the path leads to the saved entry
  KEY_BETWEEN = 2,    // after a search that found nothing: the path leads to the insertion slot
  KEY_STALE = 3,      // saved entry valid, path not: searched again before the next move
  KEY_EXHAUSTED = -1  // a move passed the key's end, or the key has no entries
};

struct KeyPathElement {
  std::int32_t page = 0;
  std::int16_t slot = 0;
};

struct KEY_POSITION {
  std::int16_t level = 0;     // path element the position stands on (0: the root)
  std::int16_t capacity = 0;  // number of path elements
  std::int16_t state = KEY_RESET;
  std::int16_t field = 0;  // index in the task's field table
  std::int16_t key_file = 0;
  DB_ADDRESS address = 0;            // address of the saved entry
  std::vector<std::byte> saved;      // saved entry's value in stored form, slot-size bytes
  std::vector<KeyPathElement> path;  // from the root (element 0) down to `level`
};

}  // namespace rdb
