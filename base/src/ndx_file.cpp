// Key-file index files: block I/O, the block and control-block caches of a
// handle, block allocation and chains, and file create, open and close.
#include <cstdio>
#include <new>
#include <span>

#include "ndx_internal.h"

namespace ndx {

namespace {

// Block 0 is the file's header and is never part of a chain, so address 0 can mark the end of one.
constexpr std::uint32_t kNoAddress = 0;

std::span<std::byte> as_bytes(std::uint8_t* p, std::size_t n) { return {reinterpret_cast<std::byte*>(p), n}; }
std::span<const std::byte> as_bytes(const std::uint8_t* p, std::size_t n) {
  return {reinterpret_cast<const std::byte*>(p), n};
}

// The descriptor of a pinned buffer, or null.
CacheDesc* desc_of(Cache* c, std::uint32_t addr) {
  CacheDesc* d = nullptr;
  return cache_lookup(c, addr, &d) == 0 ? d : nullptr;
}

}  // namespace

// The sum is formed in 64 bits, so a block at the top of the 32-bit range does not wrap round to a
// small number. Address 0, the header, passes; callers that read 0 as "none" test for it
// themselves.
bool valid_block_address(const ZVX_NdxFile* h, std::uint32_t addr) {
  return addr % kBlockSize == 0 && static_cast<std::uint64_t>(addr) + kBlockSize <= h->fileSize;
}

// A read that succeeds but delivers less than a whole block gets its own code, and buf may then be
// partly filled.
[[nodiscard]] MV_Status read_block(ZVX_NdxFile* h, std::uint32_t addr, std::uint8_t* buf) {
  std::size_t done = 0;
  if (!h->file.read_at(addr, as_bytes(buf, kBlockSize), &done)) return NDX_READ_SEEK;
  if (done != kBlockSize) return NDX_READ_SHORT;
  return 0;
}

[[nodiscard]] MV_Status write_block(ZVX_NdxFile* h, std::uint32_t addr, const std::uint8_t* buf) {
  if (addr % kBlockSize != 0) return NDX_WRITE_SEEK;
  if (!h->file.write_at(addr, as_bytes(buf, kBlockSize))) return NDX_WRITE_SHORT;
  return 0;
}

// Pins the block at addr, reading it from the file on a miss. The address is checked before the
// cache is touched, so a bad one costs no buffer.
[[nodiscard]] MV_Status ndxb_get(ZVX_NdxFile* h, std::uint32_t addr, std::uint8_t** buf) {
  *buf = nullptr;
  if (h->blockCache == nullptr) return NDX_INIT_NO_CACHE;
  if (!valid_block_address(h, addr)) return NDX_BAD_ADDRESS;
  Cache* c = h->blockCache;
  // A buffer is evicted only if no free one is left and the block is not cached already; in other
  // cases there is nothing to save first. cache_victim makes the same choice as the cache_get
  // below, as nothing changes the list in between.
  if (h->writeBack && !cache_has_free(c) && desc_of(c, addr) == nullptr) {
    // The buffer about to be reused may hold the only copy of a changed block.
    CacheDesc* victim = cache_victim(c);
    if (victim != nullptr && victim->changed) {
      // If the write fails, the victim is still cached and still flagged, so its contents are not
      // lost and a later call can try again.
      if (MV_Status st = write_block(h, victim->key, victim->buffer)) return st;
      victim->changed = 0;
    }
  }
  bool hit = false;
  if (MV_Status st = cache_get(c, addr, buf, &hit)) return st;
  if (!hit) {
    // Without the discard, the half-loaded buffer would stay hashed under addr and the next call
    // would take it for a valid hit.
    if (MV_Status st = read_block(h, addr, *buf)) {
      (void)cache_discard(c, buf);  // the failure above is the one reported
      return st;
    }
  }
  return 0;
}

[[nodiscard]] MV_Status ndxb_release(ZVX_NdxFile* h, std::uint8_t** buf) {
  if (h->blockCache == nullptr) return NDX_INIT_NO_CACHE;
  return cache_release(h->blockCache, buf);
}

// Without write-back the block goes to the file at once. With write-back it is only flagged, and
// reaches the file when its buffer is reused, or through ndxb_write_changed. In that mode buf must
// be the very buffer cached under addr, since the flag belongs to its descriptor.
[[nodiscard]] MV_Status ndxb_mark(ZVX_NdxFile* h, std::uint32_t addr, std::uint8_t* buf) {
  if (!h->writeBack) return write_block(h, addr, buf);
  CacheDesc* d = nullptr;
  if (cache_lookup(h->blockCache, addr, &d) != 0) return NDX_WB_NOT_CACHED;
  if (d->buffer != buf) return NDX_WB_WRONG_BUFFER;
  d->changed = 1;
  return 0;
}

// When marking fails the pin is still held and *buf is unchanged, so the caller has to release it.
[[nodiscard]] MV_Status ndxb_mark_release(ZVX_NdxFile* h, std::uint32_t addr, std::uint8_t** buf) {
  if (ndxb_mark(h, addr, *buf) != 0) return NDX_MARKREL_MARK;
  if (ndxb_release(h, buf) != 0) return NDX_MARKREL_RELEASE;
  return 0;
}

// The ndxh_ functions work on block 0 and replace the detailed status by one that says which step
// on the header failed.
[[nodiscard]] MV_Status ndxh_get(ZVX_NdxFile* h, std::uint8_t** buf) {
  if (ndxb_get(h, 0, buf) != 0) return NDX_HEADER_PIN;
  return 0;
}
[[nodiscard]] MV_Status ndxh_release(ZVX_NdxFile* h, std::uint8_t** buf) {
  if (ndxb_release(h, buf) != 0) return NDX_HEADER_RELEASE;
  return 0;
}
[[nodiscard]] MV_Status ndxh_mark(ZVX_NdxFile* h, std::uint8_t* buf) {
  if (ndxb_mark(h, 0, buf) != 0) return NDX_HEADER_MARK;
  return 0;
}
// Calls the two steps itself instead of ndxb_mark_release, so that each failure maps to its own
// header code.
[[nodiscard]] MV_Status ndxh_mark_release(ZVX_NdxFile* h, std::uint8_t** buf) {
  if (ndxb_mark(h, 0, *buf) != 0) return NDX_HEADER_MARKREL_MARK;
  if (ndxb_release(h, buf) != 0) return NDX_HEADER_MARKREL_RELEASE;
  return 0;
}

// Extends the file by one zeroed block and returns its address. The block is not put in the cache;
// a later ndxb_get reads it.
[[nodiscard]] MV_Status ndxb_get_new_at_eof(ZVX_NdxFile* h, std::uint32_t* addr) {
  *addr = kNoAddress;
  // The size is asked of the file itself, not taken from the handle's fileSize.
  std::uint64_t size = 0;
  if (!h->file.size(&size) || size % kBlockSize != 0) return NDX_APPEND_SIZE;
  // Block addresses are 32-bit: the file cannot grow past that range.
  if (size + kBlockSize > 0x100000000ull) return NDX_APPEND_SHORT;
  std::unique_ptr<std::uint8_t[]> zero(new (std::nothrow) std::uint8_t[kBlockSize]());
  if (!zero) return NDX_APPEND_NOMEM;
  if (!h->file.write_at(size, as_bytes(zero.get(), kBlockSize))) return NDX_APPEND_SHORT;
  // Updated only after the write has succeeded; from here on valid_block_address accepts the new
  // block.
  h->fileSize = size + kBlockSize;
  *addr = static_cast<std::uint32_t>(size);
  return 0;
}

// Takes the first block of the free chain, or appends one when the chain is empty. Either way the
// caller gets an address of a zeroed block, not a pinned buffer.
[[nodiscard]] MV_Status ndxb_alloc(ZVX_NdxFile* h, std::uint32_t* addr) {
  *addr = kNoAddress;
  std::uint8_t* hdr = nullptr;
  if (MV_Status st = ndxh_get(h, &hdr)) return st;
  const std::uint32_t head = pl::get_le32(hdr + kHdrFree);
  if (head == kNoAddress) {
    if (MV_Status st = ndxh_release(h, &hdr)) return st;
    return ndxb_get_new_at_eof(h, addr);
  }
  std::uint8_t* blk = nullptr;
  // A damaged chain head is refused here, before it could be handed out as a block.
  MV_Status st = !valid_block_address(h, head) ? NDX_BAD_ADDRESS : ndxb_get(h, head, &blk);
  if (st != 0) {
    (void)ndxh_release(h, &hdr);  // the failure above is the one reported
    return st;
  }
  // The successor must be taken from the block before the memset below wipes the link. With a
  // chain of X then Y, the header now names Y and X is handed out.
  pl::put_le32(hdr + kHdrFree, pl::get_le32(blk + kNodeNext));
  std::memset(blk, 0, kBlockSize);
  // The buffer keeps its descriptor while its contents are replaced, so the tag is reset as
  // cache_get does when a buffer takes on another block.
  cache_desc_of(h->blockCache, blk)->nodeTag = 0;
  if ((st = ndxb_mark_release(h, head, &blk)) != 0) {
    if (blk) (void)ndxb_release(h, &blk);  // the failure above is the one reported
    (void)ndxh_release(h, &hdr);           // the failure above is the one reported
    return st;
  }
  if ((st = ndxh_mark_release(h, &hdr)) != 0) {
    if (hdr) (void)ndxh_release(h, &hdr);  // the failure above is the one reported
    return st;
  }
  *addr = head;
  return 0;
}

// Puts the block at the front of the free chain: its next link takes the old head, and the header
// then names addr. Only the header is marked here; buf is changed in memory, and marking and
// releasing it stays with the caller.
[[nodiscard]] MV_Status ndxb_free(ZVX_NdxFile* h, std::uint32_t addr, std::uint8_t* buf) {
  std::uint8_t* hdr = nullptr;
  if (ndxh_get(h, &hdr) != 0) return NDX_FREE_HEADER_PIN;
  pl::put_le32(buf + kNodeNext, pl::get_le32(hdr + kHdrFree));
  pl::put_le32(hdr + kHdrFree, addr);
  if (ndxh_mark_release(h, &hdr) != 0) {
    if (hdr) (void)ndxh_release(h, &hdr);  // the failure above is the one reported
    return NDX_FREE_HEADER_RELEASE;
  }
  return 0;
}

namespace {

// Sets a 32-bit link in another block of the file.
[[nodiscard]] MV_Status set_link(ZVX_NdxFile* h, std::uint32_t addr, std::uint32_t offset, std::uint32_t value) {
  std::uint8_t* b = nullptr;
  // The neighbour is pinned just for the change of one link.
  if (MV_Status st = ndxb_get(h, addr, &b)) return st;
  pl::put_le32(b + offset, value);
  MV_Status st = ndxb_mark_release(h, addr, &b);
  if (b) (void)ndxb_release(h, &b);  // the failure above is the one reported
  return st;
}

}  // namespace

// Puts a block at the front of the current index's chain. With A in front, adding C sets C's next
// to A, A's prev to C and the first address to C; in an empty chain C becomes first and last. The
// control block must be pinned in curCb. The links in buf are set but not marked, which is left to
// the caller.
[[nodiscard]] MV_Status ndxb_link(ZVX_NdxFile* h, std::uint32_t addr, std::uint8_t* buf) {
  std::uint8_t* cb = h->curCb;
  const std::uint32_t first = pl::get_le32(cb + kCbFirst);
  pl::put_le32(buf + kNodeNext, first);
  pl::put_le32(buf + kNodePrev, kNoAddress);
  if (first != kNoAddress) {
    if (MV_Status st = set_link(h, first, kNodePrev, addr)) return st;
  } else {
    pl::put_le32(cb + kCbLast, addr);
  }
  pl::put_le32(cb + kCbFirst, addr);
  return ndxc_store(h);
}

// Joins the neighbours of a block: taking B out of A, B, C sets A's next to C and C's prev to A.
// As in ndxb_link, curCb must be pinned and buf is left for the caller to mark.
[[nodiscard]] MV_Status ndxb_unlink(ZVX_NdxFile* h, std::uint32_t addr, std::uint8_t* buf) {
  std::uint8_t* cb = h->curCb;
  const std::uint32_t next = pl::get_le32(buf + kNodeNext);
  const std::uint32_t prev = pl::get_le32(buf + kNodePrev);
  bool storeCb = false;
  if (prev != kNoAddress) {
    if (MV_Status st = set_link(h, prev, kNodeNext, next)) return st;
  } else if (pl::get_le32(cb + kCbFirst) == addr) {
    pl::put_le32(cb + kCbFirst, next);
    storeCb = true;
  }
  if (next != kNoAddress) {
    if (MV_Status st = set_link(h, next, kNodePrev, prev)) return st;
  } else if (pl::get_le32(cb + kCbLast) == addr) {
    pl::put_le32(cb + kCbLast, prev);
    storeCb = true;
  }
  pl::put_le32(buf + kNodeNext, kNoAddress);
  pl::put_le32(buf + kNodePrev, kNoAddress);
  return storeCb ? ndxc_store(h) : 0;
}

namespace {

// Reads icbaddr from the header.
[[nodiscard]] MV_Status table_address(ZVX_NdxFile* h, std::uint32_t* icbaddr, MV_Status pinCode,
                                      MV_Status releaseCode) {
  // The caller passes the codes for the two header steps, so ndxc_pin and ndxc_store can report
  // the same failure differently.
  std::uint8_t* hdr = nullptr;
  if (ndxh_get(h, &hdr) != 0) return pinCode;
  *icbaddr = pl::get_le32(hdr + kHdrIcbaddr);
  if (ndxh_release(h, &hdr) != 0) return releaseCode;
  return 0;
}

// A slot in use must agree with itself: its lengths decide every offset inside
// the index's nodes.
bool control_block_consistent(const ZVX_NdxFile* h, const std::uint8_t* cb) {
  const std::uint16_t k = pl::get_le16(cb + kCbKeyLen);
  const std::uint16_t d = pl::get_le16(cb + kCbDataLen);
  const std::uint16_t l = pl::get_le16(cb + kCbEntryLen);
  // An entry is one byte plus key plus data: a key of 10 and data of 4 need an entry length of 15
  // and a combined length of 14.
  if (k == 0 || k > kMaxKey || d > kMaxData || l != 1 + k + d || pl::get_le16(cb + kCbKeyData) != k + d)
    return false;
  const std::uint16_t lc = leaf_capacity(l), ic = inner_capacity(l);
  // Capacities are recomputed from the entry length, never taken on the block's word. The
  // threshold is an eighth of their sum, rounded down: capacities adding up to 100 require 12.
  if (pl::get_le16(cb + kCbLeafCap) != lc || pl::get_le16(cb + kCbInnerCap) != ic ||
      pl::get_le16(cb + kCbThreshold) != (lc + ic) / 8) {
    return false;
  }
  for (std::uint32_t off : {kCbRoot, kCbFirst, kCbLast}) {
    // A slot in use needs nonzero addresses for its root and both chain ends, so even an index
    // without entries has to own a block.
    const std::uint32_t a = pl::get_le32(cb + off);
    if (a == 0 || !valid_block_address(h, a)) return false;
  }
  return true;
}

}  // namespace

// Makes the control block of curIndex available in curCb. The control-block cache is keyed by
// index number, not by file address. A hit is used as it is, a miss is loaded from the table block
// and checked. Pair it with ndxc_unpin.
[[nodiscard]] MV_Status ndxc_pin(ZVX_NdxFile* h) {
  // Cleared first, so that after a failure curCb is null and ndxc_unpin has nothing to release.
  h->curCb = nullptr;
  if (h->cbCache == nullptr) return NDX_INIT_NO_CACHE;
  if (h->curIndex == 0) return NDX_NO_INDEX;
  if (h->curIndex > kMaxIndexes) return NDX_CB_BEYOND;
  std::uint8_t* buf = nullptr;
  bool hit = false;
  if (MV_Status st = cache_get(h->cbCache, h->curIndex, &buf, &hit)) return st;
  if (hit) {
    h->curCb = buf;
    return 0;
  }
  MV_Status st = 0;
  std::uint32_t icbaddr = 0;
  std::uint8_t* tbl = nullptr;
  if ((st = table_address(h, &icbaddr, NDX_CB_HEADER_PIN, NDX_CB_HEADER_RELEASE)) == 0) {
    if (icbaddr == 0 || !valid_block_address(h, icbaddr)) {
      st = NDX_BAD_ADDRESS;
    } else if (ndxb_get(h, icbaddr, &tbl) != 0) {
      st = NDX_CB_TABLE_PIN;
    } else {
      // The count comes from the file, so it is bounded before it is used to judge curIndex; this
      // keeps the copy below to slots the table can have.
      const std::uint16_t inUse = pl::get_le16(tbl + kTblSlotsInUse);
      if (inUse > kMaxIndexes) {
        st = NDX_BAD_BLOCK;
      } else if (h->curIndex > inUse) {
        st = NDX_CB_BEYOND;
      } else {
        // Slots are counted from 1: index 2 is copied from offset 2 * kCbSize.
        std::memcpy(buf, tbl + h->curIndex * kCbSize, kCbSize);
        // A slot whose root is 0 is not checked, as control_block_consistent would reject it for
        // that address alone.
        if (pl::get_le32(buf + kCbRoot) != 0 && !control_block_consistent(h, buf)) st = NDX_BAD_BLOCK;
      }
      // The table is released after a failure too, but a release error is reported only if nothing
      // went wrong before.
      if (ndxb_release(h, &tbl) != 0 && st == 0) st = NDX_CB_TABLE_RELEASE;
    }
  }
  // The buffer was already entered under curIndex; left there, it would be a hit with missing or
  // rejected contents.
  if (st != 0) {
    (void)cache_discard(h->cbCache, &buf);  // the failure above is the one reported
    return st;
  }
  h->curCb = buf;
  return 0;
}

// Copies curCb back into its slot of the table block and marks that block. Changes made in curCb
// reach the table only through this call, so ndxb_link and ndxb_unlink end with it. curCb must be
// pinned.
[[nodiscard]] MV_Status ndxc_store(ZVX_NdxFile* h) {
  std::uint32_t icbaddr = 0;
  if (MV_Status st = table_address(h, &icbaddr, NDX_HEADER_PIN, NDX_HEADER_RELEASE)) return st;
  std::uint8_t* tbl = nullptr;
  if (icbaddr == 0) return NDX_BAD_ADDRESS;
  if (MV_Status st = ndxb_get(h, icbaddr, &tbl)) return st;
  MV_Status st = 0;
  // The slot is checked against the table again, because an index beyond the slots in use would
  // overwrite bytes that belong to no index.
  if (h->curIndex == 0 || h->curIndex > pl::get_le16(tbl + kTblSlotsInUse) || h->curIndex > kMaxIndexes) {
    st = NDX_CB_STORE_BEYOND;
  } else {
    std::memcpy(tbl + h->curIndex * kCbSize, h->curCb, kCbSize);
    st = ndxb_mark(h, icbaddr, tbl);
  }
  // Runs whether or not the store worked, since the table block is pinned by now; the earlier
  // failure takes precedence.
  MV_Status rst = ndxb_release(h, &tbl);
  return st != 0 ? st : rst;
}

// Does nothing when no control block is pinned, so cleanup paths may call it without checking.
[[nodiscard]] MV_Status ndxc_unpin(ZVX_NdxFile* h) {
  if (h->curCb == nullptr) return 0;
  std::uint8_t* buf = h->curCb;
  h->curCb = nullptr;
  return cache_release(h->cbCache, &buf);
}

}  // namespace ndx

