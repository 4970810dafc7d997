// Node 1's propagation operator pushes node 1's users, their access rights
// and their deletions to node 2 over a borrowed connection, as the mail and
// remote-request daemon does for each queued change; every program is a
// real process (kaltest::TwoNodes).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/mv_list.h"
#include "client/baseaccess.h"
#include "client/items.h"
#include "client/passwords.h"
#include "client/remote.h"
#include "client/security.h"
#include "client/signon.h"
#include "client/status.h"
#include "client/timestamps.h"
#include "kaltest/two_nodes.h"
#include "kaltest/two_nodes_session.h"
#include "pl/paths.h"

namespace {

using kaltest::TwoNodes;

constexpr std::uint32_t kBorrowNow = 4;
constexpr std::uint32_t kDesignateType = 2;
constexpr std::uint32_t kDesignate = 2;
constexpr std::uint32_t kDesignateRefused = 0x0FFFFFFCu;

class PropagateItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(kaltest::BringUpTwoNodes(&nodes_));
    sysop_ = Open(1, {1, 1}, nodes_->Password(TwoNodes::kA, "sysop"));
    zws_ = Open(1, {2, 1}, nodes_->Password(TwoNodes::kA, "zwsop"));
    b_ = OpenNode2({1, 2}, "sysop");
    bZws_ = OpenNode2({2, 2}, "zwsop");
    ASSERT_NE(nullptr, sysop_);
    ASSERT_NE(nullptr, zws_);
    ASSERT_NE(nullptr, b_);
    ASSERT_NE(nullptr, bZws_);

    // Node 2's user, pulled to node 1 so that node 1's users may grant it
    // rights; node 1's user who grants them.
    ASSERT_EQ(0u, ItemAllocate(b_, KAL_ITEM_USER, &remoteUser_));
    ASSERT_EQ(0u, RNC_NodeItemsGet(zws_, kBorrowNow, 0, 2, nullptr));
    user_ = NewUser("Ahlers", "ahlers-password");
    ASSERT_NE(0u, user_.itemId);
    granting_ = Open(1, user_, "ahlers-password");
    ASSERT_NE(nullptr, granting_);
  }

  void TearDown() override {
    for (BaseAccess** b : {&granting_, &bZws_, &b_, &zws_, &sysop_})
      if (*b != nullptr) (void)SchedBaseClose(b);
    if (HasFailure() && nodes_ != nullptr) {
      std::cerr << "eng.log of drive A (end):\n"
                << Tail(nodes_->Log(TwoNodes::kA, "eng.log")) << "eng.log of drive B (end):\n"
                << Tail(nodes_->Log(TwoNodes::kB, "eng.log"));
    }
  }

  static std::string Tail(const std::string& text) { return kaltest::LogTail(text); }

  static BaseAccess* Open(std::uint16_t node, KalXItemId item, const std::string& password) {
    return kaltest::OpenSignedOn(node, item, password);
  }

  // An operator of node 2 (`who`) on node 2's engine, reached with node 1's
  // section for that engine.
  BaseAccess* OpenNode2(KalXItemId item, const char* who) {
    return kaltest::OpenSignedOn(2, item, nodes_->Password(TwoNodes::kB, who), "127.0.0.1,kaleng,2");
  }

  XItemId NewUser(const char* surname, const char* password) {
    XItemId id{};
    KalItem item{};
    if (ItemAllocate(sysop_, KAL_ITEM_USER, &id) != 0 || ItemGetById(sysop_, &id, &item) != 0) return {};
    std::strcpy(item.x400Name.surname, surname);
    if (ItemUpdateById(sysop_, &item) != 0 || ItemPassWordSet(sysop_, 0, &id, password) != 0) return {};
    return id;
  }

  void Rename(const char* surname) {
    KalItem item{};
    ASSERT_EQ(0u, ItemGetById(sysop_, &user_, &item));
    std::strcpy(item.x400Name.surname, surname);
    ASSERT_EQ(0u, ItemUpdateById(sysop_, &item));
  }

  std::string SurnameOnNode2() {
    KalItem item{};
    const MV_Status st = ItemGetById(b_, &user_, &item);
    return st == 0 ? std::string(item.x400Name.surname) : "status " + std::to_string(st);
  }

  // The rights word node 2 holds for `key`, or the status of the read (by
  // node 2's propagation operator: node 2's system operator is neither
  // grantor nor grantee).
  std::string RightsOnNode2(const KalSecurityKey& key) {
    KalSecurity rec{};
    const MV_Status st = SecurityGet(bZws_, 0, &key.grantor, &key.grantee, key.securityType, &rec);
    return st == 0 ? std::to_string(rec.rights[0]) : "status " + std::to_string(st);
  }

  MV_Status ItemModified(const std::vector<KalSecurityKey>& keys) {
    MV_ListHandle list = nullptr;
    if (MV_ListCreate(&list, sizeof(KalSecurityKey), 0, MV_LIST_NODATA, nullptr, nullptr) != 0) return ~0u;
    for (const KalSecurityKey& k : keys) (void)MV_ListAddLast(list, &k, nullptr);
    const MV_Status st = RNC_ItemModified(zws_, kBorrowNow, 0, 2, &user_, list, nullptr);
    (void)MV_ListDestroy(&list);
    return st;
  }

  // The engine's clock, moved by `seconds`.
  std::uint32_t Now(std::int32_t seconds) {
    std::uint32_t now = 0;
    EXPECT_EQ(0u, TimeStampGetCurrent(sysop_, 0, &now));
    return now + static_cast<std::uint32_t>(seconds);
  }

  // Waits until node 1's clock has left the second it reads now: a change
  // goes stamped with the second it is sent in, and node 2 takes only a
  // newer one.
  void NextSecond() { kaltest::NextSecond(sysop_); }

  std::unique_ptr<TwoNodes> nodes_;
  BaseAccess* sysop_ = nullptr;
  BaseAccess* zws_ = nullptr;
  BaseAccess* b_ = nullptr;
  BaseAccess* bZws_ = nullptr;
  BaseAccess* granting_ = nullptr;
  XItemId user_{};
  XItemId remoteUser_{};
};

