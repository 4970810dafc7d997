// Entries, bit sets, the header check and the table operations.
#include "locktab/tables.h"

#include <algorithm>
#include <cstring>

#include "pl/bytes.h"

namespace locktab {

namespace {

std::uint16_t rd16(const std::byte* p) { return pl::get_le16(p); }
// Signed fields share the two-byte form of the unsigned ones, so stored bytes FF FF read here as
// -1, the value that marks an absent name or log.
std::int16_t rdi16(const std::byte* p) { return static_cast<std::int16_t>(pl::get_le16(p)); }
void wr16(std::byte* p, std::uint16_t v) { pl::put_le16(p, v); }
void wri16(std::byte* p, std::int16_t v) { pl::put_le16(p, static_cast<std::uint16_t>(v)); }
std::uint32_t rd32(const std::byte* p) { return pl::get_le32(p); }
void wr32(std::byte* p, std::uint32_t v) { pl::put_le32(p, v); }

// Compares by subtraction, after checking the offset, because offset + length could overflow. With
// size 100 and offset 90, a length of 10 fits and 11 does not.
bool fits(const LM_TABLES& t, std::uint64_t offset, std::uint64_t length) {
  return offset <= t.size && length <= t.size - offset;
}

std::uint16_t queue_head(const LM_TABLES& t, std::uint16_t f) { return rd16(file_at(t, f) + LM_FILE::kQueue); }
std::uint16_t queue_user(const LM_TABLES& t, std::uint16_t q) { return rd16(queue_at(t, q) + LM_QUEUE::kUser); }
std::uint16_t queue_next(const LM_TABLES& t, std::uint16_t q) { return rd16(queue_at(t, q) + LM_QUEUE::kNext); }
std::uint16_t queue_type(const LM_TABLES& t, std::uint16_t q) { return rd16(queue_at(t, q) + LM_QUEUE::kType); }

// Asks the user's side of the lock relation. lm_grant and lm_free_lock change the user's held set
// and the file's holder set together, so the two sides must be kept equal.
bool holds(const LM_TABLES& t, std::uint16_t u, std::uint16_t f) {
  return bits::test(user_set(t, u, kHeldLocks), f);
}
std::uint16_t state_of(const LM_TABLES& t, std::uint16_t f) { return rd16(file_at(t, f) + LM_FILE::kState); }
void set_state(LM_TABLES& t, std::uint16_t f, std::uint16_t s) { wr16(file_at(t, f) + LM_FILE::kState, s); }
std::int16_t pending_of(const LM_TABLES& t, std::uint16_t u) { return rdi16(user_at(t, u) + LM_USER::kPending); }
void set_pending(LM_TABLES& t, std::uint16_t u, std::int16_t n) { wri16(user_at(t, u) + LM_USER::kPending, n); }
bool user_in_use(const LM_TABLES& t, std::uint16_t u) { return user_at(t, u)[0] != std::byte{0}; }

// A user field of kNone is what marks an entry free; queue_push_front searches for it. The type is
// left as it was, and queue_count is not lowered.
void lm_queue_free(LM_TABLES& t, std::uint16_t q) {
  wr16(queue_at(t, q) + LM_QUEUE::kUser, kNone);
  wr16(queue_at(t, q) + LM_QUEUE::kNext, kNone);
}

// Unlinks queue entry q from file f's queue (wherever it stands) and frees it.
// The walk is bounded by the capacity, so a damaged link cannot loop.
void queue_unlink(LM_TABLES& t, std::uint16_t f, std::uint16_t q) {
  // link is the address of the index that leads to the current entry: first the file's head field,
  // then the previous entry's next field. Removing the head or a middle entry is thus the same
  // write. In the queue 4, 7, 2, unlinking 7 stores 2 into entry 4's next field.
  std::byte* link = file_at(t, f) + LM_FILE::kQueue;
  for (std::uint32_t steps = 0; steps <= t.queue_cap; ++steps) {
    const std::uint16_t cur = rd16(link);
    if (cur == kNone || cur >= t.queue_cap) return;
    if (cur == q) {
      // The successor must be copied out before the entry is freed, since lm_queue_free overwrites
      // the next field.
      wr16(link, queue_next(t, cur));
      lm_queue_free(t, cur);
      return;
    }
    link = queue_at(t, cur) + LM_QUEUE::kNext;
  }
}

// The user's entry in the file's queue, or kNone.
std::uint16_t queue_find(const LM_TABLES& t, std::uint16_t f, std::uint16_t u) {
  // Returns the match nearest the head. The end mark, an index out of range and a walk longer than
  // the capacity all end in kNone, so callers see a damaged queue as "not queued".
  std::uint16_t q = queue_head(t, f);
  for (std::uint32_t steps = 0; steps <= t.queue_cap && q < t.queue_cap; ++steps) {
    if (queue_user(t, q) == u) return q;
    q = queue_next(t, q);
  }
  return kNone;
}

// The committer's mark in its user entry (the word the layout keeps at 0).
bool committing(const LM_TABLES& t, std::uint16_t u) {
  return (rd16(user_at(t, u) + LM_USER::kReserved0) & kUserCommitting) != 0;
}
void set_committing(LM_TABLES& t, std::uint16_t u, bool on) {
  std::byte* w = user_at(t, u) + LM_USER::kReserved0;
  wr16(w, static_cast<std::uint16_t>(on ? rd16(w) | kUserCommitting : rd16(w) & ~kUserCommitting));
}
// True both for the committer and for a reader let in, since both hold a file in the window state.
// The committing mark tells them apart, so callers test the two together.
bool holds_window(const LM_TABLES& t, std::uint16_t u) {
  const std::byte* held = user_set(t, u, kHeldLocks);
  for (std::uint16_t f = 0; f < t.file_count; ++f)
    if (bits::test(held, f) && state_of(t, f) == kStateWindow) return true;
  return false;
}
// A committer whose every window is closed is one no more.
void end_window_if_closed(LM_TABLES& t, std::uint16_t u) {
  // The mark goes only with the last window: a committer with two window files keeps it after the
  // first closes.
  if (committing(t, u) && !holds_window(t, u)) set_committing(t, u, false);
}
bool sole_holder(const LM_TABLES& t, std::uint16_t u, std::uint16_t f) {
  const std::byte* h = file_set(t, f, kHolders);
  return bits::count(h, t.user_cap) == 1 && bits::test(h, u);
}
// Puts an entry for u at the front of f's queue (room was checked).
void queue_push_front(LM_TABLES& t, std::uint16_t f, std::uint16_t u, std::uint16_t type) {
  std::uint16_t q = 0;
  while (q < t.queue_cap && rd16(queue_at(t, q) + LM_QUEUE::kUser) != kNone) ++q;
  if (q >= t.queue_cap) return;
  // Raising the count keeps the rule that entries at or above queue_count hold nothing, on which
  // lm_check and lm_queue_room depend.
  if (q >= t.queue_count) t.queue_count = static_cast<std::uint16_t>(q + 1);
  std::byte* entry = queue_at(t, q);
  std::byte* link = file_at(t, f) + LM_FILE::kQueue;
  wr16(entry + LM_QUEUE::kType, type);
  wr16(entry + LM_QUEUE::kUser, u);
  // The old head is read from link before link is overwritten. In the other order the entry would
  // point at itself and the rest of the queue would be lost.
  wr16(entry + LM_QUEUE::kNext, rd16(link));
  wr16(link, q);
}

// Brings an entry to its idle values, both when it is taken and when it is dropped. Zeroing
// kReserved0 also removes the committing mark. The log index is overwritten without releasing its
// name, so lm_drop_user releases that first.
void reset_user_fields(std::byte* e) {
  wri16(e + LM_USER::kPending, 0);
  wri16(e + LM_USER::kReserved0, 0);
  wri16(e + LM_USER::kTimeout, kDefaultTimeout);
  wri16(e + LM_USER::kCountdown, 0);
  wri16(e + LM_USER::kReservedM1, -1);
  wri16(e + LM_USER::kLog, -1);
}

}  // namespace

// ------------------------------------------------------------- entries

std::byte* user_at(const LM_TABLES& t, std::uint16_t u) { return t.base + t.users + std::uint32_t{u} * kUserSize; }
std::byte* file_at(const LM_TABLES& t, std::uint16_t f) { return t.base + t.files + std::uint32_t{f} * kFileSize; }
std::byte* queue_at(const LM_TABLES& t, std::uint16_t q) {
  return t.base + t.queue + std::uint32_t{q} * kQueueSize;
}
std::byte* name_at(const LM_TABLES& t, std::uint16_t i) {
  return t.base + t.pool.items + std::uint32_t{i} * kNameSize;
}

// Each user has three consecutive sets of file_w bytes. With file_w 8, set s of user 2 starts at
// bits + (2 * 3 + s) * 8, which is bits + 48 + 8 * s.
std::uint32_t user_set_offset(const LM_TABLES& t, std::uint16_t u, UserSet s) {
  return t.bits + (std::uint32_t{u} * 3 + s) * t.file_w;
}
// File sets start after the sets of all user_cap users, not of the users present, so adding a user
// moves nothing. With user_cap 16, file_w 4 and user_w 2 they start at bits + 192, and set s of
// file 5 is at bits + 212 + 2 * s.
std::uint32_t file_set_offset(const LM_TABLES& t, std::uint16_t f, FileSet s) {
  return t.bits + std::uint32_t{t.user_cap} * 3 * t.file_w + (std::uint32_t{f} * 2 + s) * t.user_w;
}
std::byte* user_set(const LM_TABLES& t, std::uint16_t u, UserSet s) { return t.base + user_set_offset(t, u, s); }
std::byte* file_set(const LM_TABLES& t, std::uint16_t f, FileSet s) { return t.base + file_set_offset(t, f, s); }

// Writes the set offsets into the entries over the whole capacity, so that an entry taken later
// already has them; lm_add_user does not write them. They depend on the capacities, the widths and
// t.bits, so a change of any of these needs another call before lm_check can pass.
void lm_assign_locations(LM_TABLES& t) {
  for (std::uint16_t u = 0; u < t.user_cap; ++u) {
    std::byte* e = user_at(t, u);
    wr32(e + LM_USER::kOpenSet, user_set_offset(t, u, kOpenFiles));
    wr32(e + LM_USER::kHeldSet, user_set_offset(t, u, kHeldLocks));
    wr32(e + LM_USER::kRequestedSet, user_set_offset(t, u, kRequestedLocks));
  }
  for (std::uint16_t f = 0; f < t.file_cap; ++f) {
    std::byte* e = file_at(t, f);
    wr32(e + LM_FILE::kOpeners, file_set_offset(t, f, kOpeners));
    wr32(e + LM_FILE::kHolders, file_set_offset(t, f, kHolders));
  }
}

namespace bits {
std::uint32_t count(const std::byte* s, std::uint32_t n) {
  std::uint32_t c = 0;
  for (std::uint32_t i = 0; i < n; ++i) c += test(s, i) ? 1 : 0;
  return c;
}
// Gives the index of the lowest set bit, or n when none of the first n bits is set.
std::uint32_t first(const std::byte* s, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) {
    if (s[i / 8] == std::byte{0}) {
      // Moves to the last bit of the empty byte, and the loop's increment then enters the next
      // one: from 8 to 15, then 16.
      i |= 7;
      continue;
    }
    if (test(s, i)) return i;
  }
  return n;
}
// The length is in bytes here, while count and first take a number of bits. Callers pass file_w or
// user_w.
bool all_zero(const std::byte* s, std::uint32_t bytes) {
  for (std::uint32_t i = 0; i < bytes; ++i)
    if (s[i] != std::byte{0}) return false;
  return true;
}
}  // namespace bits

