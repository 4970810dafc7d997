// Key-file index: sorted sets of fixed-length entries (a key of 1 to 70 bytes
// and data of 0 to 60 bytes) kept as B+-trees in one file of 2048-byte blocks,
// up to 55 independent indexes per file. Files are scratch files of one
// program at a time; an open file belongs to one thread at a time and is not
// locked against a second handle.
//
// ZVX_NdxFileOpen returns a handle that the caller owns and frees with
// ZVX_NdxFileClose. Every call may block on file I/O; no call logs (callers
// log the status they get). Every operation except create, select and destroy
// works on the handle's current index and moves that index's cursor.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/status.h"

struct ZVX_NdxFile;

// Status codes (module 0x167).
enum : MV_Status {
  NDX_NOMEM = 91905,              // no memory for a scratch buffer or a cache
  NDX_WRITE_SHORT = 91914,        // a block write failed or wrote fewer than 2048 bytes
  NDX_WRITE_SEEK = 91915,         // positioning for a block write failed
  NDX_READ_SEEK = 91916,          // positioning for (or reading) a block failed
  NDX_READ_SHORT = 91917,         // a block read returned fewer than 2048 bytes
  NDX_CREATE_FIRST_ADDR = 91918,  // creating: the first appended block was not at address 0
  NDX_OPEN_FAILED = 91919,        // opening the file failed
  NDX_CREATE_FAILED = 91921,      // creating or truncating the file failed
  NDX_SIZE_FAILED = 91935,        // taking the size of the file failed
  NDX_CLOSE_FAILED = 91942,       // closing the file failed
  NDX_CACHE_NOT_FOUND = 91945,    // a key is not in the cache
  NDX_CACHE_ZERO = 91947,         // a cache of 0 buffers was requested
  NDX_CACHE_ALL_PINNED = 91949,   // every buffer of the cache is pinned
  NDX_CACHE_NOT_PINNED = 91950,   // releasing a buffer that is not pinned
  NDX_CB_HEADER_PIN = 91994,      // loading a control block: header pin
  NDX_CB_HEADER_RELEASE = 91995,  //   header release
  NDX_CB_TABLE_PIN = 91996,       //   table block pin
  NDX_CB_BEYOND = 91997,          //   index number beyond the slots in use
  NDX_CB_TABLE_RELEASE = 91998,   //   table block release
  NDX_HEADER_PIN = 92004,
  NDX_HEADER_MARK = 92005,
  NDX_HEADER_RELEASE = 92006,
  NDX_CB_STORE_BEYOND = 92020,  // storing a control block beyond the slots in use
  NDX_DISCARD_PINS = 92053,     // discarding a buffer not pinned exactly once
  NDX_FREE_HEADER_RELEASE = 92067,
  NDX_MARKREL_MARK = 92068,
  NDX_MARKREL_RELEASE = 92069,
  NDX_HEADER_MARKREL_MARK = 92072,
  NDX_HEADER_MARKREL_RELEASE = 92073,
  NDX_FREE_HEADER_PIN = 92076,
  NDX_INIT_NO_CACHE = 92082,          // initialising a file on a handle without caches
  NDX_PIN_OVERFLOW = 92085,           // a buffer pinned a 256th time
  NDX_NOT_CACHE_BUFFER = 92086,       // a pointer that is not one of the cache's buffers
  NDX_CREATE_FIRST_BLOCK = 92099,     // creating a file: first block
  NDX_CREATE_HEADER_PIN = 92100,      //   header pin
  NDX_CREATE_SECOND_BLOCK = 92101,    //   second block
  NDX_CREATE_HEADER_MARK = 92102,     //   header mark
  NDX_CREATE_HEADER_RELEASE = 92103,  //   header release
  NDX_APPEND_SIZE = 92106,            // appending a block: taking the file size failed
  NDX_APPEND_NOMEM = 92107,
  NDX_APPEND_FREE = 92108,
  NDX_APPEND_SHORT = 92109,  // appending a block: the write failed
  NDX_HANDLE_NOMEM = 92118,
  NDX_BAD_MAGIC = 92119,
  NDX_CACHE_ABSENT = 92130,     // removing a cache that does not exist
  NDX_WB_NOT_CACHED = 92137,    // write-back mark: block not in the cache
  NDX_WB_WRONG_BUFFER = 92138,  // write-back mark: buffer is not the cached one
  NDX_FILE_EMPTY = 92140,
  NDX_FILE_SHORT = 92141,   // shorter than 4096 bytes
  NDX_FILE_RAGGED = 92142,  // not a whole number of 2048-byte blocks

  // Index operations.
  NDX_KEYLEN_LONG = 91911,  // create: key length above 70
  NDX_KEYLEN_ZERO = 91922,  // create: key length 0
  NDX_KEYTYPE = 91924,      // create: key type code not 1 or 2
  NDX_SPLIT_NOMEM = 92023,
  NDX_INSERT_MARK = 92027,
  NDX_INSERT_RELEASE_NEW = 92028,
  NDX_INSERT_PIN = 92029,
  NDX_ADD_STORE_CB = 92036,
  NDX_ADD_ALLOC_ROOT = 92038,
  NDX_ADD_PIN_ROOT = 92039,
  NDX_ADD_RELEASE_ROOT = 92040,
  NDX_ADD_FREE_SEP = 92042,
  NDX_CREATE_NO_CACHE = 92083,
  NDX_OPEN_NO_CACHE = 92084,
  NDX_ADD_PIN_CB = 92092,
  NDX_ALL_SLOTS_USED = 92104,  // create: all 55 slots are taken
  NDX_DATALEN_LONG = 92115,    // create: data length above 60
  NDX_DELETE_NO_ROOT = 92116,  // delete: the index has no root (free slot)
  NDX_FIND_KEYBUF = 92120,
  NDX_FIND_DATABUF = 92121,
  NDX_NEXT_KEYBUF = 92122,
  NDX_NEXT_DATABUF = 92123,
  NDX_COUNT_TOO_FEW = 92129,  // key count: fewer than two entries in the tree
  NDX_DATATYPE = 92134,       // create: data type code not 1 or 2
  NDX_BOTH_TYPES_2 = 92135,   // create: key and data type codes both 2

