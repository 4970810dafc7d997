// Keyed lists: elements, adding, reading, changing and deleting.

#include "base/mv_list.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "mv_list_internal.h"

using mvlist::DataOf;
using mvlist::Elem;
using mvlist::IdOf;

namespace mvlist {

// String data takes only its characters and the terminator, as BuildElem reserves it: "abc" counts
// 4 whatever the list's data size is.
std::size_t StoredDataLength(const MV_List& list, const Elem* e) {
  if (list.dataSize == 0) return 0;
  if (list.flags & MV_LIST_STRING_DATA) {
    return std::strlen(reinterpret_cast<const char*>(DataOf(e))) + 1;
  }
  return list.dataSize;
}

// Orders by id first and lets the data decide between equal ids. The comparators are arguments, so
// a caller can order by others than those kept in the list.
int CompareElems(const MV_List& list, const Elem* a, const Elem* b, MV_ListCompareFn idCompare,
                 MV_ListCompareFn dataCompare) {
  int c = idCompare(IdOf(list, a), IdOf(list, b), list.idSize);
  if (c == 0 && list.dataSize != 0) c = dataCompare(DataOf(a), DataOf(b), list.dataSize);
  return c;
}

// Walks the chain once to check that count, last and the cursor pair agree with it, and reports
// where the cursor stands. A null list gives the default Shape.
Shape Inspect(MV_ListHandle list) {
  Shape s;
  if (list == nullptr) return s;
  bool ok = true;
  std::uint32_t n = 0;
  const Elem* tail = nullptr;
  for (const Elem* e = list->first; e != nullptr; e = e->next) {
    if (e == list->current) s.current = static_cast<int>(n);
    if (e == list->previous) s.previous = static_cast<int>(n);
    tail = e;
    if (++n > list->count) {  // also stops a cycle
      ok = false;
      break;
    }
  }
  s.count = n;
  ok = ok && n == list->count && tail == list->last;
  if ((list->current != nullptr && s.current < 0) || (list->previous != nullptr && s.previous < 0)) ok = false;
  // The cursor has three valid states: both pointers null; both equal, for the gap left after a
  // deleted element; or previous standing one place before current.
  if (list->current == nullptr) {
    ok = ok && list->previous == nullptr;
  } else if (list->current != list->previous) {
    ok = ok && s.previous == s.current - 1;
  }
  s.ok = ok;
  return s;
}

}  // namespace mvlist