// Checks the counts, widths and area bounds without reading an entry. It has to pass before
// entries are read, because their addresses are computed from these fields.
bool lm_check_header(const LM_TABLES& t) {
  if (t.base == nullptr && t.size != 0) return false;
  if (t.user_count > t.user_cap || t.file_count > t.file_cap || t.queue_count > t.queue_cap) return false;
  if (t.user_w != set_width(t.user_cap) || t.file_w != set_width(t.file_cap)) return false;
  // The sizes are multiplied in 64 bits so that a large capacity cannot wrap to a small product
  // and pass.
  if (!fits(t, t.users, std::uint64_t{kUserSize} * t.user_cap) ||
      !fits(t, t.files, std::uint64_t{kFileSize} * t.file_cap) ||
      !fits(t, t.queue, std::uint64_t{kQueueSize} * t.queue_cap) ||
      !fits(t, t.bits, bits_size(t.user_cap, t.file_cap)) ||
      !fits(t, t.pool.items, std::uint64_t{kNameSize} * t.pool.item_cap) || !fits(t, t.pool.text, t.pool.text_cap))
    return false;
  // free counts the text bytes not used by live names, including released text still lying below
  // used. So used + free may exceed text_cap, and the excess is what compaction can win back: with
  // text_cap 1024, used 1000 and free 500, it is 476 bytes.
  return t.pool.used <= t.pool.text_cap && t.pool.free >= 0 && t.pool.free <= t.pool.text_cap;
}

