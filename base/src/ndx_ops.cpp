// Key-file index operations: B+-trees of fixed-length entries over the blocks
// and control blocks of ndx_file.cpp.
//
// Every node is checked when it is pinned (node kind, entry count within the
// capacity, every slot offset inside the block), every address read from a
// node is checked before it is followed, descents are limited in depth and
// neighbour walks in length: a damaged file gives a status, never a stray
// access or an endless loop.
#include <algorithm>

#include "ndx_internal.h"

using namespace ndx;

namespace {

// No valid tree comes near this depth: a new level needs a full root.
constexpr int kMaxDepth = 64;

// The constant part of the current index's control block.
struct Index {
  std::uint16_t L = 0, K = 0, D = 0;
  std::uint16_t leafCap = 0, innerCap = 0, threshold = 0;
  std::uint8_t keyCmp = 0, dataCmp = 0;
};

Index decode_index(const std::uint8_t* cb) {
  Index ix;
  ix.L = pl::get_le16(cb + kCbEntryLen);
  ix.K = pl::get_le16(cb + kCbKeyLen);
  ix.D = pl::get_le16(cb + kCbDataLen);
  ix.leafCap = pl::get_le16(cb + kCbLeafCap);
  ix.innerCap = pl::get_le16(cb + kCbInnerCap);
  ix.threshold = pl::get_le16(cb + kCbThreshold);
  ix.keyCmp = cb[kCbKeyCmp];
  ix.dataCmp = cb[kCbDataCmp];
  return ix;
}

struct Ctx {
  ZVX_NdxFile* h;
  Index ix;
  std::uint32_t root() const { return pl::get_le32(h->curCb + kCbRoot); }
};

std::uint8_t fold(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<std::uint8_t>(c + ('a' - 'A')) : c;
}

int compare_part(std::uint8_t kind, const std::uint8_t* a, const std::uint8_t* b, std::uint16_t n) {
  switch (kind) {
    case NDX_CMP_BYTES: return n == 0 ? 0 : std::memcmp(a, b, n);
    case NDX_CMP_STRING:
      for (std::uint16_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        if (a[i] == 0) return 0;
      }
      return 0;
    case NDX_CMP_STRING_NOCASE:
      for (std::uint16_t i = 0; i < n; ++i) {
        const std::uint8_t x = fold(a[i]), y = fold(b[i]);
        if (x != y) return x < y ? -1 : 1;
        if (a[i] == 0) return 0;
      }
      return 0;
    default: return 0;
  }
}

int compare_entries(const Index& ix, const std::uint8_t* a, const std::uint8_t* b) {
  // Class byte, key and data all compared as bytes: one comparison.
  if (ix.keyCmp == NDX_CMP_BYTES && ix.dataCmp == NDX_CMP_BYTES) return std::memcmp(a, b, ix.L);
  if (a[0] != b[0]) return a[0] < b[0] ? -1 : 1;
  if (int c = compare_part(ix.keyCmp, a + 1, b + 1, ix.K)) return c;
  return compare_part(ix.dataCmp, a + 1 + ix.K, b + 1 + ix.K, ix.D);
}

// ---- Node layout ----

bool is_inner(const std::uint8_t* b) { return b[kNodeKind] == kInner; }
std::uint16_t capacity(const Index& ix, const std::uint8_t* b) { return is_inner(b) ? ix.innerCap : ix.leafCap; }
std::uint16_t position_size(const Index& ix, const std::uint8_t* b) {
  return static_cast<std::uint16_t>(is_inner(b) ? ix.L + 4 : ix.L);
}
std::uint16_t count(const std::uint8_t* b) { return pl::get_le16(b + kNodeCount); }
void set_count(std::uint8_t* b, std::uint16_t n) { pl::put_le16(b + kNodeCount, n); }
std::uint16_t slot(const std::uint8_t* b, std::uint32_t i) { return pl::get_le16(b + kNodeSlots + 2 * i); }
void set_slot(std::uint8_t* b, std::uint32_t i, std::uint16_t off) { pl::put_le16(b + kNodeSlots + 2 * i, off); }
std::uint8_t* entry(std::uint8_t* b, std::uint32_t i) { return b + slot(b, i); }
std::uint32_t child(const Index& ix, std::uint8_t* b, std::uint32_t i) { return pl::get_le32(entry(b, i) + ix.L); }

bool node_consistent(const Index& ix, const std::uint8_t* b) {
  if (b[kNodeKind] != kLeaf && b[kNodeKind] != kInner) return false;
  const std::uint32_t cap = capacity(ix, b);
  if (count(b) > cap) return false;
  // Every position, used or free, is written to sooner or later.
  const std::uint32_t lo = kNodeSlots + 2 * cap;
  const std::uint32_t hi = kBlockSize - position_size(ix, b);
  std::uint32_t mn = 0xFFFF, mx = 0;
  for (std::uint32_t i = 0; i < cap; ++i) {
    const std::uint32_t off = slot(b, i);
    mn = std::min(mn, off);
    mx = std::max(mx, off);
  }
  return cap == 0 || (mn >= lo && mx <= hi);
}

void init_node(const Index& ix, std::uint8_t* b, std::uint8_t kind) {
  b[kNodeKind] = kind;
  set_count(b, 0);
  pl::put_le32(b + kNodeRight, 0);
  pl::put_le32(b + kNodeLeft, 0);
  const std::uint32_t cap = capacity(ix, b), size = position_size(ix, b);
  for (std::uint32_t i = 0; i < cap; ++i) {
    set_slot(b, i, static_cast<std::uint16_t>(kNodeSlots + 2 * cap + i * size));
  }
}

// Position of the first entry >= probe (count when none) and whether it is equal.
void block_search(const Index& ix, std::uint8_t* b, const std::uint8_t* probe, std::uint32_t* pos, bool* equal) {
  std::uint32_t lo = 0, hi = count(b);
  bool eq = false;
  while (lo < hi) {
    const std::uint32_t mid = (lo + hi) / 2;
    const int c = compare_entries(ix, entry(b, mid), probe);
    if (c < 0) {
      lo = mid + 1;
    } else {
      if (c == 0) eq = true;
      hi = mid;
    }
  }
  *pos = lo;
  *equal = eq;
}

// The child to descend into for a block search result, as a slot number, -1
// for the leftmost child.
std::int32_t child_slot(std::uint32_t pos, bool equal) {
  return equal ? static_cast<std::int32_t>(pos) : static_cast<std::int32_t>(pos) - 1;
}
std::uint32_t child_at(const Index& ix, std::uint8_t* b, std::int32_t ci) {
  return ci < 0 ? pl::get_le32(b + kNodeLeftmost) : child(ix, b, static_cast<std::uint32_t>(ci));
}

void insert_at(const Index& ix, std::uint8_t* b, std::uint32_t pos, const std::uint8_t* e,
               std::uint32_t childAddr) {
  const std::uint32_t n = count(b);
  const std::uint16_t off = slot(b, n);
  for (std::uint32_t i = n; i > pos; --i) set_slot(b, i, slot(b, i - 1));
  set_slot(b, pos, off);
  std::memcpy(b + off, e, ix.L);
  if (is_inner(b)) pl::put_le32(b + off + ix.L, childAddr);
  set_count(b, static_cast<std::uint16_t>(n + 1));
}

void remove_at(std::uint8_t* b, std::uint32_t pos) {
  const std::uint32_t n = count(b);
  const std::uint16_t off = slot(b, pos);
  for (std::uint32_t i = pos; i + 1 < n; ++i) set_slot(b, i, slot(b, i + 1));
  set_slot(b, n - 1, off);
  set_count(b, static_cast<std::uint16_t>(n - 1));
}

bool is_refusal(MV_Status st) {
  return st == NDX_NO_INDEX || st == NDX_BAD_ADDRESS || st == NDX_BAD_BLOCK || st == NDX_BAD_CHAIN;
}

// ---- Pinning ----

// A node is checked the first time it is pinned as a node of this entry
// length and kind. Every later change by this code keeps it consistent
// (counts stay within the capacity, slot offsets are only moved around), so
// the check is remembered with the cached buffer until the buffer is reused
// or zero-filled.
[[nodiscard]] MV_Status pin_node(Ctx& c, std::uint32_t addr, std::uint8_t** b) {
  *b = nullptr;
  if (addr == 0 || !valid_block_address(c.h, addr)) return NDX_BAD_ADDRESS;
  if (MV_Status st = ndxb_get(c.h, addr, b)) return st;
  CacheDesc* d = cache_desc_of(c.h->blockCache, *b);
  const std::uint32_t tag = 0x1000000u | (static_cast<std::uint32_t>(c.ix.L) << 8) | (*b)[kNodeKind];
  if (d->nodeTag == tag) return 0;
  if (!node_consistent(c.ix, *b)) {
    (void)ndxb_release(c.h, b);  // the failure above is the one reported
    *b = nullptr;
    return NDX_BAD_BLOCK;
  }
  d->nodeTag = tag;
  return 0;
}

void release(Ctx& c, std::uint8_t** b) {
  if (*b != nullptr) (void)ndxb_release(c.h, b);  // given back on the way out; the status is settled
  *b = nullptr;
}

[[nodiscard]] MV_Status set_link(Ctx& c, std::uint32_t addr, std::uint32_t offset, std::uint32_t value) {
  std::uint8_t* b = nullptr;
  if (MV_Status st = pin_node(c, addr, &b)) return st;
  pl::put_le32(b + offset, value);
  MV_Status st = ndxb_mark_release(c.h, addr, &b);
  release(c, &b);
  return st;
}

std::uint64_t block_count(const Ctx& c) { return c.h->fileSize / kBlockSize; }

// Pins the current index's control block for an operation. `wrap` replaces
// the status of a failed load (0: keep it); refusals are always kept. A free
// slot gives `freeSlot`: its lengths are left from a destroyed index, or were
// never set.
[[nodiscard]] MV_Status begin(Ctx& c, MV_Status wrap, MV_Status freeSlot = NDX_NO_INDEX) {
  ZVX_NdxFile* h = c.h;
  if (h->cbCache == nullptr || h->blockCache == nullptr) return NDX_INIT_NO_CACHE;
  if (MV_Status st = ndxb_reserve(h, kMinBlockBuffers)) return st;
  if (MV_Status st = ndxc_pin(h)) return wrap != 0 && !is_refusal(st) ? wrap : st;
  if (c.root() == 0) {
    (void)ndxc_unpin(h);  // the free slot is the failure reported
    return freeSlot;
  }
  c.ix = decode_index(h->curCb);
  return 0;
}

[[nodiscard]] MV_Status finish(Ctx& c, MV_Status st) {
  MV_Status ust = ndxc_unpin(c.h);
  return st != 0 ? st : ust;
}

// ---- Lookup ----

// The first entry of the first non-empty leaf from addr rightwards. A leaf
// emptied by deletes whose neighbours were too full to merge with stays in the
// chain, so the walk goes on past it.
[[nodiscard]] MV_Status first_from(Ctx& c, std::uint32_t addr, std::uint8_t* out) {
  for (std::uint64_t steps = 0; addr != 0; ++steps) {
    if (steps > block_count(c)) return NDX_BAD_CHAIN;
    std::uint8_t* b = nullptr;
    if (MV_Status st = pin_node(c, addr, &b)) return st;
    if (is_inner(b)) {
      release(c, &b);
      return NDX_BAD_BLOCK;
    }
    if (count(b) > 0) {
      std::memcpy(out, entry(b, 0), c.ix.L);
      release(c, &b);
      return 0;
    }
    addr = pl::get_le32(b + kNodeRight);
    release(c, &b);
  }
  // A valid tree ends with the high sentinel, which is greater than any probe.
  return NDX_BAD_BLOCK;
}

[[nodiscard]] MV_Status find_in_tree(Ctx& c, const std::uint8_t* probe, bool strict, std::uint8_t* out,
                                     bool* equal);

// Finds the first entry >= probe (or > probe when strict) and copies the
// stored entry to out; *equal tells whether it compares equal to the probe.
// A result on the wrong side of the probe can only come from a damaged file,
// and would let a walk go round in circles.
[[nodiscard]] MV_Status find_entry(Ctx& c, const std::uint8_t* probe, bool strict, std::uint8_t* out,
                                   bool* equal) {
  if (MV_Status st = find_in_tree(c, probe, strict, out, equal)) return st;
  const int order = compare_entries(c.ix, out, probe);
  if (order < 0 || (strict && order == 0)) return NDX_BAD_BLOCK;
  return 0;
}

[[nodiscard]] MV_Status find_in_tree(Ctx& c, const std::uint8_t* probe, bool strict, std::uint8_t* out,
                                     bool* equal) {
  *equal = false;
  std::uint32_t addr = c.root();
  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth) return NDX_BAD_BLOCK;
    std::uint8_t* b = nullptr;
    if (MV_Status st = pin_node(c, addr, &b)) return st;
    std::uint32_t p = 0;
    bool eq = false;
    block_search(c.ix, b, probe, &p, &eq);
    if (is_inner(b)) {
      addr = child_at(c.ix, b, child_slot(p, eq));
      release(c, &b);
      continue;
    }
    if (eq && !strict) {
      std::memcpy(out, entry(b, p), c.ix.L);
      *equal = true;
      release(c, &b);
      return 0;
    }
    const std::uint32_t q = eq ? p + 1 : p;
    if (q < count(b)) {
      std::memcpy(out, entry(b, q), c.ix.L);
      release(c, &b);
      return 0;
    }
    const std::uint32_t right = pl::get_le32(b + kNodeRight);
    release(c, &b);
    return first_from(c, right, out);
  }
}