namespace {

// Either flag keeps equal ids from being added. MV_LIST_UNIQUE reports the duplicate, while
// MV_LIST_IGNORE_DUPLICATES drops it silently.
constexpr std::uint32_t kDuplicateFlags = MV_LIST_UNIQUE | MV_LIST_IGNORE_DUPLICATES;

MV_ListCompareFn DefaultCompare(std::uint32_t flags, std::uint32_t stringFlag) {
  return (flags & stringFlag) ? MV_ListCompareStr : MV_ListCompareBytes;
}

// Length that a string value takes when stored in a field of `size` bytes:
// never reads more than size - 1 characters of the source.
std::size_t StringStoreLength(const void* src, std::uint32_t size) {
  // A null string is stored as an empty one, which still needs a byte for its terminator.
  if (src == nullptr) return 1;
  // A size of 0 would wrap in size - 1. MV_ListCreate refuses id size 0, and data of size 0 is not
  // stored. With size 4, "abcdef" takes 4 bytes and is kept as "abc".
  return strnlen(static_cast<const char*>(src), size - 1) + 1;
}

// Copies a value into its place in an element. A null value is stored as zeros.
void StoreValue(unsigned char* dst, const void* src, std::uint32_t size, bool isString) {
  if (isString) {
    // Measured with the same rule BuildElem used to size the block, so the copy and its terminator
    // fit exactly.
    std::size_t len = StringStoreLength(src, size) - 1;
    if (len != 0) std::memcpy(dst, src, len);
    dst[len] = 0;
  } else if (src != nullptr) {
    std::memcpy(dst, src, size);
  } else {
    std::memset(dst, 0, size);
  }
}

// Builds an element holding copies of id and data; null when memory is short.
Elem* BuildElem(const MV_List& list, const void* id, const void* data) {
  // An element is one block: the Elem header, then the data, then the id at an aligned offset.
  // String values take only the room they need, so elements of one list can differ in size.
  const bool stringId = (list.flags & MV_LIST_STRING_ID) != 0;
  const bool stringData = (list.flags & MV_LIST_STRING_DATA) != 0;
  std::size_t dataLen = 0;
  if (list.dataSize != 0) dataLen = stringData ? StringStoreLength(data, list.dataSize) : list.dataSize;
  const std::size_t idLen = stringId ? StringStoreLength(id, list.idSize) : list.idSize;
  const std::size_t idOffset = sizeof(Elem) + mvlist::AlignUp(dataLen);
  void* block = std::malloc(idOffset + idLen);
  if (block == nullptr) return nullptr;
  Elem* e = static_cast<Elem*>(block);
  e->next = nullptr;
  if (list.dataSize != 0) StoreValue(DataOf(e), data, list.dataSize, stringData);
  StoreValue(static_cast<unsigned char*>(block) + idOffset, id, list.idSize, stringId);
  return e;
}

// Header, data and id share one block, so a single free releases them all.
void FreeElem(Elem* e) { std::free(e); }

void CopyOutValue(void* dst, const unsigned char* src, std::uint32_t size, bool isString) {
  if (dst == nullptr) return;
  // For a string only the characters and terminator are written, and the rest of the caller's
  // buffer keeps its contents. A fixed-size value fills the whole field.
  std::size_t n = isString ? std::strlen(reinterpret_cast<const char*>(src)) + 1 : size;
  std::memcpy(dst, src, n);
}

void CopyOut(const MV_List& list, const Elem* e, void* idOut, void* dataOut) {
  CopyOutValue(idOut, IdOf(list, e), list.idSize, (list.flags & MV_LIST_STRING_ID) != 0);
  if (list.dataSize != 0) {
    CopyOutValue(dataOut, DataOf(e), list.dataSize, (list.flags & MV_LIST_STRING_DATA) != 0);
  }
}

bool Matches(const MV_List& list, const Elem* e, const void* id, const void* data) {
  if (list.idCompare(IdOf(list, e), id, list.idSize) != 0) return false;
  // Null data accepts any data, so a search by id alone passes null.
  return data == nullptr || list.dataSize == 0 || list.dataCompare(DataOf(e), data, list.dataSize) == 0;
}

// First element that matches id (and data when given), walking from the head.
Elem* Find(const MV_List& list, const void* id, const void* data, Elem** pred) {
  // A null id finds nothing and leaves *pred unset, so callers start it at null.
  if (id == nullptr) return nullptr;
  Elem* before = nullptr;
  for (Elem* e = list.first; e != nullptr; before = e, e = e->next) {
    if (Matches(list, e, id, data)) {
      // A null predecessor means that the match is the head.
      if (pred != nullptr) *pred = before;
      return e;
    }
  }
  return nullptr;
}

// Elements link forward only, so stepping back costs a walk from the head. The result is null when
// the target is the first element.
Elem* FindPredecessor(const MV_List& list, const Elem* target) {
  Elem* before = nullptr;
  for (Elem* e = list.first; e != nullptr && e != target; e = e->next) before = e;
  return before;
}

// Equal non-null pointers mark the gap after a deleted element. There, current is only the element
// before the gap, not one the caller may update or delete.
bool CursorOnElement(const MV_List& list) { return list.current != nullptr && list.current != list.previous; }

// Links n behind `after` (at the head when null).
void LinkAfter(MV_List& list, Elem* after, Elem* n) {
  if (after != nullptr) {
    n->next = after->next;
    after->next = n;
  } else {
    n->next = list.first;
    list.first = n;
  }
  // This covers both an append and the first element of an empty list.
  if (n->next == nullptr) list.last = n;
  ++list.count;
  // The new element now stands before the current one.
  if (CursorOnElement(list) && n->next == list.current) list.previous = n;
}

// Unlinks e (whose predecessor is pred) without freeing it; a current element
// that goes becomes its predecessor.
void Unlink(MV_List& list, Elem* pred, Elem* e) {
  // The caller must pass the true predecessor, null for the head, since it is not looked up here.
  if (pred != nullptr) {
    pred->next = e->next;
  } else {
    list.first = e->next;
  }
  if (list.last == e) list.last = pred;
  --list.count;
  if (list.current == e) {
    if (list.previous == e) {  // a deleted current element: the mark moves back with it
      list.current = list.previous = pred;
    } else {
      // The cursor now stands on a live element again, so its previous pointer has to be found by
      // a walk. The next forward step still returns the element that followed e. If e was the
      // head, both pointers become null and the walk starts at the new head.
      list.current = pred;
      list.previous = pred != nullptr ? FindPredecessor(list, pred) : nullptr;
    }
  } else if (list.previous == e) {
    list.previous = pred;
  }
}

// Puts n in the place of old (whose predecessor is pred) and frees old.
void Replace(MV_List& list, Elem* pred, Elem* old, Elem* n) {
  n->next = old->next;
  if (pred != nullptr) {
    pred->next = n;
  } else {
    list.first = n;
  }
  // Every list pointer to the old element moves to the new one before the old block is freed. The
  // count stays the same, and a gap after old becomes a gap after n.
  if (list.last == old) list.last = n;
  if (list.current == old) list.current = n;
  if (list.previous == old) list.previous = n;
  FreeElem(old);
}

// Applies the unique and ignore-duplicates flags to a built element: 0 to go
// on, MV_LIST_PRESENT when it was a duplicate to drop, or 86017. The element
// is freed unless the result is 0.
[[nodiscard]] MV_Status DuplicateRule(const MV_List& list, Elem* n) {
  if ((list.flags & kDuplicateFlags) == 0) return 0;
  // The id is read from the built element, so string ids are compared in their stored form. Two
  // long ids that become equal once cut to the id size count as duplicates.
  const unsigned char* id = IdOf(list, n);
  for (const Elem* e = list.first; e != nullptr; e = e->next) {
    if (list.idCompare(IdOf(list, e), id, list.idSize) == 0) {
      FreeElem(n);
      // With both flags set, MV_LIST_UNIQUE wins and the caller sees the error.
      return (list.flags & MV_LIST_UNIQUE) ? MV_LIST_DUPLICATE : MV_LIST_PRESENT;
    }
  }
  return 0;
}

// Builds an element and applies the duplicate rule: *out is null when there
// is nothing to add and the returned status is 0.
[[nodiscard]] MV_Status Prepare(const MV_List& list, const void* id, const void* data, MV_Status noMemory,
                                Elem** out) {
  *out = nullptr;
  Elem* n = BuildElem(list, id, data);
  if (n == nullptr) return noMemory;
  MV_Status st = DuplicateRule(list, n);
  // A dropped duplicate looks like success with no element, which is why callers return when n is
  // null even if the status is 0.
  if (st == MV_LIST_PRESENT) return 0;
  if (st != 0) return st;
  *out = n;
  return 0;
}

void SortedInsert(MV_List& list, Elem* n) {
  // Equal elements compare by data only where equal ids may coexist, so the
  // newest of equal elements goes first.
  const bool byData = (list.flags & kDuplicateFlags) == 0 && list.dataSize != 0;
  Elem* pred = nullptr;
  for (Elem* e = list.first; e != nullptr; pred = e, e = e->next) {
    int c = list.idCompare(IdOf(list, e), IdOf(list, n), list.idSize);
    if (c == 0 && byData) c = list.dataCompare(DataOf(e), DataOf(n), list.dataSize);
    // Stops at the first element that is not smaller. Adding 3 to 1, 3, 5 stops at the old 3, so
    // the new one is linked behind 1 and ahead of its equal. If none stops the loop, the element
    // goes last.
    if (c >= 0) break;
  }
  LinkAfter(list, pred, n);
}

void FreeAll(MV_List& list) {
  for (Elem* e = list.first; e != nullptr;) {
    // The link must be read before the block that holds it is freed.
    Elem* next = e->next;
    FreeElem(e);
    e = next;
  }
  // Only the elements and cursor are reset. Sizes, flags and comparators remain, so an emptied
  // list can be filled again.
  list.first = list.last = list.current = list.previous = nullptr;
  list.count = 0;
}

[[nodiscard]] MV_Status EndOfList(const MV_List& list, void* idOut) {
  // The id buffer is cleared over the full id size, also for string ids, so it must be that large.
  // The data buffer is left alone at the end of a list.
  if (idOut != nullptr) std::memset(idOut, 0, list.idSize);
  return MV_LIST_END;
}

// Adds every element of src (all, or those whose id equals `onlyId`) to dst,
// in order, as a copy or merge does. At most `limit` elements are read, so a
// list merged into itself ends.
[[nodiscard]] MV_Status AddAll(MV_ListHandle dst, const MV_List& src, const void* onlyId, std::uint32_t limit) {
  const bool sorted = (dst->flags & MV_LIST_SORTED) != 0;
  const Elem* e = src.first;
  // For a list a, b merged into itself, the limit of 2 was taken before anything was added, so the
  // result is a, b, a, b instead of a walk that chases its own additions.
  for (std::uint32_t i = 0; i < limit && e != nullptr; ++i, e = e->next) {
    const unsigned char* id = IdOf(src, e);
    if (onlyId != nullptr && src.idCompare(id, onlyId, src.idSize) != 0) continue;
    const void* data = src.dataSize != 0 ? DataOf(e) : nullptr;
    // A sorted list refuses MV_ListAddLast, and an unsorted one would be reversed by MV_ListAddTo,
    // so the flag picks the call. A failure midway leaves the elements added so far in dst.
    MV_Status st = sorted ? MV_ListAddTo(dst, id, data) : MV_ListAddLast(dst, id, data);
    if (st != 0) return st;
  }
  return 0;
}

[[nodiscard]] MV_Status CopyList(MV_ListHandle* newHandle, MV_ListHandle list, const void* onlyId) {
  // The caller's handle is cleared first and set only after a full copy, so it never refers to a
  // partly filled list.
  if (newHandle == nullptr) return MV_LIST_COPY_NULL;
  *newHandle = nullptr;
  if (list == nullptr) return MV_LIST_COPY_NULL;
  MV_ListHandle copy = nullptr;
  // The copy gets the same flags and comparators, so its additions obey the same duplicate and
  // order rules. The cursor position is not carried over.
  MV_Status st =
      MV_ListCreate(&copy, list->idSize, list->dataSize, list->flags, list->idCompare, list->dataCompare);
  if (st != 0) return st;
  st = AddAll(copy, *list, onlyId, list->count);
  if (st != 0) {
    (void)MV_ListDestroy(&copy);  // the failure above is the one reported
    return st;
  }
  *newHandle = copy;
  return 0;
}

// A unique list must hold no two equal ids; copying it finds out.
[[nodiscard]] MV_Status CheckUnique(MV_ListHandle list) {
  // MV_LIST_UNIQUE must already be set on the list, because the copy inherits it and then fails on
  // the second equal id. A shortage of memory is returned the same way, so a nonzero status does
  // not prove a duplicate.
  MV_ListHandle copy = nullptr;
  MV_Status st = MV_ListCopy(&copy, list);
  (void)MV_ListDestroy(&copy);  // fails only on a null handle
  return st;
}

}  // namespace

