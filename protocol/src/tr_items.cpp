// Typed item lists: sizing, writing and reading them, and the entry points
// that wrap a request or response around them.
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "base/log.h"
#include "protocol/tr_items.h"
#include "protocol/trn.h"
#include "tr_internal.h"

using namespace tr_detail;

namespace {

// The length counts the terminator, so the longest text has 65534 characters. An empty text has
// length 1, which leaves 0 free to mean a null string.
constexpr std::uint32_t kMaxWireString = 65535;  // the length word is 16 bits

// The structure behind an item, checked against the object the item points at.
[[nodiscard]] MV_Status ItemStruct(TrHandleRec* h, std::uint32_t structid, std::uint32_t hostsiz, TrStructDesc* d,
                                   const char* lookupText, const char* mismatchText) {
  MV_Status st = UpdateCache(h, structid, d);
  if (st != 0) return Fail(h, st, lookupText);
  // Guards the copy that follows: with a smaller object, the transfer would run past its end.
  // Sizes are all that is compared, so two different structures of equal size pass.
  if (hostsiz != d->hostsiz) return Fail(h, TR_ITEM_MISMATCH, mismatchText);
  return 0;
}

// The writing form is also checked item by item here, so that a list that
// cannot be written is refused before its header is queued.
template <class Item, class StringOf, class CountOf>
[[nodiscard]] MV_Status SizeofItems(TrHandleRec* h, std::span<const Item> items, std::uint32_t* size,
                                    bool sizingForm, StringOf stringOf, CountOf countOf) {
  // Decided at compile time, so the hostsiz checks below are not compiled for size items, which
  // describe data without pointing at an object.
  constexpr bool kWriting = std::is_same_v<Item, TrPutItem>;
  *size = 0;
  // Summed in 64 bits so that the check at the end of each round sees an overflow instead of a
  // wrapped, small total.
  std::uint64_t total = 0;
  for (const Item& it : items) {
    if (it.kind == TR_ITEM_END) break;
    if (it.kind == TR_ITEM_STRING) {
      const char* s = stringOf(it);
      if (s == nullptr) {
        // A null string is just its length word of 0.
        total += 2;
      } else {
        const std::size_t n = std::strlen(s) + 1;
        if (n > kMaxWireString) return Fail(h, TR_STRING_TOO_BIG, "SizeofTrDataFVarg: string too big");
        // "abc" counts 4 with its terminator and so adds 6; an empty text adds 3.
        total += 2 + n;
      }
    } else if (it.kind == TR_ITEM_BINARY) {
      total += 4 + std::uint64_t{it.len};
    } else if (it.kind == TR_ITEM_ARRAY) {
      TrStructDesc d;
      MV_Status st = UpdateCache(h, it.structid, &d);
      if (st != 0) return Fail(h, st, "SizeofTrDataFVarg: GetTrStructData(1)");
      if (d.hostsiz > 0xFFFF) return Fail(h, TR_STRUCT_TOO_BIG, "SizeofTrDataFVarg: structure too big");
      if constexpr (kWriting) {
        if (it.hostsiz != d.hostsiz) {
          return Fail(h, TR_ITEM_MISMATCH, "SizeofTrDataFVarg: array element does not match its structure");
        }
      }
      // The low 16 bits of the count are used, here and in the write loop alike; the two must
      // agree or the announced size is wrong. An array item thus carries at most 65535 elements.
      total += std::uint64_t{it.count & 0xFFFFu} * d.packsiz;
    } else {
      // Kind 4 is not a sizing kind: taken as a type id, it is unknown.
      TrStructDesc d;
      MV_Status st = UpdateCache(h, it.kind, &d);
      if (st != 0) return Fail(h, st, "SizeofTrDataFVarg: GetTrStructData(2)");
      if constexpr (kWriting) {
        if (it.hostsiz != d.hostsiz) {
          return Fail(h, TR_ITEM_MISMATCH, "SizeofTrDataFVarg: structure item does not match its structure");
        }
      }
      // A size item may stand for many structures: seven I_U32 of 4 packed bytes add 28. A put
      // item points at one object, so it counts once.
      total += std::uint64_t{d.packsiz} * (sizingForm ? countOf(it) : 1u);
    }
    // The header's datsiz is 32 bits: a list beyond it cannot be announced.
    if (total > 0xFFFFFFFFu) return Fail(h, TR_OVERPUT, "SizeofTrDataFVarg: data size above 32 bits");
  }
  *size = static_cast<std::uint32_t>(total);
  return 0;
}

// With sizingForm false the count function is not called; it is there because the template needs
// one.
[[nodiscard]] MV_Status SizeofTrDataFVarg(TrHandleRec* h, std::span<const TrPutItem> items, std::uint32_t* size) {
  return SizeofItems(
      h, items, size, false, [](const TrPutItem& i) { return static_cast<const char*>(i.ptr); },
      [](const TrPutItem&) { return 1u; });
}

[[nodiscard]] MV_Status SizeofTrDataFVarg(TrHandleRec* h, std::span<const TrSizeItem> items, std::uint32_t* size) {
  return SizeofItems(
      h, items, size, true, [](const TrSizeItem& i) { return i.str; },
      [](const TrSizeItem& i) { return i.count; });
}

// Writes the bytes that SizeofItems counted, item by item, so a change to one form must be made in
// both. The checks are repeated because PutTrDataFVarg comes here without sizing first.
[[nodiscard]] MV_Status WriteTrDataFVarg(TrHandleRec* h, std::span<const TrPutItem> items) {
  for (const TrPutItem& it : items) {
    if (it.kind == TR_ITEM_END) break;
    MV_Status st = 0;
    if (it.kind == TR_ITEM_STRING) {
      const auto* s = static_cast<const char*>(it.ptr);
      if (s == nullptr) {
        const std::uint16_t zero = 0;
        st = PutTrDataF(h, I_U16, &zero);
        if (st != 0) return Fail(h, st, "WriteTrDataFVarg: PutTrDataF");
        // The zero length is the whole item; no body follows.
        continue;
      }
      const std::size_t n = std::strlen(s) + 1;
      if (n > kMaxWireString) {
        st = AbortTr(h);
        return Fail(h, st, "WriteTrDataFVarg: AbortTr");
      }
      const auto n16 = static_cast<std::uint16_t>(n);
      st = PutTrDataF(h, I_U16, &n16);
      if (st != 0) return Fail(h, st, "WriteTrDataFVarg: PutTrDataF");
      st = PutTrData(h, s, static_cast<std::uint32_t>(n));
      if (st != 0) return Fail(h, st, "WriteTrDataFVarg: PutTrData");
    } else if (it.kind == TR_ITEM_ARRAY) {
      TrStructDesc d;
      st = ItemStruct(h, it.structid, it.hostsiz, &d, "WriteTrDataFVarg: GetTrStructData",
                      "WriteTrDataFVarg: array element does not match its structure");
      if (st != 0) return st;
      if (d.hostsiz > 0xFFFF) return Fail(h, TR_STRUCT_TOO_BIG, "WriteTrDataFVarg: structure too big");
      const auto* p = static_cast<const std::uint8_t*>(it.ptr);
      // The pointer moves by the size in memory, while the announced size counts the packed size.
      // The two can differ.
      for (std::uint32_t k = 0; k < (it.count & 0xFFFFu); ++k, p += d.hostsiz) {
        st = PutTrDataF(h, it.structid, p);
        if (st != 0) return Fail(h, st, "WriteTrDataFVarg: PutTrDataF");
      }
    } else if (it.kind == TR_ITEM_BINARY) {
      const std::uint32_t len = it.len;
      // The length goes first, as a 32-bit word, so the reader can compare it with its buffer
      // before taking the bytes.
      st = PutTrDataF(h, I_U32, &len);
      if (st != 0) return Fail(h, st, "WriteTrDataFVarg: PutTrDataF");
      st = PutTrData(h, it.ptr, len);
      if (st != 0) return Fail(h, st, "WriteTrDataFVarg: PutTrData");
    } else {
      // Kind 4 lands here too and fails as an unknown structure.
      TrStructDesc d;
      st = ItemStruct(h, it.kind, it.hostsiz, &d, "WriteTrDataFVarg: GetTrStructData",
                      "WriteTrDataFVarg: structure item does not match its structure");
      if (st != 0) return st;
      st = PutTrDataF(h, it.kind, it.ptr);
      if (st != 0) return Fail(h, st, "WriteTrDataFVarg: PutTrDataF");
    }
  }
  return 0;
}

// Reads a string body of n bytes into a buffer of s bytes; whatever lands in
// the buffer is terminated, even when the transfer fails half-way.
[[nodiscard]] MV_Status ReadStringInto(TrHandleRec* h, char* buf, std::uint32_t s, std::uint32_t n,
                                       MV_Status* soft) {
  // With no buffer nothing is stored: the body is skipped and reported as too big. n must be at
  // least 1, which the caller ensures by handling 0 itself.
  if (buf == nullptr) s = 0;
  // The length is the peer's word: checked against the message first.
  if (n > h->datleft) return Fail(h, TR_SHORT, "ReadTrDataFVarg: GetTrData");
  // With s = 4 and n = 10, four bytes are read, the fourth is replaced by the terminator, and the
  // other six are flushed.
  const std::uint32_t take = n > s ? s : n;
  if (take > 0) {
    std::uint32_t got = take;
    MV_Status st = GetTrData(h, buf, &got);
    if (st != 0) {
      // Ends the text after the bytes that arrived, inside the buffer: 3 of 8 puts the terminator
      // at index 3, all 8 at index 7.
      buf[got < take ? got : take - 1] = '\0';
      return Fail(h, st, "ReadTrDataFVarg: GetTrData");
    }
  }
  if (n > s) {
    if (*soft == 0) *soft = TR_STRING_TOO_BIG;
    if (s > 0) buf[s - 1] = '\0';
    // The rest must be consumed, or the next item would be read from the middle of this text.
    MV_Status st = FlushTrData(h, n - s);
    if (st != 0) return Fail(h, st, "ReadTrDataFVarg: FlushTrData");
    return 0;
  }
  // A well-formed text has its one zero byte at the end. For n = 1 the search covers no bytes, so
  // an empty text passes. Without a terminator the last character is lost to one.
  if (buf[n - 1] != '\0' || std::memchr(buf, '\0', n - 1) != nullptr) {
    if (*soft == 0) *soft = TR_BAD_STRING;
    buf[n - 1] = '\0';
  }
  return 0;
}

// Separates two kinds of trouble. A hard failure returns at once and leaves the later items
// unread. A soft one, such as a text too long for its buffer, is remembered while the rest of the
// list is read, and the first of them is returned at the end. A nonzero result therefore does not
// by itself mean that the values are missing.
[[nodiscard]] MV_Status ReadTrDataFVarg(TrHandleRec* h, std::span<const TrGetItem> items) {
  MV_Status soft = 0;
  for (const TrGetItem& it : items) {
    if (it.kind == TR_ITEM_END) break;
    MV_Status st = 0;
    if (it.kind == TR_ITEM_STRING) {
      std::uint16_t n = 0;
      st = GetTrDataF(h, I_U16, &n);
      if (st != 0) return Fail(h, st, "ReadTrDataFVarg: GetTrDataF");
      if (n == 0) {
        // The buffer is not touched, so a caller that ignores this status must have cleared it
        // beforehand.
        if (soft == 0) soft = TR_NULL_STRING;
        continue;
      }
      st = ReadStringInto(h, static_cast<char*>(it.ptr), it.size & 0xFFFFu, n, &soft);
      if (st != 0) return st;
    } else if (it.kind == TR_ITEM_ARRAY) {
      TrStructDesc d;
      st = ItemStruct(h, it.structid, it.hostsiz, &d, "ReadTrDataFVarg: GetTrStructData",
                      "ReadTrDataFVarg: array element does not match its structure");
      if (st != 0) return st;
      if (d.hostsiz > 0xFFFF) return Fail(h, TR_STRUCT_TOO_BIG, "ReadTrDataFVarg: structure too big");
      auto* p = static_cast<std::uint8_t*>(it.ptr);
      for (std::uint32_t k = 0; k < (it.count & 0xFFFFu); ++k, p += d.hostsiz) {
        st = GetTrDataF(h, it.structid, p);
        if (st != 0) return Fail(h, st, "ReadTrDataFVarg: GetTrDataF");
      }
    } else if (it.kind == TR_ITEM_BINARY) {
      std::uint32_t n = 0;
      st = GetTrDataF(h, I_U32, &n);
      if (st != 0) return Fail(h, st, "ReadTrDataFVarg: GetTrDataF");
      // A null pointer counts as room for nothing, so the data is skipped but still consumed.
      const std::uint32_t s = it.ptr == nullptr ? 0 : it.size;
      if (n > h->datleft) return Fail(h, TR_SHORT, "ReadTrDataFVarg: GetTrData");
      const std::uint32_t take = n > s ? s : n;
      // Gives the bytes stored, not the bytes sent: 100 sent into room for 64 yields 64, and the
      // other 36 are flushed.
      if (it.lenOut != nullptr) *it.lenOut = take;
      if (n > s && soft == 0) soft = TR_BINARY_TOO_BIG;
      if (take > 0) {
        std::uint32_t got = take;
        st = GetTrData(h, it.ptr, &got);
        if (st != 0) return Fail(h, st, "ReadTrDataFVarg: GetTrData");
      }
      if (n > s) {
        st = FlushTrData(h, n - s);
        if (st != 0) return Fail(h, st, "ReadTrDataFVarg: FlushTrData");
      }
    } else if (it.kind == TR_ITEM_ALLOC_STRING) {
      if (it.strOut == nullptr) return Fail(h, TR_STRING_PTR_NULL, "ReadTrDataFVarg: string pointer is NULL");
      // Overwriting a pointer already held would lose its memory, so the caller must start from
      // null. Both pointer checks come before the length is read.
      if (*it.strOut != nullptr) return Fail(h, TR_STRING_NOT_NULL, "ReadTrDataFVarg: string is not NULL");
      std::uint16_t n = 0;
      st = GetTrDataF(h, I_U16, &n);
      if (st != 0) return Fail(h, st, "ReadTrDataFVarg: GetTrDataF");
      // Absence shows as the pointer staying null; unlike the buffer form, no TR_NULL_STRING is
      // reported.
      if (n == 0) continue;
      // The length is the peer's word: nothing is allocated for bytes the
      // message does not hold.
      if (n > h->datleft) return Fail(h, TR_SHORT, "ReadTrDataFVarg: GetTrData");
      auto* s = static_cast<char*>(std::malloc(n));
      if (s == nullptr) return Fail(h, TR_NOMEM, "ReadTrDataFVarg: malloc");
      std::uint32_t got = n;
      st = GetTrData(h, s, &got);
      if (st != 0) {
        std::free(s);
        return Fail(h, st, "ReadTrDataFVarg: GetTrData");
      }
      // Malformed text is a hard failure here, while ReadStringInto repairs it and goes on.
      // Strings stored by earlier items of the list stay with the caller, who releases them with
      // free.
      if (s[n - 1] != '\0' || std::memchr(s, '\0', n - 1u) != nullptr) {
        std::free(s);
        return Fail(h, TR_BAD_STRING, "ReadTrDataFVarg: bad string");
      }
      *it.strOut = s;
    } else {
      TrStructDesc d;
      st = ItemStruct(h, it.kind, it.hostsiz, &d, "ReadTrDataFVarg: GetTrStructData",
                      "ReadTrDataFVarg: structure item does not match its structure");
      if (st != 0) return st;
      st = GetTrDataF(h, it.kind, it.ptr);
      if (st != 0) return Fail(h, st, "ReadTrDataFVarg: GetTrDataF");
    }
  }
  return soft;
}

// Results that a reader expects in normal use and that are not logged. TR_BINARY_TOO_BIG is not
// among them, so it is logged although the list was read to its end.
bool QuietRead(MV_Status st) {
  return st == 0 || st == TR_ABORTED || st == TR_STRING_TOO_BIG || st == TR_NULL_STRING || st == TR_BAD_STRING;
}

}  // namespace

