// The buffer cache of the key-file index: a fixed number of equal buffers,
// those in use on a most-recently-used list with pin counts, the rest on a
// free list. A small hash chain finds a key's buffer without walking the list.
#include <new>

#include "ndx_internal.h"

namespace ndx {
namespace {

// The mask stands in for a modulo, which works only because cache_allocate makes the bucket count
// a power of two.
std::uint32_t bucket_of(const Cache* c, std::uint32_t key) { return (key * 2654435761u >> 7) & c->bucketMask; }

// Where a neighbour is missing, head or tail moves instead, so removing the sole entry leaves both
// at -1.
void list_unlink(Cache* c, std::int32_t i) {
  CacheDesc& d = c->descs[i];
  if (d.prev >= 0) c->descs[d.prev].next = d.next;
  else c->head = d.next;
  if (d.next >= 0) c->descs[d.next].prev = d.prev;
  else c->tail = d.prev;
  d.prev = d.next = -1;
}

// The descriptor must not be on the list already, since its old neighbours are not repaired here.
void list_push_head(Cache* c, std::int32_t i) {
  CacheDesc& d = c->descs[i];
  d.prev = -1;
  d.next = c->head;
  if (c->head >= 0) c->descs[c->head].prev = i;
  else c->tail = i;
  c->head = i;
}

// The bucket comes from the descriptor's key, so the key has to be set before this call.
void hash_insert(Cache* c, std::int32_t i) {
  std::int32_t& b = c->buckets[bucket_of(c, c->descs[i].key)];
  c->descs[i].hashNext = b;
  b = i;
}

void hash_remove(Cache* c, std::int32_t i) {
  // p points at the link that leads to the entry, so the bucket head and a link inside the chain
  // are patched alike. The descriptor must still hold the key it was inserted under.
  std::int32_t* p = &c->buckets[bucket_of(c, c->descs[i].key)];
  while (*p >= 0 && *p != i) p = &c->descs[*p].hashNext;
  if (*p == i) *p = c->descs[i].hashNext;
  c->descs[i].hashNext = -1;
}

std::int32_t hash_find(const Cache* c, std::uint32_t key) {
  for (std::int32_t i = c->buckets[bucket_of(c, key)]; i >= 0; i = c->descs[i].hashNext) {
    if (c->descs[i].key == key) return i;
  }
  return -1;
}

// The descriptor index of a buffer pointer, or -1 when it is not one of ours.
std::int32_t index_of(const Cache* c, const std::uint8_t* buf) {
  const std::uint8_t* base = c->memory.get();
  if (buf < base || buf >= base + static_cast<std::size_t>(c->count) * c->size) return -1;
  const std::size_t off = static_cast<std::size_t>(buf - base);
  // Only the start of a buffer counts: with size 100, offset 200 is descriptor 2 and offset 250 is
  // refused.
  if (off % c->size != 0) return -1;
  return static_cast<std::int32_t>(off / c->size);
}

// Searches from the tail, so the least recently used unpinned buffer is chosen.
std::int32_t victim_index(const Cache* c) {
  for (std::int32_t i = c->tail; i >= 0; i = c->descs[i].prev) {
    if (c->descs[i].pins == 0) return i;
  }
  return -1;
}

}  // namespace

// On success the caller owns the cache and gives it back through cache_remove; on failure *out
// stays null.
[[nodiscard]] MV_Status cache_allocate(std::uint16_t count, std::uint16_t size, Cache** out) {
  *out = nullptr;
  if (count == 0) return NDX_CACHE_ZERO;
  std::uint32_t buckets = 1;
  while (buckets < 2u * count) buckets <<= 1;
  std::unique_ptr<Cache> c(new (std::nothrow) Cache);
  if (!c) return NDX_NOMEM;
  c->descs.reset(new (std::nothrow) CacheDesc[count]);
  c->memory.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(count) * size]);
  c->buckets.reset(new (std::nothrow) std::int32_t[buckets]);
  if (!c->descs || !c->memory || !c->buckets) return NDX_NOMEM;
  c->count = count;
  c->size = size;
  c->bucketMask = buckets - 1;
  for (std::uint32_t b = 0; b < buckets; ++b) c->buckets[b] = -1;
  for (std::int32_t i = 0; i < count; ++i) {
    c->descs[i].buffer = c->memory.get() + static_cast<std::size_t>(i) * size;
    // The free list reuses next as its link, here 0, 1, 2 and so on, ending in -1.
    c->descs[i].next = i + 1 < count ? i + 1 : -1;
  }
  c->freeHead = 0;
  *out = c.release();
  return 0;
}