// ---------------------------------------------------------------------------
// Creating and destroying

[[nodiscard]] MV_Status MV_ListCreate(MV_ListHandle* handle, std::uint32_t idSize, std::uint32_t dataSize,
                                      std::uint32_t flags, MV_ListCompareFn idCompare,
                                      MV_ListCompareFn dataCompare) {
  if (handle == nullptr) return MV_LIST_CREATE_NOMEM;
  *handle = nullptr;
  // Data may have size 0, but an id is required: it is what searches and duplicate checks compare.
  if (idSize == 0) return MV_LIST_CREATE_IDSIZE;
  MV_List* list = new (std::nothrow) MV_List;
  if (list == nullptr) return MV_LIST_CREATE_NOMEM;
  if (dataSize == 0) flags |= MV_LIST_NODATA;
  list->flags = flags;
  list->dataSize = dataSize;
  list->idSize = idSize;
  // Without a comparator from the caller, the string flags choose between string and byte
  // comparison, separately for id and data.
  list->idCompare = idCompare != nullptr ? idCompare : DefaultCompare(flags, MV_LIST_STRING_ID);
  list->dataCompare = dataCompare != nullptr ? dataCompare : DefaultCompare(flags, MV_LIST_STRING_DATA);
  *handle = list;
  return 0;
}

