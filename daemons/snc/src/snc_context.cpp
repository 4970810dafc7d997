// The daemon thread's context pointer and id counters, and the daemon's clock.
#include "snc_context.h"

#include <atomic>

#include "base/clock1991.h"

namespace {

// Being thread_local, the pointer and both counters exist once per thread: a connect thread that
// calls SncContextGet gets null unless it has set a context itself.
thread_local SncContext* tContext = nullptr;
thread_local std::uint32_t tRequestCounter = 0;
thread_local std::uint32_t tResourceCounter = 0;
// Connect threads read the clock as well: the fixed value is process-wide.
std::atomic<std::uint32_t> gFixedNow{0};

// 0 is never an id, and 0xFFFFFFFF is left out so that an id never reads as -1.
std::uint32_t NextId(std::uint32_t& counter) {
  // 0xFFFFFFFD goes to 0xFFFFFFFE and the next call gives 1. The test is >= so that a counter set
  // to 0xFFFFFFFF also restarts at 1 instead of overflowing to 0.
  counter = counter >= 0xFFFFFFFEu ? 1 : counter + 1;
  return counter;
}

}  // namespace

SncHost* SncHostFind(SncContext& context, std::string_view dotted) {
  for (SncHost& h : context.hostlist) {
    if (h.dotted == dotted) return &h;
  }
  return nullptr;
}

SncService* SncServiceFind(SncHost& host, std::string_view serviceId) {
  for (SncService& s : host.servicelist) {
    if (s.serviceId == serviceId) return &s;
  }
  return nullptr;
}

std::string SncDottedAddress(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::string SncCanonicalService(std::string_view service) {
  const std::string_view record = SNC_SERVICE_ENGINE_RECORD;
  if (service.substr(0, record.size()) != record) return std::string(service);
  const std::string_view rest = service.substr(record.size());
  // The name must end here or go on with a comma. "zctzxz,12" passes and becomes "kaleng,12",
  // while "zctzxz2" is another name and is returned unchanged.
  if (!rest.empty() && rest.front() != ',') return std::string(service);
  return std::string(SNC_SERVICE_KALENG) + std::string(rest);
}

void SncContextSet(SncContext* context) { tContext = context; }

SncContext* SncContextGet() { return tContext; }

std::uint32_t SncNextRequestId() { return NextId(tRequestCounter); }

std::uint32_t SncNextResourceId() { return NextId(tResourceCounter); }

void SncIdCountersSet(std::uint32_t requestCounter, std::uint32_t resourceCounter) {
  tRequestCounter = requestCounter;
  tResourceCounter = resourceCounter;
}

void SncCountUp(std::uint32_t& counter) { (void)NextId(counter); }

std::uint32_t SncNow() {
  // Relaxed order is enough, since no other data is published through this value.
  const std::uint32_t fixed = gFixedNow.load(std::memory_order_relaxed);
  return fixed != 0 ? fixed : SecondsSince1991();
}

void SncNowSet(std::uint32_t seconds) { gFixedNow.store(seconds, std::memory_order_relaxed); }
