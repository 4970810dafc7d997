// Structure descriptors and the packer.
//
// Every structured value that crosses the transaction protocol is described by
// a format string ("B", "S", "L" fields, "{...}" groups, "[n]" counts, "*" for
// host-only fields) and registered under a type id. The packer converts a host
// record (natural alignment) to its wire image (big-endian, no padding, host-
// only fields left out) and back, checking both buffers' lengths as it goes.
//
// Ownership: Aligner and ProbeStruct hand the caller an aligned format that it
// frees with std::free; a registry built by EnableStruct owns its aligned
// formats and is freed with DisableStruct. A registry belongs to one thread.
// Nothing here blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"

// Log ids: registry failures and format/packer failures.
inline constexpr std::uint32_t TR_STRUCT_LOGID = 273;
inline constexpr std::uint32_t TR_PACKER_LOGID = 277;

// Status codes of the registry (module 273).
enum : MV_Status {
  TR_STRUCT_LIST_NULL = 69889,      // registry is missing
  TR_STRUCT_LIST_NOT_NULL = 69890,  // registry variable is not empty
  TR_STRUCT_BAD_ID = 69891,         // type id not allowed here or not registered
  TR_STRUCT_DUPLICATE_ID = 69892,   // type id registered twice
  TR_STRUCT_DESC_NULL = 69893,      // no descriptor given
};

// Status codes of the format language and the packer (module 277).
enum : MV_Status {
  TR_PACK_BAD_AFTER_STAR = 70913,
  TR_PACK_BAD_AFTER_COUNT = 70914,
  TR_PACK_MISSING_OPEN = 70915,
  TR_PACK_MISSING_CLOSE = 70916,
  TR_PACK_UNEXPECTED_CHAR = 70917,
  TR_PACK_BAD_COUNT = 70918,        // count missing, unterminated, 0 or beyond 32 bits
  TR_PACK_NOT_A_STRUCTURE = 70919,  // more than one item at the outermost level
  TR_PACK_NOMEM = 70920,
  TR_PACK_STACK_OVERFLOW = 70921,  // more than 20 nested groups
  TR_PACK_ARRAY_OVERFLOW = 70922,  // more than 50 groups
  TR_PACK_BAD_ALIGNMENT = 70923,   // host address not aligned
  TR_PACK_BAD_DIRECTION = 70924,   // direction other than 0 or 1
  TR_PACK_BAD_UNIT = 70925,        // unit or alignment other than 1, 2, 4
  TR_PACK_TOO_LARGE = 70926,       // host or packed size does not fit in 32 bits
  TR_PACK_SHORT_BUFFER = 70927,    // host or wire buffer shorter than the structure
};

// System type ids (the protocol's own structures).
enum : std::uint32_t {
  I_U8 = 128,
  I_U16 = 129,
  I_U32 = 130,
  I_ACK = 131,
  I_HEADER = 132,
  I_HANDSHAKE = 133,
  I_ERRCODE = 134,
  I_TRPARAMS = 135,
};
inline constexpr std::uint32_t TR_SYSTEM_ID_FIRST = I_U8;
inline constexpr std::uint32_t TR_SYSTEM_ID_LAST = I_TRPARAMS;

// Named application type ids of the engine's table.
enum : std::uint32_t {
  I_ITEM = 256,
  I_XITEMID = 258,
  I_MODE = 259,
  I_ITEMTYPE = 261,  // an item type (16 bits)
  I_PAGEKIND = 262,  // a page or call kind (32 bits); also the access type of an event read
  I_NODEID = 263,
  I_SETID = 264,     // a result set's id (32 bits)
  I_ITEMNAME = 265,  // an item of which only the X.400 name is sent
  I_REQUESTID = 267,
  I_XEVENTID = 268,
  I_EVENT = 269,
  I_TIME = 273,
  I_INSTANCE = 274,
  I_EVENTATTEND = 276,
  I_DURATION = 278,  // a duration (32 bits)
  I_INSTANCEID = 280,
  I_XINSTANCEID = 284,
  I_XATTENDEEID = 285,
  I_FLAG = 286,        // one byte: a yes/no answer or setting
  I_ATTACHMENT = 287,  // an attachment or stream description
  I_STREAMID = 288,
  I_MASK = 289,  // a 32-bit selection mask
  I_GROUP = 290,
  I_MEMBER = 291,  // a group membership
  I_XGROUPID = 292,
  I_SECURITY = 295,
  I_XSELECTID = 296,  // a further id of the task selections ("{LS}")
  I_TIMESTAMP = 298,
  I_REMOTENODE = 299,
  I_REQUEST = 300,
  I_XPROJECTID = 301,
  I_PROJECT = 302,
  I_XNOTEID = 303,
  I_NOTE = 304,
  I_XTSKID = 305,
  I_TSK = 306,
  I_SECURITYKEY = 307,
  I_SESSIONINFO = 308,
  I_STAMPTYPE = 309,  // a time stamp's type (32 bits)
  I_AGENDAKEY = 310,  // an agenda time stamp's object: the item and its window
  I_SYNCHKEY = 312,
  I_OCCURRENCE = 316,  // an occurrence of a new event: start, duration, flags
};

