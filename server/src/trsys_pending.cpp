// The bound on sessions of one client address that are not yet established.
// One table for the process: the daemon thread sets the bound, every session
// thread takes and gives back its own place.
#include <map>
#include <mutex>

#include "server/trsys.h"
#include "trsys_internal.h"

namespace {

struct PendingTable {
  std::mutex lock;
  std::uint32_t limit = 0;
  std::map<std::uint32_t, std::uint32_t> counts;  // client address -> sessions counted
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

void TrSysSessionEstablished() {
  if (t_place != nullptr) t_place->Release();
}

namespace srv {

bool PendingPlace::Take(std::uint32_t clientAddr) {
  if (clientAddr == kNoClientAddress) return true;
  PendingTable& t = Table();
  std::lock_guard lk(t.lock);
  if (t.limit == 0) return true;  // no bound, nothing to count
  std::uint32_t& n = t.counts[clientAddr];
  if (n >= t.limit) return false;
  ++n;
  addr_ = clientAddr;
  held_ = true;
  t_place = this;
  return true;
}

void PendingPlace::Release() {
  if (!held_) return;
  held_ = false;
  if (t_place == this) t_place = nullptr;
  PendingTable& t = Table();
  std::lock_guard lk(t.lock);
  auto it = t.counts.find(addr_);
  if (it == t.counts.end()) return;
  if (--it->second == 0) t.counts.erase(it);
}

}  // namespace srv
