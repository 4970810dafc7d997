// Exchange items between a daemon thread and a session thread, and the
// transfer of whole lists through callbacks.
#include "protocol/zvx_exchange.h"

#include <cstring>
#include <vector>

#include "base/log.h"
#include "protocol/trn.h"

// Reads one item within the given time. Whatever count TrnDescRead leaves in len is not handed on,
// so the caller learns only the status and must know the item's layout beforehand.
[[nodiscard]] MV_Status ZVX_ExchangeIN(TrnDesc* exchange, void* buffer, std::uint32_t size, std::uint32_t sec,
                                       std::uint32_t usec) {
  std::uint32_t len = size;
  MV_Status st = TrnDescRead(exchange, buffer, &len, sec, usec);
  if (st != 0) WriteErrLog(TRN_PIPE_LOG, st, "ZVX_ExchangeIN: reading error");
  return st;
}

// A null item is sent as one zero byte whatever size says, so that something is still written: a
// null item with size 64 goes out with len 1.
[[nodiscard]] MV_Status ZVX_ExchangeOUT(TrnDesc* exchange, const void* item, std::uint32_t size, std::uint32_t sec,
                                        std::uint32_t usec) {
  static const std::uint8_t kNone = 0;
  std::uint32_t len = item ? size : 1;
  MV_Status st = TrnDescWrite(exchange, item ? item : &kNone, &len, sec, usec);
  if (st != 0) WriteErrLog(TRN_PIPE_LOG, st, "ZVX_ExchangeOUT: writing error");
  return st;
}

// Sends at most maxSize bytes and no terminator, so the receiver has to end the text itself: "abc"
// with maxSize 10 goes as 3 bytes. Null text, empty text and a maxSize of 0 all go out as the same
// single zero byte.
[[nodiscard]] MV_Status ZVX_ExchangeStringOUT(TrnDesc* exchange, const char* text, std::uint32_t maxSize,
                                              std::uint32_t sec, std::uint32_t usec) {
  static const char kNone = 0;
  std::uint32_t len = text ? static_cast<std::uint32_t>(::strnlen(text, maxSize)) : 0;
  // An empty text would be no write at all and the reader would take the next
  // item in its place: it goes as one byte 0, which reads as the empty text.
  const char* bytes = len > 0 ? text : &kNone;
  if (len == 0) len = 1;
  MV_Status st = TrnDescWrite(exchange, bytes, &len, sec, usec);
  if (st != 0) WriteErrLog(TRN_PIPE_LOG, st, "ZVX_ExchangeStringOUT: writing error");
  return st;
}

[[nodiscard]] MV_Status MV_ListWrite(MV_ListHandle list, const MV_ListCallbacks* table, std::uint32_t mode) {
  if (table == nullptr || list == nullptr || !table->open || !table->write || !table->close)
    return MV_LIST_BAD_TABLE;
  if (mode != MV_LIST_OPEN_WRITE && mode != MV_LIST_OPEN_APPEND) return MV_LIST_BAD_MODE;
  std::uint32_t idSize = 0, dataSize = 0;
  // Both sizes are fetched before open, so a list that can't report them fails before any callback
  // has run.
  if (MV_Status st = MV_ListGetIdSize(list, &idSize); st != 0) return st;
  if (MV_Status st = MV_ListGetDataSize(list, &dataSize); st != 0) return st;
  // At least one byte each, so data() points at real storage even when a size is 0; the callbacks
  // still get the true size.
  std::vector<std::uint8_t> id(idSize ? idSize : 1), data(dataSize ? dataSize : 1);

  if (MV_Status st = table->open(table->user, mode); st != 0) return st;
  MV_Status st = MV_ListGetFirst(list, id.data(), data.data());
  while (st == 0) {
    if (MV_Status wst = table->write(table->user, id.data(), idSize, data.data(), dataSize); wst != 0) return wst;
    st = MV_ListGetNext(list, id.data(), data.data());
  }
  // MV_LIST_END is the normal way out of the walk. If MV_ListGetFirst already returns it, the
  // target is opened and closed with no write between.
  if (st != MV_LIST_END) return st;
  return table->close(table->user);
}

[[nodiscard]] MV_Status MV_ListRead(MV_ListHandle list, const MV_ListCallbacks* table) {
  if (table == nullptr || !table->open || !table->read || !table->close) return MV_LIST_BAD_READ_TABLE;
  std::uint32_t idSize = 0, dataSize = 0;
  if (list != nullptr) {
    if (MV_Status st = MV_ListGetIdSize(list, &idSize); st != 0) return st;
    if (MV_Status st = MV_ListGetDataSize(list, &dataSize); st != 0) return st;
  }
  std::vector<std::uint8_t> id(idSize ? idSize : 1), data(dataSize ? dataSize : 1);

  if (MV_Status st = table->open(table->user, MV_LIST_OPEN_READ); st != 0) return st;
  for (;;) {
    // Cleared before each read, so a callback that fills only part of a record can't leave bytes
    // of the previous one in the item that is added.
    std::fill(id.begin(), id.end(), 0);
    std::fill(data.begin(), data.end(), 0);
    MV_Status st = table->read(table->user, id.data(), idSize, data.data(), dataSize);
    if (st == MV_LIST_NO_MORE) break;
    if (st != 0) return st;
    if ((st = MV_ListAddTo(list, id.data(), data.data())) != 0) return st;
  }
  return table->close(table->user);
}
