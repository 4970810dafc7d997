// A node for the event creation tests: people with and without the mail
// option, a room, the lists a request builds (each new element at the head),
// uploaded streams, and a snapshot of every record of the node for checks
// that a failure left nothing behind.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "caldb/events.h"
#include "caldb/security.h"
#include "caldb/streams.h"
#include "items_fixture.h"
#include "schema/kalvor.h"
#include "security_rights.h"

namespace evtest {

using itemtest::kNode;

inline constexpr kalvor::XItemId kAnn{300, kNode};   // user, wants mail
inline constexpr kalvor::XItemId kBob{301, kNode};   // user, wants mail
inline constexpr kalvor::XItemId kCid{302, kNode};   // user, no mail
inline constexpr kalvor::XItemId kRoom{303, kNode};  // resource

// start, duration in minutes
using Span = std::pair<std::uint32_t, std::uint32_t>;

class EventFixture : public itemtest::ItemFixture {
 protected:
  void SetUp() override {
    ItemFixture::SetUp();
    Person(kAnn, ITEM_USER, true, 15);
    Person(kBob, ITEM_USER, true, 30);
    Person(kCid, ITEM_USER, false, 45);
    Person(kRoom, ITEM_RESOURCE, false, 0);
    As(kAnn);
  }
  void TearDown() override {
    for (MV_ListHandle list : lists_) (void)MV_ListDestroy(&list);  // clean-up of the test's own lists
    ItemFixture::TearDown();
  }
  void As(kalvor::XItemId item) { ctx().actingItem = ctx().signedOnItem = item; }
  using ItemFixture::As;

  // An item with the defaults, `mail` in bit 0 of its flags and a default
  // reminder of `lead` minutes.
  void Person(kalvor::XItemId id, std::uint16_t type, bool mail, std::uint32_t lead) {
    kalvor::ItemRec rec{};
    ItemRecordClear(rec, 2);
    rec.xItemId = id;
    rec.itemType = type;
    std::strcpy(rec.x400Name.surname, "P");
    rec.itemFlags = mail ? 1u : 0u;
    rec.g_436[0].flags = 1;
    rec.g_436[0].lead = lead;
    Write([&] { ASSERT_EQ(ItemMakeNew(ctx(), rec), 0u); });
  }
  void GrantHolidays(kalvor::XItemId item) {
    kalvor::SecurityRec rec{};
    rec.securityKey = {{kSysopItem, kNode}, item, SECURITY_SYSOP_GRANTED};
    rec.rights[0] = SYSOP_RIGHT_HOLIDAYS;
    Write([&] { ASSERT_EQ(SecurityMakeNew(ctx(), rec), 0u); });
  }

  // The attendee list of a request: unique XItemId keys, zeroed attendee
  // records but for the item.
  MV_ListHandle Attendees(const std::vector<kalvor::XItemId>& items) {
    MV_ListHandle list = Track(sizeof(kalvor::XItemId), sizeof(kalvor::AttendeeRec), MV_LIST_UNIQUE);
    for (const kalvor::XItemId& id : items) {
      kalvor::AttendeeRec rec{};
      rec.xAttendeeId.xItemId = id;
      EXPECT_EQ(MV_ListAddTo(list, &id, &rec), 0u);
    }
    return list;
  }
  // The instance list of a request, in the order sent.
  MV_ListHandle Instances(const std::vector<Span>& spans) {
    MV_ListHandle list = Track(sizeof(kalvor::InstanceRec), 0, MV_LIST_NODATA);
    for (const auto& [start, duration] : spans) {
      kalvor::InstanceRec rec{};
      rec.start = start;
      rec.duration = duration;
      EXPECT_EQ(MV_ListAddTo(list, &rec, nullptr), 0u);
    }
    return list;
  }
  static kalvor::EventRec Event(std::uint16_t cls = 0, const char* title = "Planning") {
    kalvor::EventRec rec{};
    rec.eventClass = cls;
    rec.u8_54 = 1;
    std::strcpy(rec.title, title);
    return rec;
  }
  // A stream uploaded by `by`, still STREAMOP's.
  std::uint32_t Upload(const char* text, kalvor::XItemId by) {
    std::uint32_t id = 0;
    const auto* bytes = reinterpret_cast<const std::byte*>(text);
    EXPECT_EQ(LockStreamCreate(ctx(), {kStreamopItem, kNode}, by, 0, {bytes, std::strlen(text)}, 0, &id), 0u);
    return id;
  }