[[nodiscard]] MV_Status PutTrRequestVarg(TrHandle trh, TrHeader* header, std::span<const TrPutItem> items) {
  if (trh == TR_NULL) return Fail(nullptr, TR_NULL_HANDLE, "PutTrRequestVarg: trh is NULL");
  // Overwrites the caller's datsiz. Texts are measured here and again when written, so they must
  // not change in between.
  MV_Status st = SizeofTrDataFVarg(trh, items, &header->datsiz);
  if (st != 0) return Fail(trh, st, "PutTrRequestVarg: SizeofTrDataFVarg");
  st = PutTrRequest(trh, header);
  if (st != 0) return Fail(trh, st, "PutTrRequestVarg: PutTrRequest");
  st = WriteTrDataFVarg(trh, items);
  if (st != 0) return Fail(trh, st, "PutTrRequestVarg: WriteTrDataFVarg");
  return 0;
}

[[nodiscard]] MV_Status PutTrResponseVarg(TrHandle trh, TrHeader* header, std::span<const TrPutItem> items) {
  if (trh == TR_NULL) return Fail(nullptr, TR_NULL_HANDLE, "PutTrResponseVarg: trh is NULL");
  MV_Status st = SizeofTrDataFVarg(trh, items, &header->datsiz);
  if (st != 0) return Fail(trh, st, "PutTrResponseVarg: SizeofTrDataFVarg");
  st = PutTrResponse(trh, header);
  if (st != 0) return Fail(trh, st, "PutTrResponseVarg: PutTrResponse");
  // The header is queued by now, so a failure here leaves the announced message incomplete.
  st = WriteTrDataFVarg(trh, items);
  if (st != 0) return Fail(trh, st, "PutTrResponseVarg: WriteTrDataFVarg");
  return 0;
}

