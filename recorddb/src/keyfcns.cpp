// Key files: B-tree pages, search, moves, insertion with splits, deletion
// with rotations and merges, and the key engine calls.
#include "keyfcns.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

#include "dberr.h"
#include "dio.h"
#include "fieldcmp.h"

namespace rdb {

namespace {

constexpr const char* kModule = "KEYFCNS";
constexpr DB_STATUS kNotAKey = -17;
constexpr DB_STATUS kKeyFileInconsistency = -910;

// Key page layout: write time (4), entry count (2), slots, trailing child (4).
// The child field of slot n is where the trailing child of an n-entry page
// lies, so child(i) for i in 0..n reads either.
constexpr int kCountAt = 4;
constexpr int kSlotsAt = 6;
// Slot layout: child (4), prefix (2), value (L), address (4), zeros.
constexpr int kPrefixAt = 4;
constexpr int kValueAt = 6;
constexpr std::int32_t kNoChild = -1;
constexpr std::int32_t kRootPage = 1;

thread_local KeySelection t_sel;
// The selected field's order, for the comparisons of its descents.
thread_local FlatOrder t_order;
thread_local KeyTreeCounters t_counters;

using Slot = std::array<std::byte, kMaxKeySlot>;

// ------------------------------------------------------------ page access

std::byte* slot_at(std::byte* page, int i) { return page + kSlotsAt + i * t_sel.slot_size; }
int count_of(const std::byte* page) { return get_i16(page + kCountAt); }
void set_count(std::byte* page, int n) { put_i16(page + kCountAt, static_cast<std::int16_t>(n)); }
std::int32_t child_of(std::byte* page, int i) { return get_i32(slot_at(page, i)); }
std::int16_t prefix_of(std::byte* page, int i) { return get_i16(slot_at(page, i) + kPrefixAt); }
DB_ADDRESS address_in(const std::byte* slot) {
  return static_cast<DB_ADDRESS>(get_i32(slot + kValueAt + t_sel.length));
}

// A page number read from the key file may be followed only when it names a
// page that exists and is not the root.
bool valid_child(std::int32_t page) { return page > kRootPage && page < dio_next_slot(t_sel.key_file); }

// Fetches a key page without pinning it and checks its entry count. The
// buffer is valid until the next page-cache call.
[[nodiscard]] DB_STATUS fetch(std::int32_t page, std::byte** buf, int* count) {
  if (page == kRootPage && dio_next_slot(t_sel.key_file) <= kRootPage)
    return dberr(kKeyFileInconsistency, kModule, __LINE__);
  DB_STATUS st = dio_get_page(page, false, buf);
  if (st != 0) return st;
  const int n = count_of(*buf);
  if (n < 0 || n > t_sel.slots_per_page) return dberr(kKeyFileInconsistency, kModule, __LINE__);
  // Only the root of an empty key file has no entries; it is a leaf.
  if (n == 0 && (page != kRootPage || child_of(*buf, 0) != kNoChild))
    return dberr(kKeyFileInconsistency, kModule, __LINE__);
  *count = n;
  return 0;
}

// The pages one change works on. Each is pinned and marked changed before a
// byte of it moves, so a refused change (no write lock, no transaction) is
// found before anything is touched, and a page left pinned by a failure is
// never a changed image the cache takes for a clean one. Pages still pinned
// when the set ends are unpinned.
class PinnedPages {
 public:
  PinnedPages() = default;
  PinnedPages(const PinnedPages&) = delete;
  PinnedPages& operator=(const PinnedPages&) = delete;
  ~PinnedPages() {
    for (int i = 0; i < n_; ++i) (void)dio_unpin_page(pages_[i]);  // the page is pinned: unpinning cannot fail
  }

  // `count`, when given, receives the page's entry count, which is checked.
  DB_STATUS pin(std::int32_t page, std::byte** buf, int* count) {
    if (n_ == kMax) return dberr(DBE_SYSTEM, kModule, __LINE__);
    DB_STATUS st = dio_get_page(page, true, buf);
    if (st != 0) return st;
    pages_[n_++] = page;
    st = dio_mark_dirty(page);
    if (st != 0) return st;
    st = dio_get_page(page, true, buf);
    if (st != 0) {
      --n_;
      return st;
    }
    if (count != nullptr) {
      const int n = count_of(*buf);
      if (n < 0 || n > t_sel.slots_per_page) return dberr(kKeyFileInconsistency, kModule, __LINE__);
      *count = n;
    }
    return 0;
  }

  // The page is complete: its pin is dropped.
  DB_STATUS release(std::int32_t page) {
    for (int i = 0; i < n_; ++i) {
      if (pages_[i] != page) continue;
      const DB_STATUS st = dio_mark_dirty(page);
      if (st != 0) return st;
      pages_[i] = pages_[--n_];
      return 0;
    }
    return 0;
  }

  DB_STATUS release_all() {
    DB_STATUS first = 0;
    while (n_ > 0) {
      const std::int32_t page = pages_[n_ - 1];
      const DB_STATUS st = release(page);
      if (st != 0) {
        if (first == 0) first = st;
        break;
      }
    }
    return first;
  }

