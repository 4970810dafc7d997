#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "protocol/trn.h"
#include "trn_test_util.h"

namespace {

std::unique_ptr<TrnDescSet> Set(std::initializer_list<TrnDesc*> ds) {
  auto s = std::make_unique<TrnDescSet>();
  s->count = 0;
  for (TrnDesc* d : ds) s->desc[s->count++] = d;
  return s;
}

TEST(TrnSelect, ReadWriteAndAcceptReadiness) {
  trntest::Install install;
  TrnDesc *ts = nullptr, *tc = nullptr, *ps = nullptr, *pc = nullptr;
  trntest::TcpPair(&ts, &tc);
  trntest::PipePair("select", &ps, &pc);
  TrnDesc* listener = trntest::TcpListener();

  // Nothing to read: a zero time-out is a success with nothing ready.
  auto rd = Set({ts, ps});
  auto ac = Set({listener});
  std::uint32_t ready = 9;
  const TrnTimeout zero{0, 0};
  ASSERT_EQ(TrnDescSelect(&ready, rd.get(), nullptr, ac.get(), &zero), 0u);
  EXPECT_EQ(ready, 0u);
  EXPECT_EQ(rd->count, 0u);
  EXPECT_EQ(ac->count, 0u);

  // Data on the pipe only; both ends can be written; a client waits to be accepted.
  ASSERT_EQ(trntest::Write(pc, "x"), 0u);
  TrnDesc* waiting = nullptr;
  ASSERT_EQ(TrnDescCreate(&waiting, DESC_ISOCKET, nullptr, nullptr), 0u);
  ASSERT_EQ(TrnDescConnect(waiting, &listener->address), 0u);
  rd = Set({ts, ps});
  auto wr = Set({ts, ps});
  ac = Set({listener});
  ASSERT_EQ(TrnDescSelect(&ready, rd.get(), wr.get(), ac.get(), &zero), 0u);
  EXPECT_EQ(ready, 4u);
  ASSERT_EQ(rd->count, 1u);
  EXPECT_EQ(rd->desc[0], ps);
  EXPECT_TRUE(TrnDescIsSet(ps, rd.get()));
  EXPECT_FALSE(TrnDescIsSet(ts, rd.get()));  // ready for writing only
  EXPECT_EQ(wr->count, 2u);
  EXPECT_TRUE(TrnDescIsSet(listener, ac.get()));
  EXPECT_EQ(ps->ready, 1u);

  // Without a time-out select waits until something comes.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    trntest::Write(tc, "y");
  });
  rd = Set({ts});
  ASSERT_EQ(TrnDescSelect(&ready, rd.get(), nullptr, nullptr, nullptr), 0u);
  late.join();
  EXPECT_EQ(ready, 1u);
  EXPECT_TRUE(TrnDescIsSet(ts, rd.get()));

  // A descriptor that is not one fails the whole call and empties the sets.
  TrnDesc* bogus = nullptr;
  ASSERT_EQ(TrnAllocDescriptor(&bogus), 0u);
  rd = Set({ts, bogus});
  EXPECT_EQ(TrnDescSelect(&ready, rd.get(), nullptr, nullptr, &zero), TRN_SELECT_FAIL);
  EXPECT_EQ(rd->count, 0u);
  EXPECT_TRUE(install.Logged("TrnDescSelect: invalid descriptor"));
  // (void): a clean-up status is not what these tests check.
  (void)TrnUnAllocDescriptor(&bogus);

  for (TrnDesc** d : {&ts, &tc, &ps, &pc, &listener, &waiting}) (void)TrnDescDestroy(d);
}

}  // namespace
