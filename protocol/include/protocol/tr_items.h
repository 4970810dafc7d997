// Typed data items and descriptor passing.
//
// A request or response is written and read as a list of items: strings,
// arrays of registered structures, binary blocks and single structures. Each
// item is made by a helper whose signature fixes what it may point at: a
// structure named by a system type id must be given its own host type (a
// wrong one does not compile), and every structure item records the size of
// the object it points at, which is checked against the registered host size
// before anything is packed (TR_ITEM_MISMATCH). The list calls take the items
// as arguments (PutTrRequestVarg(trh, &hdr, TrPutString("abc"), ...)) or as
// a span; an explicit end item stops a list early.
//
// Wire forms (big-endian): string: 16-bit length counting the NUL (0 for a
// null string), then the bytes with their NUL; array: the packed elements;
// binary: 32-bit length, then the bytes; structure: its packed form.
//
// Ownership: an allocated string received with TrGetAllocString belongs to
// the caller, who frees it with std::free. A descriptor received with
// GetTrData_fd belongs to the caller. The calls block as the protocol calls
// under them do.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "base/status.h"
#include "protocol/tr.h"
#include "protocol/tr_struct.h"

// Item kinds; any other kind value is a structure's type id.
enum : std::uint32_t {
  TR_ITEM_END = 0,
  TR_ITEM_STRING = 1,
  TR_ITEM_ARRAY = 2,
  TR_ITEM_BINARY = 3,
  TR_ITEM_ALLOC_STRING = 4,
};

// The host type of a type id. The system ids are given here; a module that
// owns application structures may specialise it for its own ids.
template <std::uint32_t Id>
struct TrHostType {};
template <>
struct TrHostType<I_U8> {
  using type = std::uint8_t;
};
template <>
struct TrHostType<I_U16> {
  using type = std::uint16_t;
};
template <>
struct TrHostType<I_U32> {
  using type = std::uint32_t;
};
template <>
struct TrHostType<I_ACK> {
  using type = std::uint32_t;
};
template <>
struct TrHostType<I_HEADER> {
  using type = TrHeader;
};
template <>
struct TrHostType<I_HANDSHAKE> {
  using type = std::uint32_t;
};
template <>
struct TrHostType<I_ERRCODE> {
  using type = MV_Status;
};
template <>
struct TrHostType<I_TRPARAMS> {
  using type = TrParams;
};

template <std::uint32_t Id>
using TrHostTypeOf = typename TrHostType<Id>::type;

// An item to write.
struct TrPutItem {
  std::uint32_t kind = TR_ITEM_END;
  std::uint32_t structid = 0;  // arrays
  std::uint32_t count = 0;     // array elements (16 bits on the wire)
  std::uint32_t len = 0;       // binary length
  std::uint32_t hostsiz = 0;   // size of the object pointed at (structures, array elements)
  const void* ptr = nullptr;
};

// An item to read.
struct TrGetItem {
  std::uint32_t kind = TR_ITEM_END;
  std::uint32_t structid = 0;
  std::uint32_t count = 0;
  std::uint32_t size = 0;  // buffer size (strings: 16 bits; binary: 32 bits)
  std::uint32_t hostsiz = 0;
  void* ptr = nullptr;              // buffer or host structure
  std::uint32_t* lenOut = nullptr;  // binary: length delivered
  char** strOut = nullptr;          // allocated string
};

// An item to size.
struct TrSizeItem {
  std::uint32_t kind = TR_ITEM_END;
  std::uint32_t structid = 0;
  std::uint32_t count = 0;  // array elements, or the number of structures
  std::uint32_t len = 0;    // binary length
  const char* str = nullptr;
};

// --- Items to write ---------------------------------------------------------