using namespace ndx;

namespace {

constexpr char kVersion[] = "A.01.01";
// Seven characters and the terminator: ZVX_NdxVersion copies exactly these 8 bytes.
static_assert(sizeof(kVersion) == 8);

// Changed blocks are dropped with the cache, not written, so ndxb_write_changed has to run first
// where they matter, as ZVX_NdxFileClose does.
void free_handle(ZVX_NdxFile* h) {
  if (h->cbCache) (void)cache_remove(&h->cbCache);        // a handle being freed has no caller to tell
  if (h->blockCache) (void)cache_remove(&h->blockCache);  // a handle being freed has no caller to tell
  h->file.close();
  delete h;
}

// The free-block chain is followed by every allocation and never walked as a
// whole, so a damaged chain is caught here, once: every link must be a block
// of the file other than the header and the table, and the chain must end.
[[nodiscard]] MV_Status check_free_chain(ZVX_NdxFile* h, std::uint32_t head, std::uint32_t icbaddr) {
  const std::uint64_t blocks = h->fileSize / kBlockSize;
  std::uint64_t steps = 0;
  for (std::uint32_t a = head; a != 0;) {
    if (!valid_block_address(h, a) || a == icbaddr) return NDX_BAD_ADDRESS;
    // A chain without repeats cannot have more links than the file has blocks, so a higher count
    // proves a loop. In a file of 4 blocks the fifth step fails.
    if (++steps > blocks) return NDX_BAD_CHAIN;
    std::uint8_t link[4];
    std::size_t done = 0;
    // Reads just the four link bytes, directly from the file, so the walk needs no block cache and
    // evicts nothing.
    if (!h->file.read_at(a + kNodeNext, std::as_writable_bytes(std::span(link)), &done)) return NDX_READ_SEEK;
    if (done != sizeof link) return NDX_READ_SHORT;
    a = pl::get_le32(link);
  }
  return 0;
}

// Run once per open, before the handle is given out: checks the magic number, then the table
// address, then the free chain, which needs the table address to rule that block out.
[[nodiscard]] MV_Status check_header(ZVX_NdxFile* h) {
  std::uint8_t hdr[kBlockSize];
  if (MV_Status st = read_block(h, 0, hdr)) return st;
  const std::uint32_t magic = pl::get_le32(hdr + kHdrMagic);
  const std::uint32_t freeHead = pl::get_le32(hdr + kHdrFree);
  const std::uint32_t icbaddr = pl::get_le32(hdr + kHdrIcbaddr);
  if (magic != kMagic) {
    std::printf("zvxndxio: Magic: %lxi\n\r", static_cast<unsigned long>(magic));
    std::printf("zvxndxio: freendxbloc: %lxi\n\r", static_cast<unsigned long>(freeHead));
    std::printf("zvxndxio: icbaddr: %lxi\n\r", static_cast<unsigned long>(icbaddr));
    std::fflush(stdout);
    return NDX_BAD_MAGIC;
  }
  // 0 would make the header its own table, so it is refused although valid_block_address accepts
  // it.
  if (icbaddr == 0 || !valid_block_address(h, icbaddr)) return NDX_BAD_ADDRESS;
  return check_free_chain(h, freeHead, icbaddr);
}

}  // namespace

