// Keyed lists: sorting in place.
//
// Elements are never relinked: a sort exchanges ids and data between elements,
// which is why lists whose string values make elements differ in size cannot
// be sorted. Pending ranges wait on an explicit stack (itself a list) instead
// of the call stack, so a long list cannot overflow it.

#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/mv_list.h"
#include "mv_list_internal.h"

using mvlist::DataOf;
using mvlist::Elem;
using mvlist::IdOf;

namespace {

// A pending range as the 12-byte id of a stack element: the element count
// (32 bits) and the range's first element (a native pointer). The last
// element is not kept: the count reaches it.
constexpr std::uint32_t kRangeSize = 12;
static_assert(sizeof(std::uint32_t) + sizeof(std::uint64_t) == kRangeSize);
static_assert(sizeof(Elem*) <= sizeof(std::uint64_t));

struct Range {
  std::uint32_t count = 0;
  Elem* first = nullptr;
};

void EncodeRange(const Range& r, unsigned char* out) {
  const std::uint64_t address = reinterpret_cast<std::uintptr_t>(r.first);
  std::memcpy(out, &r.count, sizeof r.count);
  std::memcpy(out + sizeof r.count, &address, sizeof address);
}

Range DecodeRange(const unsigned char* in) {
  Range r;
  std::uint64_t address = 0;
  std::memcpy(&r.count, in, sizeof r.count);
  std::memcpy(&address, in + sizeof r.count, sizeof address);
  r.first = reinterpret_cast<Elem*>(static_cast<std::uintptr_t>(address));
  return r;
}

[[nodiscard]] MV_Status Push(MV_ListHandle stack, const Range& r) {
  unsigned char id[kRangeSize];
  EncodeRange(r, id);
  return MV_ListAddTo(stack, id, nullptr) == 0 ? MV_Status{0} : MV_Status{MV_LIST_WORK_NOMEM};
}

struct FreeDeleter {
  void operator()(unsigned char* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<unsigned char, FreeDeleter>;

class Sorter {
 public:
  Sorter(MV_List& list, MV_ListCompareFn idCompare, MV_ListCompareFn dataCompare)
      : list_(list), idCompare_(idCompare), dataCompare_(dataCompare) {}

  [[nodiscard]] MV_Status Run() {
    idWork_.reset(static_cast<unsigned char*>(std::malloc(list_.idSize)));
    if (idWork_ == nullptr) return MV_LIST_WORK_NOMEM;
    if (list_.dataSize != 0) {
      dataWork_.reset(static_cast<unsigned char*>(std::malloc(list_.dataSize)));
      if (dataWork_ == nullptr) return MV_LIST_WORK_NOMEM;
    }
    MV_ListHandle stack = nullptr;
    if (MV_ListCreate(&stack, kRangeSize, 0, 0, nullptr, nullptr) != 0) return MV_LIST_WORK_NOMEM;
    MV_Status st = Push(stack, Range{list_.count, list_.first});
    unsigned char top[kRangeSize];
    while (st == 0 && MV_ListGetFirst(stack, top, nullptr) == 0) {
      (void)MV_ListDeleteCurrent(stack);  // cannot fail right after GetFirst
      Range lower;
      Range upper;
      if (!Partition(DecodeRange(top), &lower, &upper)) continue;
      if (lower.count > 1) st = Push(stack, lower);
      if (st == 0 && upper.count > 1) st = Push(stack, upper);
    }
    (void)MV_ListDestroy(&stack);  // fails only on a null handle
    return st;
  }

 private:
  // Partitions a range around its first element. Returns false when the
  // range is done (fewer than two elements, or all equal to the pivot).
  bool Partition(const Range& r, Range* lower, Range* upper) {
    if (r.count < 2) return false;
    Elem* pivot = r.first;
    Elem* lowEnd = pivot;  // last element of the lower part grown so far
    std::uint32_t lowCount = 0;
    bool allEqual = true;
    Elem* e = pivot->next;
    for (std::uint32_t i = 1; i < r.count; ++i, e = e->next) {
      const int c = mvlist::CompareElems(list_, e, pivot, idCompare_, dataCompare_);
      if (c != 0) allEqual = false;
      if (c <= 0) {
        lowEnd = lowEnd->next;
        ++lowCount;
        if (lowEnd != e) Exchange(lowEnd, e);
      }
    }
    if (allEqual) return false;
    if (lowEnd != pivot) Exchange(pivot, lowEnd);
    *lower = Range{lowCount, r.first};
    *upper = Range{r.count - 1 - lowCount, lowEnd->next};
    return true;
  }

  void Exchange(Elem* a, Elem* b) {
    Swap(IdOf(list_, a), IdOf(list_, b), idWork_.get(), list_.idSize);
    if (list_.dataSize != 0) Swap(DataOf(a), DataOf(b), dataWork_.get(), list_.dataSize);
  }

  static void Swap(unsigned char* a, unsigned char* b, unsigned char* work, std::uint32_t n) {
    std::memcpy(work, a, n);
    std::memcpy(a, b, n);
    std::memcpy(b, work, n);
  }

  MV_List& list_;
  MV_ListCompareFn idCompare_;
  MV_ListCompareFn dataCompare_;
  Buffer idWork_;
  Buffer dataWork_;
};

}  // namespace

[[nodiscard]] MV_Status MV_ListQuickSort(MV_ListHandle list, MV_ListCompareFn idCompare,
                                         MV_ListCompareFn dataCompare) {
  if (list == nullptr) return MV_LIST_QUICKSORT_NULL;
  if (mvlist::HasStrings(*list)) return MV_LIST_QUICKSORT_REFUSED;
  // A sorted list keeps the order of its own comparators.
  if ((list->flags & MV_LIST_SORTED) && ((idCompare != nullptr && idCompare != list->idCompare) ||
                                         (dataCompare != nullptr && dataCompare != list->dataCompare))) {
    return MV_LIST_QUICKSORT_REFUSED;
  }
  if (list->count < 2) return 0;
  Sorter sorter(*list, idCompare != nullptr ? idCompare : list->idCompare,
                dataCompare != nullptr ? dataCompare : list->dataCompare);
  return sorter.Run();
}
