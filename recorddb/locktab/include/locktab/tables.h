// The lock tables: who is logged in, which database files are open, who
// holds or waits for which file lock, and the pooled texts they refer to.
//
// The tables live in one byte block that the host owns (the lock table file's
// image, a shared section, or a service's memory). Every entry and every bit
// set lies at a 32-bit offset from the start of that block, so the same bytes
// mean the same thing in every process that maps or reads them. LM_TABLES is a
// view: the header fields that locate the areas plus the block's address.
// Nothing here does I/O, allocates, waits or locks: the host holds exclusive
// access to the block for the length of each call. A request that cannot be
// granted at once is answered with kReplyWait and the host decides how to wait.
//
// Stored fields are read back untrusted: lm_check verifies a header and its
// entries before use, and every index followed afterwards is bounded again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace locktab {

inline constexpr std::uint16_t kNone = 0xFFFF;

// Entry sizes and the fields of each stored entry (little-endian).
inline constexpr std::uint32_t kUserSize = 48;
inline constexpr std::uint32_t kFileSize = 16;
inline constexpr std::uint32_t kQueueSize = 6;
inline constexpr std::uint32_t kNameSize = 12;

namespace LM_USER {
inline constexpr std::uint32_t kId = 0, kIdSize = 20, kPending = 20, kReserved0 = 22, kTimeout = 24,
                               kCountdown = 26, kStatus = 28, kReservedM1 = 30, kLog = 34, kOpenSet = 36,
                               kHeldSet = 40, kRequestedSet = 44;
}
namespace LM_FILE {
inline constexpr std::uint32_t kName = 0, kState = 2, kQueue = 4, kOpeners = 8, kHolders = 12;
}
namespace LM_QUEUE {
inline constexpr std::uint32_t kType = 0, kUser = 2, kNext = 4;
}
namespace LM_NAME {
inline constexpr std::uint32_t kOffset = 2, kSum = 4, kLength = 8, kRefs = 9;
}

// User entry status.
inline constexpr std::uint16_t kUserFree = 0, kUserActive = 1, kUserClosed = 6;
// A commit window: while a writer syncs its commit's log, the files it holds
// for writing still hold what was committed before, so readers may come in
// (file state kStateWindow) until it closes the window to write them, which
// waits for the readers let in (queue entry kQueueClose, at the front). The
// writer is marked in its user entry's word at LM_USER::kReserved0.
inline constexpr std::uint16_t kStateWindow = 'c', kQueueClose = 'E', kUserCommitting = 1;
inline constexpr std::int16_t kDefaultTimeout = 10;
// Texts the pool keeps: at most 254 characters, at most 255 references each.
inline constexpr std::size_t kMaxText = 254;
inline constexpr std::uint8_t kMaxRefs = 255;

// Reply statuses written at offset 0 of a reply body.
inline constexpr std::int16_t kReplyDone = 0, kReplyRefused = -2, kReplyNotGranted = -3, kReplyWait = -8;

struct LM_TABLES;
// Grows the name pool to the given capacities (never shrinks): the storage
// decides where the areas go and how far they may grow; false leaves the pool
// as it was. It may move the block (base and size) and the pool's areas.
using PoolResize = bool (*)(void* ctx, LM_TABLES& t, std::uint16_t items, std::uint16_t text);

using WriteFreed = void (*)(void* ctx, std::uint16_t f);

struct LM_NAME_POOL {
  std::uint32_t items = 0;  // offset of the LM_NAME array
  std::uint32_t text = 0;   // offset of the text area
  std::uint16_t used = 0;   // end of the last text placed
  std::uint16_t item_cap = 0;
  std::uint16_t text_cap = 0;
  // Text capacity minus the live texts; computed wide, since a pool of more
  // than 32,767 bytes does not fit the stored 16-bit field as a signed value.
  std::int32_t free = 0;
};