[[nodiscard]] MV_Status MV_ListDestroy(MV_ListHandle* handle) {
  if (handle == nullptr) return MV_LIST_DESTROY_NULL;
  // The caller's handle is nulled before the memory goes, so destroying through it again returns
  // MV_LIST_DESTROY_NULL instead of freeing twice.
  MV_List* list = *handle;
  *handle = nullptr;
  if (list == nullptr) return MV_LIST_DESTROY_NULL;
  FreeAll(*list);
  delete list;
  return 0;
}

[[nodiscard]] MV_Status MV_ListDeleteAll(MV_ListHandle list) {
  if (list == nullptr) return MV_LIST_DELETEALL_NULL;
  FreeAll(*list);
  return 0;
}

[[nodiscard]] MV_Status MV_ListCopy(MV_ListHandle* newHandle, MV_ListHandle list) {
  return CopyList(newHandle, list, nullptr);
}

[[nodiscard]] MV_Status MV_ListCopyById(MV_ListHandle* newHandle, MV_ListHandle list, const void* id) {
  // CopyList takes a null id to mean every element, so a null id has to be stopped here. An id
  // without a match is different: it gives an empty list and status 0.
  if (list != nullptr && id == nullptr) {
    if (newHandle != nullptr) *newHandle = nullptr;
    return MV_LIST_NOT_FOUND;
  }
  return CopyList(newHandle, list, id);
}