bool lm_check(const LM_TABLES& t) {
  if (!lm_check_header(t)) return false;
  for (std::uint16_t u = 0; u < t.user_count; ++u) {
    const std::byte* e = user_at(t, u);
    // The stored offsets must equal the computed ones, because the code reaches the sets through
    // user_set and file_set and not through the stored fields.
    if (rd32(e + LM_USER::kOpenSet) != user_set_offset(t, u, kOpenFiles) ||
        rd32(e + LM_USER::kHeldSet) != user_set_offset(t, u, kHeldLocks) ||
        rd32(e + LM_USER::kRequestedSet) != user_set_offset(t, u, kRequestedLocks))
      return false;
    const std::int16_t log = rdi16(e + LM_USER::kLog);
    if (log != -1 && (log < 0 || log >= t.pool.item_cap)) return false;
    if (pending_of(t, u) < 0) return false;
  }
  for (std::uint16_t f = 0; f < t.file_count; ++f) {
    const std::byte* e = file_at(t, f);
    if (rd32(e + LM_FILE::kOpeners) != file_set_offset(t, f, kOpeners) ||
        rd32(e + LM_FILE::kHolders) != file_set_offset(t, f, kHolders))
      return false;
    const std::int16_t name = rdi16(e + LM_FILE::kName);
    if (name != -1 && (name < 0 || name >= t.pool.item_cap)) return false;
    const std::uint16_t head = rd16(e + LM_FILE::kQueue);
    if (head != kNone && head >= t.queue_cap) return false;
  }
  // Entries above the queue count hold nothing; links are bounded at use.
  for (std::uint16_t q = 0; q < t.queue_count; ++q) {
    const std::uint16_t user = queue_user(t, q), next = queue_next(t, q);
    if (user != kNone && user >= t.user_cap) return false;
    if (next != kNone && next >= t.queue_cap) return false;
  }
  // Pool items are bounded where they are used (their text must lie below
  // the bytes used).
  return true;
}

// ----------------------------------------------------------- name pool

namespace {
// Changing a weight or the order would stop lm_name_find from matching names whose sums are
// already stored in a table.
constexpr std::uint16_t kWeights[13] = {22037, 21031, 19013, 16943, 14939, 12959, 11027,
                                        9127,  7237,  5441,  3673,  2027,  2};

// Rejects on the reference count, length and sum before comparing text. An item with no references
// keeps its old sum and offset but must not match, since compaction may have overwritten its text.
bool name_matches(const LM_TABLES& t, std::uint16_t i, std::string_view text, const NameSum& s) {
  const std::byte* n = name_at(t, i);
  if (std::to_integer<std::uint8_t>(n[LM_NAME::kRefs]) == 0) return false;
  if (std::to_integer<std::uint8_t>(n[LM_NAME::kLength]) != s.length || rd32(n + LM_NAME::kSum) != s.sum)
    return false;
  const std::uint32_t off = rd16(n + LM_NAME::kOffset);
  if (off + s.length > t.pool.text_cap) return false;
  const std::byte* p = t.base + t.pool.text + off;
  // An empty view may have a null data pointer, so memcmp is skipped for it. The zero byte after
  // the text must be there too.
  return (text.empty() || std::memcmp(p, text.data(), text.size()) == 0) && p[text.size()] == std::byte{0};
}
}  // namespace