// ---- Insert ----

struct Split {
  bool split = false;
  std::uint32_t newAddr = 0;
  std::uint8_t sep[kMaxEntry] = {};
};

// Splits a full node: the upper half moves to a new right neighbour, which
// stays pinned in *nb; sep receives the first entry of the upper half.
[[nodiscard]] MV_Status split_node(Ctx& c, std::uint32_t addr, std::uint8_t* b, std::uint32_t* naddr,
                                   std::uint8_t** nb, std::uint8_t* sep) {
  ZVX_NdxFile* h = c.h;
  const Index& ix = c.ix;
  if (MV_Status st = ndxb_alloc(h, naddr)) return st;
  if (MV_Status st = ndxb_get(h, *naddr, nb)) return st;
  if (MV_Status st = ndxb_link(h, *naddr, *nb)) {
    release(c, nb);
    return st;
  }
  std::uint8_t* n = *nb;
  init_node(ix, n, b[kNodeKind]);
  const std::uint32_t total = count(b), mid = total / 2;
  std::memcpy(sep, entry(b, mid), ix.L);
  std::uint32_t j = 0;
  if (is_inner(b)) {
    pl::put_le32(n + kNodeLeftmost, child(ix, b, mid));
    for (std::uint32_t i = mid + 1; i < total; ++i, ++j) std::memcpy(entry(n, j), entry(b, i), ix.L + 4u);
  } else {
    for (std::uint32_t i = mid; i < total; ++i, ++j) std::memcpy(entry(n, j), entry(b, i), ix.L);
  }
  set_count(n, static_cast<std::uint16_t>(j));
  set_count(b, static_cast<std::uint16_t>(mid));
  const std::uint32_t right = pl::get_le32(b + kNodeRight);
  pl::put_le32(n + kNodeRight, right);
  pl::put_le32(n + kNodeLeft, addr);
  pl::put_le32(b + kNodeRight, *naddr);
  if (right != 0) {
    if (MV_Status st = set_link(c, right, kNodeLeft, *naddr)) {
      release(c, nb);
      return st;
    }
  }
  return 0;
}

