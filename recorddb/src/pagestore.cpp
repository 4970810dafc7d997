// The process-wide page store.
#include "pagestore.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace rdb {

namespace {

// 16,384 pages: the pages of the weeks a busy engine reads again, bounded
// whatever the page size (at most 64 MiB at 4,096 bytes a page). Many shards,
// so that sessions copying pages in and out seldom wait for one another.
constexpr unsigned kShardBits = 6;
constexpr std::size_t kShards = std::size_t{1} << kShardBits;
// With 64 shards this comes to 256 pages a shard; a shard that is full evicts from its own
// entries, whatever room the others have.
constexpr std::size_t kPagesPerShard = 16384 / kShards;

// `ref` marks an entry found since the hand last passed, `live` one that `where` points to. A
// dropped entry stays in the vector with its buffer until the hand reuses it.
struct Entry {
  std::uint64_t key = 0;
  PageStamp stamp;
  bool ref = false;
  bool live = false;
  std::vector<std::byte> image;
};

// `where` holds indexes into `entries`, not pointers, since the vector may move as it grows. The
// mutex guards all the other members.
struct Shard {
  std::mutex lock;
  std::unordered_map<std::uint64_t, std::size_t> where;
  std::vector<Entry> entries;
  std::size_t hand = 0;
};

struct Store {
  std::array<Shard, kShards> shards;
  std::mutex names_lock;
  std::map<std::string, std::uint32_t, std::less<>> names;
  std::atomic<std::uint64_t> hits{0}, keeps{0};
};

// Never destroyed: session threads may still read while the process ends.
Store& store() {
  static Store* const s = new Store;
  return *s;
}

// The page goes through an unsigned cast first: page -1 of file 3 gives 0x00000003FFFFFFFF, where
// sign extension would overwrite the file number.
std::uint64_t key_of(std::uint32_t file, std::int32_t page) {
  return (std::uint64_t{file} << 32) | static_cast<std::uint32_t>(page);
}

Shard& shard_of(std::uint64_t key) {
  const std::uint64_t mixed = key * 0x9E3779B97F4A7C15ull;
  return store().shards[static_cast<std::size_t>(mixed >> (64 - kShardBits))];
}

// The caller holds the shard's lock. The mapping is erased by the entry's old key, so store_keep
// calls this before it writes a new key.
void drop(Shard& s, std::size_t i) {
  Entry& e = s.entries[i];
  if (!e.live) return;
  s.where.erase(e.key);
  e.live = false;
  e.ref = false;
}

}  // namespace

std::uint32_t store_file_id(std::string_view name, bool add) noexcept {
  Store& st = store();
  const std::lock_guard<std::mutex> guard(st.names_lock);
  const auto it = st.names.find(name);
  if (it != st.names.end()) return it->second;
  if (!add) return 0;
  // Names are not removed, so size plus one is a fresh number: the first file gets 1, and 0 stays
  // free to mean none.
  const auto id = static_cast<std::uint32_t>(st.names.size() + 1);
  try {
    st.names.emplace(std::string(name), id);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return id;
}

bool store_fetch(std::uint32_t file, std::int32_t page, const PageStamp& stamp,
                 std::span<std::byte> out) noexcept {
  if (!stamp.known()) return false;
  const std::uint64_t key = key_of(file, page);
  Shard& s = shard_of(key);
  const std::lock_guard<std::mutex> guard(s.lock);
  const auto it = s.where.find(key);
  if (it == s.where.end()) return false;
  Entry& e = s.entries[it->second];
  // A stale image is left in place: the next store_keep of that page overwrites it.
  if (!(e.stamp == stamp) || e.image.size() != out.size()) return false;
  std::copy(e.image.begin(), e.image.end(), out.begin());
  e.ref = true;
  store().hits.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void store_keep(std::uint32_t file, std::int32_t page, const PageStamp& stamp,
                std::span<const std::byte> image) noexcept {
  if (!stamp.known()) return;
  const std::uint64_t key = key_of(file, page);
  Shard& s = shard_of(key);
  const std::lock_guard<std::mutex> guard(s.lock);
  std::size_t at;
  const auto it = s.where.find(key);
  if (it != s.where.end()) {
    at = it->second;
  } else if (s.entries.size() < kPagesPerShard) {
    try {
      s.entries.emplace_back();
    } catch (const std::bad_alloc&) {
      return;  // as below
    }
    at = s.entries.size() - 1;
  } else {
    // The clock: an entry found since the hand last passed is spared once.
    for (;;) {
      Entry& e = s.entries[s.hand];
      const std::size_t i = s.hand;
      s.hand = s.hand + 1 >= s.entries.size() ? 0 : s.hand + 1;
      if (!e.live || !e.ref) {
        at = i;
        break;
      }
      e.ref = false;
    }
    drop(s, at);
  }
  Entry& e = s.entries[at];
  try {
    e.image.assign(image.begin(), image.end());
    // An entry still live here is already in `where` under this key; a new or evicted one is
    // mapped once its image is in place.
    if (!e.live) s.where.emplace(key, at);
  } catch (const std::bad_alloc&) {
    // Keeping is only a saving: without memory the page is read again.
    drop(s, at);
    return;
  }
  e.key = key;
  e.stamp = stamp;
  e.live = true;
  // A page starts unmarked, so one that nobody fetches goes at the hand's first visit.
  e.ref = false;
  store().keeps.fetch_add(1, std::memory_order_relaxed);
}

void store_forget(std::uint32_t file, std::int32_t page) noexcept {
  const std::uint64_t key = key_of(file, page);
  Shard& s = shard_of(key);
  const std::lock_guard<std::mutex> guard(s.lock);
  const auto it = s.where.find(key);
  if (it != s.where.end()) drop(s, it->second);
}

bool store_used() noexcept { return store().keeps.load(std::memory_order_relaxed) != 0; }

StoreCounts store_counts() {
  return StoreCounts{store().hits.load(std::memory_order_relaxed), store().keeps.load(std::memory_order_relaxed)};
}

// Shards are emptied one after another, not at one instant. File numbers and counters stay, so
// numbers that callers hold remain valid.
void store_clear() {
  for (Shard& s : store().shards) {
    const std::lock_guard<std::mutex> guard(s.lock);
    s.where.clear();
    s.entries.clear();
    s.hand = 0;
  }
}

}  // namespace rdb