// Each byte is weighted by its position modulo 13. For "AB" the sum is 22037 * 65 + 21031 * 66 =
// 2820451 and the length 3, as the terminator counts. The cast to unsigned char makes bytes above
// 127 add the same amount whether char is signed or not.
NameSum lm_name_sum(std::string_view text) {
  NameSum s;
  for (std::size_t i = 0; i < text.size(); ++i)
    s.sum += std::uint32_t{kWeights[i % 13]} * static_cast<unsigned char>(text[i]);
  // The length is narrowed to 8 bits, so lm_name_find and lm_name_add compare the size with
  // kMaxText before they call this.
  s.length = static_cast<std::uint8_t>(text.size() + 1);
  return s;
}

std::uint16_t lm_name_find(const LM_TABLES& t, std::string_view text) {
  if (text.size() > kMaxText) return kNone;
  const NameSum s = lm_name_sum(text);
  for (std::uint16_t i = 0; i < t.pool.item_cap; ++i)
    if (name_matches(t, i, text, s)) return i;
  return kNone;
}

// Keeps one item per distinct text and counts its users, so each successful call needs a matching
// lm_name_release. Returns kNone when the text is too long or contains a zero byte, the count is
// full, or the pool cannot grow. A failed call may still have compacted or enlarged the pool.
std::uint16_t lm_name_add(LM_TABLES& t, std::string_view text) {
  if (text.size() > kMaxText || text.find('\0') != std::string_view::npos) return kNone;
  const std::uint16_t found = lm_name_find(t, text);
  if (found != kNone) {
    std::byte* n = name_at(t, found);
    const auto refs = std::to_integer<std::uint8_t>(n[LM_NAME::kRefs]);
    if (refs >= kMaxRefs) return kNone;  // the 8-bit count must never wrap to "free"
    n[LM_NAME::kRefs] = std::byte{static_cast<unsigned char>(refs + 1)};
    return found;
  }
  const NameSum s = lm_name_sum(text);
  std::uint16_t item = kNone;
  for (std::uint16_t i = 0; i < t.pool.item_cap && item == kNone; ++i)
    if (name_at(t, i)[LM_NAME::kRefs] == std::byte{0}) item = i;
  if (item == kNone) {
    const std::uint32_t grown = std::uint32_t{t.pool.item_cap} + 32;
    // Capacities are 16-bit, so growth stops at 65535. Without a resize callback the pool has a
    // fixed size.
    if (grown > 0xFFFF || t.resize == nullptr) return kNone;
    const std::uint16_t old = t.pool.item_cap;
    if (!t.resize(t.resize_ctx, t, static_cast<std::uint16_t>(grown), t.pool.text_cap) || t.pool.item_cap <= old)
      return kNone;
    // The old capacity is the index of the first item added by the growth.
    item = old;
  }
  if (std::uint32_t{t.pool.used} + s.length > t.pool.text_cap) {
    // Compaction is tried before growth, but only when the free bytes could hold the text. With
    // text_cap 1024, used 1020, free 300 and a length of 10, packing brings used down to 724 and
    // the text fits.
    if (t.pool.free >= s.length) lm_name_compact(t);
    if (std::uint32_t{t.pool.used} + s.length > t.pool.text_cap) {
      const std::uint32_t grown = std::uint32_t{t.pool.text_cap} + 1024;
      if (grown > 0xFFFF || t.resize == nullptr ||
          !t.resize(t.resize_ctx, t, t.pool.item_cap, static_cast<std::uint16_t>(grown)))
        return kNone;
      // A resize that reports success is not taken at its word: the room is tested again before
      // anything is written.
      if (std::uint32_t{t.pool.used} + s.length > t.pool.text_cap) return kNone;
    }
  }
  // Addresses are formed only from here on, because a resize may change the base and offsets in t,
  // and compaction may change used.
  std::byte* p = t.base + t.pool.text + t.pool.used;
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  p[text.size()] = std::byte{0};
  std::byte* n = name_at(t, item);
  std::memset(n, 0, kNameSize);
  wr16(n + LM_NAME::kOffset, t.pool.used);
  wr32(n + LM_NAME::kSum, s.sum);
  n[LM_NAME::kLength] = std::byte{s.length};
  n[LM_NAME::kRefs] = std::byte{1};
  t.pool.used = static_cast<std::uint16_t>(t.pool.used + s.length);
  t.pool.free -= s.length;
  return item;
}

// Dropping the last reference makes the item reusable and adds its text to free, but the bytes
// stay in place and used does not fall until lm_name_compact runs. Releasing an item that has no
// references does nothing, so the count cannot wrap to 255.
void lm_name_release(LM_TABLES& t, std::uint16_t index) {
  if (index >= t.pool.item_cap) return;
  std::byte* n = name_at(t, index);
  const auto refs = std::to_integer<std::uint8_t>(n[LM_NAME::kRefs]);
  if (refs == 0) return;
  n[LM_NAME::kRefs] = std::byte{static_cast<unsigned char>(refs - 1)};
  if (refs == 1) t.pool.free += std::to_integer<std::uint8_t>(n[LM_NAME::kLength]);
}

// The view points into the table's memory, so compaction or a resize can invalidate it. A bad
// index, a free item and text outside the area give an empty view, which looks the same as a
// stored empty name.
std::string_view lm_name_text(const LM_TABLES& t, std::uint16_t index) {
  if (index >= t.pool.item_cap) return {};
  const std::byte* n = name_at(t, index);
  const auto len = std::to_integer<std::uint8_t>(n[LM_NAME::kLength]);
  const std::uint32_t off = rd16(n + LM_NAME::kOffset);
  if (n[LM_NAME::kRefs] == std::byte{0} || len == 0 || off + len > t.pool.text_cap) return {};
  return {reinterpret_cast<const char*>(t.base + t.pool.text + off), static_cast<std::size_t>(len - 1)};
}

