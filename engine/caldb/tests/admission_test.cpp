// Who may begin the requests whose refusal comes before their body is read:
// the checks need no database, only the session's state.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "caldb/events.h"
#include "caldb/idtypes.h"
#include "caldb/requestq.h"
#include "caldb/security.h"
#include "caldb/status.h"
#include "caldb/streams.h"

namespace {

// The home node of the sessions built below; kNode + 1 serves as some other node.
constexpr std::uint16_t kNode = 7;

enum class Who { kNobody, kUser, kPropagationOperator, kOtherNodesOperator };

// For kNobody the items keep their zeroed state. The last two operators share the item number and
// differ in the node alone, so different answers for them can come only from the node.
SessionContext SessionOf(bool baseOpen, Who who) {
  SessionContext ctx{};
  ctx.nodeId = kNode;
  ctx.baseOpen = baseOpen;
  switch (who) {
    case Who::kNobody: break;
    case Who::kUser: ctx.actingItem = ctx.signedOnItem = {300, kNode}; break;
    case Who::kPropagationOperator: ctx.actingItem = ctx.signedOnItem = {kZwsopItem, kNode}; break;
    case Who::kOtherNodesOperator: ctx.actingItem = ctx.signedOnItem = {kZwsopItem, kNode + 1}; break;
  }
  return ctx;
}

TEST(Admission, EachRequestKindRefusesWhomItMust) {
  // Rows with two obstacles show which check comes first: with the base closed and nobody signed
  // on, a stream reports the base. Creation admits a user even with the base closed, and a full
  // event answers a missing sign-on with CAL_NO_RIGHT.
  struct Case {
    bool baseOpen;
    Who who;
    MV_Status stream, mail, create, fullEvent;
  };
  const Case cases[] = {
      {false, Who::kNobody, CAL_BASE_NOT_OPEN, CAL_BASE_NOT_OPEN, CAL_NOT_SIGNED_ON, CAL_BASE_NOT_OPEN},
      {false, Who::kUser, CAL_BASE_NOT_OPEN, CAL_BASE_NOT_OPEN, 0, CAL_BASE_NOT_OPEN},
      {true, Who::kNobody, CAL_NOT_SIGNED_ON, CAL_NOT_SIGNED_ON, CAL_NOT_SIGNED_ON, CAL_NO_RIGHT},
      {true, Who::kUser, 0, 0, 0, CAL_NO_RIGHT},
      {true, Who::kPropagationOperator, 0, 0, 0, 0},
      {true, Who::kOtherNodesOperator, 0, 0, 0, CAL_NO_RIGHT},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since the expectations are the same lines for every row.
    SCOPED_TRACE(testing::Message() << "base open " << c.baseOpen << ", who " << static_cast<int>(c.who));
    const SessionContext ctx = SessionOf(c.baseOpen, c.who);
    EXPECT_EQ(db_StreamAdmit(ctx, 0), c.stream);
    EXPECT_EQ(db_MailPostAdmit(ctx), c.mail);
    EXPECT_EQ(db_EventCreateAdmit(ctx), c.create);
    EXPECT_EQ(db_FullEventAdmit(ctx), c.fullEvent);
  }
  // The mode is looked at only once the session may transfer streams.
  EXPECT_EQ(db_StreamAdmit(SessionOf(true, Who::kUser), 1), CAL_BAD_MODE);
  EXPECT_EQ(db_StreamAdmit(SessionOf(true, Who::kNobody), 1), CAL_NOT_SIGNED_ON);
}

TEST(Admission, AReadForTheHomeNodeNeedsASignOnAndAnotherNodesEvent) {
  EXPECT_EQ(db_RemoteEventReadAdmit(SessionOf(true, Who::kNobody), kNode + 1), CAL_NOT_SIGNED_ON);
  // Both conditions fail here, and the missing sign-on is the one reported.
  EXPECT_EQ(db_RemoteEventReadAdmit(SessionOf(true, Who::kNobody), kNode), CAL_NOT_SIGNED_ON);
  EXPECT_EQ(db_RemoteEventReadAdmit(SessionOf(true, Who::kUser), kNode), CAL_LOCAL_NODE);
  EXPECT_EQ(db_RemoteEventReadAdmit(SessionOf(true, Who::kUser), kNode + 1), 0u);
}

TEST(Admission, ARemoteDeletionIsThePropagationOperatorsAndNeedsItsTime) {
  SessionContext user = SessionOf(true, Who::kUser);
  // The time of 100 is acceptable, so the refusal comes from the user; below, the operator is
  // allowed and the time of 0 is what fails.
  EXPECT_EQ(db_RemoteEventDeleteById(user, 0, {1, kNode + 1, 0}, 0, {}, 100), CAL_NO_RIGHT);
  SessionContext op = SessionOf(true, Who::kPropagationOperator);
  EXPECT_EQ(db_RemoteEventDeleteById(op, 0, {1, kNode + 1, 0}, 0, {}, 0), CAL_NOT_APPLICABLE);
}

TEST(Admission, ASynchronisingRequestRunsAsSynchopOnlyForAnUnsignedSessionWithTheGuard) {
  int ran = 0;
  kalvor::XItemId actingInWork{};
  SessionContext ctx = SessionOf(true, Who::kNobody);
  const auto work = [&]() -> MV_Status {
    ++ran;
    // Recorded while the work runs, because the session's acting item is put back before the call
    // returns.
    actingInWork = ctx.actingItem;
    // A status other than 0 shows that the work's own answer is passed on unchanged.
    return CAL_ITEM_NOT_FOUND;
  };
  SessionContext signedOn = SessionOf(true, Who::kUser);
  EXPECT_EQ(db_AsSynchop(signedOn, "db_SynchronizeItemGet", 0, 0, 42u, 42, work), ENG_SYNCH_SIGNED_ON);
  EXPECT_EQ(db_AsSynchop(ctx, "db_SynchronizeItemAdd", 2, 1, 42u, 42, work), CAL_BAD_MODE);
  // Neither the signed-on session nor the mode of 2, where 1 is accepted below, got as far as the
  // work.
  EXPECT_EQ(ran, 0);
  // The work's answer is the request's, and the session acts as nobody again.
  EXPECT_EQ(db_AsSynchop(ctx, "db_SynchronizeItemAdd", 1, 1, 42u, 42, work), CAL_ITEM_NOT_FOUND);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(actingInWork.itemId, kSynchopItem);
  EXPECT_EQ(actingInWork.nodeId, kNode);
  EXPECT_TRUE(IsNobody(ctx.actingItem));
}

}  // namespace