// The buffer needs room for 8 bytes, terminator included.
void ZVX_NdxVersion(char* buffer) {
  if (buffer != nullptr) std::memcpy(buffer, kVersion, sizeof kVersion);
}

// Lays down the two blocks ZVX_NdxFileOpen requires: the header at address 0 and a zeroed index
// table behind it, with an empty free chain. The handle serves only this call and is freed on
// success too, so the caller opens the file separately.
[[nodiscard]] MV_Status ZVX_NdxFileCreate(std::string_view path) {
  ZVX_NdxFile* h = new (std::nothrow) ZVX_NdxFile;
  if (h == nullptr) return NDX_HANDLE_NOMEM;
  if (!h->file.open(path, pl::kReadWrite, pl::kShareAll, pl::Disposition::kCreateAlways, pl::kModeData)) {
    free_handle(h);
    return NDX_CREATE_FAILED;
  }
  MV_Status st = cache_allocate(3, kCbSize, &h->cbCache);
  if (st == 0) st = cache_allocate(3, kBlockSize, &h->blockCache);
  if (st != 0) {
    free_handle(h);
    return st;
  }
  std::uint32_t addr = 0;
  std::uint8_t* hdr = nullptr;
  if (ndxb_get_new_at_eof(h, &addr) != 0) {
    st = NDX_CREATE_FIRST_BLOCK;
  } else if (addr != 0) {
    // The first appended block must land at 0; another address means the file was not empty.
    st = NDX_CREATE_FIRST_ADDR;
  } else if (ndxh_get(h, &hdr) != 0) {
    st = NDX_CREATE_HEADER_PIN;
  } else if (ndxb_get_new_at_eof(h, &addr) != 0) {
    st = NDX_CREATE_SECOND_BLOCK;
  } else {
    pl::put_le32(hdr + kHdrIcbaddr, addr);
    pl::put_le32(hdr + kHdrMagic, kMagic);
    pl::put_le32(hdr + kHdrFree, 0);
    if (ndxh_mark(h, hdr) != 0) st = NDX_CREATE_HEADER_MARK;
  }
  // hdr is non-null only if the header was pinned, so the earlier failures skip the release.
  if (hdr != nullptr && ndxh_release(h, &hdr) != 0 && st == 0) st = NDX_CREATE_HEADER_RELEASE;
  free_handle(h);
  return st;
}

