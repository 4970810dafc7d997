// The instance, attendance, time-zone, mail, synchronisation-key,
// attendance-selection and group calls against a real kalengd: one table
// of valid and invalid calls, and the roads that span several calls.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>

#include "base/mv_tz.h"
#include "client/attendsel.h"
#include "client/groups.h"
#include "client/instances.h"
#include "client/mailmsg.h"
#include "client/requests.h"
#include "client/status.h"
#include "client/synchkeys.h"
#include "client/timezone.h"
#include "client_fixture.h"

// The engine's guard of the synchronising requests, derived as a
// synchronisation client derives it (the engine's setting is empty here).
[[nodiscard]] std::uint32_t SynchGuardGet(std::string_view secret, std::string_view operation);

namespace {

using namespace clienttest;

constexpr MV_Status kInstanceNotFound = CAL_INSTANCE_NOT_FOUND;
constexpr MV_Status kAttendeeNotFound = CAL_ATTENDEE_NOT_FOUND;
constexpr MV_Status kNoInstances = CAL_RD_NO_INSTANCES;
constexpr MV_Status kGroupNotFound = CAL_GROUP_NOT_FOUND;
constexpr MV_Status kAlreadyMember = CAL_GROUP_ALREADY_MEMBER;
constexpr MV_Status kKeyUnknown = CAL_SYNCHKEY_UNKNOWN;
constexpr MV_Status kKeyPresent = CAL_SYNCHKEY_PRESENT;
constexpr MV_Status kSignedOn = CAL_BASE_ALREADY_OPEN;
constexpr MV_Status kFailed = CAL_FAILED;
// What a call gets for a request the engine does not serve: the engine
// aborts it in place of an answer.
constexpr MV_Status kNotServed = KAL_NOT_SERVED;

// Joins the halves and reports a failed join at once, so a test that uses the key does not have to
// check it.
KalSynchKey Key(const char* first, const char* second) {
  KalSynchKey k{};
  EXPECT_EQ(SynchKeyJoin(first, second, &k), 0u);
  return k;
}

// The connection is still usable: a plain request answers.
void StillUsable(BaseAccess* ba) {
  // An answer left partly unread would get in the way of this next request, so the check shows
  // that the call before it cleaned up after itself.
  std::uint32_t id = 0;
  EXPECT_EQ(SessionIdGet(ba, 0, &id), 0u) << "the connection is usable afterwards";
}

// Each row has a name, a call and the status expected from it; the EXPECT lines inside a row check
// what the call handed back. The rows share one connection and one signed-on user, so a row that
// signs on as somebody else signs Ann on again before it returns.
TEST_F(ClientTable, EachCallAnswersItsValidAndInvalidArguments) {
  // An attendance is named by an instance and the item that attends it.
  const XAttendeeId bosSeat{instance_, bo_};
  Run({
      // Instances and attendances.
      {"EvInstAttGetById, every part",
       [&] {
         KalEvent ev{};
         KalInstance inst{};
         KalEventAttend a{};
         const MV_Status st = EvInstAttGetById(ba_, &bosSeat, &ev, &inst, &a);
         EXPECT_STREQ(ev.title, "Planning meeting");
         EXPECT_EQ(inst.start, kWednesday10);
         EXPECT_TRUE(XItemIdEqual(a.xAttendeeId.item, bo_));
         return st;
       },
       0},
      {"EvInstAttGetById, no part asked for sends nothing",
       [&] { return EvInstAttGetById(ba_, &bosSeat, nullptr, nullptr, nullptr); }, 0},
      {"EvInstAttGetById, nobody's seat",
       [&] {
         // The instance exists and nobody_ does not attend it, so the status is about the attendee
         // and not about the instance.
         const XAttendeeId none{instance_, nobody_};
         KalEventAttend a{};
         return EvInstAttGetById(ba_, &none, nullptr, nullptr, &a);
       },
       kAttendeeNotFound},
      {"EvInstWrite clears what the engine keeps",
       [&] {
         KalInstance inst{};
         // The stored record is read first, so the write below changes nothing but the three
         // fields set here.
         EXPECT_EQ(EvInstGetById(ba_, &instance_, nullptr, &inst, nullptr), 0u);
         // The value 3 has the two lowest bits set. EvInstWrite is expected to leave 1 in the
         // caller's own record and to set b19 to 0, as the checks after the call show.
         inst.instanceFlags = 3;
         inst.b19 = 1;
         std::strcpy(inst.text36, "Room 4");
         const MV_Status st = EvInstWrite(ba_, 0, &inst);
         EXPECT_EQ(inst.instanceFlags, 1u);
         EXPECT_EQ(inst.b19, 0u);
         // Read back into a fresh record, so the text checked comes from the engine and not from
         // the record just written.
         KalInstance back{};
         EXPECT_EQ(EvInstGetById(ba_, &instance_, nullptr, &back, nullptr), 0u);
         EXPECT_STREQ(back.text36, "Room 4");
         return st;
       },
       0},
      {"EvInstSimpleTimeChg, an instance that is not there",
       [&] {
         // The event exists but has no instance 9.
         const XInstanceId none{event_, 9};
         return EvInstSimpleTimeChg(ba_, 0, &none, kWednesday10, 30);
       },
       kInstanceNotFound},
      {"EvInstSimpleTimeChg, an hour later and back",
       [&] {
         // Times are in minutes, so this moves the meeting to 11:00 and makes it 30 minutes long.
         // The last call of the row puts back 10:00 and 60 minutes, because later rows look for
         // the meeting there.
         EXPECT_EQ(EvInstSimpleTimeChg(ba_, 0, &instance_, kWednesday10 + 60, 30), 0u);
         KalInstance inst{};
         EXPECT_EQ(EvInstGetById(ba_, &instance_, nullptr, &inst, nullptr), 0u);
         EXPECT_EQ(inst.start, kWednesday10 + 60);
         EXPECT_EQ(inst.duration, 30u);
         return EvInstSimpleTimeChg(ba_, 0, &instance_, kWednesday10, 60);
       },
       0},
      {"EvInstCreateCopy, a day later",
       [&] {
         XInstanceId copy{};
         // 1440 minutes are one day. The copy is not removed, but it lies outside the selections
         // further down, which end at kWednesday10 + 120.
         const MV_Status st = EvInstCreateCopy(ba_, 0, &copy, &instance_, kWednesday10 + 1440);
         KalInstance inst{};
         EXPECT_EQ(EvInstGetById(ba_, &copy, nullptr, &inst, nullptr), 0u);
         EXPECT_EQ(inst.start, kWednesday10 + 1440);
         EXPECT_FALSE(XInstanceIdEqual(copy, instance_));
         return st;
       },
       0},
      {"EventIsPersonal",
       [&] {
         // Starts at 9, a value that is neither yes nor no, so the check also proves that the call
         // wrote the answer.
         std::uint8_t personal = 9;
         const MV_Status st = EventIsPersonal(ba_, &event_, &ann_, &personal);
         EXPECT_EQ(personal, 0u) << "Bo and the room attend";
         return st;
       },
       0},
      {"EventAttendInfosSet with only a start changes only the start",
       [&] {
         // Taken before the change, so the row can compare the whole attendance before and after.
         KalEventAttend before{};
         EXPECT_EQ(EvInstAttGetById(ba_, &bosSeat, nullptr, nullptr, &before), 0u);
         std::uint32_t start = kWednesday10 + 15;
         KalAttendFields f;
         // Only the start is given in f; the fields left out are the ones that must not change.
         f.start = &start;
         const MV_Status st = EventAttendInfosSet(ba_, &instance_, &bo_, f);
         KalEventAttend after{};
         EXPECT_EQ(EvInstAttGetById(ba_, &bosSeat, nullptr, nullptr, &after), 0u);
         // Makes the earlier record the expected one: the same attendance with nothing but the new
         // start.
         before.start = start;
         // Field by field: the record has padding, whose bytes mean nothing.
         const auto fields = [](const KalEventAttend& a) {
           const KalXAttendeeId& id = a.xAttendeeId;
           // std::to_array copies the flags into the tuple. A plain array would decay to a
           // pointer, and the comparison would look at addresses instead of contents.
           return std::tuple(id.instance.event.id, id.instance.event.nodeId, id.instance.instanceId,
                             id.item.itemId, id.item.nodeId, a.l16, a.l20, a.pair24[0].itemId, a.pair24[0].nodeId,
                             a.pair24[1].itemId, a.pair24[1].nodeId, a.start, a.duration, a.reminder.flag,
                             a.reminder.lead, a.l48, a.attendeeBits, std::to_array(a.attendeeFlags));
         };
         EXPECT_EQ(fields(before), fields(after)) << "every other field as it was";
         return st;
       },
       0},
      {"EventAttendTimeSet and Get",
       [&] {
         // The start differs from the one set in the row above, so a value left over from there
         // cannot pass for the new one.
         EXPECT_EQ(EventAttendTimeSet(ba_, &instance_, &bo_, kWednesday10 + 30, 20), 0u);
         std::uint32_t start = 0, duration = 0;
         const MV_Status st = EventAttendTimeGet(ba_, &instance_, &bo_, &start, &duration);
         EXPECT_EQ(start, kWednesday10 + 30);
         EXPECT_EQ(duration, 20u);
         return st;
       },
       0},
      {"EventAttendReminderSet and Get",
       [&] {
         // The two values are passed by pointer and read back into other variables, so the checks
         // below depend on what the engine kept.
         const std::uint8_t flag = 1;
         const std::uint32_t lead = 15;
         EXPECT_EQ(EventAttendReminderSet(ba_, &instance_, &ann_, &flag, &lead), 0u);
         std::uint8_t f = 0;
         std::uint32_t v = 0;
         const MV_Status st = EventAttendReminderGet(ba_, &instance_, &ann_, &f, &v);
         EXPECT_EQ(f, 1u);
         EXPECT_EQ(v, 15u);
         EXPECT_EQ(EventAttendFlag4Get(ba_, &instance_, &nobody_), 0u) << "a failed read gives 0";
         return st;
       },
       0},
      {"EventAttendInfosGet, nobody's seat",
       [&] {
         // The same fields structure serves reading: here start is where the answer would go.
         std::uint32_t start = 0;
         KalAttendFields f;
         f.start = &start;
         return EventAttendInfosGet(ba_, &instance_, &nobody_, f);
       },
       kAttendeeNotFound},
      {"EventRightsGet, the owner and an item that does not attend",
       [&] {
         std::uint8_t r = 0, w = 0;
         EXPECT_EQ(EventRightsGet(ba_, &ann_, &event_, &r, &w), 0u);
         // Both rights are expected as 1, so one sum checks the two. The bytes are promoted to
         // int, which is why the sum is compared with a signed 2.
         EXPECT_EQ(r + w, 2);
         // An item that does not attend is no error: the call succeeds with both rights 0,
         // overwriting the owner's values from the call before.
         const MV_Status st = EventRightsGet(ba_, &sysop_, &event_, &r, &w);
         EXPECT_EQ(r + w, 0);
         return st;
       },
       0},
      {"EvInstInfoGet",
       [&] {
         char title[65] = {}, creator[80] = {};
         std::uint32_t start = 0, duration = 0, priority = 9;
         XItemId who{};
         const MV_Status st = EvInstInfoGet(ba_, &instance_, title, sizeof title, &start, &duration, creator,
                                            sizeof creator, &who, &priority);
         EXPECT_STREQ(title, "Planning meeting");
         // The blank after the given name is part of the expected text.
         EXPECT_STREQ(creator, "Amsel, Ann ");
         EXPECT_TRUE(XItemIdEqual(who, ann_));
         return st;
       },
       0},
      {"EvInstInfoGet, a title buffer too small",
       [&] {
         // "Planning meeting" needs 17 bytes with its terminator. The call must refuse the 4-byte
         // buffer instead of cutting the title; the outputs that are not wanted are null.
         char title[4] = {};
         return EvInstInfoGet(ba_, &instance_, title, sizeof title, nullptr, nullptr, nullptr, 0, nullptr,
                              nullptr);
       },
       KAL_TEXT_TOO_LONG},
      {"GetNextReminder", [&] { return GetNextReminder(); }, KAL_NO_REMINDER},
      // Add-or-update: only operators replay changes from other nodes.
      {"ItemAddOrUpdate of a local item",
       [&] {
         KalItem item{};
         // The item is read from the engine, so the request carries a real record and the refusal
         // is about the right to send it.
         EXPECT_EQ(ItemGetById(ba_, &bo_, &item), 0u);
         const KalSynchKey key = Key("bo", "1");
         return ItemAddOrUpdate(ba_, 0, &item, 1, &key);
       },
       kNoRight},
      {"SecurityAddOrUpdate by a plain user",
       [&] {
         KalSecurity s{};
         return SecurityAddOrUpdate(ba_, 0, &s, 1);
       },
       kNoRight},
      {"EventAddOrUpdate, not served",
       [&] {
         KalEvent ev{};
         const MV_Status st = EventAddOrUpdate(ba_, 0, &ev, 1);
         // The engine aborts this request instead of answering it, and the connection has to
         // survive that.
         StillUsable(ba_);
         return st;
       },
       kNotServed},
      {"InstanceAddOrUpdate fails before sending",
       [&] {
         KalInstance inst{};
         const MV_Status st = InstanceAddOrUpdate(ba_, 0, &inst, 1);
         StillUsable(ba_);
         // The exact status is left open. A failure other than kNotServed becomes 1, which the row
         // expects, while success and kNotServed come through unchanged and fail it. kNotServed
         // would mean that the request had reached the engine.
         return st != 0 && st != kNotServed ? MV_Status{1} : st;
       },
       1},
      // Mail messages.
      {"MailMessagePostOne",
       [&] {
         std::uint32_t request = 0;
         const MV_Status st = MailMessagePostOne(ba_, 0, "ann@example.org", "", &bo_, "Hello", &request);
         // The id starts at 0, so a value other than 0 shows that the call filled it in.
         EXPECT_NE(request, 0u) << "the queued request's id";
         return st;
       },
       0},
      {"MailMessagePost, no recipients and an empty message",
       [&] {
         // With no recipient, no list and an empty message the request is refused for its empty
         // body, and the connection must remain in order.
         const MV_Status st = MailMessagePost(ba_, 0, "ann@example.org", nullptr, nullptr, "", nullptr);
         StillUsable(ba_);
         return st;
       },
       CAL_RQ_EMPTY_BODY},
      {"MailMessagePost, a list of the wrong shape",
       [&] {
         MV_ListHandle l = nullptr;
         // The ids are 8 bytes wide, which is not the size of an item id, so the list itself is
         // what the call refuses.
         EXPECT_EQ(MV_ListCreate(&l, 8, 0, MV_LIST_NODATA, nullptr, nullptr), 0u);
         const MV_Status st = MailMessagePost(ba_, 0, "a", "b", l, "c", nullptr);
         (void)MV_ListDestroy(&l);
         return st;
       },
       KAL_ITEM_LIST_ID_SIZE},
      {"MailMessageByRequestIdGet, no such request",
       [&] {
         MV_ListHandle list = nullptr;
         char sender[8] = {}, password[8] = {};
         const MV_Status st = MailMessageByRequestIdGet(ba_, 0, 999999, &list, sender, sizeof sender, password,
                                                        sizeof password, nullptr);
         // A failed read must not leave a list behind, since the caller has no reason to destroy
         // one.
         EXPECT_EQ(list, nullptr);
         StillUsable(ba_);
         return st;
       },
       CAL_REQUEST_NOT_FOUND},
      // Synchronisation keys.
      {"SyncKeyForxItemIdGet by a plain user", [&] { return SyncKeyForxItemIdGet(ba_, 0, &bo_, nullptr); },
       kNoRight},
      {"SyncKeyForxItemIdGet, an item without a key",
       [&] {
         // A plain user gets kNoRight for this request, as the row above shows, so the missing key
         // can only be seen as sysop_. Ann is signed on again for the rows that follow.
         EXPECT_EQ(SignOn(sysop_), 0u);
         const MV_Status st = SyncKeyForxItemIdGet(ba_, 0, &bo_, nullptr);
         EXPECT_EQ(SignOn(ann_), 0u);
         return st;
       },
       CAL_SYNCHKEY_NONE},
      {"XItemIdForSynchKeyGet, an unknown key",
       [&] {
         EXPECT_EQ(SignOn(sysop_), 0u);
         // The key is well formed but was given to no item, so the lookup is what fails.
         const KalSynchKey key = Key("nobody", "0");
         XItemId id{};
         const MV_Status st = XItemIdForSynchKeyGet(ba_, 0, &key, &id);
         EXPECT_EQ(SignOn(ann_), 0u);
         return st;
       },
       kKeyUnknown},
      {"SynchronizeItemGet on a signed-on session",
       [&] {
         // Ann is signed on here, and that alone is refused. The round trip test below shows the
         // same request on a session signed on as nobody.
         const KalSynchKey key = Key("nobody", "0");
         return SynchronizeItemGet(ba_, 0, &key, nullptr, 0);
       },
       kSignedOn},
      // Attendance selections.
      {"AttendSelect without an item list, then the set goes",
       [&] {
         std::uint32_t set = 0, count = 9;
         // The window runs from 09:00 to 12:00, an hour before the meeting starts to two hours
         // after. Without an item list the selection is not narrowed to certain attendees.
         EXPECT_EQ(AttendSelect(ba_, 0, 0, 0, 0, kWednesday10 - 60, kWednesday10 + 120, nullptr, &set, &count),
                   0u);
         // The status of the row is that of the deletion, which succeeds only if the selection
         // really made a set.
         return SetDeleteById(ba_, 0, set);
       },
       0},
      {"AttendSelect, an item list with 8-byte ids sends nothing",
       [&] {
         MV_ListHandle l = nullptr;
         EXPECT_EQ(MV_ListCreate(&l, 8, 0, MV_LIST_NODATA, nullptr, nullptr), 0u);
         // The count starts at 9, so the 0 checked below shows that the call resets it even though
         // nothing is sent.
         std::uint32_t set = 0, count = 9;
         const MV_Status st = AttendSelect(ba_, 0, 0, 0, 0, 0, 1, l, &set, &count);
         EXPECT_EQ(count, 0u);
         (void)MV_ListDestroy(&l);
         StillUsable(ba_);
         return st;
       },
       KAL_ITEM_LIST_ID_SIZE},
      {"AttendSelectExt and AttendSelectByReminders over Bo",
       [&] {
         MV_ListHandle l = nullptr;
         EXPECT_EQ(MV_ListCreate(&l, sizeof(XItemId), 0, MV_LIST_NODATA, nullptr, nullptr), 0u);
         // With Bo alone in the list, the one meeting in the window gives a count of 1, although
         // others attend it too.
         EXPECT_EQ(MV_ListAddTo(l, &bo_, nullptr), 0u);
         std::uint32_t set = 0, count = 0;
         std::uint8_t flag = 9;
         EXPECT_EQ(AttendSelectExt(ba_, 0, 0, 0, 0, 0, 0, kWednesday10 - 60, kWednesday10 + 120, 0, 0xFFFFFFFFu, l,
                                   0, &set, &count, &flag),
                   0u);
         EXPECT_EQ(count, 1u);
         // The flag starts at 9, so a value of at most 1 also shows that it was written.
         EXPECT_LE(flag, 1u);
         EXPECT_EQ(SetDeleteById(ba_, 0, set), 0u);
         const MV_Status st = AttendSelectByReminders(ba_, 0, 0, 0, 0, kWednesday10 - 60, kWednesday10 + 120, 0,
                                                      0xFFFFFFFFu, l, &set, &count);
         // There is a set to delete only when the selection succeeded.
         if (st == 0) {
           EXPECT_EQ(SetDeleteById(ba_, 0, set), 0u);
         }
         (void)MV_ListDestroy(&l);
         return st;
       },
       0},
      {"AttendSelectForEvInst, an empty instance list sends nothing",
       [&] {
         MV_ListHandle l = nullptr;
         // The list has the right shape and no entries. The client refuses it itself, in contrast
         // to the next row, where no list is passed at all.
         EXPECT_EQ(InstanceIdListCreate(&l), 0u);
         std::uint32_t set = 0, count = 0;
         const MV_Status st = AttendSelectForEvInst(ba_, 0, l, 0, 0, &set, &count);
         (void)MV_ListDestroy(&l);
         StillUsable(ba_);
         return st;
       },
       KAL_INSTANCE_LIST_EMPTY},
      {"AttendSelectForEvInst without a list is the engine's to refuse",
       [&] {
         std::uint32_t set = 0, count = 0;
         // A null list is passed on to the engine, so the status expected here is the engine's and
         // not one of the client's list checks.
         return AttendSelectForEvInst(ba_, 0, nullptr, 0, 0, &set, &count);
       },
       kNoInstances},
      {"AttendEnum, a page too small keeps no list",
       [&] {
         MV_ListHandle l = nullptr;
         EXPECT_EQ(InstanceIdListCreate(&l), 0u);
         // The selection needs one real instance, so that there is something that does not fit
         // into the page asked for below.
         EXPECT_EQ(MV_ListAddTo(l, &instance_, nullptr), 0u);
         std::uint32_t set = 0, count = 0;
         EXPECT_EQ(AttendSelectForEvInst(ba_, 0, l, 0, 0, &set, &count), 0u);
         (void)MV_ListDestroy(&l);
         MV_ListHandle events = nullptr, attendances = nullptr;
         std::uint8_t end = 7;
         // Cleared first, so the check below proves that the refused call stored the least page
         // size the engine would accept.
         ba_->minVol = 0;
         // A page size of 1 cannot hold an attendance. Null in place of the instance list shows
         // that a caller may leave that part out, and the two lists that were asked for must stay
         // null.
         const MV_Status st = AttendEnum(ba_, KAL_ENUM_FIRST, 0, set, 1, &events, nullptr, &attendances, &end);
         EXPECT_EQ(events, nullptr);
         EXPECT_EQ(attendances, nullptr);
         EXPECT_GT(ba_->minVol, 1u);
         EXPECT_EQ(SetDeleteById(ba_, 0, set), 0u);
         return st;
       },
       CAL_RD_PAGE_TOO_SMALL},
      // Groups.
      {"GroupAddTo, modes 0 and 3 send nothing",
       [&] {
         MV_ListHandle l = nullptr;
         EXPECT_EQ(GroupMemberListCreate(&l), 0u);
         const XGroupId g{4096, 1};
         // Mode 0 is checked here and mode 3 by the row's own status. Modes 1 and 2 are the ones
         // used in the groups test below.
         EXPECT_EQ(GroupAddTo(ba_, 0, &g, l), KAL_GROUP_ADD_MODE);
         const MV_Status st = GroupAddTo(ba_, 3, &g, l);
         (void)MV_ListDestroy(&l);
         StillUsable(ba_);
         return st;
       },
       KAL_GROUP_ADD_MODE},
      {"GroupAddTo without a list", [&] { return GroupAddTo(ba_, 1, nullptr, nullptr); }, KAL_MEMBER_LIST},
      {"GroupGetById, no such group",
       [&] {
         const XGroupId g{4711, 1};
         KalGroup got{};
         return GroupGetById(ba_, 0, &g, &got);
       },
       kGroupNotFound},
      {"GroupEnum, a caller's list of data size 100",
       [&] {
         MV_ListHandle l = nullptr;
         // The id size is right and only the data size is wrong, so the row reaches the check of
         // the data size.
         EXPECT_EQ(MV_ListCreate(&l, sizeof(XGroupId), 100, 0, nullptr, nullptr), 0u);
         std::uint8_t end = 0;
         const MV_Status st = GroupEnum(ba_, KAL_ENUM_FIRST, 0, 1, 10, &l, &end);
         (void)MV_ListDestroy(&l);
         return st;
       },
       KAL_BAD_LIST},
      {"GroupEnum of a set that is not there leaves no list",
       [&] {
         MV_ListHandle l = nullptr;
         // Starts at 0 and must come back as 1: a caller who loops until the end would otherwise
         // go on after the failure.
         std::uint8_t end = 0;
         const MV_Status st = GroupEnum(ba_, KAL_ENUM_FIRST, 0, 4711, 10, &l, &end);
         EXPECT_EQ(l, nullptr);
         EXPECT_EQ(end, 1u);
         return st;
       },
       kNoSuchSet},
      // Time zones.
      {"TimeZoneForItemGet and TimeZoneForItemGetExt",
       [&] {
         char zone[KAL_TZ_NAME_SIZE] = {}, a[KAL_TZ_NAME_SIZE] = {}, b[KAL_TZ_NAME_SIZE] = {};
         const MV_Status st = TimeZoneForItemGet(ba_, 0, &ann_, zone);
         // Both calls ask about the same item, so they must agree in status as well as in the
         // name.
         EXPECT_EQ(TimeZoneForItemGetExt(ba_, 0, &ann_, a, b), st);
         if (st == 0) {
           EXPECT_STREQ(zone, "GMT");
           EXPECT_STREQ(a, "GMT");
         }
         return st;
       },
       0},
      {"TimeZoneForItemGet, mode 1",
       [&] {
         // The buffer holds a text beforehand, so the row can tell a call that writes nothing from
         // one that clears the buffer.
         char zone[KAL_TZ_NAME_SIZE] = "unchanged";
         const MV_Status st = TimeZoneForItemGet(ba_, 1, &ann_, zone);
         EXPECT_STREQ(zone, "unchanged");
         return st;
       },
       kBadMode},
      {"TimeZoneTableGet",
       [&] {
         MV_ListHandle table = nullptr;
         const MV_Status st = TimeZoneTableGet(ba_, 0, &table);
         std::uint32_t slot = 0;
         char name[KAL_TZ_NAME_SIZE] = {};
         // Slots and names are gathered into one line of text, so a single comparison checks the
         // number of entries, their order and their contents. GMT appears in slots 0 and 2, so the
         // slot and not the name identifies an entry.
         std::string listed;
         for (MV_Status g = MV_ListGetFirst(table, &slot, name); g == 0; g = MV_ListGetNext(table, &slot, name))
           listed += std::to_string(slot) + "=" + name + " ";
         EXPECT_EQ(listed, "0=GMT 1=EST5EDT 2=GMT ") << "the node's own zone first";
         if (table != nullptr) (void)MV_ListDestroy(&table);
         return st;
       },
       0},
      {"TimeZoneTableGet, mode 1",
       [&] {
         MV_ListHandle table = nullptr;
         const MV_Status st = TimeZoneTableGet(ba_, 1, &table);
         EXPECT_EQ(table, nullptr);
         return st;
       },
       kBadMode},
      {"TimeZoneRulesGet, a zone the file does not have",
       [&] {
         MV_ListHandle rules = nullptr;
         const MV_Status st = TimeZoneRulesGet(ba_, 0, &rules, "NOWHERE");
         // The engine's refusal can still come with a list, because TimeZoneRulesGet drops it only
         // when the exchange itself fails. The caller therefore has to destroy it here.
         if (rules != nullptr) (void)MV_TZRulesListDestroy(&rules);
         return st;
       },
       kFailed},
  });
}

// An item's key goes in as its two halves, names the item, and comes back
// as the same two halves; the synchronising requests then read, change
// and delete the item by it.
TEST_F(ClientTable, ASynchronisationKeyMakesTheRoundTrip) {
  // Adding, reading and changing keys needs more than a plain user's rights, so the first part
  // runs as sysop_.
  ASSERT_EQ(SignOn(sysop_), 0u);
  const KalSynchKey key = Key("crm-4711", "emea");
  ASSERT_EQ(SynchKeyForxItemIdAdd(ba_, 0, &bo_, &key), 0u);
  // The same key for the same item a second time must be reported and not quietly accepted.
  EXPECT_EQ(SynchKeyForxItemIdAdd(ba_, 0, &bo_, &key), kKeyPresent);
  KalSynchKey back{};
  ASSERT_EQ(SyncKeyForxItemIdGet(ba_, 0, &bo_, &back), 0u);
  char first[KAL_SYNCHKEY_HALF_SIZE] = {}, second[KAL_SYNCHKEY_HALF_SIZE] = {};
  // The halves are compared after splitting, which checks the fill and the border between them
  // along with the text.
  ASSERT_EQ(SynchKeySplit(&back, first, second), 0u);
  EXPECT_STREQ(first, "crm-4711");
  EXPECT_STREQ(second, "emea");
  XItemId id{};
  ASSERT_EQ(XItemIdForSynchKeyGet(ba_, 0, &key, &id), 0u);
  EXPECT_TRUE(XItemIdEqual(id, bo_));
  const KalSynchKey moved = Key("crm-4712", "emea");
  ASSERT_EQ(SynchKeyForxItemIdMod(ba_, 0, &bo_, &moved), 0u);
  // A changed key replaces the old one: the key used a moment ago no longer names an item.
  EXPECT_EQ(XItemIdForSynchKeyGet(ba_, 0, &key, &id), kKeyUnknown);

  // The synchronising requests run on a session that is signed on as nobody.
  const auto guard = [](const char* operation) { return SynchGuardGet(EngineRun::kSynchGuard, operation); };
  // Closing and opening again gets rid of sysop_'s sign-on. On a session with a user signed on
  // these requests answer kSignedOn, as the table above shows.
  ASSERT_EQ(BaseClose(ba_), 0u);
  std::uint16_t node = 0;
  ASSERT_EQ(BaseOpen(ba_, A_01_02, &node), 0u);
  KalItem item{};
  // The guard is derived from the name of the operation, so each request needs its own and the one
  // for reading does not serve for changing.
  ASSERT_EQ(SynchronizeItemGet(ba_, 0, &moved, &item, guard("db_SynchronizeItemGet")), 0u);
  EXPECT_STREQ(item.x400Name.surname, "Brandt");
  std::strcpy(item.x400Name.givenName, "Bodo");
  // The same change is sent first with a guard of 1 and must be refused; with the right guard the
  // next line gets it through.
  EXPECT_EQ(SynchronizeItemMod(ba_, 0, &moved, &item, 1), kNoRight) << "a wrong guard";
  ASSERT_EQ(SynchronizeItemMod(ba_, 0, &moved, &item, guard("db_SynchronizeItemMod")), 0u);
  // The record is read anew, so the given name checked below is the stored one and not the local
  // edit.
  ASSERT_EQ(SynchronizeItemGet(ba_, 0, &moved, &item, guard("db_SynchronizeItemGet")), 0u);
  EXPECT_STREQ(item.x400Name.givenName, "Bodo");
  // An empty second half is allowed: the key is then "crm-9" followed by fill up to the end of the
  // first half.
  const KalSynchKey fresh = Key("crm-9", "");
  const MV_Status added = SynchronizeItemAdd(ba_, 0, &fresh, guard("db_SynchronizeItemAdd"));
  EXPECT_EQ(added, 0u);
  // Deleting makes sense only if the item was added; otherwise one failure would be reported
  // twice.
  if (added == 0) {
    EXPECT_EQ(SynchronizeItemDel(ba_, 0, &fresh, guard("db_SynchronizeItemDel")), 0u);
  }
  // The item is gone, so its key must be gone as well. Null is passed because only the status
  // matters.
  EXPECT_EQ(SynchronizeItemGet(ba_, 0, &fresh, nullptr, guard("db_SynchronizeItemGet")), kKeyUnknown);

  // The key requests need a user with the right again, and removing the key leaves Bo as the test
  // found him in this respect.
  ASSERT_EQ(SignOn(sysop_), 0u);
  ASSERT_EQ(SynchKeyForxItemIdDel(ba_, 0, &bo_), 0u);
  EXPECT_EQ(SyncKeyForxItemIdGet(ba_, 0, &bo_, nullptr), CAL_SYNCHKEY_NONE) << "the answer is read away";
  StillUsable(ba_);
}

// Three meetings on three days, paged over events, instances and
// attendances with a page that holds one event at a time, to the end.
TEST_F(ClientTable, AnAgendaIsPagedOverThreeListsToTheEnd) {
  // Together with the fixture's meeting on Wednesday these two, one and two days later, make three
  // meetings on three days.
  for (std::uint32_t day = 1; day <= 2; ++day)
    ASSERT_FALSE(XEventIdIsNull(Meeting(NewEvent(), day == 1 ? "Review" : "Retrospective", {bo_, ann_},
                                        kWednesday10 + day * 1440, nullptr, nullptr)));
  MV_ListHandle who = nullptr;
  ASSERT_EQ(MV_ListCreate(&who, sizeof(XItemId), 0, MV_LIST_NODATA, nullptr, nullptr), 0u);
  ASSERT_EQ(MV_ListAddTo(who, &bo_, nullptr), 0u);
  ASSERT_EQ(MV_ListAddTo(who, &ann_, nullptr), 0u);
  std::uint32_t set = 0, count = 0;
  // The window ends four days after the first meeting, which takes in all three. The list can go
  // right after the call, because the set now lives in the engine.
  ASSERT_EQ(AttendSelect(ba_, 0, 0, 0, 0, kWednesday10 - 60, kWednesday10 + 4 * 1440, who, &set, &count), 0u);
  (void)MV_ListDestroy(&who);
  EXPECT_EQ(count, 6u) << "Ann and Bo at three meetings";

  MV_ListHandle events = nullptr, instances = nullptr, attendances = nullptr;
  std::uint8_t end = 0;
  // A page size of 1 is asked for on purpose: the refusal puts the least size that works into
  // ba_->minVol. The handles start as null and are used again below.
  ASSERT_EQ(AttendEnum(ba_, KAL_ENUM_FIRST, 0, set, 1, &events, &instances, &attendances, &end),
            CAL_RD_PAGE_TOO_SMALL);
  const std::uint32_t page = ba_->minVol;
  ASSERT_GT(page, 1u);
  std::uint32_t pages = 0;
  std::uint32_t step = KAL_ENUM_FIRST;
  // The first call starts the set from the beginning and the later ones continue it, adding to the
  // same three lists. The limit of 10 pages keeps a missing end flag from looping forever.
  for (end = 0; end == 0 && pages < 10; ++pages, step = KAL_ENUM_NEXT)
    ASSERT_EQ(AttendEnum(ba_, step, 0, set, page, &events, &instances, &attendances, &end), 0u) << pages;
  EXPECT_EQ(end, 1u);
  EXPECT_GE(pages, 2u) << "a page of the least size holds less than the whole agenda";
  std::uint32_t ne = 0, ni = 0, na = 0;
  EXPECT_EQ(MV_ListGetElemNum(events, &ne), 0u);
  EXPECT_EQ(MV_ListGetElemNum(instances, &ni), 0u);
  EXPECT_EQ(MV_ListGetElemNum(attendances, &na), 0u);
  // Each event and each instance must appear once, even though the attendances of the three
  // meetings arrive on several pages.
  EXPECT_EQ(ne, 3u);
  EXPECT_EQ(ni, 3u);
  EXPECT_GE(na, 6u);
  for (MV_ListHandle* l : {&events, &instances, &attendances}) (void)MV_ListDestroy(l);
  EXPECT_EQ(SetDeleteById(ba_, 0, set), 0u);
}

TEST_F(ClientTable, GroupsAreMadeFilledSelectedPagedAndDeleted) {
  // One record serves for both groups, with just the name changed; the two ids come back
  // separately.
  KalGroup g{};
  std::strcpy(g.name, "Board");
  XGroupId board{};
  ASSERT_EQ(GroupCreate(ba_, 0, &g, &board), 0u);
  std::strcpy(g.name, "Team");
  XGroupId team{};
  ASSERT_EQ(GroupCreate(ba_, 0, &g, &team), 0u);
  MV_ListHandle members = nullptr;
  ASSERT_EQ(GroupMemberListCreate(&members), 0u);
  KalMember m{};
  m.member = bo_;
  // The member is given twice: as the id of the list entry and inside its data.
  ASSERT_EQ(MV_ListAddTo(members, &bo_, &m), 0u);
  // Mode 2 adds Bo to the group. Adding him again with mode 1 must then report that he is already
  // a member.
  EXPECT_EQ(GroupAddTo(ba_, 2, &board, members), 0u);
  EXPECT_EQ(GroupAddTo(ba_, 1, &board, members), kAlreadyMember);
  (void)MV_ListDestroy(&members);
  ASSERT_EQ(GroupMemberListCreate(&members), 0u);
  EXPECT_EQ(GroupAddTo(ba_, 1, &team, members), 0u) << "an empty list sends no members";
  (void)MV_ListDestroy(&members);

  KalGroup got{};
  ASSERT_EQ(GroupGetById(ba_, 0, &board, &got), 0u);
  EXPECT_STREQ(got.name, "Board");
  std::strcpy(got.description, "Decides.");
  // The record was read from the engine and only its description changed, so it still carries the
  // id that tells the engine which group to write.
  ASSERT_EQ(GroupWrite(ba_, 0, &got), 0u);
  ASSERT_EQ(GroupGetById(ba_, 0, &board, &got), 0u);
  EXPECT_STREQ(got.description, "Decides.");

  std::uint32_t set = 0, count = 0;
  std::uint8_t more = 9;
  // The pattern fits "Board" and not "Team", so exactly one of the two groups is counted.
  ASSERT_EQ(GroupSelectByName(ba_, 0, 0, "Bo*", 0xFFFFFFFFu, 0, 0, &set, &count, &more), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(SetDeleteById(ba_, 0, set), 0u);
  ASSERT_EQ(GroupSelect(ba_, 0, 0xFFFFFFFFu, 0, &set, &count), 0u);
  EXPECT_EQ(count, 2u);
  MV_ListHandle groups = nullptr;
  std::uint8_t end = 0;
  std::uint32_t step = KAL_ENUM_FIRST;
  // Asks for the smallest page and lets the list grow from call to call until the end flag is set.
  // The limit of 5 stops the loop if that flag does not come.
  for (int pages = 0; end == 0 && pages < 5; ++pages, step = KAL_ENUM_NEXT)
    ASSERT_EQ(GroupEnum(ba_, step, 0, set, 1, &groups, &end), 0u);
  std::uint32_t n = 0;
  EXPECT_EQ(MV_ListGetElemNum(groups, &n), 0u);
  EXPECT_EQ(n, 2u);
  (void)MV_ListDestroy(&groups);
  EXPECT_EQ(SetDeleteById(ba_, 0, set), 0u);

  ASSERT_EQ(GroupDelete(ba_, 0, &board), 0u);
  EXPECT_EQ(GroupGetById(ba_, 0, &board, &got), kGroupNotFound);
  // A second deletion must say that the group is not there and not succeed silently.
  EXPECT_EQ(GroupDelete(ba_, 0, &board), kGroupNotFound);
}

// The rules the engine reads from its zone file, in the library's form,
// give every hour of two years of transitions the same local time and
// type as the base library's own rules read from the same file, and the
// way back agrees.
TEST_F(ClientTable, TheEnginesZoneRulesGiveTheBaseLibrarysLocalTimes) {
  MV_ListHandle table = nullptr;
  ASSERT_EQ(TimeZoneTableGet(ba_, 0, &table), 0u);
  MV_ListHandle rules = nullptr;
  // No zone key is given, so the one rules list has to serve all the zones in the table, which the
  // loop below walks through.
  ASSERT_EQ(TimeZoneRulesGet(ba_, 0, &rules, nullptr), 0u);
  MV_TZRulesHandle own = nullptr;
  // The second source: the base library reads the zone file by itself, without the engine. The
  // test compares the two at each step.
  ASSERT_EQ(MV_TZRulesCreate(&own, "/users/kalvor/misc/timezone.ini", nullptr), 0u);
  // 6209 days are the 17 years from 1991 to 2007 at 365 days, which is 6205, and the leap days of
  // 1992, 1996, 2000 and 2004.
  constexpr std::uint32_t k2008 = 6209 * 1440u;  // 1 January 2008 in minutes since 1991
  std::uint32_t slot = 0, zones = 0, changes = 0;
  char zone[KAL_TZ_NAME_SIZE] = {};
  for (MV_Status g = MV_ListGetFirst(table, &slot, zone); g == 0;
       g = MV_ListGetNext(table, &slot, zone), ++zones) {
    SCOPED_TRACE(zone);
    std::uint16_t lastType = 0;
    // 731 days are the leap year 2008 and the year 2009. Steps of 60 minutes make 17544 times for
    // a zone, so both changes of each year are passed hour by hour.
    for (std::uint32_t utc = k2008; utc < k2008 + 731 * 1440u; utc += 60) {
      std::uint32_t mine = 0, theirs = 0;
      std::uint16_t t1 = 0, t2 = 0;
      const MV_Status st = MV_TZFromUTCToLocalTime(own, zone, &mine, &t1, utc, nullptr, 0);
      // The two statuses are compared before anything else, so a zone that one side can convert
      // and the other cannot is caught here.
      ASSERT_EQ(TimeFromUTCToLocal(rules, zone, &theirs, &t2, utc), st) << utc;
      if (st != 0) break;  // a zone without rules: neither converts
      ASSERT_EQ(theirs, mine) << utc;
      ASSERT_EQ(t2, t1) << utc;
      std::uint32_t back = 0, ownBack = 0;
      // A repeated local time needs a choice, and both ways back must get the same one.
      // TimeFromLocalToUTC would take daylight time for MV_TZ_REPEATED by itself, so standard time
      // is named here explicitly.
      const std::uint16_t hint = t1 == MV_TZ_REPEATED ? std::uint16_t{MV_TZ_STANDARD} : t1;
      ASSERT_EQ(MV_TZFromLocalToUTCTime(own, zone, &ownBack, mine, hint), 0u);
      ASSERT_EQ(TimeFromLocalToUTC(rules, zone, &back, theirs, hint), 0u);
      // Compared with the library's way back and not with utc: in a repeated hour the standard
      // hint leads to the later of the two times, so the first pass through that hour does not
      // return to where it started.
      ASSERT_EQ(back, ownBack) << utc;
      // A lastType of 0 marks the first hour of a zone, which has no earlier hour to differ from
      // and must not count as a change.
      changes += lastType != 0 && lastType != t1 ? 1 : 0;
      lastType = t1;
    }
  }
  EXPECT_GE(zones, 2u);
  // Each year goes into daylight time and out of it again, which is at least 2 changes a year and
  // 4 for the two. Without this check, rules that know no daylight time would pass the comparison
  // unnoticed.
  EXPECT_GE(changes, 4u) << "two years of daylight time in the first zone";
  (void)MV_TZRulesDestroy(&own);
  (void)MV_TZRulesListDestroy(&rules);
  (void)MV_ListDestroy(&table);
}

}  // namespace
