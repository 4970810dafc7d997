// Allocation failure inside an engine call: the call frame turns it into
// -904 "out of memory", reported once, and the call changes nothing. The
// allocation to fail is chosen by replacing the global operator new of this
// test program; it counts only while a FailNthAllocation is armed on the
// calling thread, so every other test runs as before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "recorddb/records.h"
#include "recorddb/transactions.h"
#include "task.h"

namespace {

// Allocations still to go before one fails; 0 when disarmed.
thread_local long t_allocs_left = 0;
thread_local bool t_alloc_failed = false;

void* allocate(std::size_t n) {
  if (t_allocs_left > 0 && --t_allocs_left == 0) {
    t_alloc_failed = true;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

void* allocate_nothrow(std::size_t n) noexcept {
  try {
    return allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Fails the nth allocation of this thread while it lives.
class FailNthAllocation {
 public:
  explicit FailNthAllocation(long n) {
    t_alloc_failed = false;
    t_allocs_left = n;
  }
  ~FailNthAllocation() { t_allocs_left = 0; }
  FailNthAllocation(const FailNthAllocation&) = delete;
  FailNthAllocation& operator=(const FailNthAllocation&) = delete;
  static bool failed() { return t_alloc_failed; }
};

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate_nothrow(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate_nothrow(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using rdbtest::t_reported;
using rdbtest::Task;

constexpr std::int32_t kItem = 10001, kItemId = 1000;

class FrameMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rdbtest::WriteDictionary(inst_, "/db/cal.dbd", kaltest::ReadFile(rdbtest::DataPath("cal.schema")));
    ASSERT_EQ(d_open("\\db\\cal", "o", &t_), 0);
    ASSERT_EQ(d_initialize(&t_, 0), 0);
  }

  // Runs `call` with its 1st, 2nd, ... allocation failing until it runs
  // without a failure; every failed run must give -904, reported once, and
  // pass `unchanged`. Returns the status of the run that did not fail.
  template <class Call, class Check>
  DB_STATUS EveryAllocationFails(const char* what, Call call, Check unchanged) {
    for (long n = 1; n < 10000; ++n) {
      t_reported.clear();
      DB_STATUS st;
      bool failed;
      {
        FailNthAllocation fail(n);
        st = call();
        failed = FailNthAllocation::failed();
      }
      if (!failed) return st;
      EXPECT_EQ(st, DBE_NO_MEMORY) << what << ", allocation " << n;
      EXPECT_EQ(t_reported, std::vector<std::int32_t>{DBE_NO_MEMORY}) << what << ", allocation " << n;
      EXPECT_EQ(t_.get()->context->status, DBE_NO_MEMORY) << what;
      const char* module = t_.get()->context->last_report.module;
      if (module != nullptr && std::string(module).find(what) != std::string::npos) ++at_frame_;
      unchanged(n);
    }
    ADD_FAILURE() << what << " never ran without a failed allocation";
    return -1;
  }

  kaltest::ScratchInstall inst_;
  Task t_;
  int at_frame_ = 0;  // failures reported by the frame (module: the call)
};

TEST_F(FrameMemoryTest, StagingAKeyThatRunsOutOfMemoryStagesNothing) {
  const std::int32_t id = 42;
  TASK_CONTEXT* ctx = t_.get()->context;
  const DB_STATUS st = EveryAllocationFails(
      "d_stagekey", [&] { return d_stagekey(kItemId, &id, &t_, 0); },
      [&](long n) { EXPECT_FALSE(chain_access(ctx->staged_keys)) << "allocation " << n; });
  EXPECT_EQ(st, 0);
  EXPECT_GT(at_frame_, 0) << "no allocation failure reached the frame";
  EXPECT_TRUE(chain_access(ctx->staged_keys));
  ASSERT_EQ(d_makenew(kItem, &t_, 0), 0);
  std::int32_t again = 42;
  EXPECT_EQ(d_keyfind(kItemId, &again, &t_, 0), 0);
}

TEST_F(FrameMemoryTest, ABeginThatRunsOutOfMemoryStartsNoTransaction) {
  TASK_CONTEXT* ctx = t_.get()->context;
  const DB_STATUS st = EveryAllocationFails(
      "d_trbegin", [&] { return d_trbegin("t1", &t_); },
      [&](long n) { EXPECT_TRUE(ctx->transaction_id.empty()) << "allocation " << n; });
  ASSERT_EQ(st, 0);
  EXPECT_GT(at_frame_, 0) << "no allocation failure reached the frame";
  std::byte item[24] = {};
  item[0] = std::byte{7};
  ASSERT_EQ(d_fillnew(kItem, item, &t_, 0), 0);
  ASSERT_EQ(d_trend(&t_), 0);
  std::int32_t id = 7;
  EXPECT_EQ(d_keyfind(kItemId, &id, &t_, 0), 0);
}

}  // namespace