// *handle is set only when each check has passed; failures after the allocation free the handle
// through fail. A buffer count of 0 leaves that cache out, and calls that need it then return
// NDX_INIT_NO_CACHE.
[[nodiscard]] MV_Status ZVX_NdxFileOpen(ZVX_NdxFile** handle, std::uint32_t flags, std::string_view path,
                                        std::uint16_t controlBlockBuffers, std::uint16_t blockBuffers) {
  *handle = nullptr;
  ZVX_NdxFile* h = new (std::nothrow) ZVX_NdxFile;
  if (h == nullptr) return NDX_HANDLE_NOMEM;
  auto fail = [h](MV_Status st) {
    free_handle(h);
    return st;
  };
  if (!h->file.open(path, pl::kReadWrite, pl::kShareAll, pl::Disposition::kOpenExisting)) {
    return fail(NDX_OPEN_FAILED);
  }
  if (!h->file.size(&h->fileSize)) return fail(NDX_SIZE_FAILED);
  if (h->fileSize == 0) return fail(NDX_FILE_EMPTY);
  // Header and index table take one block each, so two is the least a file can have.
  if (h->fileSize < 2 * kBlockSize) return fail(NDX_FILE_SHORT);
  if (h->fileSize % kBlockSize != 0) return fail(NDX_FILE_RAGGED);
  if (controlBlockBuffers != 0) {
    if (MV_Status st = cache_allocate(controlBlockBuffers, kCbSize, &h->cbCache)) return fail(st);
  }
  if (blockBuffers != 0) {
    if (MV_Status st = cache_allocate(blockBuffers, kBlockSize, &h->blockCache)) return fail(st);
  }
  // Read directly, so that a handle without a block cache still opens.
  if (MV_Status st = check_header(h)) return fail(st);
  h->writeBack = (flags & NDX_WRITE_BACK) ? 1 : 0;
  *handle = h;
  return 0;
}

