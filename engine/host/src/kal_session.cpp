// The thread's time-zone table and its part of the hand-over to each session
// thread.
#include "host/kal_session.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "caldb/status.h"
#include "protocol/zvx_exchange.h"
#include "server/exchange_items.h"
#include "host/kal_engine.h"

namespace {

constexpr std::uint32_t kItemSec = 5;
// The whole table travels as one item: 256 terminated texts back to back.
constexpr std::uint32_t kTableMax = 64 * 1024;

// Each thread has its own pair of vectors, so setting a zone in one thread doesn't change
// another's table. Neither vector is resized after it is built, which keeps the c_str() pointers
// in t_tzView good until the same index is set again.
thread_local std::vector<std::string> t_tz(KAL_TZ_TABLE_SIZE);
thread_local std::vector<const char*> t_tzView(KAL_TZ_TABLE_SIZE, nullptr);

void PutU32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

const char* const* KalTimeZoneTable() { return t_tzView.data(); }

void KalTimeZoneSet(std::uint32_t index, const char* text) {
  if (index >= KAL_TZ_TABLE_SIZE) return;
  if (text == nullptr) {
    t_tz[index].clear();
    t_tzView[index] = nullptr;
  } else {
    t_tz[index] = text;
    t_tzView[index] = t_tz[index].c_str();
  }
}

MV_Status db_DeamonExchangeProc(TrnDesc* exchange, TrSysProcs*, TrSysDaemonParams*) {
  std::vector<std::uint8_t> table;
  for (std::uint32_t i = 0; i < KAL_TZ_TABLE_SIZE; ++i) {
    // An index without a text still gets its terminator, so a text's place in the item is its
    // index. With GMT0 at 0 and CET-1CEST at 7 the item has 5 + 10 + 254 = 269 bytes.
    if (t_tzView[i] != nullptr) table.insert(table.end(), t_tz[i].begin(), t_tz[i].end());
    table.push_back(0);
  }
  std::uint8_t size[4];
  PutU32(size, static_cast<std::uint32_t>(table.size()));
  if (table.size() > kTableMax || ZVX_ExchangeOUT(exchange, size, 4, kItemSec, 0) != 0 ||
      ZVX_ExchangeOUT(exchange, table.data(), static_cast<std::uint32_t>(table.size()), kItemSec, 0) != 0)
    WriteErrLog(KAL_ENGINE_LOG, CAL_FAILED,
                "db_DeamonExchangeProc: can't write the timezone table to the exchange descriptor");
  return 0;
}

MV_Status db_ServerExchangeProc(TrnDesc* exchange, TrSysProcs*, TrSysDaemonParams*) {
  std::uint32_t size = 0;
  // Even a table with no texts has one terminator for each index, so a smaller size can't be a
  // table. The lower bound also keeps size - 1 from wrapping, and the upper one limits the
  // allocation.
  bool ok = srv::ItemIn(exchange, &size, 4, kItemSec) == 0 && size >= KAL_TZ_TABLE_SIZE && size <= kTableMax;
  std::vector<char> table(ok ? size : 0);
  ok = ok && srv::ItemIn(exchange, table.data(), size, kItemSec) == 0 && table[size - 1] == 0;
  // Exactly 256 texts, each terminated inside the item.
  std::uint32_t pos = 0, index = 0;
  while (ok && pos < size && index < KAL_TZ_TABLE_SIZE) {
    const char* text = table.data() + pos;
    const std::size_t n = std::strlen(text);
    // An unset entry and an empty text look alike in the item; both become nullptr here.
    KalTimeZoneSet(index++, n > 0 ? text : nullptr);
    pos += static_cast<std::uint32_t>(n) + 1;
  }
  if (!ok || index != KAL_TZ_TABLE_SIZE || pos != size)
    WriteErrLog(KAL_ENGINE_LOG, CAL_FAILED,
                "db_ServerExchangeProc: can't read the timezone table from the exchange descriptor");
  return 0;
}