// Inserts an entry (with its child address in an inner node) into a pinned
// node, splitting it first when it is full.
[[nodiscard]] MV_Status insert_entry(Ctx& c, std::uint32_t addr, std::uint8_t* b, const std::uint8_t* e,
                                     std::uint32_t childAddr, Split* out) {
  std::uint8_t* target = b;
  std::uint8_t* nb = nullptr;
  if (count(b) >= capacity(c.ix, b)) {
    if (MV_Status st = split_node(c, addr, b, &out->newAddr, &nb, out->sep)) return st;
    out->split = true;
    if (compare_entries(c.ix, e, out->sep) >= 0) target = nb;
  }
  std::uint32_t p = 0;
  bool eq = false;
  block_search(c.ix, target, e, &p, &eq);
  insert_at(c.ix, target, p, e, childAddr);
  MV_Status st = 0;
  if (ndxb_mark(c.h, addr, b) != 0) st = NDX_INSERT_MARK;
  if (nb != nullptr) {
    if (ndxb_mark_release(c.h, out->newAddr, &nb) != 0 && st == 0) st = NDX_INSERT_RELEASE_NEW;
    release(c, &nb);
  }
  return st;
}

[[nodiscard]] MV_Status add_node(Ctx& c, std::uint32_t addr, const std::uint8_t* e, int depth, Split* out) {
  if (depth > kMaxDepth) return NDX_BAD_BLOCK;
  std::uint8_t* b = nullptr;
  if (MV_Status st = pin_node(c, addr, &b)) return is_refusal(st) ? st : NDX_INSERT_PIN;
  std::uint32_t p = 0;
  bool eq = false;
  block_search(c.ix, b, e, &p, &eq);
  MV_Status st = 0;
  if (is_inner(b)) {
    Split sub;
    st = add_node(c, child_at(c.ix, b, child_slot(p, eq)), e, depth + 1, &sub);
    if (st == 0 && sub.split) st = insert_entry(c, addr, b, sub.sep, sub.newAddr, out);
  } else if (!eq) {
    st = insert_entry(c, addr, b, e, 0, out);
  }
  release(c, &b);
  return st;
}