// Goes on after a failed write so that the other changed blocks still reach the file, and returns
// the first failure. Blocks that failed keep their flag and are tried again next time.
MV_Status ndx::ndxb_write_changed(ZVX_NdxFile* h) {
  MV_Status st = 0;
  if (!h->writeBack || h->blockCache == nullptr) return 0;
  Cache* c = h->blockCache;
  for (std::int32_t i = c->tail; i >= 0; i = c->descs[i].prev) {
    CacheDesc& d = c->descs[i];
    if (!d.changed) continue;
    if (MV_Status wst = write_block(h, d.key, d.buffer)) {
      if (st == 0) st = wst;
    } else {
      d.changed = 0;
    }
  }
  return st;
}

// Swaps the block cache for a larger one. It returns 0 without doing so if there is no cache, it
// is large enough or a buffer is pinned, so success does not promise minBuffers. Pinned buffers
// rule it out because their pointers would die with the old cache.
MV_Status ndx::ndxb_reserve(ZVX_NdxFile* h, std::uint16_t minBuffers) {
  Cache* c = h->blockCache;
  if (c == nullptr || c->count >= minBuffers || cache_count_pinned(c) != 0) return 0;
  // Must come before the swap: the new cache starts empty, and unwritten changes would go with the
  // old one.
  if (MV_Status st = ndxb_write_changed(h)) return st;
  Cache* bigger = nullptr;
  if (MV_Status st = cache_allocate(minBuffers, kBlockSize, &bigger)) return st;
  (void)cache_remove(&h->blockCache);  // nothing pinned, nothing unwritten: it only frees memory
  h->blockCache = bigger;
  return 0;
}

