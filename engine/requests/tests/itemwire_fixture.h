// A real kalengd with node 1 open in one session, for the item requests'
// wire tests: a request's status (and the rest of its answer), sign-on as an
// item, and the synchronisation client's guard values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "caldb/security.h"
#include "engine_fixture.h"

namespace engtest {

// The node's secret for the synchronising requests in these tests.
inline constexpr std::string_view kSynchGuard = "wire-test-synch-secret";

// The synchronisation client's side of the guard: 32-bit FNV-1a over the
// node's secret and the operation's name.
inline std::uint32_t Guard(std::string_view operation, std::string_view secret = kSynchGuard) {
  std::uint32_t h = 2166136261u;
  for (const std::string_view text : {secret, operation}) {
    for (const char c : text) {
      h ^= static_cast<unsigned char>(c);
      h *= 16777619u;
    }
  }
  return h;
}

class ItemWire : public OpenNode {
 protected:
  std::string EngSettings() const override { return "synch_guard = " + std::string(kSynchGuard) + "\n"; }
  // Sends the request and reads the status; the rest of the answer is read
  // into `out`.
  MV_Status Ask(std::uint32_t code, std::vector<TrPutItem> in, std::vector<TrGetItem> out = {}) {
    MV_Status status = 1;
    out.insert(out.begin(), TrGetStruct<I_ERRCODE>(&status));
    const MV_Status st = Call(trh_, code, std::move(in), std::move(out));
    return st != 0 && st != TR_SHORT ? st : status;
  }
  MV_Status SignOnAs(std::uint16_t item) {
    const KalXItemId id{item, 1};
    const KalU32 flags{PassWordCheckValueGet("")};
    return Ask(258, {TrPutStruct(I_XITEMID, &id), TrPutString(""), TrPutStruct(I_MODE, &flags)});
  }
};

}  // namespace engtest