// Directions of Packer.
inline constexpr std::uint32_t TR_UNPACK = 0;  // wire to host
inline constexpr std::uint32_t TR_PACK = 1;    // host to wire

// One registered structure. The aligned format is owned by the registry (or,
// from ProbeStruct, by the caller).
struct TrStructDesc {
  std::uint32_t structid = 0;
  char* format = nullptr;  // aligned format
  std::uint32_t hostsiz = 0;
  std::uint32_t packsiz = 0;
};

// Host form of I_HEADER (132): a request or response header.
struct TrHeader {
  std::uint32_t code = 0;
  std::uint32_t modifier = 0;
  std::uint32_t datsiz = 0;
};
static_assert(sizeof(TrHeader) == 12);

// Host form of I_TRPARAMS (135): the protocol parameters given to OpenTr.
struct TrParams {
  std::uint16_t send_timeout = 0;  // seconds
  std::uint16_t recv_timeout = 0;  // seconds
  std::uint32_t blocksiz = 0;      // requested block size, 0 = the default
  std::uint32_t min_blocksiz = 0;
  std::uint32_t max_blocksiz = 0;
  std::uint32_t def_blocksiz = 0;
  std::uint8_t static_cache = 0;   // 0 = 10
  std::uint8_t dynamic_cache = 0;  // 0 = 5
};
static_assert(sizeof(TrParams) == 24);

// Table callback: delivers static arrays of type ids and formats of the same
// length, owned by the callback's module.
using TrStructTableFn = void (*)(const std::uint32_t** ids, const char* const** formats, std::uint32_t* count);

// --- Format language ---

// 0 when the format is a valid structure, else a status of module 277.
[[nodiscard]] MV_Status Checker(const char* format);
// Allocates the aligned format (blanks removed, "(B)", "(S)" or "(L)" before
// every "{"); null on failure. Expects a checked format.
[[nodiscard]] MV_Status Aligner(const char* format, char** aligned);
// Measures an aligned format: alignment of its item, packed and host size.
[[nodiscard]] MV_Status Spaceof(const char* aligned, std::uint32_t* alignment, std::uint32_t* packsiz,
                                std::uint32_t* hostsiz);

// --- Conversion ---

// Converts one record between host (hostLen bytes at host) and wire (wireLen
// bytes at wire); direction TR_PACK or TR_UNPACK. Neither buffer is touched
// beyond its length (TR_PACK_SHORT_BUFFER). The aligned format must come from
// Aligner.
[[nodiscard]] MV_Status Packer(const char* aligned, void* host, std::size_t hostLen, std::uint8_t* wire,
                               std::size_t wireLen, std::uint32_t direction);
// Writes count units of unit bytes (1, 2, 4) from host to wire, most
// significant byte first. The caller guarantees count * unit bytes on both
// sides; the host address must be a multiple of align.
[[nodiscard]] MV_Status Pack(std::uint32_t count, std::uint32_t unit, std::uint32_t align, const void* host,
                             std::uint8_t* wire);
// Reads count units from wire to host, most significant byte first.
[[nodiscard]] MV_Status Unpack(std::uint32_t count, std::uint32_t unit, std::uint32_t align, void* host,
                               const std::uint8_t* wire);

// --- Registry ---

// Builds a registry (*registry must be null) with the system structures and
// the callback's application structures (callback may be null). *largest gets
// the largest host size, 0 on failure, when the registry is left null.
[[nodiscard]] MV_Status EnableStruct(TrStructTableFn callback, MV_ListHandle* registry, std::uint32_t* largest);
// Frees the registry and its aligned formats; *registry becomes null.
[[nodiscard]] MV_Status DisableStruct(MV_ListHandle* registry);
// Looks a type id up. The descriptor's format stays owned by the registry.
[[nodiscard]] MV_Status GetStruct(MV_ListHandle registry, std::uint32_t structid, TrStructDesc* desc);
// Checks and measures one system structure (128 to 135) without a registry;
// the caller frees desc->format with std::free.
[[nodiscard]] MV_Status ProbeStruct(std::uint32_t structid, TrStructDesc* desc);

// The engine's application structure table (51 structures, ids 256 to 317).
void KalStructTableGet(const std::uint32_t** ids, const char* const** formats, std::uint32_t* count);
