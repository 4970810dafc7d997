// A real kalengd with node 1 open in one session, for the item requests'
// wire tests: a request's status (and the rest of its answer), sign-on as an
// item, and the synchronisation client's guard values.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "caldb/passwords.h"
#include "engine_fixture.h"

namespace engtest {

// The synchronisation client's side of the guard: 32-bit FNV-1a over the
// node's secret (none set here) and the operation's name.
inline std::uint32_t Guard(std::string_view operation) {
  std::uint32_t h = 2166136261u;
  for (const char c : operation) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

class ItemWire : public Engine {
 protected:
  void SetUp() override {
    Engine::SetUp();
    (void)kaltest::MakeNode(install_, 1, "01");
    lockd_ = pl::spawn(KALLCKD_PATH, {KALLCKD_PATH}, {});
    ASSERT_GT(lockd_, 0);
    started_.push_back(lockd_);
    pl::sleep_ms(300);
    WriteIni();
    pid_ = Start();
    trh_ = Connect(true);
    ASSERT_NE(trh_, TR_NULL);
    ASSERT_EQ(Identify(trh_, "kaltest", "1.0"), 0u);
    const KalU32 mode{1};
    KalU16 node{1};
    ASSERT_EQ(Ask(256, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_NODEID, &node)}, {TrGetStruct(I_NODEID, &node)}),
              0u);
  }
  void TearDown() override {
    if (trh_ != TR_NULL) {
      EXPECT_EQ(TrSysClientClose(&trh_), 0u);
    }
    if (pid_ > 0) Stop(pid_);
    Engine::TearDown();
  }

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

  std::int32_t lockd_ = 0;
  std::int32_t pid_ = 0;
  TrHandle trh_ = TR_NULL;
};

}  // namespace engtest