inline TrPutItem TrPutEnd() { return {}; }
// s may be null (sent as length 0).
inline TrPutItem TrPutString(const char* s) {
  TrPutItem i;
  i.kind = TR_ITEM_STRING;
  i.ptr = s;
  return i;
}
inline TrPutItem TrPutBinary(const void* data, std::uint32_t len) {
  TrPutItem i;
  i.kind = TR_ITEM_BINARY;
  i.ptr = data;
  i.len = len;
  return i;
}
template <class T>
requires std::is_trivially_copyable_v<T> TrPutItem TrPutStruct(std::uint32_t structid, const T* host) {
  TrPutItem i;
  i.kind = structid;
  i.ptr = host;
  i.hostsiz = sizeof(T);
  return i;
}
template <std::uint32_t Id>
TrPutItem TrPutStruct(const TrHostTypeOf<Id>* host) {
  return TrPutStruct(Id, host);
}
template <class T>
requires std::is_trivially_copyable_v<T> TrPutItem TrPutArray(std::uint32_t structid, const T* first,
                                                              std::uint16_t count) {
  TrPutItem i;
  i.kind = TR_ITEM_ARRAY;
  i.structid = structid;
  i.ptr = first;
  i.count = count;
  i.hostsiz = sizeof(T);
  return i;
}
template <std::uint32_t Id>
TrPutItem TrPutArray(const TrHostTypeOf<Id>* first, std::uint16_t count) {
  return TrPutArray(Id, first, count);
}

// --- Items to read ----------------------------------------------------------

inline TrGetItem TrGetEnd() { return {}; }
// A string into a buffer of size bytes; a longer one is cut (TR_STRING_TOO_BIG)
// and whatever is stored is terminated.
inline TrGetItem TrGetString(char* buffer, std::uint16_t size) {
  TrGetItem i;
  i.kind = TR_ITEM_STRING;
  i.ptr = buffer;
  i.size = size;
  return i;
}
template <std::size_t N>
TrGetItem TrGetString(char (&buffer)[N]) {
  return TrGetString(buffer, static_cast<std::uint16_t>(N < 65535 ? N : 65535));
}
// A string in a block the call allocates; *out must be null.
inline TrGetItem TrGetAllocString(char** out) {
  TrGetItem i;
  i.kind = TR_ITEM_ALLOC_STRING;
  i.strOut = out;
  return i;
}
inline TrGetItem TrGetBinary(void* buffer, std::uint32_t* delivered, std::uint32_t size) {
  TrGetItem i;
  i.kind = TR_ITEM_BINARY;
  i.ptr = buffer;
  i.lenOut = delivered;
  i.size = size;
  return i;
}
template <class T>
requires(std::is_trivially_copyable_v<T> && !std::is_const_v<T>) TrGetItem
    TrGetStruct(std::uint32_t structid, T* host) {
  TrGetItem i;
  i.kind = structid;
  i.ptr = host;
  i.hostsiz = sizeof(T);
  return i;
}
template <std::uint32_t Id>
TrGetItem TrGetStruct(TrHostTypeOf<Id>* host) {
  return TrGetStruct(Id, host);
}
template <class T>
requires(std::is_trivially_copyable_v<T> && !std::is_const_v<T>) TrGetItem
    TrGetArray(std::uint32_t structid, T* first, std::uint16_t count) {
  TrGetItem i;
  i.kind = TR_ITEM_ARRAY;
  i.structid = structid;
  i.ptr = first;
  i.count = count;
  i.hostsiz = sizeof(T);
  return i;
}
template <std::uint32_t Id>
TrGetItem TrGetArray(TrHostTypeOf<Id>* first, std::uint16_t count) {
  return TrGetArray(Id, first, count);
}

// --- Items to size ----------------------------------------------------------

inline TrSizeItem TrSizeString(const char* s) {
  TrSizeItem i;
  i.kind = TR_ITEM_STRING;
  i.str = s;
  return i;
}
inline TrSizeItem TrSizeBinary(std::uint32_t len) {
  TrSizeItem i;
  i.kind = TR_ITEM_BINARY;
  i.len = len;
  return i;
}
inline TrSizeItem TrSizeArray(std::uint32_t structid, std::uint16_t count) {
  TrSizeItem i;
  i.kind = TR_ITEM_ARRAY;
  i.structid = structid;
  i.count = count;
  return i;
}
// number structures of one type.
inline TrSizeItem TrSizeStruct(std::uint32_t structid, std::uint32_t number) {
  TrSizeItem i;
  i.kind = structid;
  i.count = number;
  return i;
}