[[nodiscard]] MV_Status cache_remove(Cache** cache) {
  if (cache == nullptr || *cache == nullptr) return NDX_CACHE_ABSENT;
  delete *cache;
  *cache = nullptr;
  return 0;
}

// Returns the buffer with one more pin. When *hit is false the buffer does not yet hold the key's
// data: the caller must fill it, or hand it to cache_discard if that fails.
[[nodiscard]] MV_Status cache_get(Cache* c, std::uint32_t key, std::uint8_t** buffer, bool* hit) {
  *buffer = nullptr;
  *hit = false;
  std::int32_t i = hash_find(c, key);
  if (i >= 0) {
    CacheDesc& d = c->descs[i];
    if (d.pins == 255) return NDX_PIN_OVERFLOW;
    ++d.pins;
    if (c->head != i) {
      list_unlink(c, i);
      list_push_head(c, i);
    }
    *buffer = d.buffer;
    *hit = true;
    return 0;
  }
  if (c->freeHead >= 0) {
    i = c->freeHead;
    c->freeHead = c->descs[i].next;
  } else {
    i = victim_index(c);
    if (i < 0) return NDX_CACHE_ALL_PINNED;
    // The victim leaves the hash under its old key, so this must precede the new key below. Its
    // contents are given up without a look at changed; ndxb_get writes such a block out
    // beforehand.
    list_unlink(c, i);
    hash_remove(c, i);
  }
  CacheDesc& d = c->descs[i];
  d.key = key;
  d.changed = 0;
  d.pins = 1;
  d.nodeTag = 0;
  list_push_head(c, i);
  hash_insert(c, i);
  *buffer = d.buffer;
  return 0;
}

// The pointer is cleared only when the last pin goes. The buffer keeps its key and its place on
// the list, so a later cache_get can still hit it.
[[nodiscard]] MV_Status cache_release(Cache* c, std::uint8_t** buffer) {
  const std::int32_t i = index_of(c, *buffer);
  if (i < 0) return NDX_NOT_CACHE_BUFFER;
  CacheDesc& d = c->descs[i];
  if (d.pins == 0) return NDX_CACHE_NOT_PINNED;
  if (--d.pins == 0) *buffer = nullptr;
  return 0;
}

// Forgets the key and returns the buffer to the free list, so a block whose loading failed is not
// found later as a hit. A second holder's pin makes it refuse.
[[nodiscard]] MV_Status cache_discard(Cache* c, std::uint8_t** buffer) {
  const std::int32_t i = index_of(c, *buffer);
  if (i < 0) return NDX_NOT_CACHE_BUFFER;
  CacheDesc& d = c->descs[i];
  if (d.pins != 1) return NDX_DISCARD_PINS;
  list_unlink(c, i);
  hash_remove(c, i);
  d.pins = 0;
  d.changed = 0;
  d.next = c->freeHead;
  c->freeHead = i;
  *buffer = nullptr;
  return 0;
}

std::uint32_t cache_count_pinned(const Cache* c) {
  std::uint32_t n = 0;
  for (std::int32_t i = c->head; i >= 0; i = c->descs[i].next) {
    if (c->descs[i].pins != 0) ++n;
  }
  return n;
}

// Neither pins the buffer nor moves it on the list, so the descriptor may be reused by a later
// cache_get.
[[nodiscard]] MV_Status cache_lookup(Cache* c, std::uint32_t key, CacheDesc** desc) {
  const std::int32_t i = hash_find(c, key);
  if (i < 0) {
    *desc = nullptr;
    return NDX_CACHE_NOT_FOUND;
  }
  *desc = &c->descs[i];
  return 0;
}

// Names the buffer the next missing cache_get would take once the free list is empty.
CacheDesc* cache_victim(Cache* c) {
  const std::int32_t i = victim_index(c);
  return i < 0 ? nullptr : &c->descs[i];
}

bool cache_has_free(const Cache* c) { return c->freeHead >= 0; }

CacheDesc* cache_desc_of(Cache* c, const std::uint8_t* buffer) {
  const std::int32_t i = index_of(c, buffer);
  return i < 0 ? nullptr : &c->descs[i];
}

}  // namespace ndx