[[nodiscard]] MV_Status GetTrResponseVarg(TrHandle trh, TrHeader* header, std::span<const TrGetItem> items) {
  if (trh == TR_NULL) return Fail(nullptr, TR_NULL_HANDLE, "GetTrResponseVarg: trh is NULL");
  MV_Status st = GetTrResponse(trh, header);
  if (st != 0) {
    if (!QuietRead(st)) Log(st, "GetTrResponseVarg: GetTrResponse");
    return st;
  }
  // Reached only after a good response header. Soft statuses come back to the caller, who must
  // tell them from failures.
  st = ReadTrDataFVarg(trh, items);
  if (!QuietRead(st)) Log(st, "GetTrResponseVarg: ReadTrDataFVarg");
  return st;
}

// For a message whose header is already out: it may be called several times, as long as the lists
// together make up the announced size.
[[nodiscard]] MV_Status PutTrDataFVarg(TrHandle trh, std::span<const TrPutItem> items) {
  if (trh == TR_NULL) return Fail(nullptr, TR_NULL_HANDLE, "PutTrDataFVarg: trh is NULL");
  MV_Status st = WriteTrDataFVarg(trh, items);
  if (st != 0) return Fail(trh, st, "PutTrDataFVarg: WriteTrDataFVarg");
  return 0;
}

