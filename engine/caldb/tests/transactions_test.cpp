// Transactions of the layer: a commit that fails is aborted at once, with the
// advice on the activity file's retries when it could not be locked.
#include "caldb/transactions.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "idbins.h"
#include "locksets.h"
#include "caldb/status.h"
#include "node_fixture.h"
#include "rdbtest/engine_twin.h"

namespace {

using caldbtest::kRecordHead;

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override { caldbtest::MakeNode(inst_); }
  void TearDown() override { rdbtest::twin().clear_plan(); }
  kaltest::ScratchInstall inst_;
  caldbtest::Logs logs_{inst_};
};

TEST_F(TransactionTest, ACommitThatCannotLockTheActivityFileIsAbortedWithTheAdvice) {
  caldbtest::Session s("s", "alice");
  ASSERT_EQ(s.Open(), 0);
  ASSERT_EQ(db_TrBegin(s.ctx(), "EventCreate"), 0u);
  ASSERT_EQ(SetLock(s.ctx(), 8), 0u);
  std::uint32_t id = 0;
  ASSERT_EQ(EventIdGetNext(s.ctx(), &id), 0u);
  ASSERT_EQ(id, 1024u);
  // Every attempt to lock the activity file fails as a lock nobody can take.
  rdbtest::twin().fail(pl::FileOp::kLock, "*orvia.taf", 0, EINVAL);
  EXPECT_EQ(db_TrEnd(s.ctx()), CAL_DB_FAILED);
  rdbtest::twin().clear_plan();
  EXPECT_EQ(logs_.Read("dbv.log"), kRecordHead + "db_ORVIA ERROR -906 -> db_TrEnd: d_trend\n");
  EXPECT_EQ(logs_.Read("master.log"), kRecordHead +
                                          "db_TrDone: The \"taf_max_retry\" keyword in the [DB] section of\n"
                                          "           the \"kalvor.ini\" file may need to be re-configured.\n");
  EXPECT_EQ(logs_.Read("layer.log"), "");  // db_TrEnd's status is not logged a second time

  // No transaction is left open and nothing of it was kept: the counter
  // issues the same identifier again.
  ASSERT_EQ(db_TrBegin(s.ctx(), "EventCreate"), 0u);
  ASSERT_EQ(SetLock(s.ctx(), 8), 0u);
  ASSERT_EQ(EventIdGetNext(s.ctx(), &id), 0u);
  EXPECT_EQ(id, 1024u);
  EXPECT_EQ(db_TrEnd(s.ctx()), 0u);
}

TEST_F(TransactionTest, AnyOtherFailedCommitIsAbortedWithoutTheAdvice) {
  caldbtest::Session s("o");
  ASSERT_EQ(s.Open(), 0);
  ASSERT_EQ(db_TrBegin(s.ctx(), "EventCreate"), 0u);
  std::uint32_t id = 0;
  ASSERT_EQ(EventIdGetNext(s.ctx(), &id), 0u);
  rdbtest::twin().fail(pl::FileOp::kWrite, "*tmp*.log", 0, EIO);  // the transaction log
  EXPECT_EQ(db_TrEnd(s.ctx()), CAL_DB_FAILED);
  rdbtest::twin().clear_plan();
  EXPECT_NE(logs_.Read("dbv.log").find(" -> db_TrEnd: d_trend\n"), std::string::npos);
  EXPECT_EQ(logs_.Read("master.log"), "");
  ASSERT_EQ(db_TrBegin(s.ctx(), "EventCreate"), 0u);
  ASSERT_EQ(EventIdGetNext(s.ctx(), &id), 0u);
  EXPECT_EQ(id, 1024u);
}

TEST_F(TransactionTest, ABeginInsideATransactionIsRefusedWithOneLine) {
  caldbtest::Session s("o");
  ASSERT_EQ(s.Open(), 0);
  ASSERT_EQ(db_TrBegin(s.ctx(), "First"), 0u);
  EXPECT_EQ(db_TrBegin(s.ctx(), "Second"), CAL_DB_FAILED);
  EXPECT_EQ(logs_.Read("dbv.log"), kRecordHead + "db_ORVIA ERROR -26 -> db_TrBegin: d_trbegin\n");
  EXPECT_EQ(logs_.Read("layer.log"), "");
}

TEST_F(TransactionTest, AScopeLeftWithItsTransactionOpenAbortsItAndGivesUpItsLocks) {
  caldbtest::Session s("o");
  ASSERT_EQ(s.Open(), 0);
  std::uint32_t id = 0;
  {
    Transaction tr(s.ctx());
    ASSERT_EQ(tr.Begin("EventCreate"), 0u);
    ASSERT_EQ(SetLock(s.ctx(), 8), 0u);
    ASSERT_EQ(EventIdGetNext(s.ctx(), &id), 0u);
    ASSERT_EQ(id, 1024u);
    EXPECT_TRUE(tr.open());
  }
  {
    Transaction tr(s.ctx());
    ASSERT_EQ(tr.Begin("EventCreate"), 0u);  // no transaction was left open
    ASSERT_EQ(SetLock(s.ctx(), 8), 0u);
    ASSERT_EQ(EventIdGetNext(s.ctx(), &id), 0u);
    EXPECT_EQ(id, 1024u);  // nothing of the first was kept
    EXPECT_EQ(tr.Commit(), 0u);
    EXPECT_FALSE(tr.open());
  }
  {
    Transaction tr(s.ctx());
    ASSERT_EQ(tr.Begin("EventCreate"), 0u);
    ASSERT_EQ(EventIdGetNext(s.ctx(), &id), 0u);
    EXPECT_EQ(id, 1025u);  // the commit was not undone when its scope ended
    tr.Abort();
    EXPECT_FALSE(tr.open());
  }
  EXPECT_EQ(logs_.Read("dbv.log"), "");
}

TEST_F(TransactionTest, AQuietBeginOrCommitLeavesTheEngineStatusToTheCaller) {
  caldbtest::Session s("o");
  ASSERT_EQ(s.Open(), 0);
  Transaction outer(s.ctx());
  ASSERT_EQ(outer.BeginQuiet("First"), 0);
  {
    Transaction inner(s.ctx());
    EXPECT_EQ(inner.BeginQuiet("Second"), -26);
    EXPECT_FALSE(inner.open());  // and its end does not abort the outer one
  }
  EXPECT_TRUE(outer.open());
  std::uint32_t id = 0;
  ASSERT_EQ(EventIdGetNext(s.ctx(), &id), 0u);
  rdbtest::twin().fail(pl::FileOp::kWrite, "*tmp*.log", 0, EIO);
  EXPECT_NE(outer.CommitQuiet(), 0);
  rdbtest::twin().clear_plan();
  EXPECT_FALSE(outer.open());
  EXPECT_EQ(logs_.Read("dbv.log"), "");
  EXPECT_EQ(logs_.Read("master.log"), "");
  // The failed commit was aborted: a new transaction begins and the
  // identifier comes again.
  Transaction again(s.ctx());
  ASSERT_EQ(again.Begin("EventCreate"), 0u);
  std::uint32_t next = 0;
  ASSERT_EQ(EventIdGetNext(s.ctx(), &next), 0u);
  EXPECT_EQ(next, id);
}

}  // namespace