// A new user of node 1 with a right granted to node 2's user arrives on
// node 2 whole; delivered again, nothing changes. A listed right that the
// user does not grant, or that concerns a third node's item, stops the
// push at that right, after the user itself went.
TEST_F(PropagateItemsTest, AUserAndTheRightsItGrantsArriveOnTheOtherNode) {
  const KalSecurityKey right{user_, remoteUser_, kDesignateType};
  KalSecurity rec{right, {kDesignate, 0, 0, 0}};
  ASSERT_EQ(0u, SecurityCreate(granting_, 0, &rec));

  ASSERT_EQ(0u, ItemModified({right}));
  EXPECT_EQ("Ahlers", SurnameOnNode2());
  EXPECT_EQ(std::to_string(kDesignate), RightsOnNode2(right));
  EXPECT_EQ(0u, ItemModified({right}));
  EXPECT_EQ("Ahlers", SurnameOnNode2());
  EXPECT_EQ(std::to_string(kDesignate), RightsOnNode2(right));

  const XItemId other = NewUser("Other", "other-password");
  struct Case {
    const char* surname;
    KalSecurityKey key;
    MV_Status want;
  } const cases[] = {
      {"Ahlers-Brandt", {other, remoteUser_, kDesignateType}, CAL_RN_GRANTOR_NOT_LOCAL},
      {"Ahlers-Claes", {user_, other, kDesignateType}, CAL_RN_GRANTEE_NOT_DESTINATION},
  };
  for (const Case& c : cases) {
    NextSecond();
    Rename(c.surname);
    EXPECT_EQ(c.want, ItemModified({c.key})) << c.surname;
    EXPECT_EQ(c.surname, SurnameOnNode2());
  }
}