struct LM_TABLES {
  std::byte* base = nullptr;                                // the block
  std::size_t size = 0;                                     // its length in bytes
  std::uint32_t users = 0, files = 0, queue = 0, bits = 0;  // area offsets
  LM_NAME_POOL pool;
  std::uint16_t free_counter = 0;  // bumped by every lock release; wraps
  std::uint16_t user_cap = 0, user_count = 0;
  std::uint16_t file_cap = 0, file_count = 0;
  std::uint16_t queue_cap = 0, queue_count = 0;
  std::uint16_t user_w = 1, file_w = 1;  // bit-set widths in bytes
  PoolResize resize = nullptr;
  void* resize_ctx = nullptr;
  // Told of each write or exclusive lock given up (by its holder, or with a
  // user removed): readers let in after it may see that holder's changes, so
  // a host handing out change counts advances the file's.
  WriteFreed write_freed = nullptr;
  void* write_freed_ctx = nullptr;
};

// Width of a bit set over n entries: (n - 1) / 8 + 1, truncated toward zero.
constexpr std::uint16_t set_width(std::uint16_t n) {
  return static_cast<std::uint16_t>((static_cast<int>(n) - 1) / 8 + 1);
}
// Size of the bit-set block for the given capacities, computed wide.
constexpr std::uint32_t bits_size(std::uint16_t user_cap, std::uint16_t file_cap) {
  return std::uint32_t{set_width(file_cap)} * user_cap * 3 + std::uint32_t{set_width(user_cap)} * file_cap * 2;
}

// ------------------------------------------------------------- entries

std::byte* user_at(const LM_TABLES& t, std::uint16_t u);
std::byte* file_at(const LM_TABLES& t, std::uint16_t f);
std::byte* queue_at(const LM_TABLES& t, std::uint16_t q);
std::byte* name_at(const LM_TABLES& t, std::uint16_t i);

// A user's sets (0 open files, 1 held locks, 2 requested locks) and a file's
// sets (0 openers, 1 holders). Their places follow from the layout, never
// from the stored locations (which lm_check compares against them).
enum UserSet : std::uint32_t { kOpenFiles = 0, kHeldLocks = 1, kRequestedLocks = 2 };
enum FileSet : std::uint32_t { kOpeners = 0, kHolders = 1 };
std::uint32_t user_set_offset(const LM_TABLES& t, std::uint16_t u, UserSet s);
std::uint32_t file_set_offset(const LM_TABLES& t, std::uint16_t f, FileSet s);
std::byte* user_set(const LM_TABLES& t, std::uint16_t u, UserSet s);
std::byte* file_set(const LM_TABLES& t, std::uint16_t f, FileSet s);
// Writes the locations of every entry's sets (all entries up to capacity).
void lm_assign_locations(LM_TABLES& t);

// Bit sets: bit n in byte n/8 under 0x80 >> n%8.
namespace bits {
inline bool test(const std::byte* s, std::uint32_t n) {
  return (s[n / 8] & std::byte{static_cast<unsigned char>(0x80u >> (n % 8))}) != std::byte{0};
}
inline void set(std::byte* s, std::uint32_t n) {
  s[n / 8] |= std::byte{static_cast<unsigned char>(0x80u >> (n % 8))};
}
inline void clear(std::byte* s, std::uint32_t n) {
  s[n / 8] &= ~std::byte{static_cast<unsigned char>(0x80u >> (n % 8))};
}
std::uint32_t count(const std::byte* s, std::uint32_t n);
std::uint32_t first(const std::byte* s, std::uint32_t n);  // n when none
bool all_zero(const std::byte* s, std::uint32_t bytes);
}  // namespace bits

// Whether the header locates areas that fit the block, counts within
// capacities and widths that match them, and whether every entry below the
// counts refers only to entries that exist. False: the tables are not to be
// used.
[[nodiscard]] bool lm_check(const LM_TABLES& t);
// The header's part of lm_check alone: what a load must know before it uses
// the areas at all.
[[nodiscard]] bool lm_check_header(const LM_TABLES& t);

// ----------------------------------------------------------- name pool