[[nodiscard]] MV_Status MV_ListMerge(MV_ListHandle list, MV_ListHandle other) {
  if (list == nullptr) return MV_LIST_MERGE_NULL;
  if (other == nullptr) return MV_LIST_MERGE_SRC_NULL;
  // Elements are carried over as raw ids and data, so both lists must agree on sizes and
  // comparators. The flags may differ; those of the receiving list decide on order and duplicates.
  if (list->idSize != other->idSize || list->dataSize != other->dataSize || list->idCompare != other->idCompare ||
      list->dataCompare != other->dataCompare) {
    return MV_LIST_MERGE_MISMATCH;
  }
  return AddAll(list, *other, nullptr, other->count);
}

// ---------------------------------------------------------------------------
// Adding

[[nodiscard]] MV_Status MV_ListAddTo(MV_ListHandle list, const void* id, const void* data) {
  if (list == nullptr) return MV_LIST_ADDHEAD_NULL;
  const bool sorted = (list->flags & MV_LIST_SORTED) != 0;
  Elem* n = nullptr;
  MV_Status st = Prepare(*list, id, data, sorted ? MV_LIST_NOMEM : MV_LIST_ADDHEAD_NOMEM, &n);
  if (st != 0 || n == nullptr) return st;
  // Without the sorted flag new elements go to the head, so adding a and then b gives b, a.
  if (sorted) {
    SortedInsert(*list, n);
  } else {
    LinkAfter(*list, nullptr, n);
  }
  return 0;
}

[[nodiscard]] MV_Status MV_ListAddLast(MV_ListHandle list, const void* id, const void* data) {
  if (list == nullptr) return MV_LIST_APPEND_NULL;
  if (list->flags & MV_LIST_SORTED) return MV_LIST_ADDLAST_SORTED;
  Elem* n = nullptr;
  MV_Status st = Prepare(*list, id, data, MV_LIST_NOMEM, &n);
  if (st != 0 || n == nullptr) return st;
  // On an empty list last is null, and LinkAfter then places the element at the head.
  LinkAfter(*list, list->last, n);
  return 0;
}