// Packs live texts to the front, each round taking the one with the lowest offset not yet packed.
// In that order the target never lies above the source, so a text still to be moved is not
// overwritten. Live texts at 0 (4 bytes) and 10 (5 bytes) with a gap between them end at 0 and 4,
// and used becomes 9.
void lm_name_compact(LM_TABLES& t) {
  std::uint32_t write = 0;
  for (;;) {
    std::uint16_t pick = kNone;
    // One more than the largest 16-bit offset, so that any offset can be the first candidate.
    std::uint32_t lowest = 0x10000;
    for (std::uint16_t i = 0; i < t.pool.item_cap; ++i) {
      const std::byte* n = name_at(t, i);
      if (n[LM_NAME::kRefs] == std::byte{0}) continue;
      const std::uint32_t off = rd16(n + LM_NAME::kOffset);
      if (off >= write && off < lowest) {
        lowest = off;
        pick = i;
      }
    }
    if (pick == kNone) break;
    std::byte* n = name_at(t, pick);
    const std::uint32_t len = std::to_integer<std::uint8_t>(n[LM_NAME::kLength]);
    if (lowest + len > t.pool.text_cap) {
      n[LM_NAME::kRefs] = std::byte{0};  // a damaged item: its text lies outside the area
      continue;
    }
    // memmove, because the old and new places overlap when the gap is shorter than the text.
    if (lowest != write) std::memmove(t.base + t.pool.text + write, t.base + t.pool.text + lowest, len);
    wr16(n + LM_NAME::kOffset, static_cast<std::uint16_t>(write));
    write += len;
  }
  // free is left alone: the gaps closed here were added to it when their names were released.
  t.pool.used = static_cast<std::uint16_t>(write);
}

// --------------------------------------------------------- operations