  MV_Status Create(kalvor::EventRec event, const std::vector<kalvor::XItemId>& attendees,
                   const std::vector<Span>& spans, kalvor::XEventId* id, std::uint32_t mode = 0,
                   std::uint32_t comment = 0, std::uint32_t attachment = 0) {
    if (attachment != 0) {  // an attached file
      event.attachment.u32_0 = 1;
      event.attachment.kind = 1;
      event.attachment.code = 1;
    }
    return db_EventCreate(ctx(), mode, 0, &event, static_cast<std::uint32_t>(attendees.size()),
                          Attendees(attendees), static_cast<std::uint16_t>(spans.size()), Instances(spans),
                          comment, attachment, id);
  }

  // Every record of every type, as bytes, by type.
  std::map<std::int32_t, std::vector<std::string>> Snapshot() {
    std::map<std::int32_t, std::vector<std::string>> all;
    const std::pair<std::int32_t, std::size_t> types[] = {
        {kalvor::EVENTREC, kalvor::EVENTREC_SIZE},
        {kalvor::TSKREC, kalvor::TSKREC_SIZE},
        {kalvor::ITEMREC, kalvor::ITEMREC_SIZE},
        {kalvor::INSTANCEREC, kalvor::INSTANCEREC_SIZE},
        {kalvor::ATTENDEEREC, kalvor::ATTENDEEREC_SIZE},
        {kalvor::STREAMREC, kalvor::STREAMREC_SIZE},
        {kalvor::GROUPREC, kalvor::GROUPREC_SIZE},
        {kalvor::MEMBERREC, kalvor::MEMBERREC_SIZE},
        {kalvor::CLASSREC, kalvor::CLASSREC_SIZE},
        {kalvor::PROJECTREC, kalvor::PROJECTREC_SIZE},
        {kalvor::NOTEREC, kalvor::NOTEREC_SIZE},
        {kalvor::REMOTENODEREC, kalvor::REMOTENODEREC_SIZE},
        {kalvor::REQUESTREC, kalvor::REQUESTREC_SIZE},
        {kalvor::TIMESTAMPREC, kalvor::TIMESTAMPREC_SIZE},
        {kalvor::SESSIONREC, kalvor::SESSIONREC_SIZE},
        {kalvor::HOSTNODEREC, kalvor::HOSTNODEREC_SIZE},
        {kalvor::SECURITYREC, kalvor::SECURITYREC_SIZE},
        {kalvor::BLOCK48REC, kalvor::BLOCK48REC_SIZE},
        {kalvor::BLOCK240REC, kalvor::BLOCK240REC_SIZE},
        {kalvor::BLOCK1200REC, kalvor::BLOCK1200REC_SIZE},
        {kalvor::BLOCK6000REC, kalvor::BLOCK6000REC_SIZE},
        {kalvor::BLOCK30000REC, kalvor::BLOCK30000REC_SIZE},
        {kalvor::NEXTITEMREC, kalvor::NEXTITEMREC_SIZE},
        {kalvor::NEXTEVENTREC, kalvor::NEXTEVENTREC_SIZE},
        {kalvor::NEXTGROUPREC, kalvor::NEXTGROUPREC_SIZE},
        {kalvor::NEXTCLASSREC, kalvor::NEXTCLASSREC_SIZE},
        {kalvor::NEXTPROJECTREC, kalvor::NEXTPROJECTREC_SIZE},
        {kalvor::NEXTNOTEREC, kalvor::NEXTNOTEREC_SIZE},
        {kalvor::NEXTTSKREC, kalvor::NEXTTSKREC_SIZE},
        {kalvor::NEXTREQUESTREC, kalvor::NEXTREQUESTREC_SIZE},
        {kalvor::NEXTSTREAMREC, kalvor::NEXTSTREAMREC_SIZE},
    };
    for (const auto& [type, size] : types) {
      auto& records = all[type];
      for (DB_STATUS st = d_recfrst(type, ctx().task, ctx().nodeDb); st == 0;
           st = d_recnext(ctx().task, ctx().nodeDb)) {
        std::string bytes(size, '\0');
        EXPECT_EQ(d_recread(bytes.data(), ctx().task, ctx().nodeDb), 0);
        records.push_back(bytes);
      }
    }
    return all;
  }

 private:
  MV_ListHandle Track(std::uint32_t idSize, std::uint32_t dataSize, std::uint32_t flags) {
    MV_ListHandle list = nullptr;
    EXPECT_EQ(MV_ListCreate(&list, idSize, dataSize, flags, MV_ListCompareBytes, nullptr), 0u);
    lists_.push_back(list);
    return list;
  }
  std::vector<MV_ListHandle> lists_;
};

}  // namespace evtest