  // Refusals of this implementation: nothing read from a file is trusted.
  NDX_NO_INDEX = 92131,     // current index number 0, or its slot is free
  NDX_BAD_ADDRESS = 92133,  // a block address from the file is not a block of the file
  NDX_BAD_BLOCK = 92136,    // a node or control block read from the file is inconsistent
  NDX_BAD_CHAIN = 92139,    // a block chain read from the file loops
};

// Open flags.
enum : std::uint32_t { NDX_WRITE_BACK = 1 };

// Key and data comparison kinds (any other value: the part is not compared).
enum : std::uint8_t { NDX_CMP_BYTES = 1, NDX_CMP_STRING = 2, NDX_CMP_STRING_NOCASE = 3 };

// Copies "A.01.01" with its terminating zero (8 bytes); a null buffer is ignored.
void ZVX_NdxVersion(char* buffer);

// Creates the file (or truncates it, mode 0640 for a new one) as an empty
// index file of 4096 bytes. The file is closed again.
[[nodiscard]] MV_Status ZVX_NdxFileCreate(std::string_view path);

// Opens an index file. Bit 0 of flags selects write-back mode; a cache count
// of 0 leaves that cache out (every index operation then fails). On failure
// *handle is null.
[[nodiscard]] MV_Status ZVX_NdxFileOpen(ZVX_NdxFile** handle, std::uint32_t flags, std::string_view path,
                                        std::uint16_t controlBlockBuffers, std::uint16_t blockBuffers);

// Writes the blocks that write-back mode still holds, closes the file, frees
// the handle and sets *handle to null (also when a write fails). `reserved`
// is ignored.
[[nodiscard]] MV_Status ZVX_NdxFileClose(ZVX_NdxFile** handle, std::uint32_t reserved);

// The size of the open file in bytes (0 with NDX_SIZE_FAILED when unknown).
[[nodiscard]] MV_Status ZVX_NdxFileSize(ZVX_NdxFile* handle, std::uint64_t* size);

// Sets the current index number to 0 (none).
void ZVX_NdxClearCurrent(ZVX_NdxFile* handle);

// Copies the index state of one open handle (current index number and all
// cursors) into another open handle. Each handle keeps its own file and
// caches, so that each is closed exactly once.
void ZVX_NdxCopyHandle(const ZVX_NdxFile* from, ZVX_NdxFile* to);

// Creates an empty index and makes it current. keyType and dataType are 1 or
// 2, not both 2. *indexNo is 0 on failure.
[[nodiscard]] MV_Status ZVX_NdxCreate(ZVX_NdxFile* handle, std::uint32_t reserved, std::uint16_t keyLength,
                                      std::uint8_t keyCompare, std::uint8_t keyType, std::uint16_t dataLength,
                                      std::uint8_t dataCompare, std::uint8_t dataType, std::uint16_t* indexNo);
// Makes an index current; nothing is checked until the next operation.
[[nodiscard]] MV_Status ZVX_NdxOpen(ZVX_NdxFile* handle, std::uint16_t indexNo);
// Makes an index current, then frees its blocks and its slot.
[[nodiscard]] MV_Status ZVX_NdxDestroy(ZVX_NdxFile* handle, std::uint16_t indexNo);

// key points at K bytes, data at D bytes (may be null when D is 0).
[[nodiscard]] MV_Status ZVX_NdxAdd(ZVX_NdxFile* handle, const void* key, const void* data);
[[nodiscard]] MV_Status ZVX_NdxDelete(ZVX_NdxFile* handle, const void* key, const void* data,
                                      std::uint32_t* found);

// Looks up the first entry with this key: *found is 1 when there is one;
// otherwise data receives the next greater entry's data, and *end is 1 when
// there is none. data, found and end may be null.
[[nodiscard]] MV_Status ZVX_NdxGet(ZVX_NdxFile* handle, const void* key, void* data, std::uint32_t dataSize,
                                   std::uint32_t* found, std::uint32_t* end);
// Looks up the entry (key, data); when it is absent, key and data receive the
// next greater entry. found may be null.
[[nodiscard]] MV_Status ZVX_NdxFind(ZVX_NdxFile* handle, void* key, std::uint32_t keySize, void* data,
                                    std::uint32_t dataSize, std::uint32_t* found);
// The first stored entry; *end is 1 (key and data all 0xFF) when the index is
// empty. key, data and end may be null.
[[nodiscard]] MV_Status ZVX_NdxFindFirstKey(ZVX_NdxFile* handle, void* key, std::uint32_t keySize, void* data,
                                            std::uint32_t dataSize, std::uint32_t* end);
// The first entry greater than the one the cursor last returned; *end is 1
// when none remains, and stays 1 on every later call.
[[nodiscard]] MV_Status ZVX_NdxNextKey(ZVX_NdxFile* handle, void* key, std::uint32_t keySize, void* data,
                                       std::uint32_t dataSize, std::uint32_t* end);
// The number of stored entries (count may be null).
[[nodiscard]] MV_Status ZVX_NdxKeyCount(ZVX_NdxFile* handle, std::uint32_t* count);