// The handle is freed and the caller's pointer cleared even when writing fails; the status is then
// the only trace of the blocks that were not written.
[[nodiscard]] MV_Status ZVX_NdxFileClose(ZVX_NdxFile** handle, std::uint32_t /*reserved*/) {
  if (handle == nullptr || *handle == nullptr) return NDX_CLOSE_FAILED;
  ZVX_NdxFile* h = *handle;
  *handle = nullptr;
  // Write-back blocks still held only here are written, so that the file is
  // complete for whoever opens it next.
  const MV_Status st = ndxb_write_changed(h);
  free_handle(h);
  return st;
}

// Asks the file instead of returning the handle's stored fileSize, and reports 0 on failure.
[[nodiscard]] MV_Status ZVX_NdxFileSize(ZVX_NdxFile* handle, std::uint64_t* size) {
  *size = 0;
  if (!handle->file.size(size)) {
    *size = 0;
    return NDX_SIZE_FAILED;
  }
  return 0;
}

// Index 0 means none is selected; ndxc_pin then returns NDX_NO_INDEX.
void ZVX_NdxClearCurrent(ZVX_NdxFile* handle) { handle->curIndex = 0; }

// Carries over the selected index and the cursors only. Caches, pins and curCb stay with their own
// handle, so the target has to call ndxc_pin itself.
void ZVX_NdxCopyHandle(const ZVX_NdxFile* from, ZVX_NdxFile* to) {
  to->curIndex = from->curIndex;
  std::memcpy(to->cursors, from->cursors, sizeof to->cursors);
}