[[nodiscard]] MV_Status grow_root(Ctx& c, const Split& s) {
  ZVX_NdxFile* h = c.h;
  std::uint32_t addr = 0;
  if (ndxb_alloc(h, &addr) != 0) return NDX_ADD_ALLOC_ROOT;
  std::uint8_t* b = nullptr;
  if (ndxb_get(h, addr, &b) != 0) return NDX_ADD_PIN_ROOT;
  if (MV_Status st = ndxb_link(h, addr, b)) {
    release(c, &b);
    return st;
  }
  init_node(c.ix, b, kInner);
  pl::put_le32(b + kNodeLeftmost, c.root());
  insert_at(c.ix, b, 0, s.sep, s.newAddr);
  pl::put_le32(h->curCb + kCbRoot, addr);
  MV_Status st = 0;
  if (ndxb_mark_release(h, addr, &b) != 0) st = NDX_ADD_RELEASE_ROOT;
  release(c, &b);
  if (st == 0 && ndxc_store(h) != 0) st = NDX_ADD_STORE_CB;
  return st;
}

// ---- Delete ----

struct NodeInfo {
  std::uint16_t count = 0;
  std::uint32_t left = 0, right = 0;
};

// Merges the source node into the target node, its left neighbour, when the
// two fit into one node; the separator leads to the source in their parent.
[[nodiscard]] MV_Status merge(Ctx& c, std::uint32_t taddr, std::uint32_t saddr, const std::uint8_t* sep,
                              bool* merged) {
  *merged = false;
  ZVX_NdxFile* h = c.h;
  const Index& ix = c.ix;
  std::uint8_t* t = nullptr;
  std::uint8_t* s = nullptr;
  if (MV_Status st = pin_node(c, taddr, &t)) return st;
  if (MV_Status st = pin_node(c, saddr, &s)) {
    release(c, &t);
    return st;
  }
  MV_Status st = 0;
  const bool inner = is_inner(t);
  const std::uint32_t tc = count(t), sc = count(s);
  if (t[kNodeKind] != s[kNodeKind] || taddr == saddr) {
    st = NDX_BAD_BLOCK;
  } else if ((inner ? 1u : 0u) + tc + sc < capacity(ix, t)) {
    std::uint32_t j = tc;
    if (inner) {
      std::uint8_t* pos = entry(t, j++);
      std::memcpy(pos, sep, ix.L);
      pl::put_le32(pos + ix.L, pl::get_le32(s + kNodeLeftmost));
    }
    const std::uint32_t size = position_size(ix, t);
    for (std::uint32_t i = 0; i < sc; ++i) std::memcpy(entry(t, j++), entry(s, i), size);
    set_count(t, static_cast<std::uint16_t>(j));
    const std::uint32_t right = pl::get_le32(s + kNodeRight);
    pl::put_le32(t + kNodeRight, right);
    if ((st = ndxb_mark(h, taddr, t)) == 0 && right != 0) st = set_link(c, right, kNodeLeft, taddr);
    if (st == 0) st = ndxb_unlink(h, saddr, s);
    if (st == 0) st = ndxb_free(h, saddr, s);
    if (st == 0) st = ndxb_mark(h, saddr, s);
    if (st == 0) *merged = true;
  }
  release(c, &s);
  release(c, &t);
  return st;
}

