// A fresh node for the item tests: a session signed on as an operator, the
// log of the database operations, and records made directly (users with
// names, holiday events with their instances, remote nodes).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "caldb/idtypes.h"
#include "caldb/items.h"
#include "caldb/status.h"
#include "recaccess.h"
#include "recclear.h"
#include "node_fixture.h"
#include "rdbtest/engine_twin.h"
#include "recorddb/records.h"
#include "recorddb/transactions.h"

namespace itemtest {

using caldbtest::kNode;

class ItemFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    caldbtest::MakeNode(inst_);
    ASSERT_EQ(s_.Open(), 0);
    EXPECT_EQ(SetLog(DBOPS_LOG, 1, "\\ops.log"), 0u);
    As(kSysopItem);
  }
  void TearDown() override { rdbtest::twin().clear_plan(); }

  SessionContext& ctx() { return s_.ctx(); }
  // Signed on as `item` and acting as it.
  void As(std::uint16_t item, std::uint16_t node = kNode) { ctx().actingItem = ctx().signedOnItem = {item, node}; }

  kalvor::XItemId Allocate(std::uint16_t type) {
    kalvor::XItemId id{};
    EXPECT_EQ(db_ItemAllocate(ctx(), 0, type, "", &id), 0u);
    return id;
  }
  bool Exists(kalvor::XItemId id) { return XItemIdExist(ctx(), id) == 0; }
  kalvor::ItemRec Stored(kalvor::XItemId id) {
    kalvor::ItemRec rec{};
    EXPECT_EQ(ItemGetByXItemId(ctx(), id, &rec), 0u);
    return rec;
  }

  // Runs `body` in an engine transaction of its own.
  template <typename F>
  void Write(F body) {
    ASSERT_EQ(d_trbegin("Fixture", ctx().task), 0);
    body();
    ASSERT_EQ(d_trend(ctx().task), 0);
  }
  // An item with the defaults, a name and a password, stored as it is.
  kalvor::XItemId AddItem(kalvor::XItemId id, std::uint16_t type, const char* surname, const char* given,
                          const char* initials = "") {
    kalvor::ItemRec rec{};
    ItemRecordClear(rec, 2);
    rec.xItemId = id;
    rec.itemType = type;
    std::strcpy(rec.x400Name.surname, surname);
    std::strcpy(rec.x400Name.givenName, given);
    std::strcpy(rec.x400Name.initials, initials);
    std::strcpy(reinterpret_cast<char*>(rec.PassWord), "secret");
    rec.PassWordNeeded = 1;
    rec.dayStart = 420;
    Write([&] { ASSERT_EQ(ItemMakeNew(ctx(), rec), 0u); });
    return id;
  }
  void AddRemoteNode(std::uint16_t node) {
    kalvor::RemoteNodeRec rec{};
    rec.RN_NODEID = node;
    rec.RN_ACCESSMETHOD = 1;
    Write([&] { ASSERT_EQ(d_fillnew(kalvor::REMOTENODEREC, &rec, ctx().task, ctx().nodeDb), 0); });
  }
  // An event of `cls` owned by `owner` with one instance per (start, duration),
  // each already attended by two items.
  void AddEvent(std::uint32_t eventId, kalvor::XItemId owner, std::uint16_t cls,
                const std::vector<std::pair<std::uint32_t, std::uint32_t>>& spans) {
    Write([&] {
      kalvor::EventRec event{};
      event.xEventId = {eventId, kNode, 0};
      event.owner = owner;
      event.eventClass = cls;
      ASSERT_EQ(d_fillnew(kalvor::EVENTREC, &event, ctx().task, ctx().nodeDb), 0);
      ASSERT_EQ(d_setor(kalvor::EVENTINSTANCESET, ctx().task, ctx().nodeDb), 0);
      std::uint16_t instanceId = 1;
      for (const auto& [start, duration] : spans) {
        kalvor::InstanceRec instance{};
        instance.xInstanceId = {event.xEventId, instanceId++, 0};
        instance.start = start;
        instance.duration = duration;
        instance.attendeeCount = 2;
        ASSERT_EQ(d_fillnew(kalvor::INSTANCEREC, &instance, ctx().task, ctx().nodeDb), 0);
        ASSERT_EQ(d_connect(kalvor::EVENTINSTANCESET, ctx().task, ctx().nodeDb), 0);
      }
    });
  }
  // Every record of a type, in file order.
  template <typename Rec>
  std::vector<Rec> All(std::int32_t type) {
    std::vector<Rec> out;
    for (DB_STATUS st = d_recfrst(type, ctx().task, ctx().nodeDb); st == 0;
         st = d_recnext(ctx().task, ctx().nodeDb)) {
      Rec rec{};
      EXPECT_EQ(d_recread(&rec, ctx().task, ctx().nodeDb), 0);
      out.push_back(rec);
    }
    return out;
  }

  kaltest::ScratchInstall inst_;
  caldbtest::Session s_;
  caldbtest::Logs logs_{inst_};
};

}  // namespace itemtest
