// A fresh node for the event read and selection tests: a session that keeps
// its result sets in its copy of the result-set database, two users and a
// room, and events written record by record (event, instances in set order,
// attendees with their day numbers) so that every shape the reads must
// handle can be stored, holiday durations included.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "caldb/events.h"
#include "holidays.h"
#include "caldb/idtypes.h"
#include "caldb/status.h"
#include "recaccess.h"
#include "recclear.h"
#include "caldb/sessions.h"
#include "node_fixture.h"
#include "recorddb/records.h"
#include "recorddb/transactions.h"
#include "schema/kalvor.h"
#include "resultsets_internal.h"

namespace evreadtest {

using caldbtest::kNode;
using kalvor::AttendeeRec;
using kalvor::EventRec;
using kalvor::InstanceRec;
using kalvor::XAttendeeId;
using kalvor::XEventId;
using kalvor::XInstanceId;
using kalvor::XItemId;

inline constexpr XItemId kAnna{300, kNode};
inline constexpr XItemId kBob{301, kNode};
inline constexpr XItemId kRoom{302, kNode};

inline constexpr std::uint32_t kDay = 1440;
// Minute `m` of day number `day` (day 1 is 1 January 1991).
constexpr std::uint32_t At(std::uint32_t day, std::uint32_t m) { return (day - 1) * kDay + m; }

// One occurrence: its span and who attends it.
struct Occurrence {
  std::uint32_t start;
  std::uint32_t duration;
  std::vector<XItemId> attendees;
};

class ReadFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    caldbtest::MakeNode(inst_);
    ASSERT_EQ(s_.Open(), 0);
    ASSERT_EQ(ResultSetDbAttach(ctx(), 1), 0u);
    EXPECT_EQ(SetLog(DBOPS_LOG, 1, "\\ops.log"), 0u);
    ctx().actingItem = ctx().signedOnItem = kAnna;
    ctx().clientIdentified = true;
    AddItem(kAnna, 2);
    AddItem(kBob, 2);
    AddItem(kRoom, 1);
  }
  void TearDown() override { ResultSetsClose(ctx()); }

  SessionContext& ctx() { return s_.ctx(); }

  template <typename F>
  void Write(F body) {
    ASSERT_EQ(d_trbegin("Fixture", ctx().task), 0);
    body();
    ASSERT_EQ(d_trend(ctx().task), 0);
  }
  // Every item lets everybody see its whole agenda unless a test says
  // otherwise (AgendaRightsSet).
  void AddItem(XItemId id, std::uint16_t type) {
    kalvor::ItemRec rec{};
    ItemRecordClear(rec, 2);
    rec.xItemId = id;
    rec.itemType = type;
    rec.created = 100;
    Write([&] { ASSERT_EQ(ItemMakeNew(ctx(), rec), 0u); });
    AgendaRightsSet(id, XItemId{0, 0}, kAllFull);
  }
  static constexpr std::uint32_t kAllFull = 0xFF;  // level 3 in all four fields
  // The type-1 record `grantor` gives `grantee` (everybody: {0, 0}),
  // written or rewritten.
  void AgendaRightsSet(XItemId grantor, XItemId grantee, std::uint32_t word1) {
    kalvor::SecurityRec rec{};
    rec.securityKey = {grantor, grantee, 1};
    rec.rights[0] = word1;
    Write([&] {
      kalvor::SecurityRec old{};
      if (SecurityGetBySecurityKey(ctx(), rec.securityKey, &old) == 0) {
        ASSERT_EQ(d_recwrite(&rec, ctx().task, 0), 0);
      } else {
        ASSERT_EQ(SecurityMakeNew(ctx(), rec), 0u);
      }
    });
  }
  // An event with its occurrences, instance ids 1, 2, ... in the order given.
  XEventId AddEvent(std::uint32_t eventId, XItemId owner, const std::vector<Occurrence>& occurrences,
                    std::uint16_t eventClass = 0) {
    const XEventId id{eventId, kNode, 0};
    Write([&] {
      EventRec event{};
      event.xEventId = id;
      event.owner = owner;
      event.creator = owner;
      event.created = 200;
      event.eventClass = eventClass;
      std::snprintf(event.title, sizeof event.title, "event %u", eventId);
      ASSERT_EQ(d_fillnew(kalvor::EVENTREC, &event, ctx().task, 0), 0);
      std::uint16_t instanceId = 1;
      for (const Occurrence& o : occurrences) {
        ASSERT_EQ(XEventIdExist(ctx(), id.eventId, id.nodeId), 0u);
        ASSERT_EQ(d_setor(kalvor::EVENTINSTANCESET, ctx().task, 0), 0);
        InstanceRec instance{};
        instance.xInstanceId = {id, instanceId++, 0};
        instance.start = o.start;
        instance.duration = o.duration;
        instance.attendeeCount = static_cast<std::uint32_t>(o.attendees.size());
        ASSERT_EQ(d_fillnew(kalvor::INSTANCEREC, &instance, ctx().task, 0), 0);
        ASSERT_EQ(d_connect(kalvor::EVENTINSTANCESET, ctx().task, 0), 0);
        for (const XItemId& who : o.attendees) {
          ASSERT_EQ(InstanceGetByXInstanceId(ctx(), id.eventId, id.nodeId, instance.xInstanceId.instanceId,
                                             nullptr),
                    0u);
          ASSERT_EQ(d_setor(kalvor::INSTANCEATTENDEESET, ctx().task, 0), 0);
          AttendeeRec att{};
          att.xAttendeeId = {instance.xInstanceId, who};
          att.start = o.start;
          att.duration = o.duration;
          att.day = SpanDayNumber(o.start, o.duration);
          ASSERT_EQ(AttendeeMakeNew(ctx(), att), 0u);
          ASSERT_EQ(d_connect(kalvor::INSTANCEATTENDEESET, ctx().task, 0), 0);
        }
      }
    });
    return id;
  }

  // Elements of a result list, head first.
  template <typename Id, typename Data>
  static std::vector<Data> Elements(MV_ListHandle list, std::uint32_t limit = 0xFFFFFFFFu) {
    std::vector<Data> out;
    Id id{};
    Data data{};
    for (MV_Status st = MV_ListGetFirst(list, &id, &data); st == 0 && out.size() < limit;
         st = MV_ListGetNext(list, &id, &data))
      out.push_back(data);
    return out;
  }

  kaltest::ScratchInstall inst_;
  caldbtest::Session s_;
  caldbtest::Logs logs_{inst_};
};

// Result lists of the three kinds, destroyed with the holder.
struct Lists {
  MV_ListHandle events = nullptr;
  MV_ListHandle instances = nullptr;
  MV_ListHandle attendees = nullptr;
  Lists() {
    EXPECT_EQ(MV_ListCreate(&events, sizeof(XEventId), sizeof(EventRec), 0, nullptr, nullptr), 0u);
    EXPECT_EQ(MV_ListCreate(&instances, sizeof(XInstanceId), sizeof(InstanceRec), 0, nullptr, nullptr), 0u);
    EXPECT_EQ(MV_ListCreate(&attendees, sizeof(XAttendeeId), sizeof(AttendeeRec), 0, nullptr, nullptr), 0u);
  }
  ~Lists() {
    for (MV_ListHandle* l : {&events, &instances, &attendees}) (void)MV_ListDestroy(l);  // test clean-up
  }
  Lists(const Lists&) = delete;
  Lists& operator=(const Lists&) = delete;
};

}  // namespace evreadtest