[[nodiscard]] MV_Status delete_node(Ctx& c, std::uint32_t addr, const std::uint8_t* e, int depth,
                                    std::uint32_t* found, NodeInfo* out) {
  if (addr == 0) return NDX_DELETE_NO_ROOT;
  if (depth > kMaxDepth) return NDX_BAD_BLOCK;
  std::uint8_t* b = nullptr;
  if (MV_Status st = pin_node(c, addr, &b)) return st;
  std::uint32_t p = 0;
  bool eq = false;
  block_search(c.ix, b, e, &p, &eq);
  MV_Status st = 0;
  bool changed = false;
  if (!is_inner(b)) {
    if (eq) {
      remove_at(b, p);
      changed = true;
      *found = 1;
    }
  } else {
    const std::int32_t ci = child_slot(p, eq);
    const std::uint32_t childAddr = child_at(c.ix, b, ci);
    NodeInfo sub;
    st = delete_node(c, childAddr, e, depth + 1, found, &sub);
    if (st == 0 && sub.count < c.ix.threshold) {
      bool merged = false;
      if (sub.left != 0 && ci >= 0) {
        st = merge(c, sub.left, childAddr, entry(b, static_cast<std::uint32_t>(ci)), &merged);
        if (st == 0 && merged) remove_at(b, static_cast<std::uint32_t>(ci));
      }
      const std::uint32_t rs = static_cast<std::uint32_t>(ci + 1);
      if (st == 0 && !merged && sub.right != 0 && rs < count(b)) {
        st = merge(c, childAddr, sub.right, entry(b, rs), &merged);
        if (st == 0 && merged) remove_at(b, rs);
      }
      changed = merged;
    }
  }
  out->count = count(b);
  out->left = pl::get_le32(b + kNodeLeft);
  out->right = pl::get_le32(b + kNodeRight);
  if (st == 0 && changed) st = ndxb_mark(c.h, addr, b);
  release(c, &b);
  return st;
}

// An inner root left without separators hands the root over to its only child.
[[nodiscard]] MV_Status shrink_root(Ctx& c) {
  ZVX_NdxFile* h = c.h;
  const std::uint32_t addr = c.root();
  std::uint8_t* b = nullptr;
  if (MV_Status st = pin_node(c, addr, &b)) return st;
  if (!is_inner(b) || count(b) != 0) {
    release(c, &b);
    return 0;
  }
  const std::uint32_t newRoot = pl::get_le32(b + kNodeLeftmost);
  MV_Status st = 0;
  if (newRoot == 0 || !valid_block_address(h, newRoot)) st = NDX_BAD_ADDRESS;
  if (st == 0) st = ndxb_unlink(h, addr, b);
  if (st == 0) st = ndxb_free(h, addr, b);
  if (st == 0) st = ndxb_mark_release(h, addr, &b);
  release(c, &b);
  if (st == 0) {
    pl::put_le32(h->curCb + kCbRoot, newRoot);
    st = ndxc_store(h);
  }
  return st;
}

// ---- Cursors and buffers ----