 private:
  static constexpr int kMax = 4;
  std::int32_t pages_[kMax] = {};
  int n_ = 0;
};

// ----------------------------------------------------------------- helpers

TASK_CONTEXT* selected_task() { return t_sel.task == cur() ? t_sel.task : nullptr; }

// Every hand-out of a position may move it: counted, so that a remembered
// position can tell it has not moved since.
thread_local std::uint64_t t_position_uses = 0;

KEY_POSITION& position() {
  ++t_position_uses;
  return cur()->key_positions[static_cast<std::size_t>(t_sel.key_number)];
}

const FIELD_ENTRY* selected_field() { return &cur()->tables.fields[static_cast<std::size_t>(t_sel.field)]; }

// The internal operations work on the selection the caller made.
[[nodiscard]] DB_STATUS check_selection() {
  TASK_CONTEXT* ctx = selected_task();
  if (ctx == nullptr || t_sel.key_number < 0 ||
      static_cast<std::size_t>(t_sel.key_number) >= ctx->key_positions.size()) {
    return dberr(DBE_SYSTEM, kModule, __LINE__);
  }
  return 0;
}

bool is_plain_string(const FIELD_ENTRY& f) { return f.type == 'c' && f.dims[1] == 0; }

// Copies as strncpy does: up to and including the NUL, the rest zero.
void copy_string(std::byte* dst, const std::byte* src, std::size_t n) {
  std::size_t i = 0;
  for (; i < n && src[i] != std::byte{0}; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = std::byte{0};
}

// The last lookup of a unique key that missed: an insert of the same value
// that follows with nothing in between (the duplicate check of a new record,
// then its insert) takes the position found instead of descending again. A
// unique key has no equal entry, so the address that orders equal entries
// changes nothing. Not in shared mode, where other processes change the
// files between calls.
struct UniqueMiss {
  const TASK_CONTEXT* task = nullptr;
  std::int32_t key_number = -1;
  std::uint64_t uses = 0;  // t_position_uses right after the lookup
  Slot value{};
};
thread_local UniqueMiss t_miss;

// The value as the key holds it (a plain string ends at its NUL).
void stored_value(const std::byte* value, std::byte* out) {
  if (is_plain_string(*selected_field())) {
    copy_string(out, value, static_cast<std::size_t>(t_sel.length));
  } else {
    std::memcpy(out, value, static_cast<std::size_t>(t_sel.length));
  }
}

void remember_miss(const std::byte* value) {
  t_miss.task = cur();
  t_miss.key_number = t_sel.key_number;
  t_miss.uses = t_position_uses;
  stored_value(value, t_miss.value.data());
}

// Whether the selected key's position is where `value` goes, as the last
// unique miss left it.
bool positioned_for(const std::byte* value) {
  const TASK_CONTEXT* ctx = cur();
  if (!t_sel.unique || t_miss.task != ctx || ctx->open_state == kOpenShared ||
      t_miss.key_number != t_sel.key_number || t_miss.uses != t_position_uses) {
    return false;
  }
  const KEY_POSITION& pos = ctx->key_positions[static_cast<std::size_t>(t_sel.key_number)];
  if (pos.state != KEY_BETWEEN) return false;
  Slot stored{};
  stored_value(value, stored.data());
  return std::memcmp(t_miss.value.data(), stored.data(), static_cast<std::size_t>(t_sel.length)) == 0;
}

// Every change of a key file's entries, and every event after which a path
// read before may no longer lead where it did (a commit or abort, a lock
// given back, an open), counted: key_invalidate_positions is called for each.
thread_local std::uint64_t t_key_changes = 0;

// The last lookup that stopped on an entry, with the path to it: a delete of
// that entry while no key file has changed since (a record found by its key,
// then deleted or its key changed, with other lookups in between) takes the
// path instead of descending again. Not in shared mode, where other
// processes change the files between calls.
struct FoundEntry {
  const TASK_CONTEXT* task = nullptr;
  std::int32_t key_number = -1;
  std::uint64_t changes = 0;  // t_key_changes at the lookup
  std::int16_t level = 0;
  std::array<KeyPathElement, 32> path{};
  Slot slot{};  // the entry's whole slot, as key_locate leaves it in last_key
};
thread_local FoundEntry t_found;

void remember_found(const KEY_POSITION& pos) {
  TASK_CONTEXT* ctx = cur();
  t_found.task = nullptr;
  if (ctx->open_state == kOpenShared || pos.level < 0 ||
      static_cast<std::size_t>(pos.level) >= t_found.path.size())
    return;
  t_found.task = ctx;
  t_found.key_number = t_sel.key_number;
  t_found.changes = t_key_changes;
  t_found.level = pos.level;
  std::copy(pos.path.begin(), pos.path.begin() + pos.level + 1, t_found.path.begin());
  std::memcpy(t_found.slot.data(), ctx->last_key.data(), static_cast<std::size_t>(t_sel.slot_size));
}

void copy_to_last(const std::byte* slot) {
  std::memcpy(cur()->last_key.data(), slot, static_cast<std::size_t>(t_sel.slot_size));
}

// The position takes the last entry as its saved entry.
void take_last(KEY_POSITION& pos) {
  const std::byte* last = cur()->last_key.data();
  std::fill(pos.saved.begin(), pos.saved.end(), std::byte{0});
  std::memcpy(pos.saved.data(), last + kValueAt, static_cast<std::size_t>(t_sel.slot_size - kValueAt));
  pos.address = address_in(last);
}

// Puts the selected key's position on the entry (value, address) as the
// last lookup that found it left it, when no key file has changed since and
// the path still leads to that entry; `*found` says whether it did.
[[nodiscard]] DB_STATUS found_again(const std::byte* value, DB_ADDRESS address, bool* found) {
  TASK_CONTEXT* ctx = cur();
  *found = false;
  if (t_found.task != ctx || ctx->open_state == kOpenShared || t_found.key_number != t_sel.key_number ||
      t_found.changes != t_key_changes || address_in(t_found.slot.data()) != address ||
      get_i16(t_found.slot.data() + kPrefixAt) != t_sel.prefix) {
    return 0;
  }
  Slot stored{};
  stored_value(value, stored.data());
  if (std::memcmp(t_found.slot.data() + kValueAt, stored.data(), static_cast<std::size_t>(t_sel.length)) != 0)
    return 0;
  // Pages that exist, and the slot holding this very entry (a file made new
  // again since fails here).
  if (t_found.path[0].page != kRootPage) return 0;
  for (int l = 1; l <= t_found.level; ++l) {
    if (!valid_child(t_found.path[static_cast<std::size_t>(l)].page)) return 0;
  }
  const KeyPathElement& at = t_found.path[static_cast<std::size_t>(t_found.level)];
  std::byte* buf;
  if (DB_STATUS st = dio_get_page(at.page, false, &buf)) return st;
  if (at.slot < 0 || at.slot >= count_of(buf) || count_of(buf) > t_sel.slots_per_page ||
      std::memcmp(slot_at(buf, at.slot) + kPrefixAt, t_found.slot.data() + kPrefixAt,
                  static_cast<std::size_t>(t_sel.slot_size - kPrefixAt)) != 0) {
    return 0;
  }
  KEY_POSITION& pos = position();
  if (static_cast<std::size_t>(t_found.level) >= pos.path.size()) return 0;
  std::copy(t_found.path.begin(), t_found.path.begin() + t_found.level + 1, pos.path.begin());
  pos.level = t_found.level;
  pos.state = KEY_ON_ENTRY;
  copy_to_last(t_found.slot.data());
  take_last(pos);
  *found = true;
  return 0;
}

// Negative when (selected prefix, value, address) orders before the slot.
int compare_entry(const std::byte* value, DB_ADDRESS address, bool use_address, const std::byte* slot) {
  int r = compare_short(t_sel.prefix, get_i16(slot + kPrefixAt));
  if (r != 0) return r;
  r = t_order.steps >= 0 ? flat_compare(t_order, value, slot + kValueAt)
                         : field_compare(selected_field(), value, slot + kValueAt);
  if (r != 0 || !use_address) return r;
  return compare_dba(address, address_in(slot));
}

struct PageSearch {
  int slot = 0;
  bool found = false;
};

// Binary search of one page with n >= 1 entries: the equal slot (the first of
// equal values of a key with duplicates when no address is given), or the
// first slot ordering after the searched entry (n when none does).
PageSearch search_page(std::byte* page, int n, const std::byte* value, DB_ADDRESS address, bool use_address) {
  int low = 0, high = n - 1, middle = 0, r = 0;
  while (low <= high) {
    middle = (low + high) / 2;
    r = compare_entry(value, address, use_address, slot_at(page, middle));
    if (r < 0) {
      high = middle - 1;
    } else if (r > 0) {
      low = middle + 1;
    } else {
      break;
    }
  }
  if (r == 0 && middle != 0 && !t_sel.unique && !use_address) {
    while (middle > 0 && compare_entry(value, 0, false, slot_at(page, middle - 1)) == 0) --middle;
  }
  return PageSearch{r > 0 ? middle + 1 : middle, r == 0};
}

// Opens slot s of a page with n entries for `entry` (bytes from the prefix
// on); the new slot keeps the child that stood there and `right` becomes the
// child of the slot after it.
void open_slot(std::byte* page, int n, int s, const std::byte* entry, std::int32_t right) {
  const int S = t_sel.slot_size;
  std::byte* at = slot_at(page, s);
  std::memmove(at + S, at, static_cast<std::size_t>((n - s) * S + 4));
  std::memcpy(at + kPrefixAt, entry + kPrefixAt, static_cast<std::size_t>(S - kPrefixAt));
  put_i32(at + S, right);
  set_count(page, n + 1);
}

// Removes slot s of a page with n entries together with its child field.
void remove_slot(std::byte* page, int n, int s) {
  const int S = t_sel.slot_size;
  std::byte* at = slot_at(page, s);
  std::memmove(at, at + S, static_cast<std::size_t>((n - s - 1) * S + 4));
  set_count(page, n - 1);
}

// Copies the entry part (prefix, value, address) of one slot over another's,
// keeping the destination's child.
void copy_entry(std::byte* dst_slot, const std::byte* src_slot) {
  std::memmove(dst_slot + kPrefixAt, src_slot + kPrefixAt, static_cast<std::size_t>(t_sel.slot_size - kPrefixAt));
}

// Smallest path that holds every depth a valid tree reaches: a page other
// than the root keeps at least half - 1 entries (one at the least), so every
// inner page has at least max(2, half) children.
std::int16_t path_capacity(int slots_per_page) {
  const std::int64_t base = std::max(2, slots_per_page / 2);
  std::int64_t reach = 1;
  int k = 0;
  do {
    reach *= base;
    ++k;
  } while (reach < 0xFFFFFF);
  return static_cast<std::int16_t>(k + 1);
}

// ------------------------------------------------------------------ insert

// Inserts `entry` at the selected position's path (a leaf). Every page the
// splits need is allocated and fetched first, so that running out of page
// numbers, a refused allocation or a full disk changes nothing.
[[nodiscard]] DB_STATUS insert_at_position(const Slot& entry) {
  KEY_POSITION& pos = position();
  const int M = t_sel.slots_per_page, S = t_sel.slot_size, half = t_sel.half;
  const int leaf_level = pos.level;

  int splits = 0;
  for (int lv = leaf_level; lv >= 0; --lv) {
    std::byte* buf;
    int n = 0;
    DB_STATUS st = fetch(pos.path[lv].page, &buf, &n);
    if (st != 0) return st;
    if (n >= M) return dberr(kKeyFileInconsistency, kModule, __LINE__);
    if (n + 1 < M) break;
    splits += lv == 0 ? 2 : 1;
  }
  std::int32_t fresh[64];
  if (splits > static_cast<int>(std::size(fresh))) return dberr(kKeyFileInconsistency, kModule, __LINE__);
  int allocated = 0;
  for (int i = 0; i < splits; ++i) {
    DB_STATUS st = dio_alloc_slot(t_sel.key_file, &fresh[i]);
    if (st == 0 && fresh[i] <= kRootPage) st = dberr(kKeyFileInconsistency, kModule, __LINE__);
    if (st == 0) {
      ++allocated;
      std::byte* buf;
      st = dio_get_page(fresh[i], false, &buf);
    }
    if (st != 0) {
      // The pages taken so far go back to the delete chain.
      // Giving the slot back after a failure: that failure is the one returned.
      for (int j = 0; j < allocated; ++j) (void)dio_free_slot(t_sel.key_file, fresh[j]);
      return st;
    }
  }

  PinnedPages pins;
  std::byte* P;
  int n = 0;
  DB_STATUS st = pins.pin(pos.path[leaf_level].page, &P, &n);
  if (st != 0) return st;
  const int s = pos.path[leaf_level].slot;
  if (n >= M || s < 0 || s > n) return dberr(kKeyFileInconsistency, kModule, __LINE__);
  if (n + 1 < M) {
    open_slot(P, n, s, entry.data(), kNoChild);
    return pins.release_all();
  }

  // P splits; at each level the page, its new sibling and its parent are
  // pinned before an entry moves, and the median reaches the parent in the
  // same step, so no entry is ever out of the tree.
  int next_fresh = 0;
  bool pending = true;  // the entry is not in P yet
  std::int32_t p_page = pos.path[leaf_level].page;
  for (int lv = leaf_level;; --lv) {
    if (lv == 0) {
      std::byte *A, *B;
      const std::int32_t a_page = fresh[next_fresh], b_page = fresh[next_fresh + 1];
      st = pins.pin(a_page, &A, nullptr);
      if (st == 0) st = pins.pin(b_page, &B, nullptr);
      if (st != 0) return st;
      if (pending) open_slot(P, M - 1, s, entry.data(), kNoChild);
      // A takes the slots before the median and the median's child, B the
      // slots after it and the root's trailing child; the root keeps the
      // median alone.
      std::memcpy(slot_at(A, 0), slot_at(P, 0), static_cast<std::size_t>(half * S + 4));
      set_count(A, half);
      std::memcpy(slot_at(B, 0), slot_at(P, half + 1), static_cast<std::size_t>((M - half - 1) * S + 4));
      set_count(B, M - half - 1);
      copy_entry(slot_at(P, 0), slot_at(P, half));
      put_i32(slot_at(P, 0), a_page);
      put_i32(slot_at(P, 1), b_page);
      set_count(P, 1);
      ++t_counters.root_splits;
      return pins.release_all();
    }
    std::byte *R, *Q;
    int nq = 0;
    const std::int32_t r_page = fresh[next_fresh++];
    const std::int32_t q_page = pos.path[lv - 1].page;
    const int q_slot = pos.path[lv - 1].slot;
    st = pins.pin(r_page, &R, nullptr);
    if (st == 0) st = pins.pin(q_page, &Q, &nq);
    if (st != 0) return st;
    if (nq >= M || q_slot < 0 || q_slot > nq) return dberr(kKeyFileInconsistency, kModule, __LINE__);
    if (pending) open_slot(P, M - 1, s, entry.data(), kNoChild);
    pending = false;
    Slot median;
    std::memcpy(median.data(), slot_at(P, half), static_cast<std::size_t>(S));
    std::memcpy(slot_at(R, 0), slot_at(P, half + 1), static_cast<std::size_t>((M - half - 1) * S + 4));
    set_count(R, M - half - 1);
    set_count(P, half);  // the median's child is already P's trailing child
    open_slot(Q, nq, q_slot, median.data(), r_page);
    ++t_counters.splits;
    st = pins.release(p_page);
    if (st == 0) st = pins.release(r_page);
    if (st != 0) return st;
    if (nq + 1 < M) return pins.release_all();
    P = Q;
    p_page = q_page;
  }
}

// ------------------------------------------------------------------ delete

// Rebalances upwards from the page at `level` (pinned in `pins`, `n` entries).
[[nodiscard]] DB_STATUS rebalance(PinnedPages& pins, int level, std::int32_t page, std::byte* buf, int n) {
  KEY_POSITION& pos = position();
  const int M = t_sel.slots_per_page, S = t_sel.slot_size, half = t_sel.half;
  while (level > 0 && n < half) {
    const std::int32_t q_page = pos.path[level - 1].page;
    int p = pos.path[level - 1].slot;
    std::byte* Q;
    int nq = 0;
    DB_STATUS st = pins.pin(q_page, &Q, &nq);
    if (st != 0) return st;
    if (nq == 0 || p < 0 || p > nq) return dberr(kKeyFileInconsistency, kModule, __LINE__);
    std::byte *L, *R;
    std::int32_t l_page, r_page;
    int lc = 0, rc = 0;
    if (p < nq) {
      l_page = page, L = buf, lc = n;
      r_page = child_of(Q, p + 1);
      if (!valid_child(r_page)) return dberr(kKeyFileInconsistency, kModule, __LINE__);
      st = pins.pin(r_page, &R, &rc);
    } else {
      p = nq - 1;
      r_page = page, R = buf, rc = n;
      l_page = child_of(Q, p);
      if (!valid_child(l_page)) return dberr(kKeyFileInconsistency, kModule, __LINE__);
      st = pins.pin(l_page, &L, &lc);
    }
    if (st != 0) return st;
    std::byte* sep = slot_at(Q, p);

    if (lc + rc + 1 >= M) {
      if (lc + 1 < rc) {
        // The separator moves down to the left page, the right page's first
        // entry up into its place.
        copy_entry(slot_at(L, lc), sep);
        put_i32(slot_at(L, lc + 1), child_of(R, 0));
        set_count(L, lc + 1);
        copy_entry(sep, slot_at(R, 0));
        remove_slot(R, rc, 0);
        ++t_counters.rotations;
      } else if (rc + 1 < lc) {
        std::memmove(slot_at(R, 1), slot_at(R, 0), static_cast<std::size_t>(rc * S + 4));
        put_i32(slot_at(R, 0), child_of(L, lc));
        copy_entry(slot_at(R, 0), sep);
        set_count(R, rc + 1);
        copy_entry(sep, slot_at(L, lc - 1));
        set_count(L, lc - 1);
        ++t_counters.rotations;
      }
      return pins.release_all();
    }

    if (level == 1 && nq == 1) {
      // The root's two children come back into the root: the tree loses a level.
      Slot separator;
      std::memcpy(separator.data(), sep, static_cast<std::size_t>(S));
      std::memcpy(slot_at(Q, 0), slot_at(L, 0), static_cast<std::size_t>(lc * S + 4));
      copy_entry(slot_at(Q, lc), separator.data());
      std::memcpy(slot_at(Q, lc + 1), slot_at(R, 0), static_cast<std::size_t>(rc * S + 4));
      set_count(Q, lc + 1 + rc);
      set_count(L, 0);
      set_count(R, 0);
      ++t_counters.collapses;
      st = pins.release_all();
      if (st != 0) return st;
      st = dio_free_slot(t_sel.key_file, r_page);
      if (st != 0) return st;
      return dio_free_slot(t_sel.key_file, l_page);
    }

    // Merge into the right page; the parent loses the separator and the
    // pointer to the left page in the same step.
    std::memmove(slot_at(R, lc + 1), slot_at(R, 0), static_cast<std::size_t>(rc * S + 4));
    std::memcpy(slot_at(R, 0), slot_at(L, 0), static_cast<std::size_t>(lc * S + 4));
    copy_entry(slot_at(R, lc), sep);
    set_count(R, lc + 1 + rc);
    set_count(L, 0);
    remove_slot(Q, nq, p);
    ++t_counters.merges;
    st = pins.release(l_page);
    if (st == 0) st = pins.release(r_page);
    if (st != 0) return st;
    st = dio_free_slot(t_sel.key_file, l_page);
    if (st != 0) return st;
    --level;
    page = q_page;
    buf = Q;
    n = nq - 1;
  }
  return pins.release_all();
}

// Removes the entry at the selected position.
[[nodiscard]] DB_STATUS remove_at_position() {
  KEY_POSITION& pos = position();
  int level = pos.level;
  const int s = pos.path[level].slot;
  PinnedPages pins;
  std::byte* X;
  int n = 0;
  DB_STATUS st = pins.pin(pos.path[level].page, &X, &n);
  if (st != 0) return st;
  if (s < 0 || s >= n) return dberr(kKeyFileInconsistency, kModule, __LINE__);
  std::int32_t page = pos.path[level].page;
  std::byte* buf = X;
  int slot = s;
  const std::int32_t after = child_of(X, s + 1);
  if (after != kNoChild) {
    // An inner entry is replaced by the first entry of the leaf after it,
    // which is then removed from the leaf.
    if (!valid_child(after)) return dberr(kKeyFileInconsistency, kModule, __LINE__);
    pos.path[level].slot = static_cast<std::int16_t>(s + 1);
    std::int32_t down = after;
    for (;;) {
      if (++level >= pos.capacity) return dberr(kKeyFileInconsistency, kModule, __LINE__);
      std::byte* b;
      int nb;
      st = fetch(down, &b, &nb);
      if (st != 0) return st;
      pos.path[level].page = down;
      pos.path[level].slot = 0;
      const std::int32_t c = child_of(b, 0);
      if (c == kNoChild) break;
      if (!valid_child(c)) return dberr(kKeyFileInconsistency, kModule, __LINE__);
      down = c;
    }
    std::byte* leaf;
    st = pins.pin(down, &leaf, &n);
    if (st != 0) return st;
    if (n == 0) return dberr(kKeyFileInconsistency, kModule, __LINE__);
    copy_entry(slot_at(X, s), slot_at(leaf, 0));
    st = pins.release(pos.path[pos.level].page);
    if (st != 0) return st;
    page = down;
    buf = leaf;
    slot = 0;
  }
  remove_slot(buf, n, slot);
  return rebalance(pins, level, page, buf, n - 1);
}

// Shared by key_locate's callers: a copy of the selected value is needed
// when the value lives in the position it is about to overwrite.
[[nodiscard]] DB_STATUS locate_saved(KEY_POSITION& pos) {
  Slot value{};
  std::memcpy(value.data(), pos.saved.data(), std::min(pos.saved.size(), value.size()));
  DB_ADDRESS address = pos.address;
  return key_locate(value.data(), &address);
}

bool optional_key_stored(const RECORD_ENTRY& rec, const FIELD_ENTRY& f, const std::byte* slot) {
  const int k = f.optional_key();
  const int header = (rec.flags & REC_TIMESTAMPED) ? 14 : 6;
  const auto byte = static_cast<unsigned>(slot[header + (k - 1) / 8]);
  return (byte & (0x80u >> ((k - 1) % 8))) != 0;
}

}  // namespace

// =================================================================== API

const KeySelection& key_selection() { return t_sel; }
KeyTreeCounters& key_tree_counters() { return t_counters; }

[[nodiscard]] DB_STATUS key_open() {
  TASK_CONTEXT* ctx = cur();
  const std::size_t old = ctx->key_positions.size();
  const auto total = static_cast<std::size_t>(std::max<std::int32_t>(ctx->key_count, 0));
  if (total <= old) return 0;
  const SchemaTables& t = ctx->tables;
  try {
    ctx->key_positions.resize(total);
    for (std::size_t i = 0; i < t.fields.size(); ++i) {
      const FIELD_ENTRY& f = t.fields[i];
      if (!f.is_key() || f.key_number < 0 || static_cast<std::size_t>(f.key_number) < old ||
          static_cast<std::size_t>(f.key_number) >= total) {
        continue;
      }
      if (f.key_file < 0 || f.key_file >= t.file_count()) continue;
      const FILE_ENTRY& kf = t.files[static_cast<std::size_t>(f.key_file)];
      KEY_POSITION& pos = ctx->key_positions[static_cast<std::size_t>(f.key_number)];
      pos.level = 0;
      pos.state = KEY_RESET;
      pos.field = static_cast<std::int16_t>(i);
      pos.key_file = f.key_file;
      pos.address = 0;
      pos.capacity = path_capacity(kf.slots_per_page);
      pos.saved.assign(static_cast<std::size_t>(kf.slot_size), std::byte{0});
      pos.path.assign(static_cast<std::size_t>(pos.capacity), KeyPathElement{});
    }
  } catch (const std::bad_alloc&) {
    ctx->key_positions.resize(old);
    return dberr(DBE_NO_MEMORY, kModule, __LINE__);
  }
  return 0;
}

void key_close() {
  TASK_CONTEXT* ctx = cur();
  std::vector<KEY_POSITION>().swap(ctx->key_positions);
  if (t_sel.task == ctx) t_sel = KeySelection{};
}

void key_truncate(std::int32_t key_count) {
  TASK_CONTEXT* ctx = cur();
  const auto keep = static_cast<std::size_t>(std::max<std::int32_t>(key_count, 0));
  if (ctx->key_positions.size() > keep) ctx->key_positions.resize(keep);
  if (keep == 0) std::vector<KEY_POSITION>().swap(ctx->key_positions);
  if (t_sel.task == ctx && static_cast<std::size_t>(t_sel.key_number) >= keep) t_sel = KeySelection{};
}

[[nodiscard]] DB_STATUS key_select_field(std::int32_t field) {
  TASK_CONTEXT* ctx = cur();
  const SchemaTables& t = ctx->tables;
  if (field < 0 || static_cast<std::size_t>(field) >= t.fields.size() ||
      !t.fields[static_cast<std::size_t>(field)].is_key()) {
    return dberr(kNotAKey, kModule, __LINE__);
  }
  const FIELD_ENTRY& f = t.fields[static_cast<std::size_t>(field)];
  const DB_ENTRY* db = nullptr;
  for (const DB_ENTRY& d : ctx->dbs) {
    if (field >= d.fields.first && field < d.fields.first + d.fields.count) db = &d;
  }
  if (db == nullptr || f.key_number < 0 || static_cast<std::size_t>(f.key_number) >= ctx->key_positions.size() ||
      ctx->key_positions[static_cast<std::size_t>(f.key_number)].capacity == 0 || f.key_file < 0 ||
      f.key_file >= t.file_count() || t.files[static_cast<std::size_t>(f.key_file)].type != 'k') {
    return dberr(DBE_SYSTEM, kModule, __LINE__);
  }
  const FILE_ENTRY& kf = t.files[static_cast<std::size_t>(f.key_file)];
  KeySelection s;
  s.task = ctx;
  s.field = field;
  s.key_number = f.key_number;
  s.prefix = static_cast<std::int16_t>(f.key_number - db->key_base);
  s.length = f.length;
  s.key_file = f.key_file;
  s.slot_size = kf.slot_size;
  s.slots_per_page = kf.slots_per_page;
  s.half = static_cast<std::int16_t>(kf.slots_per_page / 2);
  s.unique = f.key_type == 'u';
  t_sel = s;
  flat_order_of(&f, &t_order);
  ctx->current_key_file = f.key_file;
  return 0;
}

[[nodiscard]] DB_STATUS key_invalidate_positions(std::int32_t key_file) {
  TASK_CONTEXT* ctx = cur();
  const bool all = key_file == ctx->tables.file_count();
  ++t_key_changes;
  for (KEY_POSITION& pos : ctx->key_positions) {
    if ((all || pos.key_file == key_file) && (pos.state == KEY_ON_ENTRY || pos.state == KEY_BETWEEN)) {
      pos.state = KEY_STALE;
    }
  }
  return 0;
}

namespace {

// One step of a descent from the root: reads `page` and enters it in the path
// at `level`. An empty key file (a root without entries) leaves the position
// exhausted before its first slot and gives DB_NOT_FOUND.
[[nodiscard]] DB_STATUS descend_to(KEY_POSITION& pos, int level, std::int32_t page, std::byte** buf, int* n) {
  if (level >= pos.capacity) return dberr(kKeyFileInconsistency, kModule, __LINE__);
  if (DB_STATUS st = fetch(page, buf, n)) return st;
  pos.path[level].page = page;
  if (*n == 0) {
    pos.path[0].slot = 0;
    pos.level = 0;
    pos.state = KEY_EXHAUSTED;
    return DB_NOT_FOUND;
  }
  return 0;
}

}  // namespace

[[nodiscard]] DB_STATUS key_locate(const std::byte* value, DB_ADDRESS* address) {
  if (DB_STATUS st = check_selection()) return st;
  KEY_POSITION& pos = position();
  const bool use_address = *address != 0;
  int level = 0;
  std::int32_t page = kRootPage;
  int found_level = -1;
  bool stopped_on_entry = false;
  for (;;) {
    std::byte* buf;
    int n = 0;
    if (DB_STATUS st = descend_to(pos, level, page, &buf, &n)) return st;
    const PageSearch r = search_page(buf, n, value, *address, use_address);
    pos.path[level].slot = static_cast<std::int16_t>(r.slot);
    if (r.found) {
      copy_to_last(slot_at(buf, r.slot));
      if (t_sel.unique || use_address) {
        stopped_on_entry = true;
        break;
      }
      // An equal entry further down orders before this one.
      found_level = level;
    }
    const std::int32_t child = child_of(buf, r.slot);
    if (child == kNoChild) {
      if (found_level < 0) copy_to_last(slot_at(buf, r.slot > 0 ? r.slot - 1 : 0));
      break;
    }
    if (!valid_child(child)) return dberr(kKeyFileInconsistency, kModule, __LINE__);
    ++level;
    page = child;
  }
  DB_STATUS result = 0;
  if (stopped_on_entry) {
    pos.level = static_cast<std::int16_t>(level);
    pos.state = KEY_ON_ENTRY;
  } else if (found_level >= 0) {
    pos.level = static_cast<std::int16_t>(found_level);
    pos.state = KEY_ON_ENTRY;
  } else {
    pos.level = static_cast<std::int16_t>(level);
    pos.state = KEY_BETWEEN;
    result = DB_NOT_FOUND;
  }
  take_last(pos);
  if (!use_address) *address = pos.address;
  if (result == DB_NOT_FOUND && t_sel.unique && !use_address) remember_miss(value);
  if (result == 0) remember_found(pos);
  return result;
}

[[nodiscard]] DB_STATUS key_edge(int mode, DB_ADDRESS* address) {
  if (DB_STATUS st = check_selection()) return st;
  KEY_POSITION& pos = position();
  if (mode == KEY_EDGE_RESET) {
    pos.state = KEY_RESET;
    return 0;
  }
  if (mode != KEY_EDGE_FIRST && mode != KEY_EDGE_LAST) return dberr(DBE_SYSTEM, kModule, __LINE__);
  const bool first = mode == KEY_EDGE_FIRST;
  pos.state = KEY_BETWEEN;
  int level = 0, remembered = -1;
  std::int32_t page = kRootPage;
  for (;;) {
    std::byte* buf;
    int n = 0;
    if (DB_STATUS st = descend_to(pos, level, page, &buf, &n)) return st;
    // First: the first slot whose prefix is not below the key's; last: the
    // last slot whose prefix is not above it.
    int low = 0, high = n;
    while (low < high) {
      const int mid = (low + high) / 2;
      const int r = compare_short(prefix_of(buf, mid), t_sel.prefix);
      if (first ? r < 0 : r <= 0) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    const int slot = first ? low : low - 1;
    pos.path[level].slot = static_cast<std::int16_t>(slot);
    if (slot >= 0 && slot < n && prefix_of(buf, slot) == t_sel.prefix) {
      remembered = level;
      copy_to_last(slot_at(buf, slot));
    }
    const std::int32_t child = child_of(buf, first ? slot : slot + 1);
    if (child == kNoChild) break;
    if (!valid_child(child)) return dberr(kKeyFileInconsistency, kModule, __LINE__);
    ++level;
    page = child;
  }
  if (remembered < 0) {
    pos.level = 0;
    pos.state = KEY_EXHAUSTED;
    return DB_NOT_FOUND;
  }
  pos.level = static_cast<std::int16_t>(remembered);
  take_last(pos);
  *address = pos.address;
  pos.state = KEY_STALE;
  return 0;
}

[[nodiscard]] DB_STATUS key_step(int direction, DB_ADDRESS* address) {
  if (DB_STATUS st = check_selection()) return st;
  if (direction != KEY_NEXT && direction != KEY_PREV) return dberr(DBE_SYSTEM, kModule, __LINE__);
  const bool next = direction == KEY_NEXT;
  KEY_POSITION& pos = position();
  switch (pos.state) {
    case KEY_RESET:
    case KEY_EXHAUSTED: return key_edge(next ? KEY_EDGE_FIRST : KEY_EDGE_LAST, address);
    case KEY_STALE: {
      const DB_STATUS st = locate_saved(pos);
      if (st == 0) {
        if (next) ++pos.path[pos.level].slot;
      } else if (st != DB_NOT_FOUND) {
        return st;
      }
      break;
    }
    case KEY_ON_ENTRY:
      if (next) ++pos.path[pos.level].slot;
      break;
    case KEY_BETWEEN: break;
    default: return dberr(DBE_SYSTEM, kModule, __LINE__);
  }

  int level = pos.level;
  std::byte* buf;
  int n = 0;
  DB_STATUS st = fetch(pos.path[level].page, &buf, &n);
  if (st != 0) return st;
  int slot = pos.path[level].slot;
  if (slot < 0 || slot > n) return dberr(kKeyFileInconsistency, kModule, __LINE__);
  std::int32_t child = child_of(buf, slot);
  if (child == kNoChild) {
    if (!next) --slot;
    while (next ? slot >= n : slot < 0) {
      if (level == 0) {
        pos.level = 0;
        pos.state = KEY_EXHAUSTED;
        return DB_NOT_FOUND;
      }
      --level;
      st = fetch(pos.path[level].page, &buf, &n);
      if (st != 0) return st;
      slot = pos.path[level].slot;
      if (slot < 0 || slot > n) return dberr(kKeyFileInconsistency, kModule, __LINE__);
      // Going up after previous, the entry before the subtree left is the
      // one; after next, the parent's slot already names the entry after it.
      if (!next) --slot;
    }
    pos.path[level].slot = static_cast<std::int16_t>(slot);
  } else {
    for (;;) {
      if (!valid_child(child)) return dberr(kKeyFileInconsistency, kModule, __LINE__);
      if (++level >= pos.capacity) return dberr(kKeyFileInconsistency, kModule, __LINE__);
      st = fetch(child, &buf, &n);
      if (st != 0) return st;
      pos.path[level].page = child;
      slot = next ? 0 : n;
      pos.path[level].slot = static_cast<std::int16_t>(slot);
      child = child_of(buf, slot);
      if (child == kNoChild) break;
    }
    if (slot == n) {
      --slot;
      pos.path[level].slot = static_cast<std::int16_t>(slot);
    }
  }
  copy_to_last(slot_at(buf, slot));
  pos.level = static_cast<std::int16_t>(level);
  if (get_i16(cur()->last_key.data() + kPrefixAt) != t_sel.prefix) {
    pos.state = KEY_EXHAUSTED;
    return DB_NOT_FOUND;
  }
  take_last(pos);
  pos.state = KEY_ON_ENTRY;
  *address = pos.address;
  return 0;
}

[[nodiscard]] DB_STATUS key_insert(std::int32_t field, const std::byte* value, DB_ADDRESS address) {
  DB_STATUS st = key_select_field(field);
  if (st != 0) return st;
  if (!positioned_for(value)) {
    DB_ADDRESS found = address;
    st = key_locate(value, &found);
    if (st == 0) return dberr(DBE_SYSTEM, kModule, __LINE__);
    if (st != DB_NOT_FOUND) return st;
  }
  const FIELD_ENTRY& f = *selected_field();
  Slot entry{};
  put_i16(entry.data() + kPrefixAt, t_sel.prefix);
  if (is_plain_string(f)) {
    copy_string(entry.data() + kValueAt, value, static_cast<std::size_t>(t_sel.length));
  } else {
    std::memcpy(entry.data() + kValueAt, value, static_cast<std::size_t>(t_sel.length));
  }
  put_i32(entry.data() + kValueAt + t_sel.length, static_cast<std::int32_t>(address));
  st = insert_at_position(entry);
  if (st != 0) return st;
  KEY_POSITION& pos = position();
  std::fill(pos.saved.begin(), pos.saved.end(), std::byte{0});
  std::memcpy(pos.saved.data(), entry.data() + kValueAt, static_cast<std::size_t>(t_sel.slot_size - kValueAt));
  pos.address = address;
  return key_invalidate_positions(t_sel.key_file);
}

[[nodiscard]] DB_STATUS key_delete(std::int32_t field, const std::byte* value, DB_ADDRESS address) {
  DB_STATUS st = key_select_field(field);
  if (st != 0) return st;
  bool again = false;
  st = found_again(value, address, &again);
  if (st != 0) return st;
  if (!again) {
    DB_ADDRESS found = address;
    st = key_locate(value, &found);
    if (st != 0) return st;
  }
  // The position's saved entry is the entry removed (key_locate took it).
  st = remove_at_position();
  if (st != 0) return st;
  return key_invalidate_positions(t_sel.key_file);
}

// ------------------------------------------------------------------ values

void key_complement(std::byte* dst, const std::byte* src, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) dst[i] = ~src[i];
}

void key_complement_string(std::byte* dst, const std::byte* src, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (src[i] == std::byte{0}) {
      dst[i] = std::byte{0};
      return;
    }
    dst[i] = ~src[i];
  }
}

void key_complement_component(const FIELD_ENTRY& c, std::byte* dst, const std::byte* src) {
  const long count = c.element_count();
  const auto length = static_cast<std::size_t>(c.length);
  if (c.type == 'F') {
    for (long i = 0; i < count; ++i) {
      const double v = std::bit_cast<double>(pl::get_le64(src + 8 * i));
      pl::put_le64(dst + 8 * i, std::bit_cast<std::uint64_t>(0.0 - v));
    }
  } else if (c.type == 'f') {
    for (long i = 0; i < count; ++i) {
      const auto bits = static_cast<std::uint32_t>(get_i32(src + 4 * i));
      const auto out = std::bit_cast<std::uint32_t>(0.0f - std::bit_cast<float>(bits));
      put_i32(dst + 4 * i, static_cast<std::int32_t>(out));
    }
  } else if (c.type == 'c' && c.dims[0] >= 2 && c.dims[1] == 0) {
    key_complement_string(dst, src, length);
    dst[length - 1] = std::byte{0};
  } else {
    key_complement(dst, src, length);
  }
}

[[nodiscard]] DB_STATUS key_build_compound(std::int32_t field, const std::byte* data, std::byte* out,
                                           int complement) {
  const SchemaTables& t = cur()->tables;
  if (field < 0 || static_cast<std::size_t>(field) >= t.fields.size() ||
      t.fields[static_cast<std::size_t>(field)].type != 'k') {
    return dberr(DBE_SYSTEM, kModule, __LINE__);
  }
  const FIELD_ENTRY& f = t.fields[static_cast<std::size_t>(field)];
  const RECORD_ENTRY& rec = t.records[static_cast<std::size_t>(f.record)];
  std::memset(out, 0, static_cast<std::size_t>(f.length));
  for (std::size_t e = static_cast<std::size_t>(f.offset); e < t.keys.size(); ++e) {
    const KEY_ENTRY& ke = t.keys[e];
    if (ke.compound != field) break;
    const FIELD_ENTRY& c = t.fields[static_cast<std::size_t>(ke.component)];
    const std::byte* src = data + (c.offset - rec.data_offset);
    std::byte* dst = out + ke.position;
    if (ke.order == 'd' && complement == 1) {
      key_complement_component(c, dst, src);
    } else {
      std::memcpy(dst, src, static_cast<std::size_t>(c.length));
    }
  }
  return 0;
}

[[nodiscard]] DB_STATUS key_read_current(void* buffer) {
  TASK_CONTEXT* ctx = cur();
  const SchemaTables& t = ctx->tables;
  // A selection made for another task of this thread is not this task's key.
  const bool mine = t_sel.task == ctx && t_sel.key_number >= 0 &&
                    static_cast<std::size_t>(t_sel.key_number) < ctx->key_positions.size() && t_sel.field >= 0 &&
                    static_cast<std::size_t>(t_sel.field) < t.fields.size();
  const std::int16_t state = mine ? position().state : std::int16_t{KEY_RESET};
  if (state != KEY_ON_ENTRY && state != KEY_BETWEEN && state != KEY_STALE) {
    ctx->status = DB_NO_KEY_POSITION;
    return DB_NO_KEY_POSITION;
  }
  if (buffer == nullptr) return dberr(DBE_BAD_POINTER, kModule, __LINE__);
  const FIELD_ENTRY& f = t.fields[static_cast<std::size_t>(t_sel.field)];
  auto* out = static_cast<std::byte*>(buffer);
  const std::byte* value = ctx->last_key.data() + kValueAt;
  const auto length = static_cast<std::size_t>(f.length);
  std::memset(out, 0, length);
  if (f.type == 'k') {
    for (std::size_t e = static_cast<std::size_t>(f.offset); e < t.keys.size(); ++e) {
      const KEY_ENTRY& ke = t.keys[e];
      if (ke.compound != t_sel.field) break;
      const FIELD_ENTRY& c = t.fields[static_cast<std::size_t>(ke.component)];
      if (ke.order == 'd') {
        key_complement_component(c, out + ke.position, value + ke.position);
      } else {
        std::memcpy(out + ke.position, value + ke.position, static_cast<std::size_t>(c.length));
      }
    }
  } else if (is_plain_string(f)) {
    copy_string(out, value, length);
  } else {
    std::memcpy(out, value, length);
  }
  return 0;
}

[[nodiscard]] DB_STATUS key_position_at_current() {
  TASK_CONTEXT* ctx = cur();
  const DB_ADDRESS current = ctx->current_record;
  if (current == 0) return dberr(DBE_NO_CURRENT, kModule, __LINE__);
  const DB_ENTRY& db = ctx->dbs[static_cast<std::size_t>(ctx->selected_db)];
  const SchemaTables& t = ctx->tables;
  // Only a slot the data file has handed out is read: reading past the
  // file's end would grow it.
  const auto rel = static_cast<std::int32_t>(current >> 24);
  const auto number = static_cast<std::int32_t>(current & 0xFFFFFF);
  if (rel >= db.files.count) return dberr(DBE_BAD_ADDRESS, kModule, __LINE__);
  const std::int32_t file = db.files.first + rel;
  if (t.files[static_cast<std::size_t>(file)].type != 'd') return dberr(DBE_BAD_ADDRESS, kModule, __LINE__);
  const std::int32_t next = dio_next_slot(file);
  if (ctx->status != 0) return ctx->status;
  if (number < 1 || number >= next) return dberr(DBE_BAD_ADDRESS, kModule, __LINE__);
  std::byte* slot;
  DB_STATUS st = dio_read_slot(current, false, &slot);
  if (st != 0) return st;
  const auto rid = static_cast<std::uint16_t>(get_i16(slot));
  if (rid & 0x8000u) return dberr(DBE_BAD_ADDRESS, kModule, __LINE__);
  const std::int32_t type = db.records.first + (rid & 0x3FFF);
  if (type >= db.records.first + db.records.count) return dberr(DBE_BAD_ADDRESS, kModule, __LINE__);
  const RECORD_ENTRY& rec = t.records[static_cast<std::size_t>(type)];
  for (KEY_POSITION& pos : ctx->key_positions) {
    if (pos.capacity == 0) continue;
    const FIELD_ENTRY& f = t.fields[static_cast<std::size_t>(pos.field)];
    if (f.record != type) continue;
    if (f.optional_key() != 0 && !optional_key_stored(rec, f, slot)) continue;
    std::fill(pos.saved.begin(), pos.saved.end(), std::byte{0});
    if (f.type == 'k') {
      Slot value{};
      // The field is a compound key (checked before).
      (void)key_build_compound(pos.field, slot + rec.data_offset, value.data(), 1);
      std::memcpy(pos.saved.data(), value.data(), static_cast<std::size_t>(f.length));
    } else {
      std::memcpy(pos.saved.data(), slot + f.offset, static_cast<std::size_t>(f.length));
    }
    pos.address = current;
    pos.state = KEY_STALE;
  }
  return dio_release_slot(current, false);
}

}  // namespace rdb