int lm_normalise_name(std::string_view name, std::span<char> out) {
  // A drive prefix is dropped, so "c:\data\t1" becomes "\DATA\T1" and the result is 8. Names that
  // differ only in drive letter come out equal.
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    name.remove_prefix(2);
  // The terminator needs room too. On failure nothing has been written to out.
  if (name.size() + 1 > out.size()) return -1;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // Only the letters a to z are changed, whatever the locale; other bytes pass through as they
    // are.
    out[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  out[name.size()] = '\0';
  return static_cast<int>(name.size());
}

std::uint16_t lm_find_user(const LM_TABLES& t, std::string_view user_id) {
  if (user_id.empty() || user_id.size() >= LM_USER::kIdSize) return kNone;
  for (std::uint16_t u = 0; u < t.user_count; ++u) {
    const char* id = reinterpret_cast<const char*>(user_at(t, u));
    // The comparison covers just the given length, so the terminator test is needed to keep "U1"
    // from matching "U12". Case matters.
    if (id[0] != '\0' && std::strncmp(id, user_id.data(), user_id.size()) == 0 && id[user_id.size()] == '\0')
      return u;
  }
  return kNone;
}

std::uint16_t lm_add_user(LM_TABLES& t, std::string_view user_id) {
  // The id must leave a byte for its terminator. It must not be empty either, since a zero first
  // byte marks a free entry.
  if (user_id.empty() || user_id.size() >= LM_USER::kIdSize || user_id.find('\0') != std::string_view::npos)
    return kNone;
  std::uint16_t u = kNone;
  // Takes the lowest freed entry before extending the count. An existing entry with the same id is
  // not looked for; that is the caller's task, with lm_find_user.
  for (std::uint16_t i = 0; i < t.user_count && u == kNone; ++i)
    if (!user_in_use(t, i)) u = i;
  if (u == kNone) {
    if (t.user_count >= t.user_cap) return kNone;
    u = t.user_count++;
  }
  std::byte* e = user_at(t, u);
  // Clearing the whole field first supplies the terminator and removes the rest of a longer
  // earlier id.
  std::memset(e, 0, LM_USER::kIdSize);
  std::memcpy(e, user_id.data(), user_id.size());
  for (UserSet s : {kOpenFiles, kHeldLocks, kRequestedLocks}) std::memset(user_set(t, u, s), 0, t.file_w);
  reset_user_fields(e);
  wr16(e + LM_USER::kStatus, kUserActive);
  return u;
}

// Only free entries at the end are cut off, because users are known by index and must not move.
// With users 0 to 2, dropping 1 leaves the count at 3; dropping 2 afterwards brings it to 1.
void lm_trim_users(LM_TABLES& t) {
  while (t.user_count > 0 && !user_in_use(t, static_cast<std::uint16_t>(t.user_count - 1))) --t.user_count;
}

void lm_trim_files(LM_TABLES& t) {
  while (t.file_count > 0 &&
         rdi16(file_at(t, static_cast<std::uint16_t>(t.file_count - 1)) + LM_FILE::kName) == -1)
    --t.file_count;
}

// Does nothing while the user has a file open. Held locks are not tested, so they must be freed
// first, as lm_remove_user does.
void lm_drop_user(LM_TABLES& t, std::uint16_t u) {
  if (u >= t.user_count || !bits::all_zero(user_set(t, u, kOpenFiles), t.file_w)) return;
  std::byte* e = user_at(t, u);
  const std::int16_t log = rdi16(e + LM_USER::kLog);
  if (log >= 0) lm_name_release(t, static_cast<std::uint16_t>(log));
  // This byte frees the entry, and lm_trim_users tests it, so the trim has to come after.
  e[0] = std::byte{0};
  reset_user_fields(e);
  wr16(e + LM_USER::kStatus, kUserFree);
  lm_trim_users(t);
}

// One reference to the name is released at each close and not just at the last, so every opening
// must have taken one. The last close also frees the file entry and clears its holders, but not
// the users' held sets or the file's state; locks have to be freed before.
void lm_close_file(LM_TABLES& t, std::uint16_t u, std::uint16_t f) {
  std::byte* openers = file_set(t, f, kOpeners);
  bits::clear(openers, u);
  bits::clear(user_set(t, u, kOpenFiles), f);
  std::byte* e = file_at(t, f);
  const std::int16_t name = rdi16(e + LM_FILE::kName);
  if (name >= 0) lm_name_release(t, static_cast<std::uint16_t>(name));
  if (bits::all_zero(openers, t.user_w)) {
    wri16(e + LM_FILE::kName, -1);
    std::memset(openers, 0, t.user_w);
    std::memset(file_set(t, f, kHolders), 0, t.user_w);
    lm_trim_files(t);
  }
}

void lm_write_freed(const LM_TABLES& t, std::uint16_t f) {
  if (t.write_freed != nullptr) t.write_freed(t.write_freed_ctx, f);
}

// Takes the user out of both sets first, so the tests of holders below see who remains. A
// read-locked file stays 'r' while others hold it and becomes 'f' with the last one; a
// write-locked file becomes 'f'.
void lm_free_lock(LM_TABLES& t, std::uint16_t u, std::uint16_t f) {
  std::byte* holders = file_set(t, f, kHolders);
  bits::clear(holders, u);
  bits::clear(user_set(t, u, kHeldLocks), f);
  const std::uint16_t s = state_of(t, f);
  // A reader leaving a window does not count as the end of a write; the committer leaving it does.
  if (s == 'w' || s == 'x' || (s == kStateWindow && committing(t, u))) lm_write_freed(t, f);
  if (s == kStateWindow) {
    // A reader let in leaves the window open; its committer leaving closes
    // it, the readers still in holding read locks.
    if (committing(t, u)) {
      // With two readers still in, the committer's leaving gives 'r', which later readers can
      // join; with none it gives 'f'.
      set_state(t, f, bits::all_zero(holders, t.user_w) ? 'f' : 'r');
      end_window_if_closed(t, u);
    }
  } else if ((s == 'r' || s == 'R') && !bits::all_zero(holders, t.user_w)) {
    set_state(t, f, 'r');
  } else {
    set_state(t, f, 'f');
  }
  ++t.free_counter;
}

namespace {

enum class Decision { kGrant, kWait };

// Judges one file without changing anything. The upper-case types 'W' and 'X' must be mapped to
// lower case by the caller, since an unknown type waits.
Decision grant_rule(const LM_TABLES& t, std::uint16_t u, std::uint16_t f, std::uint16_t type) {
  const std::uint16_t s = state_of(t, f);
  // The close of a window waits for the readers let in; readers are let in
  // by grant_user, never by the queue's order.
  if (type == kQueueClose) return s != kStateWindow || sole_holder(t, u, f) ? Decision::kGrant : Decision::kWait;
  if (s == kStateWindow) return Decision::kWait;
  // The holder of a write lock gets whatever type it asks for, including 'r', which lm_grant turns
  // into a downgrade.
  if ((s == 'w' || s == 'x') && holds(t, u, f)) return Decision::kGrant;
  if (type == 'r') return s == 'f' || s == 'r' || s == 'R' ? Decision::kGrant : Decision::kWait;
  // 'R' is compatible with existing readers but not with another 'R', while an 'r' may still join
  // it.
  if (type == 'R') return s == 'f' || s == 'r' ? Decision::kGrant : Decision::kWait;
  if (type == 'w' || type == 'x') {
    if (s == 'f') return Decision::kGrant;
    if (s == 'r') {
      // Grant when nobody else holds it: the holders are at most this user.
      const std::byte* h = file_set(t, f, kHolders);
      const std::uint32_t n = bits::count(h, t.user_cap);
      return n == 0 || (n == 1 && bits::test(h, u)) ? Decision::kGrant : Decision::kWait;
    }
  }
  return Decision::kWait;
}

// Carries out a grant already decided by grant_user: sets both sides of the lock, adjusts the
// state, then removes the queue entry and its share of the pending count. The type is passed in
// because the entry is gone afterwards.
void lm_grant(LM_TABLES& t, std::uint16_t u, std::uint16_t f, std::uint16_t type, std::uint16_t q) {
  bits::set(file_set(t, f, kHolders), u);
  bits::set(user_set(t, u, kHeldLocks), f);
  const std::uint16_t s = state_of(t, f);
  if (type == kQueueClose) {
    // The committer is the sole holder again, so the window turns back into an ordinary write
    // lock.
    if (s == kStateWindow) set_state(t, f, 'w');
  } else if (s != 'R' && s != kStateWindow) {
    // A write lock turned into a read lock: others may read its changes now.
    if ((s == 'w' || s == 'x') && type == 'r') lm_write_freed(t, f);
    // Not reached in state 'R', where a joining 'r' would weaken the lock, nor in a window, which
    // a reader let in must leave open.
    set_state(t, f, type);
  }
  set_pending(t, u, static_cast<std::int16_t>(pending_of(t, u) - 1));
  queue_unlink(t, f, q);
  if (type == kQueueClose) end_window_if_closed(t, u);
}

// One user's turn of the pass. A request is granted whole or not at all: it
// goes ahead only when it stands first in the queue of every file it still
// waits for and the grant rule gives it each of them now. A request that
// held part of its files while it waited for the rest could hold what
// another waits for while waiting for what that one holds. True when the
// request was granted.
bool grant_user(LM_TABLES& t, std::uint16_t u) {
  const std::byte* req = user_set(t, u, kRequestedLocks);
  const std::uint32_t limit = std::min<std::uint32_t>(t.file_cap, std::uint32_t{t.file_w} * 8);
  // Visits the requested files for which the user still has a queue entry, and stops with false at
  // the first refusal. Used once to test and once to grant, so that a refusal on the last file
  // leaves the earlier ones untouched.
  const auto each_waited = [&](auto&& visit) {
    for (std::uint32_t byte = 0; byte * 8 < limit; ++byte) {
      if (req[byte] == std::byte{0}) continue;
      for (std::uint32_t f = byte * 8; f < byte * 8 + 8 && f < limit; ++f) {
        if (!bits::test(req, f)) continue;
        const auto file = static_cast<std::uint16_t>(f);
        if (queue_find(t, file, u) == kNone) continue;  // not waited for: answered when asked
        if (!visit(file)) return false;
      }
    }
    return true;
  };
  const auto head_type = [&](std::uint16_t q) {
    const std::uint16_t type = queue_type(t, q);
    return type == 'W' ? std::uint16_t{'w'} : type == 'X' ? std::uint16_t{'x'} : type;
  };
  // A reader that holds nothing is let into an open commit window past the
  // writers queued there (they wait for the committer anyway), unless the
  // window is closing. Holding nothing else, it waits for nobody while in.
  bool reads_only = bits::all_zero(user_set(t, u, kHeldLocks), t.file_w);
  // Settled before the first grant, because granting sets a held bit and would change the answer
  // for the next file. One waiting entry of another type rules the user out, even for the files it
  // only wants to read.
  if (reads_only) {
    reads_only = each_waited([&](std::uint16_t file) { return queue_type(t, queue_find(t, file, u)) == 'r'; });
  }
  const auto let_in = [&](std::uint16_t file) {
    if (!reads_only || state_of(t, file) != kStateWindow) return false;
    const std::uint16_t head = queue_head(t, file);
    // Looking at the head is enough to see that a window is closing, since lm_close_window puts
    // its entry at the front.
    return head >= t.queue_cap || queue_type(t, head) != kQueueClose;
  };
  const bool all = each_waited([&](std::uint16_t file) {
    if (let_in(file)) return true;
    // The visited file has an entry of this user, so its queue is not empty and the head is a
    // valid index.
    const std::uint16_t q = queue_head(t, file);
    return queue_user(t, q) == u && grant_rule(t, u, file, head_type(q)) == Decision::kGrant;
  });
  if (!all) return false;
  (void)each_waited([&](std::uint16_t file) {
    // Looks up the user's own entry and not the head, because a reader let into a window may stand
    // behind queued writers.
    const std::uint16_t q = queue_find(t, file, u);
    lm_grant(t, u, file, head_type(q), q);
    return true;
  });
  return pending_of(t, u) == 0;
}

}  // namespace

// Answers for this file alone. The user may still be refused by grant_user, which needs all the
// files it waits for.
std::uint16_t lm_grantable_head(const LM_TABLES& t, std::uint16_t f) {
  const std::uint16_t q = queue_head(t, f);
  if (q == kNone || q >= t.queue_cap) return kNone;
  const std::uint16_t u = queue_user(t, q);
  if (u >= t.user_count) return kNone;
  std::uint16_t type = queue_type(t, q);
  if (type == 'W') type = 'w';
  if (type == 'X') type = 'x';
  return grant_rule(t, u, f, type) == Decision::kGrant ? u : kNone;
}

// One sweep in index order that does not go back. If user 4 is queued ahead of user 1 for a read
// lock, 1 is refused before 4 is granted and stays for a later pass. The result counts all
// completed requests, even those beyond the room in completed.
std::size_t lm_grant_pass(LM_TABLES& t, std::span<std::uint16_t> completed) {
  std::size_t done = 0;
  for (std::uint16_t u = 0; u < t.user_count; ++u) {
    if (!user_in_use(t, u) || pending_of(t, u) == 0) continue;
    if (grant_user(t, u)) {
      if (done < completed.size()) completed[done] = u;
      ++done;
    }
  }
  return done;
}

std::int16_t lm_request_reply(LM_TABLES& t, std::uint16_t u) {
  std::byte* e = user_at(t, u);
  if (pending_of(t, u) == 0) {
    // Must be cleared once the request is done: lm_release_granted takes a lock that is both held
    // and requested for part of an unfinished request and would free it.
    std::memset(user_set(t, u, kRequestedLocks), 0, t.file_w);
    return kReplyDone;
  }
  // A negative timeout waits without limit. The countdown is only read here.
  if (rdi16(e + LM_USER::kCountdown) > 0 || rdi16(e + LM_USER::kTimeout) < 0) return kReplyWait;
  // The close of a commit window waits for readers that wait for nobody: it
  // is never given up (the commit it ends is durable already).
  if (committing(t, u)) return kReplyWait;
  lm_give_up(t, u);
  return kReplyNotGranted;
}

bool lm_in_window(const LM_TABLES& t, std::uint16_t u) { return !committing(t, u) && holds_window(t, u); }

bool lm_open_window(LM_TABLES& t, std::uint16_t u) {
  // A reader inside another's window may not open its own, nor may a user whose request is still
  // pending.
  if (lm_in_window(t, u) || pending_of(t, u) != 0) return false;
  // Opened only where a reader that holds nothing waits already: without
  // one, the committer would pay the close's message for nobody.
  const std::byte* held = user_set(t, u, kHeldLocks);
  bool awaited = false;
  for (std::uint16_t f = 0; f < t.file_count && !awaited; ++f) {
    if (!bits::test(held, f) || state_of(t, f) != 'w') continue;
    std::uint16_t q = queue_head(t, f);
    for (std::uint32_t steps = 0; steps <= t.queue_cap && q < t.queue_cap && !awaited; ++steps) {
      const std::uint16_t w = queue_user(t, q);
      // The user index is checked before its held set is read.
      awaited = queue_type(t, q) == 'r' && w < t.user_count &&
                bits::all_zero(user_set(t, w, kHeldLocks), t.file_w);
      q = queue_next(t, q);
    }
  }
  if (!awaited) return false;
  for (std::uint16_t f = 0; f < t.file_count; ++f) {
    // All the 'w' files of the user become windows, not just the one where a reader was found; 'x'
    // files stay closed to readers.
    if (bits::test(held, f) && state_of(t, f) == 'w') set_state(t, f, kStateWindow);
  }
  // Without the mark, the committer would look like a reader let in, and lm_close_window would
  // have nothing to do.
  set_committing(t, u, true);
  (void)lm_grant_pass(t);
  return true;
}

void lm_window_left(LM_TABLES& t, std::uint16_t u) { end_window_if_closed(t, u); }

// Returns true when no window is left, false when it must wait for readers. With windows on files
// 2 and 5 and a reader in 5, file 2 becomes 'w' at once, 5 gets a close entry, pending goes from 0
// to 1 and the result is false. A later grant pass completes it.
bool lm_close_window(LM_TABLES& t, std::uint16_t u) {
  if (!committing(t, u)) return true;
  const std::byte* held = user_set(t, u, kHeldLocks);
  for (std::uint16_t f = 0; f < t.file_count; ++f) {
    if (!bits::test(held, f) || state_of(t, f) != kStateWindow) continue;
    if (sole_holder(t, u, f)) {
      set_state(t, f, 'w');
    } else if (queue_find(t, f, u) == kNone && lm_queue_room(t) > 0) {
      queue_push_front(t, f, u, kQueueClose);
      // grant_user walks the requested set, so the close entry would not be found without this
      // bit.
      bits::set(user_set(t, u, kRequestedLocks), f);
      set_pending(t, u, static_cast<std::int16_t>(pending_of(t, u) + 1));
    }
  }
  end_window_if_closed(t, u);
  return !committing(t, u);
}

void lm_release_granted(LM_TABLES& t, std::uint16_t u) {
  const std::byte* held = user_set(t, u, kHeldLocks);
  const std::byte* req = user_set(t, u, kRequestedLocks);
  for (std::uint16_t f = 0; f < t.file_count; ++f) {
    if (!bits::test(held, f) || !bits::test(req, f)) continue;
    // Still queued: the lock was held before the request (a read lock whose
    // upgrade waits, or the same lock asked for again) and stays.
    if (queue_find(t, f, u) != kNone) continue;
    lm_free_lock(t, u, f);
  }
}

void lm_unqueue_user(LM_TABLES& t, std::uint16_t u) {
  const std::byte* req = user_set(t, u, kRequestedLocks);
  // Ends early once every counted entry is removed. Entries of other users keep their order.
  for (std::uint16_t f = 0; f < t.file_cap && pending_of(t, u) > 0; ++f) {
    if (!bits::test(req, f)) continue;
    const std::uint16_t q = queue_find(t, f, u);
    if (q == kNone) continue;
    queue_unlink(t, f, q);
    set_pending(t, u, static_cast<std::int16_t>(pending_of(t, u) - 1));
  }
  set_pending(t, u, 0);
}

// The order matters: lm_release_granted recognises locks held before the request by their
// remaining queue entries, which lm_unqueue_user removes. A user holding 'r' whose 'w' upgrade
// waits thus keeps its read lock.
void lm_give_up(LM_TABLES& t, std::uint16_t u) {
  lm_release_granted(t, u);
  lm_unqueue_user(t, u);
  std::memset(user_set(t, u, kRequestedLocks), 0, t.file_w);
}

// Entries freed below queue_count are not included, so this can be less than the number of free
// entries.
std::uint16_t lm_queue_room(const LM_TABLES& t) { return static_cast<std::uint16_t>(t.queue_cap - t.queue_count); }

// Empties the tables but keeps the capacities and set offsets. The bit sets are not cleared here;
// lm_add_user clears a user's sets when it takes the entry.
void lm_clear(LM_TABLES& t) {
  t.free_counter = 0;
  t.user_count = 0;
  t.file_count = 0;
  t.queue_count = 0;
  for (std::uint16_t u = 0; u < t.user_cap; ++u) user_at(t, u)[0] = std::byte{0};
  for (std::uint16_t f = 0; f < t.file_cap; ++f) wri16(file_at(t, f) + LM_FILE::kName, -1);
  for (std::uint16_t q = 0; q < t.queue_cap; ++q) lm_queue_free(t, q);
  std::memset(t.base + t.pool.items, 0, std::size_t{kNameSize} * t.pool.item_cap);
  t.pool.used = 0;
  t.pool.free = t.pool.text_cap;
}

// Each step prepares the next: the request is given up, then held locks are freed, then files are
// closed, and only then can lm_drop_user accept the user.
void lm_remove_user(LM_TABLES& t, std::uint16_t u) {
  if (u >= t.user_count || !user_in_use(t, u)) return;
  lm_give_up(t, u);
  const std::byte* held = user_set(t, u, kHeldLocks);
  for (std::uint16_t f = 0; f < t.file_cap; ++f)
    if (bits::test(held, f)) lm_free_lock(t, u, f);
  const std::byte* open = user_set(t, u, kOpenFiles);
  // Runs to the capacity, because lm_close_file may lower file_count during the loop.
  for (std::uint16_t f = 0; f < t.file_cap; ++f)
    if (bits::test(open, f)) lm_close_file(t, u, f);
  lm_drop_user(t, u);
}

}  // namespace locktab