std::uint8_t* cursor(Ctx& c) { return c.h->cursors[c.h->curIndex]; }

void build_entry(const Index& ix, std::uint8_t* e, const void* key, const void* data) {
  e[0] = kStored;
  if (key) std::memcpy(e + 1, key, ix.K);
  else std::memset(e + 1, 0, ix.K);
  if (data && ix.D) std::memcpy(e + 1 + ix.K, data, ix.D);
  else std::memset(e + 1 + ix.K, 0, ix.D);
}

void copy_out(const Index& ix, const std::uint8_t* e, void* key, void* data) {
  if (key) std::memcpy(key, e + 1, ix.K);
  if (data && ix.D) std::memcpy(data, e + 1 + ix.K, ix.D);
}

void set_flag(std::uint32_t* flag, std::uint32_t value) {
  if (flag) *flag = value;
}

}  // namespace

[[nodiscard]] MV_Status ZVX_NdxCreate(ZVX_NdxFile* h, std::uint32_t /*reserved*/, std::uint16_t keyLength,
                                      std::uint8_t keyCompare, std::uint8_t keyType, std::uint16_t dataLength,
                                      std::uint8_t dataCompare, std::uint8_t dataType, std::uint16_t* indexNo) {
  if (indexNo) *indexNo = 0;
  if (h->cbCache == nullptr || h->blockCache == nullptr) return NDX_CREATE_NO_CACHE;
  if (keyLength > kMaxKey) return NDX_KEYLEN_LONG;
  if (dataLength > kMaxData) return NDX_DATALEN_LONG;
  if (keyLength == 0) return NDX_KEYLEN_ZERO;
  if (keyType != 1 && keyType != 2) return NDX_KEYTYPE;
  if (dataType != 1 && dataType != 2) return NDX_DATATYPE;
  if (keyType == 2 && dataType == 2) return NDX_BOTH_TYPES_2;

  std::uint8_t* hdr = nullptr;
  if (MV_Status st = ndxh_get(h, &hdr)) return st;
  const std::uint32_t icbaddr = pl::get_le32(hdr + kHdrIcbaddr);
  if (MV_Status st = ndxh_release(h, &hdr)) return st;
  if (icbaddr == 0 || !valid_block_address(h, icbaddr)) return NDX_BAD_ADDRESS;
  std::uint8_t* tbl = nullptr;
  if (MV_Status st = ndxb_get(h, icbaddr, &tbl)) return st;

  // The slot is chosen before the root is allocated, so that a full table
  // leaves no orphan block behind.
  MV_Status st = 0;
  const std::uint16_t inUse = pl::get_le16(tbl + kTblSlotsInUse);
  std::uint16_t n = 0;
  if (inUse > kMaxIndexes) {
    st = NDX_BAD_BLOCK;
  } else {
    for (std::uint16_t i = 1; i <= inUse && n == 0; ++i) {
      if (pl::get_le32(tbl + i * kCbSize + kCbRoot) == 0) n = i;
    }
    if (n == 0 && inUse == kMaxIndexes) st = NDX_ALL_SLOTS_USED;
  }
  std::uint32_t root = 0;
  if (st == 0) st = ndxb_alloc(h, &root);
  if (st == 0 && n == 0) {
    n = static_cast<std::uint16_t>(inUse + 1);
    pl::put_le16(tbl + kTblSlotsInUse, n);
    st = ndxb_mark(h, icbaddr, tbl);
  }
  Ctx c{h, {}};
  if (st == 0) {
    h->curIndex = n;
    st = ndxc_pin(h);
  }
  if (st == 0) {
    const std::uint16_t L = static_cast<std::uint16_t>(1 + keyLength + dataLength);
    const std::uint16_t lc = leaf_capacity(L), ic = inner_capacity(L);
    std::uint8_t* cb = h->curCb;
    pl::put_le32(cb + 0, 0);
    pl::put_le16(cb + kCbIndexNo, n);
    pl::put_le16(cb + kCbEntryLen, L);
    pl::put_le16(cb + kCbKeyLen, keyLength);
    pl::put_le16(cb + kCbDataLen, dataLength);
    pl::put_le16(cb + kCbKeyData, static_cast<std::uint16_t>(keyLength + dataLength));
    pl::put_le16(cb + kCbLeafCap, lc);
    pl::put_le16(cb + kCbInnerCap, ic);
    pl::put_le16(cb + kCbThreshold, static_cast<std::uint16_t>((lc + ic) / 8));
    cb[kCbKeyCmp] = keyCompare;
    cb[kCbKeyType] = keyType;
    cb[kCbDataCmp] = dataCompare;
    cb[kCbDataType] = dataType;
    pl::put_le32(cb + kCbRoot, root);
    pl::put_le32(cb + kCbFirst, root);
    pl::put_le32(cb + kCbLast, root);
    c.ix = decode_index(cb);
    st = ndxc_store(h);
    if (MV_Status ust = ndxc_unpin(h); ust != 0 && st == 0) st = ust;
  }
  if (MV_Status rst = ndxb_release(h, &tbl); rst != 0 && st == 0) st = rst;
  if (st != 0) return st;

  std::uint8_t* b = nullptr;
  if ((st = ndxb_get(h, root, &b)) != 0) return st;
  pl::put_le32(b + kNodeNext, 0);
  pl::put_le32(b + kNodePrev, 0);
  init_node(c.ix, b, kLeaf);
  std::uint8_t low[kMaxEntry], high[kMaxEntry];
  std::memset(low, 0x00, c.ix.L);
  std::memset(high, 0xFF, c.ix.L);
  insert_at(c.ix, b, 0, low, 0);
  insert_at(c.ix, b, 1, high, 0);
  st = ndxb_mark_release(h, root, &b);
  release(c, &b);
  if (st != 0) return st;
  h->curIndex = n;
  if (indexNo) *indexNo = n;
  return 0;
}