[[nodiscard]] MV_Status GetTrDataFVarg(TrHandle trh, std::span<const TrGetItem> items) {
  if (trh == TR_NULL) return Fail(nullptr, TR_NULL_HANDLE, "GetTrDataFVarg: trh is NULL");
  MV_Status st = ReadTrDataFVarg(trh, items);
  if (!QuietRead(st)) Log(st, "GetTrDataFVarg: ReadTrDataFVarg");
  return st;
}

// Lets a caller announce a message it will write in several lists, as the statistics reply does.
[[nodiscard]] MV_Status GetTrSizeOfDataFVarg(TrHandle trh, std::uint32_t* size,
                                             std::span<const TrSizeItem> items) {
  *size = 0;
  if (trh == TR_NULL) return Fail(nullptr, TR_NULL_HANDLE, "GetTrSizeOfDataFVarg: trh is NULL");
  MV_Status st = SizeofTrDataFVarg(trh, items, size);
  if (st != 0) return Fail(trh, st, "GetTrSizeOfDataFVarg: SizeofTrDataFVarg");
  return 0;
}

[[nodiscard]] MV_Status PutTrData_fd(TrHandle trh, std::int32_t handle) {
  if (trh == TR_NULL) return Fail(nullptr, TR_NULL_HANDLE, "PutTrData_fd: trh is NULL");
  if (trh->sm_mode == TR_MASTER) return Fail(trh, TR_NOT_SLAVE, "PutTrData_fd: mode is MASTER");
  if (trh->rw_mode == TR_READ) return Fail(trh, TR_IN_READ, "PutTrData_fd: mode is READ");
  // The descriptor travels outside the announced data, so the message must be complete before it
  // goes.
  if (trh->datleft != 0) return Fail(trh, TR_DATA_LEFT, "PutTrData_fd: data left to write");
  if (trh->protocol != TR_PROTO_UNIX) {
    return Fail(trh, TR_NOT_AF_UNIX, "PutTrData_fd: socket address family is not AF_UNIX");
  }
  MV_Status st = trh->io->SendFd(handle, trh->send_timeout.sec, trh->send_timeout.usec);
  if (st != 0) {
    (void)TrSetSockErr(trh, st);  // fails only on a null handle
    return Fail(trh, st, "PutTrData_fd: fd_SocketSend");
  }
  return 0;
}

