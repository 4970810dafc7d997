// Items on an exchange descriptor, the private pipe between a daemon thread
// and a session thread: each item is one write of an agreed size by one side
// and one read of that size by the other, so the exchange pipe must keep
// message boundaries (TrnDescExchangePair makes such a pair). Whole lists
// travel through a table of callbacks that decide how each element is sent.
//
// The calls block up to their time-out (seconds and microseconds, 0 and 0 for
// no limit); they own nothing they are given.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "protocol/trn.h"

// Status codes of the list transfer (module 0x150).
enum : MV_Status {
  MV_LIST_WRITE_FAIL = 86146,  // a write callback of the engine's hand-over failed
  MV_LIST_READ_FAIL = 86147,   // a read callback of the engine's hand-over failed
  MV_LIST_NO_MORE = 86148,     // a read callback has no more elements
  MV_LIST_BAD_TABLE = 86150,   // MV_ListWrite: table or list missing, or a callback missing
  MV_LIST_BAD_MODE = 86151,    // MV_ListWrite: mode other than MV_LIST_OPEN_WRITE or MV_LIST_OPEN_APPEND
  MV_LIST_BAD_READ_TABLE = 86152,
};

// The mode a list transfer hands to the table's open callback: MV_ListRead
// opens for reading; MV_ListWrite takes one of the two writing modes from its
// caller. What a mode does to the other end (a new transfer or one added to)
// is the callbacks' business; the transfer only passes it on.
enum : std::uint32_t {
  MV_LIST_OPEN_READ = 1,
  MV_LIST_OPEN_WRITE = 2,
  MV_LIST_OPEN_APPEND = 4,
};

struct MV_ListCallbacks {
  void* user;
  MV_Status (*open)(void* user, std::uint32_t mode);
  MV_Status (*close)(void* user);
  MV_Status (*read)(void* user, void* id, std::uint32_t idSize, void* data, std::uint32_t dataSize);
  MV_Status (*write)(void* user, const void* id, std::uint32_t idSize, const void* data, std::uint32_t dataSize);
};

// Reads one item of size bytes (the reader clears its buffer first when the
// writer may send less).
[[nodiscard]] MV_Status ZVX_ExchangeIN(TrnDesc* exchange, void* buffer, std::uint32_t size, std::uint32_t sec,
                                       std::uint32_t usec);
// Writes size bytes of item; a missing item is one byte 0.
[[nodiscard]] MV_Status ZVX_ExchangeOUT(TrnDesc* exchange, const void* item, std::uint32_t size, std::uint32_t sec,
                                        std::uint32_t usec);
// Writes at most maxSize characters of text without its terminator; a
// missing or empty text is one byte 0.
[[nodiscard]] MV_Status ZVX_ExchangeStringOUT(TrnDesc* exchange, const char* text, std::uint32_t maxSize,
                                              std::uint32_t sec, std::uint32_t usec);

// open(mode), one write per element in list order, close; mode is
// MV_LIST_OPEN_WRITE or MV_LIST_OPEN_APPEND.
[[nodiscard]] MV_Status MV_ListWrite(MV_ListHandle list, const MV_ListCallbacks* table, std::uint32_t mode);
// open(MV_LIST_OPEN_READ), reads until MV_LIST_NO_MORE, each element added with MV_ListAddTo, close.
[[nodiscard]] MV_Status MV_ListRead(MV_ListHandle list, const MV_ListCallbacks* table);