[[nodiscard]] MV_Status ZVX_NdxOpen(ZVX_NdxFile* h, std::uint16_t indexNo) {
  if (h->cbCache == nullptr || h->blockCache == nullptr) return NDX_OPEN_NO_CACHE;
  h->curIndex = indexNo;
  return 0;
}

[[nodiscard]] MV_Status ZVX_NdxDestroy(ZVX_NdxFile* h, std::uint16_t indexNo) {
  if (MV_Status st = ZVX_NdxOpen(h, indexNo)) return st;
  Ctx c{h, {}};
  if (MV_Status st = begin(c, 0)) return st;
  std::uint8_t* cb = h->curCb;
  const std::uint32_t first = pl::get_le32(cb + kCbFirst), last = pl::get_le32(cb + kCbLast);
  std::uint8_t* hdr = nullptr;
  std::uint8_t* lb = nullptr;
  MV_Status st = ndxh_get(h, &hdr);
  if (st == 0) st = ndxb_get(h, last, &lb);
  if (st == 0) {
    pl::put_le32(lb + kNodeNext, pl::get_le32(hdr + kHdrFree));
    pl::put_le32(hdr + kHdrFree, first);
    st = ndxb_mark_release(h, last, &lb);
    if (st == 0) st = ndxh_mark_release(h, &hdr);
  }
  release(c, &lb);
  if (hdr) (void)ndxh_release(h, &hdr);  // the failure above is the one reported
  if (st == 0) {
    pl::put_le32(cb + kCbRoot, 0);
    st = ndxc_store(h);
  }
  return finish(c, st);
}

[[nodiscard]] MV_Status ZVX_NdxAdd(ZVX_NdxFile* h, const void* key, const void* data) {
  Ctx c{h, {}};
  if (MV_Status st = begin(c, NDX_ADD_PIN_CB)) return st;
  std::uint8_t e[kMaxEntry];
  build_entry(c.ix, e, key, data);
  Split s;
  MV_Status st = add_node(c, c.root(), e, 0, &s);
  if (st == 0 && s.split) st = grow_root(c, s);
  return finish(c, st);
}

[[nodiscard]] MV_Status ZVX_NdxDelete(ZVX_NdxFile* h, const void* key, const void* data, std::uint32_t* found) {
  set_flag(found, 0);
  Ctx c{h, {}};
  if (MV_Status st = begin(c, 0, NDX_DELETE_NO_ROOT)) return st;
  std::uint8_t e[kMaxEntry];
  build_entry(c.ix, e, key, data);
  std::uint32_t f = 0;
  NodeInfo info;
  MV_Status st = delete_node(c, c.root(), e, 0, &f, &info);
  if (st == 0 && info.count == 0) st = shrink_root(c);
  if (st == 0) set_flag(found, f);
  return finish(c, st);
}

[[nodiscard]] MV_Status ZVX_NdxGet(ZVX_NdxFile* h, const void* key, void* data, std::uint32_t dataSize,
                                   std::uint32_t* found, std::uint32_t* end) {
  set_flag(found, 0);
  set_flag(end, 0);
  Ctx c{h, {}};
  if (MV_Status st = begin(c, 0)) return st;
  if (data && dataSize < c.ix.D) return finish(c, NDX_FIND_DATABUF);
  std::uint8_t probe[kMaxEntry], res[kMaxEntry];
  build_entry(c.ix, probe, key, nullptr);
  bool eq = false;
  MV_Status st = find_entry(c, probe, false, res, &eq);
  if (st == 0) {
    std::memcpy(cursor(c), res, c.ix.L);
    const bool hit = eq || (res[0] == kStored && std::memcmp(res + 1, probe + 1, c.ix.K) == 0);
    set_flag(found, hit ? 1 : 0);
    set_flag(end, !hit && res[0] == kHighSentinel ? 1 : 0);
    copy_out(c.ix, res, nullptr, data);
  }
  return finish(c, st);
}

