// Select over transport descriptors of both kinds. Every descriptor waits on
// the readiness of its own handle (readable for the read and accept sets,
// writable for the write set), so a test takes nothing away from the object
// and nothing has to be put back afterwards.
#include <vector>

#include "base/log.h"
#include "pl/wait.h"
#include "protocol/trn.h"
#include "protocol/zvx_wait.h"

namespace {

struct Armed {
  TrnDesc* desc;
  pl::Handle object;
  bool ready = false;  // a descriptor may sit in two sets, ready in one
};

void Empty(TrnDescSet* s) {
  if (s) s->count = 0;
}

// Tests one object without waiting; an emulated signal makes it test again.
bool Poll(const pl::Handle& h, bool* ready) {
  for (;;) {
    pl::WaitResult r = pl::wait_any({h}, 0, true);
    if (r.status == pl::WaitStatus::kInterrupted) continue;
    if (r.status == pl::WaitStatus::kFailed) return false;
    *ready = r.status == pl::WaitStatus::kSignalled || r.status == pl::WaitStatus::kAbandoned;
    return true;
  }
}

}  // namespace

bool TrnDescIsSet(const TrnDesc* desc, const TrnDescSet* set) {
  if (desc == nullptr || set == nullptr) return false;
  for (std::uint32_t i = 0; i < set->count && i < TRN_DESC_SET_MAX; ++i)
    if (set->desc[i] == desc) return true;
  return false;
}

[[nodiscard]] MV_Status TrnDescSelect(std::uint32_t* ready, TrnDescSet* readSet, TrnDescSet* writeSet,
                                      TrnDescSet* acceptSet, const TrnTimeout* timeout) {
  *ready = 0;
  std::int64_t timeoutMs = -1;
  if (timeout) timeoutMs = static_cast<std::int64_t>(timeout->sec) * 1000 + timeout->usec / 1000;
  if (timeoutMs > 0x7FFFFFFF) timeoutMs = 0x7FFFFFFF;

  auto fail = [&](MV_Status st, const char* text) {
    Empty(readSet);
    Empty(writeSet);
    Empty(acceptSet);
    *ready = 0;
    return MV_LogFailure(TRN_SOCKET_LOG, st, text);
  };

  // Arm, in the order the wait looks at them: read, write, accept.
  std::vector<Armed> armed[3];
  TrnDescSet* sets[3] = {readSet, writeSet, acceptSet};
  for (int s = 0; s < 3; ++s) {
    if (sets[s] == nullptr) continue;
    const std::uint32_t n = sets[s]->count < TRN_DESC_SET_MAX ? sets[s]->count : TRN_DESC_SET_MAX;
    for (std::uint32_t i = 0; i < n; ++i) {
      TrnDesc* d = sets[s]->desc[i];
      if (d == nullptr || (d->kind != DESC_ISOCKET && d->kind != DESC_PIPE) || d->handle < 0)
        return fail(TRN_SELECT_FAIL, "TrnDescSelect: invalid descriptor");
      d->ready = 0;
      pl::Handle h = s == 1 ? d->writeEvent : d->readEvent;
      if (!h) return fail(TRN_SELECT_FAIL, "TrnDescSelect: WSAEventSelect");
      armed[s].push_back({d, h, false});
    }
  }

  // Look without waiting: accept set, read set, write set.
  bool any = false;
  const int pollOrder[3] = {2, 0, 1};
  const char* pollText[3] = {"TrnDescSelect: WaitForSingleObjectEx(3)", "TrnDescSelect: WaitForSingleObjectEx(4)",
                             "TrnDescSelect: WaitForSingleObjectEx(2)"};
  for (int s : pollOrder) {
    for (Armed& a : armed[s]) {
      bool r = false;
      if (!Poll(a.object, &r)) return fail(TRN_SELECT_FAIL, pollText[s]);
      if (r) {
        a.ready = true;
        a.desc->ready = 1;
        any = true;
      }
    }
  }

  if (!any && timeoutMs != 0) {
    std::vector<pl::Handle> objects;
    std::vector<Armed*> owners;
    for (auto& set : armed)
      for (Armed& a : set) {
        objects.push_back(a.object);
        owners.push_back(&a);
      }
    if (!objects.empty()) {
      std::int32_t index = -1;
      MV_Status st = ZVX_WaitForMultipleObjectsEx(&index, static_cast<std::uint32_t>(objects.size()),
                                                  objects.data(), pl::Handle(),
                                                  static_cast<std::int32_t>(timeoutMs), true);
      if (st == ZVX_WAIT_TIMEOUT) {
        // nothing ready: reported below as a time-out
      } else if (st != 0) {
        return fail(st, "TrnDescSelect: ZVX_WaitForMultipleObjectsEx");
      } else if (index >= 0 && static_cast<std::size_t>(index) < owners.size()) {
        owners[index]->ready = true;
        owners[index]->desc->ready = 1;
      }
    }
  }

  // Collect: each set keeps its ready descriptors, once each.
  for (int s = 0; s < 3; ++s) {
    if (sets[s] == nullptr) continue;
    std::uint32_t kept = 0;
    for (Armed& a : armed[s]) {
      if (!a.ready) continue;
      bool dup = false;
      for (std::uint32_t j = 0; j < kept && !dup; ++j) dup = sets[s]->desc[j] == a.desc;
      if (!dup) sets[s]->desc[kept++] = a.desc;
    }
    sets[s]->count = kept;
    *ready += kept;
  }
  return 0;
}