// A right changed and then withdrawn on node 1 follows to node 2; a
// deletion not newer than node 2's stamp of the right is dropped, and one
// delivered again finds nothing more to delete.
TEST_F(PropagateItemsTest, ARightChangedAndWithdrawnFollowsInItsOrder) {
  const KalSecurityKey right{user_, remoteUser_, kDesignateType};
  KalSecurity rec{right, {kDesignate, 0, 0, 0}};
  ASSERT_EQ(0u, SecurityCreate(granting_, 0, &rec));
  // The grantor goes along with the right when node 2 lacks it.
  ASSERT_EQ(0u, RNC_SecurityModified(zws_, kBorrowNow, 0, 2, &right, nullptr));
  EXPECT_EQ("Ahlers", SurnameOnNode2());
  EXPECT_EQ(std::to_string(kDesignate), RightsOnNode2(right));

  rec.rights[0] = kDesignateRefused;
  ASSERT_EQ(0u, SecurityUpdate(granting_, 0, &rec));
  NextSecond();
  ASSERT_EQ(0u, RNC_SecurityModified(zws_, kBorrowNow, 0, 2, &right, nullptr));
  EXPECT_EQ(std::to_string(kDesignateRefused), RightsOnNode2(right));

  ASSERT_EQ(0u, SecurityDeleteByKey(granting_, 0, &right.grantor, &right.grantee, right.securityType));
  EXPECT_EQ(0u, RNC_SecurityDeleted(zws_, kBorrowNow, 0, 2, &right, Now(-3600), nullptr));
  EXPECT_EQ(std::to_string(kDesignateRefused), RightsOnNode2(right));
  EXPECT_EQ(0u, RNC_SecurityDeleted(zws_, kBorrowNow, 0, 2, &right, Now(60), nullptr));
  EXPECT_EQ("status " + std::to_string(CAL_SECURITY_NOT_FOUND), RightsOnNode2(right));
  EXPECT_EQ(CAL_RN_RECORD_MISSING, RNC_SecurityDeleted(zws_, kBorrowNow, 0, 2, &right, Now(60), nullptr));

  // Rights of another node's grantor, or for a third node's grantee, are
  // not this node's to push.
  const KalSecurityKey foreignGrantor{remoteUser_, user_, kDesignateType};
  const KalSecurityKey otherGrantee{user_, {300, 3}, kDesignateType};
  EXPECT_EQ(CAL_RN_GRANTOR_NOT_LOCAL, RNC_SecurityModified(zws_, kBorrowNow, 0, 2, &foreignGrantor, nullptr));
  EXPECT_EQ(CAL_RN_GRANTEE_NOT_DESTINATION, RNC_SecurityModified(zws_, kBorrowNow, 0, 2, &otherGrantee, nullptr));
  EXPECT_EQ(CAL_RN_GRANTOR_NOT_LOCAL,
            RNC_SecurityDeleted(zws_, kBorrowNow, 0, 2, &foreignGrantor, Now(60), nullptr));
}

// An item deletion older than node 2's stamp of the item sends nothing; a
// newer one deletes the item there; delivered again, it deletes nothing.
TEST_F(PropagateItemsTest, AnItemDeletionGoesOnlyWhenItIsNewer) {
  ASSERT_EQ(0u, ItemModified({}));
  ASSERT_EQ("Ahlers", SurnameOnNode2());
  const XItemId none{0, 0};
  EXPECT_EQ(0u, RNC_ItemDeleted(zws_, kBorrowNow, 0, 2, &user_, &none, Now(-3600), nullptr));
  EXPECT_EQ("Ahlers", SurnameOnNode2());
  EXPECT_EQ(0u, RNC_ItemDeleted(zws_, kBorrowNow, 0, 2, &user_, &none, Now(60), nullptr));
  EXPECT_EQ("status " + std::to_string(CAL_ITEM_NOT_FOUND), SurnameOnNode2());
  const MV_Status again = RNC_ItemDeleted(zws_, kBorrowNow, 0, 2, &user_, &none, Now(60), nullptr);
  EXPECT_TRUE(again == 0 || again == CAL_RN_RECORD_MISSING) << again;
  EXPECT_EQ("status " + std::to_string(CAL_ITEM_NOT_FOUND), SurnameOnNode2());

  // Another node's item is not this node's to delete there.
  EXPECT_EQ(CAL_NOT_LOCAL_ITEM, RNC_ItemDeleted(zws_, kBorrowNow, 0, 2, &remoteUser_, &none, Now(60), nullptr));
}

// A change without a change time has nothing to say: it is answered before
// anything reaches node 2's engine, and the connection goes back.
TEST_F(PropagateItemsTest, AChangeWithoutChangeTimeSendsNothing) {
  ASSERT_EQ(0u, ItemModified({}));
  const XItemId none{0, 0};
  const KalSecurityKey right{user_, remoteUser_, kDesignateType};
  KalSynchKey key{};
  std::strcpy(key.key, "no-such-key");
  EXPECT_EQ(CAL_RN_NO_CHANGE_TIME, RNC_ItemDeleted(zws_, kBorrowNow, 0, 2, &user_, &none, 0, nullptr));
  EXPECT_EQ(CAL_RN_NO_CHANGE_TIME, RNC_SecurityDeleted(zws_, kBorrowNow, 0, 2, &right, 0, nullptr));
  EXPECT_EQ(CAL_RN_NO_CHANGE_TIME, RNC_ForeignerDeleted(zws_, kBorrowNow, 0, 2, &key, &user_, 0, nullptr));
  EXPECT_EQ("Ahlers", SurnameOnNode2());
  // The session can borrow again at once: nothing was left lent (node 2
  // may still hold this second's version of the user).
  const MV_Status again = ItemModified({});
  EXPECT_TRUE(again == 0 || again == CAL_NOT_NEWER) << again;
  // A key node 2 does not know ends the copy nowhere.
  EXPECT_EQ(CAL_RN_RECORD_MISSING, RNC_ForeignerDeleted(zws_, kBorrowNow, 0, 2, &key, &user_, Now(60), nullptr));
}

}  // namespace