[[nodiscard]] MV_Status ZVX_NdxFind(ZVX_NdxFile* h, void* key, std::uint32_t keySize, void* data,
                                    std::uint32_t dataSize, std::uint32_t* found) {
  set_flag(found, 0);
  Ctx c{h, {}};
  if (MV_Status st = begin(c, 0)) return st;
  if (key == nullptr || keySize < c.ix.K) return finish(c, NDX_FIND_KEYBUF);
  if ((data == nullptr && c.ix.D != 0) || dataSize < c.ix.D) return finish(c, NDX_FIND_DATABUF);
  std::uint8_t probe[kMaxEntry], res[kMaxEntry];
  build_entry(c.ix, probe, key, data);
  bool eq = false;
  MV_Status st = find_entry(c, probe, false, res, &eq);
  if (st == 0) {
    // An equal entry leaves the caller's key and data as they are.
    if (eq) std::memcpy(res, probe, c.ix.L);
    std::memcpy(cursor(c), res, c.ix.L);
    copy_out(c.ix, res, eq ? nullptr : key, data);
    set_flag(found, eq ? 1 : 0);
  }
  return finish(c, st);
}

[[nodiscard]] MV_Status ZVX_NdxFindFirstKey(ZVX_NdxFile* h, void* key, std::uint32_t keySize, void* data,
                                            std::uint32_t dataSize, std::uint32_t* end) {
  set_flag(end, 0);
  Ctx c{h, {}};
  if (MV_Status st = begin(c, 0)) return st;
  if (key && keySize < c.ix.K) return finish(c, NDX_FIND_KEYBUF);
  if (data && dataSize < c.ix.D) return finish(c, NDX_FIND_DATABUF);
  std::uint8_t probe[kMaxEntry], res[kMaxEntry];
  build_entry(c.ix, probe, nullptr, nullptr);
  bool eq = false;
  MV_Status st = find_entry(c, probe, false, res, &eq);
  if (st == 0) {
    std::memcpy(cursor(c), res, c.ix.L);
    set_flag(end, res[0] == kHighSentinel ? 1 : 0);
    copy_out(c.ix, res, key, data);
  }
  return finish(c, st);
}

[[nodiscard]] MV_Status ZVX_NdxNextKey(ZVX_NdxFile* h, void* key, std::uint32_t keySize, void* data,
                                       std::uint32_t dataSize, std::uint32_t* end) {
  set_flag(end, 0);
  Ctx c{h, {}};
  if (MV_Status st = begin(c, 0)) return st;
  if (key && keySize < c.ix.K) return finish(c, NDX_NEXT_KEYBUF);
  if (data && dataSize < c.ix.D) return finish(c, NDX_NEXT_DATABUF);
  // The cursor holds the last entry returned; the next one is the first entry
  // strictly greater, which always exists until the high sentinel.
  std::uint8_t* cur = cursor(c);
  std::uint8_t res[kMaxEntry];
  MV_Status st = 0;
  if (cur[0] == kHighSentinel) {
    std::memset(res, 0xFF, c.ix.L);
  } else {
    bool eq = false;
    st = find_entry(c, cur, true, res, &eq);
  }
  if (st == 0) {
    std::memcpy(cur, res, c.ix.L);
    set_flag(end, res[0] == kHighSentinel ? 1 : 0);
    copy_out(c.ix, res, key, data);
  }
  return finish(c, st);
}

[[nodiscard]] MV_Status ZVX_NdxKeyCount(ZVX_NdxFile* h, std::uint32_t* count) {
  set_flag(count, 0);
  Ctx c{h, {}};
  if (MV_Status st = begin(c, 0)) return st;
  std::uint32_t addr = c.root();
  MV_Status st = 0;
  for (int depth = 0;; ++depth) {
    std::uint8_t* b = nullptr;
    if (depth > kMaxDepth) st = NDX_BAD_BLOCK;
    if (st == 0) st = pin_node(c, addr, &b);
    if (st != 0) return finish(c, st);
    const bool inner = is_inner(b);
    if (inner) addr = pl::get_le32(b + kNodeLeftmost);
    release(c, &b);
    if (!inner) break;
  }
  std::uint64_t total = 0;
  for (std::uint64_t steps = 0; addr != 0 && st == 0; ++steps) {
    std::uint8_t* b = nullptr;
    if (steps > block_count(c)) st = NDX_BAD_CHAIN;
    if (st == 0) st = pin_node(c, addr, &b);
    if (st != 0) break;
    total += pl::get_le16(b + kNodeCount);
    addr = pl::get_le32(b + kNodeRight);
    release(c, &b);
  }
  if (st == 0) {
    if (total < 2) {
      st = NDX_COUNT_TOO_FEW;
    } else {
      set_flag(count, static_cast<std::uint32_t>(total - 2));
    }
  }
  return finish(c, st);
}
