// Layout of keyed lists and their elements, shared by the list sources (and
// by the list tests, which check the links and the cursor after each step).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/mv_list.h"

namespace mvlist {

// One heap block per element: the link, then the data, then the id. String
// values take only the bytes up to their terminator, so elements of one list
// may differ in size.
struct Elem {
  Elem* next;
};

// The id starts on this boundary so that a caller's comparator may read ids
// as integers in place.
inline constexpr std::uint32_t kValueAlign = 8;

constexpr std::size_t AlignUp(std::size_t n) { return (n + kValueAlign - 1) / kValueAlign * kValueAlign; }

}  // namespace mvlist

struct MV_List {
  mvlist::Elem* first = nullptr;
  // The element before the current one (null when the current one is the
  // first); equal to `current` while the current element is a deleted one.
  mvlist::Elem* previous = nullptr;
  mvlist::Elem* current = nullptr;
  mvlist::Elem* last = nullptr;
  std::uint32_t flags = 0;
  std::uint32_t dataSize = 0;
  std::uint32_t idSize = 0;
  std::uint32_t count = 0;
  MV_ListCompareFn idCompare = nullptr;
  MV_ListCompareFn dataCompare = nullptr;
};

namespace mvlist {

inline unsigned char* DataOf(Elem* e) { return reinterpret_cast<unsigned char*>(e + 1); }
inline const unsigned char* DataOf(const Elem* e) { return reinterpret_cast<const unsigned char*>(e + 1); }

// Bytes that the element's data takes (0 in a list without data).
std::size_t StoredDataLength(const MV_List& list, const Elem* e);

inline unsigned char* IdOf(const MV_List& list, Elem* e) { return DataOf(e) + AlignUp(StoredDataLength(list, e)); }
inline const unsigned char* IdOf(const MV_List& list, const Elem* e) {
  return DataOf(e) + AlignUp(StoredDataLength(list, e));
}

inline bool HasStrings(const MV_List& list) {
  return (list.flags & (MV_LIST_STRING_ID | MV_LIST_STRING_DATA)) != 0;
}

// Compares two elements: ids first, then data when the ids are equal.
int CompareElems(const MV_List& list, const Elem* a, const Elem* b, MV_ListCompareFn idCompare,
                 MV_ListCompareFn dataCompare);

// Where the links and the cursor stand, for tests. Positions count from 0; -1
// means none. `ok` is false when the links, count, last element or cursor
// disagree with each other.
struct Shape {
  bool ok = false;
  int current = -1;
  int previous = -1;
  std::uint32_t count = 0;
};
Shape Inspect(MV_ListHandle list);

}  // namespace mvlist