[[nodiscard]] MV_Status MV_ListInsertBefore(MV_ListHandle list, const void* id, const void* data,
                                            const void* newId, const void* newData) {
  if (list == nullptr) return MV_LIST_INSBEFORE_NULL;
  if (list->flags & MV_LIST_SORTED) return MV_LIST_INSBEFORE_SORTED;
  Elem* n = nullptr;
  // The element is built and checked before the position is looked up, so a failure leaves the
  // list untouched.
  MV_Status st = Prepare(*list, newId, newData, MV_LIST_NOMEM, &n);
  if (st != 0 || n == nullptr) return st;
  Elem* pred = nullptr;
  if (Find(*list, id, data, &pred) == nullptr) pred = nullptr;  // no match: at the head
  LinkAfter(*list, pred, n);
  return 0;
}

[[nodiscard]] MV_Status MV_ListInsertAfter(MV_ListHandle list, const void* id, const void* data, const void* newId,
                                           const void* newData) {
  if (list == nullptr) return MV_LIST_INSAFTER_NULL;
  if (list->flags & MV_LIST_SORTED) return MV_LIST_INSAFTER_SORTED;
  Elem* n = nullptr;
  MV_Status st = Prepare(*list, newId, newData, MV_LIST_NOMEM, &n);
  if (st != 0 || n == nullptr) return st;
  Elem* at = Find(*list, id, data, nullptr);
  // Without a match the element goes to the end, whereas MV_ListInsertBefore falls back to the
  // head.
  LinkAfter(*list, at != nullptr ? at : list->last, n);
  return 0;
}

// ---------------------------------------------------------------------------
// Reading

[[nodiscard]] MV_Status MV_ListGetFirst(MV_ListHandle list, void* idOut, void* dataOut) {
  if (list == nullptr) return MV_LIST_GETFIRST_NULL;
  if (list->first == nullptr) return EndOfList(*list, idOut);
  // Reading the first element restarts the walk wherever the cursor was, and previous is null
  // because nothing stands before the head.
  list->current = list->first;
  list->previous = nullptr;
  CopyOut(*list, list->current, idOut, dataOut);
  return 0;
}

[[nodiscard]] MV_Status MV_ListGetNext(MV_ListHandle list, void* idOut, void* dataOut) {
  if (list == nullptr) return MV_LIST_GETNEXT_NULL;
  // With no cursor the walk begins at the head. Since reaching the end clears the cursor, the call
  // after MV_LIST_END starts over.
  if (list->current == nullptr) return MV_ListGetFirst(list, idOut, dataOut);
  // This also serves the gap state. In a, b, c with b deleted through the cursor, current and
  // previous are both a, so the step returns c and leaves previous at a.
  Elem* next = list->current->next;
  if (next == nullptr) {
    list->current = list->previous = nullptr;
    return EndOfList(*list, idOut);
  }
  list->previous = list->current;
  list->current = next;
  CopyOut(*list, next, idOut, dataOut);
  return 0;
}

[[nodiscard]] MV_Status MV_ListGetPrev(MV_ListHandle list, void* idOut, void* dataOut) {
  if (list == nullptr) return MV_LIST_GETPREV_NULL;
  // At the first element the cursor stays where it is, unlike MV_ListGetNext, which clears it at
  // the end.
  if (list->current == nullptr || list->previous == nullptr) return EndOfList(*list, idOut);
  // In the gap state this lands on the element before the deleted one, and the lookup below makes
  // the pair regular again.
  list->current = list->previous;
  list->previous = FindPredecessor(*list, list->current);
  CopyOut(*list, list->current, idOut, dataOut);
  return 0;
}

[[nodiscard]] MV_Status MV_ListGetLast(MV_ListHandle list, void* idOut, void* dataOut) {
  if (list == nullptr) return MV_LIST_GETLAST_NULL;
  if (list->last == nullptr) return EndOfList(*list, idOut);
  list->current = list->last;
  list->previous = FindPredecessor(*list, list->last);
  CopyOut(*list, list->current, idOut, dataOut);
  return 0;
}