[[nodiscard]] MV_Status GetTrData_fd(TrHandle trh, std::int32_t* handle, std::uint8_t* received) {
  *handle = -1;
  *received = 0;
  if (trh == TR_NULL) return Fail(nullptr, TR_NULL_HANDLE, "GetTrData_fd: trh is NULL");
  // The mirror of PutTrData_fd: the client side receives, once it has read the whole reply.
  if (trh->sm_mode == TR_SLAVE) return Fail(trh, TR_NOT_MASTER, "GetTrData_fd: mode is SLAVE");
  if (trh->rw_mode == TR_WRITE) return Fail(trh, TR_IN_WRITE, "GetTrData_fd: mode is WRITE");
  if (trh->datleft != 0) return Fail(trh, TR_DATA_LEFT, "GetTrData_fd: data left to read");
  if (trh->protocol != TR_PROTO_UNIX) {
    return Fail(trh, TR_NOT_AF_UNIX, "GetTrData_fd: socket address family is not AF_UNIX");
  }
  std::int32_t fd = -1;
  MV_Status st = trh->io->RecvFd(&fd, trh->recv_timeout.sec, trh->recv_timeout.usec);
  // A negative descriptor counts as a failure even with status 0, so a return of 0 guarantees a
  // usable value in *handle and 1 in *received.
  if (st != 0 || fd < 0) {
    (void)TrSetSockErr(trh, st);  // fails only on a null handle
    return Fail(trh, st != 0 ? st : SOCK_FD_RECV_FAIL, "GetTrData_fd: fd_SocketRecv");
  }
  *handle = fd;
  *received = 1;
  return 0;
}