// --- List calls -------------------------------------------------------------

// Sizes the items into header->datsiz, sends the request header and the items.
[[nodiscard]] MV_Status PutTrRequestVarg(TrHandle trh, TrHeader* header, std::span<const TrPutItem> items);
// Sizes the items into header->datsiz, sends the response header and the items.
[[nodiscard]] MV_Status PutTrResponseVarg(TrHandle trh, TrHeader* header, std::span<const TrPutItem> items);
// Reads the response header, then the items.
[[nodiscard]] MV_Status GetTrResponseVarg(TrHandle trh, TrHeader* header, std::span<const TrGetItem> items);
// Writes or reads items inside the message in progress.
[[nodiscard]] MV_Status PutTrDataFVarg(TrHandle trh, std::span<const TrPutItem> items);
[[nodiscard]] MV_Status GetTrDataFVarg(TrHandle trh, std::span<const TrGetItem> items);
// The packed size of the items (0 on failure).
[[nodiscard]] MV_Status GetTrSizeOfDataFVarg(TrHandle trh, std::uint32_t* size, std::span<const TrSizeItem> items);

template <class... I>
requires(std::same_as<I, TrPutItem>&&...) [[nodiscard]] MV_Status
    PutTrRequestVarg(TrHandle trh, TrHeader* header, const I&... items) {
  const TrPutItem list[] = {items..., TrPutEnd()};
  return PutTrRequestVarg(trh, header, std::span<const TrPutItem>(list));
}
template <class... I>
requires(std::same_as<I, TrPutItem>&&...) [[nodiscard]] MV_Status
    PutTrResponseVarg(TrHandle trh, TrHeader* header, const I&... items) {
  const TrPutItem list[] = {items..., TrPutEnd()};
  return PutTrResponseVarg(trh, header, std::span<const TrPutItem>(list));
}
template <class... I>
requires(std::same_as<I, TrGetItem>&&...) [[nodiscard]] MV_Status
    GetTrResponseVarg(TrHandle trh, TrHeader* header, const I&... items) {
  const TrGetItem list[] = {items..., TrGetEnd()};
  return GetTrResponseVarg(trh, header, std::span<const TrGetItem>(list));
}
template <class... I>
requires(std::same_as<I, TrPutItem>&&...) [[nodiscard]] MV_Status PutTrDataFVarg(TrHandle trh, const I&... items) {
  const TrPutItem list[] = {items..., TrPutEnd()};
  return PutTrDataFVarg(trh, std::span<const TrPutItem>(list));
}
template <class... I>
requires(std::same_as<I, TrGetItem>&&...) [[nodiscard]] MV_Status GetTrDataFVarg(TrHandle trh, const I&... items) {
  const TrGetItem list[] = {items..., TrGetEnd()};
  return GetTrDataFVarg(trh, std::span<const TrGetItem>(list));
}
template <class... I>
requires(std::same_as<I, TrSizeItem>&&...) [[nodiscard]] MV_Status
    GetTrSizeOfDataFVarg(TrHandle trh, std::uint32_t* size, const I&... items) {
  const TrSizeItem list[] = {items..., TrSizeItem{}};
  return GetTrSizeOfDataFVarg(trh, size, std::span<const TrSizeItem>(list));
}

// --- Descriptor passing (local pipes only) ---------------------------------

// SLAVE, after its response has been written completely: passes a socket
// handle to the client beside the response.
[[nodiscard]] MV_Status PutTrData_fd(TrHandle trh, std::int32_t handle);
// MASTER, after the response has been read completely: receives it. On
// failure *handle is -1 and *received 0.
[[nodiscard]] MV_Status GetTrData_fd(TrHandle trh, std::int32_t* handle, std::uint8_t* received);