[[nodiscard]] MV_Status MV_ListGet(MV_ListHandle list, const void* id, void* dataOut) {
  if (list == nullptr) return MV_LIST_GET_NULL;
  Elem* pred = nullptr;
  // The lookup does not move the cursor, so it can be mixed with a walk. Only the first element
  // with this id is read.
  Elem* e = Find(*list, id, nullptr, &pred);
  if (e == nullptr) return MV_LIST_NOT_FOUND;
  CopyOut(*list, e, nullptr, dataOut);
  if ((list->flags & MV_LIST_MOVE_TO_FRONT) == 0 || pred == nullptr) return 0;

  // For a, b, c and a hit on c, the list becomes c, a, b: c is cut out behind b, last moves to b,
  // and c is linked ahead of the old head.
  Elem* oldFirst = list->first;
  pred->next = e->next;
  if (list->last == e) list->last = pred;
  e->next = oldFirst;
  list->first = e;

  // The cursor stays on its element; its predecessor may have changed.
  if (CursorOnElement(*list)) {
    if (list->current == e) {
      list->previous = nullptr;
    } else if (list->previous == e) {
      // The current element used to follow e, so after the move it follows e's old predecessor.
      list->previous = pred;
    } else if (list->current == oldFirst) {
      // The old head now has e in front of it.
      list->previous = e;
    }
  } else if (list->current == e) {
    // A deleted current element stands for the gap after e: that gap is now
    // after e's old predecessor, so the walk goes on where it would have.
    list->current = list->previous = pred;
  }
  return 0;
}

[[nodiscard]] MV_Status MV_ListGetElemNum(MV_ListHandle list, std::uint32_t* count) {
  if (list == nullptr) return MV_LIST_SIZE_NULL;
  if (count != nullptr) *count = list->count;
  return 0;
}

[[nodiscard]] MV_Status MV_ListGetDataSize(MV_ListHandle list, std::uint32_t* size) {
  if (list == nullptr) return MV_LIST_SIZE_NULL;
  if (size != nullptr) *size = list->dataSize;
  return 0;
}

[[nodiscard]] MV_Status MV_ListGetIdSize(MV_ListHandle list, std::uint32_t* size) {
  if (list == nullptr) return MV_LIST_SIZE_NULL;
  if (size != nullptr) *size = list->idSize;
  return 0;
}

// ---------------------------------------------------------------------------
// Changing

[[nodiscard]] MV_Status MV_ListChangeData(MV_ListHandle list, const void* id, const void* data,
                                          const void* newData) {
  if (list == nullptr) return MV_LIST_GET_NULL;
  // The data takes part in the sort order where equal ids may coexist, so a sorted list does not
  // allow changing it in place.
  if (list->flags & MV_LIST_SORTED) return MV_LIST_CHANGEDATA_SORTED;
  Elem* pred = nullptr;
  Elem* e = Find(*list, id, data, &pred);
  if (e == nullptr) return MV_LIST_NOT_FOUND;
  // A list without data has nothing to change, but an unknown id is still reported first.
  if (list->dataSize == 0) return 0;
  if (list->flags & MV_LIST_STRING_DATA) {
    // The block was sized for the old string, so a new element is built. It copies the id out of
    // e, which Replace frees only afterwards.
    Elem* n = BuildElem(*list, IdOf(*list, e), newData);
    if (n == nullptr) return MV_LIST_NOMEM;
    Replace(*list, pred, e, n);
  } else {
    StoreValue(DataOf(e), newData, list->dataSize, false);
  }
  return 0;
}

[[nodiscard]] MV_Status MV_ListUpdateCurrent(MV_ListHandle list, const void* id, const void* data) {
  if (list == nullptr) return MV_LIST_UPDATECUR_NULL;
  if (list->flags & MV_LIST_SORTED) return MV_LIST_UPDATECUR_BAD;
  if (list->current == nullptr) return MV_LIST_END;
  // In the gap state current is the deleted element's predecessor, which must not be overwritten
  // by mistake.
  if (list->current == list->previous) return MV_LIST_UPDATECUR_BAD;
  Elem* e = list->current;
  if (mvlist::HasStrings(*list)) {
    Elem* n = BuildElem(*list, id, data);
    if (n == nullptr) return MV_LIST_NOMEM;
    // With the cursor on an element, previous is its true predecessor, so no search is needed.
    Replace(*list, list->previous, e, n);
  } else {
    if (list->dataSize != 0) StoreValue(DataOf(e), data, list->dataSize, false);
    StoreValue(IdOf(*list, e), id, list->idSize, false);
  }
  return 0;
}

