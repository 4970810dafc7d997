// The bounds on sessions that are not yet established, per client address
// and for the whole process. One table for the process: the daemon thread
// sets the bounds, every session thread takes and gives back its own place.
#include <map>
#include <mutex>

#include "server/trsys.h"
#include "trsys_internal.h"

namespace {

struct PendingTable {
  std::mutex lock;
  std::uint32_t limit = 0;  // per client address
  std::uint32_t totalLimit = 0;
  std::uint32_t total = 0;                        // every session counted, pipe ones included
  std::map<std::uint32_t, std::uint32_t> counts;  // client address -> sessions counted
  std::uint32_t openWaitSec = 0;
};

// Lives as long as the process: session threads may still end while it exits.
PendingTable& Table() {
  static PendingTable* table = new PendingTable;
  return *table;
}

// The calling session thread's place, while it holds one.
thread_local srv::PendingPlace* t_place = nullptr;

}  // namespace

void TrSysPendingLimitSet(std::uint32_t limit) {
  PendingTable& t = Table();
  std::lock_guard lk(t.lock);
  t.limit = limit;
}

void TrSysPendingTotalSet(std::uint32_t limit) {
  PendingTable& t = Table();
  std::lock_guard lk(t.lock);
  t.totalLimit = limit;
}

void TrSysOpenWaitSet(std::uint32_t sec) {
  PendingTable& t = Table();
  std::lock_guard lk(t.lock);
  t.openWaitSec = sec;
}

std::uint32_t TrSysOpenWait() {
  PendingTable& t = Table();
  std::lock_guard lk(t.lock);
  return t.openWaitSec;
}

void TrSysSessionEstablished() {
  if (t_place != nullptr) t_place->Release();
}

namespace srv {

MV_Status PendingPlace::Take(std::uint32_t clientAddr) {
  PendingTable& t = Table();
  std::lock_guard lk(t.lock);
  const bool perAddress = t.limit != 0 && clientAddr != kNoClientAddress;
  if (t.totalLimit != 0 && t.total >= t.totalLimit) return TRSYS_TOO_MANY_PENDING_ALL;
  if (perAddress) {
    std::uint32_t& n = t.counts[clientAddr];
    if (n >= t.limit) return TRSYS_TOO_MANY_PENDING;
    ++n;
  }
  ++t.total;
  addr_ = clientAddr;
  counted_ = perAddress;
  held_ = true;
  t_place = this;
  return 0;
}

void PendingPlace::Release() {
  if (!held_) return;
  held_ = false;
  if (t_place == this) t_place = nullptr;
  PendingTable& t = Table();
  std::lock_guard lk(t.lock);
  --t.total;
  if (!counted_) return;
  auto it = t.counts.find(addr_);
  if (it == t.counts.end()) return;
  if (--it->second == 0) t.counts.erase(it);
}

}  // namespace srv