struct NameSum {
  std::uint32_t sum = 0;
  std::uint8_t length = 0;  // with the terminator
};
NameSum lm_name_sum(std::string_view text);
std::uint16_t lm_name_find(const LM_TABLES& t, std::string_view text);
// One more reference, or kNone when the pool cannot take it (no room, a text
// longer than kMaxText, or a 256th reference: nothing changes then).
std::uint16_t lm_name_add(LM_TABLES& t, std::string_view text);
void lm_name_release(LM_TABLES& t, std::uint16_t index);
// The text of a live item; empty for kNone, a free item or a bad index.
std::string_view lm_name_text(const LM_TABLES& t, std::uint16_t index);
void lm_name_compact(LM_TABLES& t);

// --------------------------------------------------------- operations

// Canonical name under which a file is known: a leading drive letter and
// colon dropped, letters upper-cased. Writes at most out.size() bytes with
// the terminator; the length without it, or -1 when it does not fit.
int lm_normalise_name(std::string_view name, std::span<char> out);

std::uint16_t lm_find_user(const LM_TABLES& t, std::string_view user_id);
// A fresh active user entry, or kNone when the table is full (unchanged).
std::uint16_t lm_add_user(LM_TABLES& t, std::string_view user_id);
void lm_drop_user(LM_TABLES& t, std::uint16_t u);
void lm_trim_users(LM_TABLES& t);
void lm_trim_files(LM_TABLES& t);

void lm_close_file(LM_TABLES& t, std::uint16_t u, std::uint16_t f);
// Tells the tables' host that a write or exclusive lock on f was given up
// or turned into a read lock (LM_TABLES::write_freed).
void lm_write_freed(const LM_TABLES& t, std::uint16_t f);
void lm_free_lock(LM_TABLES& t, std::uint16_t u, std::uint16_t f);
// A waiting request is granted whole or not at all (it never holds part of
// its files while it waits for the rest). Users whose requests the pass
// completed are written to `completed` (as far as it reaches); the number of
// them is returned.
std::size_t lm_grant_pass(LM_TABLES& t, std::span<std::uint16_t> completed = {});
// The user at the head of file f's queue when the grant rule would give it
// the file now, else kNone.
std::uint16_t lm_grantable_head(const LM_TABLES& t, std::uint16_t f);
// Granted (0), still waiting (kReplyWait) or given up (kReplyNotGranted); a
// negative time-out never runs out.
std::int16_t lm_request_reply(LM_TABLES& t, std::uint16_t u);
// Message 18's window: opens one on every file the user holds for writing
// when a reader that holds nothing waits for one of them; false when none
// does, when the user waits for a request, or is itself a reader let into a
// window (which must never wait for anything while in).
bool lm_open_window(LM_TABLES& t, std::uint16_t u);
// Whether the user is a reader let into another user's window.
bool lm_in_window(const LM_TABLES& t, std::uint16_t u);
// For a committer that is gone before it closed its windows: closes each at
// once where no reader is in, else queues the close for the grant pass (as
// room allows). True when no window of the user is left open.
bool lm_close_window(LM_TABLES& t, std::uint16_t u);
// Ends the committer's mark once it holds no open window (after a release).
void lm_window_left(LM_TABLES& t, std::uint16_t u);
// Frees what the user's current request was granted; a lock it held before
// the request (its entry still queued) stays.
void lm_release_granted(LM_TABLES& t, std::uint16_t u);
void lm_unqueue_user(LM_TABLES& t, std::uint16_t u);
// Gives a waiting request up: its grants returned, its queue entries freed.
void lm_give_up(LM_TABLES& t, std::uint16_t u);
// Queue entries between the count and the capacity.
std::uint16_t lm_queue_room(const LM_TABLES& t);

// Message 12: empties the tables (counts 0, every queue entry and pooled
// name freed) so that nothing left behind can be taken for live.
void lm_clear(LM_TABLES& t);
// Message 15 (and a user found dead): gives its request up, frees every lock
// it holds, closes every file it has open and drops its entry.
void lm_remove_user(LM_TABLES& t, std::uint16_t u);

}  // namespace locktab