[[nodiscard]] MV_Status MV_ListSetFlag(MV_ListHandle list, std::uint32_t flag, std::uint32_t value) {
  if (list == nullptr) return MV_LIST_SETFLAG_NULL;
  // Flags that choose string or fixed-size storage cannot be switched, because existing elements
  // were laid out by them.
  if ((flag != MV_LIST_SORTED && flag != MV_LIST_UNIQUE && flag != MV_LIST_MOVE_TO_FRONT) || value > 1) {
    return MV_LIST_BAD_FLAG;
  }
  if (value == 0) {
    list->flags &= ~flag;
    return 0;
  }
  const std::uint32_t oldFlags = list->flags;
  // Set before the check because CheckUnique works on a copy that takes over the list's flags.
  list->flags |= flag;
  MV_Status st = 0;
  if (flag == MV_LIST_UNIQUE) {
    st = CheckUnique(list);
  } else if (flag == MV_LIST_SORTED) {
    st = MV_ListQuickSort(list, nullptr, nullptr);
  }
  // A list that cannot be made to keep the flag's promise keeps its old flags.
  if (st != 0) list->flags = oldFlags;
  return st;
}

[[nodiscard]] MV_Status MV_ListSetCompare(MV_ListHandle list, MV_ListCompareFn idCompare,
                                          MV_ListCompareFn dataCompare) {
  if (list == nullptr) return MV_LIST_SETCOMPARE_NULL;
  const MV_ListCompareFn oldId = list->idCompare;
  const MV_ListCompareFn oldData = list->dataCompare;
  // The new comparators go in before the checks, since both the copy in CheckUnique and the sort
  // take the list as it stands. A null argument selects the default for the list's flags.
  list->idCompare = idCompare != nullptr ? idCompare : DefaultCompare(list->flags, MV_LIST_STRING_ID);
  list->dataCompare = dataCompare != nullptr ? dataCompare : DefaultCompare(list->flags, MV_LIST_STRING_DATA);
  MV_Status st = 0;
  if (list->flags & MV_LIST_UNIQUE) st = CheckUnique(list);
  if (st == 0 && (list->flags & MV_LIST_SORTED)) st = MV_ListQuickSort(list, nullptr, nullptr);
  // Comparators that the list cannot be checked or ordered by are not kept.
  if (st != 0) {
    list->idCompare = oldId;
    list->dataCompare = oldData;
  }
  return st;
}

// ---------------------------------------------------------------------------
// Deleting

[[nodiscard]] MV_Status MV_ListDeleteFrom(MV_ListHandle list, const void* id, const void* data) {
  if (list == nullptr) return MV_LIST_DELETEFROM_NULL;
  bool deleted = false;
  // Removes every match, or every element with this id when data is null. Each round searches
  // again from the head, and Unlink keeps the cursor valid between rounds.
  for (;;) {
    Elem* pred = nullptr;
    Elem* e = Find(*list, id, data, &pred);
    if (e == nullptr) break;
    Unlink(*list, pred, e);
    FreeElem(e);
    deleted = true;
  }
  return deleted ? MV_Status{0} : MV_Status{MV_LIST_NOT_FOUND};
}

[[nodiscard]] MV_Status MV_ListDeleteCurrent(MV_ListHandle list) {
  if (list == nullptr) return MV_LIST_DELETECUR_NULL;
  Elem* e = list->current;
  if (e == nullptr) return MV_LIST_END;
  // A second delete without a walk step in between is refused; otherwise it would remove the
  // predecessor, which the caller never chose.
  if (e == list->previous) return MV_LIST_DELETECUR_TWICE;
  Elem* pred = list->previous;
  // Mark the cursor as standing on a deleted element: the next walk step
  // returns the element that followed it.
  list->current = list->previous = pred;
  // The cursor was moved off e first, so the cursor handling in Unlink does not apply. Left on e,
  // it would end up on the predecessor as a live element. If e was the head, both pointers are
  // null and the next step returns the new head.
  Unlink(*list, pred, e);
  FreeElem(e);
  return 0;
}
