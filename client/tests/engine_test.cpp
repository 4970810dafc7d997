// The library against a real kalengd on a fresh node: the main road
// through the library alone, and a table of the calls the engine serves
// with valid and invalid arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "client/baseaccess.h"
#include "client/events.h"
#include "client/ids.h"
#include "client/items.h"
#include "client/passwords.h"
#include "client/requestq.h"
#include "client/requests.h"
#include "client/signon.h"
#include "client/status.h"
#include "client/timestamps.h"
#include "engine_run.h"
#include "kaltest/scratch.h"

#include "client_fixture.h"

namespace {

using namespace clienttest;

// One connection serves the whole test: the operator makes the items, then Ann and Bo take turns
// by signing on again over ba_. Later steps use the event id, set and instance id that earlier
// ones delivered, so a call whose output is needed further down is asserted and stops the test,
// while the checks of single values go on after a failure.
TEST_F(ClientEngine, TheMainRoadRunsThroughTheLibraryAlone) {
  ASSERT_EQ(ClientIdentifyToServer(ba_, 0, "clienttest", "1.0", nullptr), 0u);
  // The second part of the id is the node. It is 1 here, the same node the event id carries below
  // and BaseOpen reports at the end.
  const XItemId sysop{KAL_SYSOP_ITEM, 1};
  ASSERT_EQ(SignOn(sysop), 0u);

  // The items are made while the operator is signed on, and before Ann and Bo sign on themselves,
  // since a sign-on names an item that must exist.
  const XItemId ann = Make(KAL_ITEM_USER, "Amsel", "Ann");
  const XItemId bo = Make(KAL_ITEM_USER, "Brandt", "Bo");
  const XItemId room = Make(KAL_ITEM_RESOURCE, "Room Orion", "");
  XItemId found{};
  // The lookup takes surname, comma, blank and given name in one string, so the two names passed
  // to Make come back joined as "Amsel, Ann".
  ASSERT_EQ(ItemIdByUserNameGet(ba_, "Amsel, Ann", &found, 0), 0u);
  EXPECT_TRUE(XItemIdEqual(found, ann));
  char name[80] = {};
  ASSERT_EQ(ItemNameFormatFromItemId(ba_, &bo, name, sizeof name, KAL_NAME_PLAIN), 0u);
  // The plain format leaves a blank after the given name. The expected text is eleven characters
  // long, not ten, and a caller that compares or joins names must reckon with the last one.
  EXPECT_STREQ(name, "Brandt, Bo ");

  // Ann books the meeting with Bo in the room, with a comment and a file she
  // names as a person does: by its path on the host, absolute here.
  ASSERT_EQ(SignOn(ann), 0u);
  const std::string file = run_->Drive() + "/figures.txt";
  kaltest::WriteFile(file, kAttachment);
  KalEvent ev = NewEvent();
  ev.attachment.word[0] = 1;  // a file described by its name
  ev.attachment.kind = 1;
  ev.attachment.code = 1;
  // The bare name goes into the description, the full path goes separately to Meeting. text1
  // returns with the download further down, where it is the name of the file in the target
  // directory.
  std::strcpy(ev.attachment.text1, "figures.txt");
  const XEventId event = Meeting(ev, "Planning meeting", {room, bo, ann}, kWednesday10, kComment, file.c_str());
  EXPECT_EQ(event.nodeId, 1u);

  // Ann's agenda: her instances in the week, with the event and everybody's attendance.
  std::uint32_t set = 0, count = 0;
  std::uint8_t more = 1;
  // Times are counted in minutes, so 1440 is one day. The window opens 2880 minutes before the
  // meeting and closes 4320 after it, five days with a single instance inside.
  ASSERT_EQ(EvInstSelectForOwner(ba_, 0, 0, 0, &ann, kWednesday10 - 2 * 1440, kWednesday10 + 3 * 1440, nullptr, 0,
                                 &set, &count, &more, nullptr),
            0u);
  EXPECT_EQ(count, 1u);
  // The handles start as null, so EvInstEnum makes the lists itself. From then on they belong to
  // the test, which destroys the three of them below.
  MV_ListHandle events = nullptr, instances = nullptr, attendances = nullptr;
  std::uint32_t minVol = 0;
  std::uint8_t end = 0;
  ASSERT_EQ(EvInstEnum(ba_, KAL_ENUM_FIRST, 0, set, 10, &events, &instances, &attendances, &minVol, &end), 0u);
  // An end byte of 1 says the set is exhausted. One call was enough, and no further page has to be
  // fetched before the set is deleted.
  EXPECT_EQ(end, 1u);
  KalEvent got{};
  XEventId gotId{};
  // MV_ListGetFirst hands back the key together with the element. The instance id that Bo's calls
  // need further down is obtained in the same way, as the key of the first instance.
  ASSERT_EQ(MV_ListGetFirst(events, &gotId, &got), 0u);
  EXPECT_STREQ(got.title, "Planning meeting");
  XInstanceId instId{};
  KalInstance inst{};
  ASSERT_EQ(MV_ListGetFirst(instances, &instId, &inst), 0u);
  EXPECT_EQ(inst.start, kWednesday10);
  EXPECT_EQ(inst.duration, 60u);
  std::uint32_t attending = 0;
  EXPECT_EQ(MV_ListGetElemNum(attendances, &attending), 0u);
  // The room and the owner count as attendees like Bo, which makes three.
  EXPECT_EQ(attending, 3u);
  for (MV_ListHandle* l : {&events, &instances, &attendances}) EXPECT_EQ(MV_ListDestroy(l), 0u);
  // Destroying the lists frees the client's copies. The selection itself is known to the engine by
  // its set id and takes a request of its own to go away.
  EXPECT_EQ(SetDeleteById(ba_, 0, set), 0u);

  // Bo's agenda: the meeting he attends, its comment and his own time.
  ASSERT_EQ(SignOn(bo), 0u);
  std::uint8_t invited = 0;
  ASSERT_EQ(ItemIdxIsInvited(ba_, &bo, &instId, &invited), 0u);
  EXPECT_EQ(invited, 1u);
  std::uint32_t start = 0, stop = 0, duration = 0;
  // This asks for the time of one attendee, not of the instance. Bo has not been moved, so his
  // time is still the meeting's: 60 minutes from the start, with the stop given as start plus
  // duration.
  ASSERT_EQ(EvInstAttTimeGet(ba_, &instId, &bo, &start, &stop, &duration), 0u);
  EXPECT_EQ(start, kWednesday10);
  EXPECT_EQ(stop, kWednesday10 + 60);
  char comment[100] = {};
  std::uint32_t length = 0;
  ASSERT_EQ(EvInstCommentGet(ba_, 0, &instId, comment, sizeof comment, &length), 0u);
  // The length of a comment includes its terminating nul, hence the 1 added to strlen. The
  // attachment below is counted without one.
  EXPECT_EQ(length, std::strlen(kComment) + 1);
  EXPECT_STREQ(comment, kComment);

  // The attachment comes down into a directory of the caller's, private.
  const std::string down = run_->Drive() + "/down";
  std::filesystem::create_directories(down);
  KalAttachment desc{};
  std::uint32_t size = 0, error = 0;
  // The directory has to exist, so it is created first. The call fills desc, and the file is then
  // looked for under desc.text1, the name Ann gave when she booked.
  ASSERT_EQ(EvInstAttachGet(ba_, 0, &instId, &desc, &size, down.c_str(), KAL_ATTACH_CREATE_NEW, &error, nullptr),
            0u);
  EXPECT_EQ(size, std::strlen(kAttachment));
  EXPECT_EQ(kaltest::ReadFile(run_->Drive() + "/down/" + desc.text1), kAttachment);

  // Ann deletes the meeting.
  ASSERT_EQ(SignOn(ann), 0u);
  // Bo was signed on last, so Ann signs on again before she deletes her own meeting.
  ASSERT_EQ(EventDeleteById(ba_, 0, &event, nullptr, nullptr), 0u);
  // The status is what counts here: got still holds the record read before the deletion and must
  // not be taken for an answer.
  EXPECT_EQ(EventGetById(ba_, &event, &got, nullptr, nullptr), kEventNotFound);
  // The node closes and opens again on the same connection.
  EXPECT_EQ(BaseClose(ba_), 0u);
  std::uint16_t node = 0;
  // node starts at 0, so the 1 checked next must have been written by this open.
  EXPECT_EQ(BaseOpen(ba_, A_01_02, &node), 0u);
  EXPECT_EQ(node, 1u);
}

// A row holds a label, a call and the status expected of it. Outputs are checked inside the lambda
// with EXPECT, because the ASSERT macros return without a value and do not compile in a function
// that returns a status.
TEST_F(ClientTable, SessionVersionsAndServerInformation) {
  ASSERT_EQ(SignOn(sysop_), 0u);
  Run({
      {"SessionIdGet",
       [&] {
         std::uint32_t id = 0;
         const MV_Status st = SessionIdGet(ba_, 0, &id);
         EXPECT_NE(id, 0u);
         return st;
       },
       0},
      {"SessionIdGet, mode 1",
       [&] {
         std::uint32_t id = 0;
         return SessionIdGet(ba_, 1, &id);
       },
       kBadMode},
      {"KalVersionGet, the engine",
       [&] {
         // l starts at 9 so that an output left untouched shows. A.02.58 comes back as 0, 2 and
         // 58, and 0 * 10000 + 2 * 100 + 58 is 258; with l still 9 the sum would be 90258.
         std::uint32_t l = 9, M = 0, m = 0;
         char text[KAL_VERSION_TEXT_SIZE] = {};
         const MV_Status st = KalVersionGet(ba_, 0, KAL_VERSION_ENGINE, &l, &M, &m, nullptr, text);
         EXPECT_STREQ(text, "A.02.58");
         EXPECT_EQ(l * 10000 + M * 100 + m, 258u);
         return st;
       },
       0},
      {"KalVersionGet, the library and an unknown component",
       [&] {
         char text[KAL_VERSION_TEXT_SIZE] = {};
         EXPECT_EQ(KalVersionGet(ba_, 0, KAL_VERSION_LIBRARY, nullptr, nullptr, nullptr, nullptr, text), 0u);
         EXPECT_STREQ(text, "A.02.00");
         // An unknown component is no failure: the status is 0 and the text says that it is
         // unavailable. The buffer still held the library's version from the call before, so the
         // match also shows that it was overwritten.
         const MV_Status st = KalVersionGet(ba_, 0, 99, nullptr, nullptr, nullptr, nullptr, text);
         EXPECT_STREQ(text, "X.00.00 Unavailable");
         return st;
       },
       0},
      {"CurrentVersionAtLeast, older",
       [&] { return CurrentVersionAtLeast(ba_, 0, KAL_VERSION_ENGINE, "A.02.53"); }, 0},
      {"CurrentVersionAtLeast, newer",
       [&] { return CurrentVersionAtLeast(ba_, 0, KAL_VERSION_ENGINE, "A.02.59"); }, KAL_VERSION_OLDER},
      {"CurrentVersionAtLeastExt, a patch of the same",
       [&] { return CurrentVersionAtLeastExt(ba_, 0, KAL_VERSION_ENGINE, "A.02.58 PATCH 1"); }, KAL_VERSION_OLDER},
      {"HostNameServerGet",
       [&] {
         char host[100] = {};
         const MV_Status st = HostNameServerGet(ba_, host, sizeof host);
         EXPECT_NE(host[0], '\0');
         return st;
       },
       0},
      {"ServiceEcho",
       [&] {
         // The text takes eight characters and a nul, and the tenth byte is a zero of the array.
         // All ten are sent and compared with memcmp, so bytes after the nul must come back too.
         const char data[10] = "echo it!";
         char back[10] = {};
         const MV_Status st = ServiceEcho(ba_, data, back, sizeof data);
         EXPECT_EQ(std::memcmp(data, back, sizeof data), 0);
         return st;
       },
       0},
      {"SessionsInfoGet",
       [&] {
         MV_ListHandle list = nullptr;
         std::uint32_t n = 0;
         const MV_Status st = SessionsInfoGet(ba_, 0, &list, &n);
         // The preset 99 keeps a count that was never written from matching n by chance.
         std::uint32_t listed = 99;
         EXPECT_EQ(MV_ListGetElemNum(list, &listed), 0u);
         EXPECT_EQ(listed, n);
         if (list != nullptr) (void)MV_ListDestroy(&list);
         return st;
       },
       0},
      {"Server_GetProfileStr",
       [&] {
         char name[40] = {};
         const MV_Status st =
             Server_GetProfileStr(ba_, 0, "/users/kalvor/misc/kalvor.ini", "1", "name", name, sizeof name, "");
         EXPECT_STREQ(name, "01");
         return st;
       },
       0},
      {"Server_GetProfileBool",
       [&] {
         // The key is not in the section. The caller then gets the default of 1 and also a status
         // other than 0, so this status does not mean that flag was left alone; the preset 7
         // proves that it was written.
         std::uint32_t flag = 7;
         const MV_Status st =
             Server_GetProfileBool(ba_, 0, "/users/kalvor/misc/kalvor.ini", "SYS", "nothing", &flag, 1);
         EXPECT_EQ(flag, 1u) << "the default";
         return st;
       },
       86531},
      {"GetServerNodeIds",
       [&] {
         MV_ListHandle names = nullptr;
         const MV_Status st = GetServerNodeIds(ba_, 0, "/users/kalvor/misc/kalvor.ini", &names);
         std::uint16_t node = 0;
         // The list is keyed by the node's name as text and its element is the numeric id, so "1"
         // leads to 1.
         EXPECT_EQ(MV_ListGet(names, "1", &node), 0u);
         EXPECT_EQ(node, 1u);
         if (names != nullptr) (void)MV_ListDestroy(&names);
         return st;
       },
       0},
      {"Server_GetProfileSection",
       [&] {
         MV_ListHandle keys = nullptr;
         const MV_Status st = Server_GetProfileSection(ba_, 1, "/users/kalvor/misc/kalvor.ini", "1", &keys);
         char value[KAL_PROFILE_VALUE_SIZE] = {};
         char key[KAL_NODE_NAME_SIZE] = "version";
         EXPECT_EQ(MV_ListGet(keys, key, value), 0u);
         // This is the version entry in the section of node 1, read as plain text. It is a
         // different thing from the A.02.58 the running engine gives for itself.
         EXPECT_STREQ(value, "A.02.50");
         if (keys != nullptr) (void)MV_ListDestroy(&keys);
         return st;
       },
       0},
      {"KalEngSysEnabled",
       [&] {
         std::uint8_t on = 9;
         const MV_Status st = KalEngSysEnabled(ba_, 1, &on);
         // Either answer is accepted. The preset 9 makes the check fail if the byte was not
         // written.
         EXPECT_LE(on, 1u);
         return st;
       },
       0},
      {"KalEngSysEnabled, subsystem 2",
       [&] {
         std::uint8_t on = 0;
         return KalEngSysEnabled(ba_, 2, &on);
       },
       KAL_SUBSYSTEM},
      {"TimeStampGetCurrent",
       [&] {
         std::uint32_t now = 0;
         const MV_Status st = TimeStampGetCurrent(ba_, 0, &now);
         // 1100000000 seconds are nearly 34.9 years, which from the start of 1991 leads to late
         // 2025. A lower bound is used because the value moves with the clock.
         EXPECT_GT(now, 1100000000u) << "seconds since 1991, after 2025";
         return st;
       },
       0},
      {"SpecialInfoGet, which the engine gives its own user on the pipe",
       [&] {
         char text[20] = {};
         return SpecialInfoGet(ba_, 0, nullptr, text, sizeof text);
       },
       0},
      {"ClientIdentifyToServer", [&] { return ClientIdentifyToServer(ba_, 0, "clienttest", "1.0", "table"); }, 0},
  });
}

// The order of the rows matters. Bo has no password at first; one row sets "s3cret", the rows
// after it check it and sign on with it, and a later one removes it. A row that signs on as
// somebody else returns to the operator before it ends, since the next row relies on that.
TEST_F(ClientTable, ItemsAndPasswords) {
  ASSERT_EQ(SignOn(sysop_), 0u);
  Run({
      {"ItemGetById",
       [&] {
         KalItem item{};
         const MV_Status st = ItemGetById(ba_, &bo_, &item);
         EXPECT_STREQ(item.x400Name.surname, "Brandt");
         EXPECT_EQ(item.itemType, KAL_ITEM_USER);
         return st;
       },
       0},
      {"ItemGetById, no such item",
       [&] {
         KalItem item{};
         return ItemGetById(ba_, &nobody_, &item);
       },
       kItemNotFound},
      {"ItemIdByUserNameGet, no such name",
       [&] {
         XItemId id{};
         return ItemIdByUserNameGet(ba_, "Nobody, Noone", &id, 0);
       },
       kUserNotFound},
      {"ItemMailNotificationSet and Get, on oneself",
       [&] {
         // Bo changes his own setting, so the row runs in his session. The status is kept in st
         // while the operator signs on again.
         EXPECT_EQ(SignOn(bo_), 0u);
         EXPECT_EQ(ItemMailNotificationSet(ba_, &bo_, 3), 0u);
         std::uint32_t v = 0;
         const MV_Status st = ItemMailNotificationGet(ba_, &bo_, &v);
         EXPECT_EQ(v, 3u);
         EXPECT_EQ(SignOn(sysop_), 0u);
         return st;
       },
       0},
      {"ItemsEnum, the node's items",
       [&] {
         MV_ListHandle list = nullptr;
         std::uint8_t end = 0;
         const MV_Status st = ItemsEnum(ba_, KAL_ENUM_FIRST, 2, 0, 100, &list, &end);
         std::uint32_t n = 0;
         if (list != nullptr) {
           EXPECT_EQ(MV_ListGetElemNum(list, &n), 0u);
           KalItem item{};
           // The list is keyed by item id, so Ann is found whatever her place in it.
           EXPECT_EQ(MV_ListGet(list, &ann_, &item), 0u);
           EXPECT_STREQ(item.x400Name.surname, "Amsel");
           EXPECT_EQ(MV_ListDestroy(&list), 0u);
         }
         // Ann and Bo are certain to be there, and the node has other items, so the count has a
         // lower bound only. If no list was made, n is still 0 and this check fails.
         EXPECT_GE(n, 2u);
         return st;
       },
       0},
      {"ItemsEnum, a list of the wrong shape",
       [&] {
         MV_ListHandle list = nullptr;
         // The elements are one byte larger than a KalItem. A list the caller brings must fit the
         // record exactly in this direction too; it is refused, remains the caller's and is
         // destroyed here.
         EXPECT_EQ(MV_ListCreate(&list, 4, sizeof(KalItem) + 1, 0, nullptr, nullptr), 0u);
         std::uint8_t end = 0;
         const MV_Status st = ItemsEnum(ba_, KAL_ENUM_FIRST, 2, 0, 100, &list, &end);
         EXPECT_EQ(MV_ListDestroy(&list), 0u);
         return st;
       },
       KAL_BAD_LIST},
      {"ItemPassWordRequired",
       [&] {
         std::uint8_t needed = 9;
         const MV_Status st = ItemPassWordRequired(ba_, 0, &bo_, &needed);
         // This must run before the row that sets a password for Bo, after which the answer would
         // be different.
         EXPECT_EQ(needed, 0u);
         return st;
       },
       0},
      {"ItemPassWordSet", [&] { return ItemPassWordSet(ba_, 0, &bo_, "s3cret"); }, 0},
      {"ItemPassWordValid",
       [&] {
         // Both bytes start with the opposite of the answer expected. A wrong password still
         // returns status 0: the verdict is in the byte, and a caller that looks at the status
         // alone would accept "s3cre".
         std::uint8_t ok = 0, wrong = 1;
         EXPECT_EQ(ItemPassWordValid(ba_, 0, &bo_, "s3cre", &wrong), 0u);
         EXPECT_EQ(wrong, 0u);
         const MV_Status st = ItemPassWordValid(ba_, 0, &bo_, "s3cret", &ok);
         EXPECT_EQ(ok, 1u);
         return st;
       },
       0},
      {"ItemPassWordSet, sixteen characters", [&] { return ItemPassWordSet(ba_, 0, &ann_, "0123456789abcdef"); },
       KAL_PASSWORD_TOO_LONG},
      {"ItemPassWordChange by another item, the wrong old password",
       [&] {
         // Ann is neither Bo nor the operator and does not know the old password, so the change is
         // refused and "s3cret" stays valid for the rows below.
         EXPECT_EQ(SignOn(ann_), 0u);
         const MV_Status st = ItemPassWordChange(ba_, 0, &bo_, "guess", "other");
         EXPECT_EQ(SignOn(sysop_), 0u);
         return st;
       },
       kNoRight},
      {"ItemPassWordChgSysopCanSet and Get",
       [&] {
         EXPECT_EQ(ItemPassWordChgSysopCanSet(ba_, 0, &bo_, "s3cret", 5), 0u);
         std::uint8_t may = 0;
         const MV_Status st = ItemPassWordChgSysopCanGet(ba_, 0, &bo_, &may);
         EXPECT_EQ(may, 1u) << "a flag of 5 travels as 1";
         return st;
       },
       0},
      {"Signing on with the password, scrambled",
       [&] {
         EXPECT_EQ(SchedBaseOpenForItem(ba_, &bo_, "wrong", KAL_SIGNON_SCRAMBLED), kNoRight);
         // After this call the session is Bo's. Its status is saved first, then the operator signs
         // on again for the remaining rows.
         const MV_Status st = SchedBaseOpenForItem(ba_, &bo_, "s3cret", KAL_SIGNON_SCRAMBLED);
         EXPECT_EQ(SignOn(sysop_), 0u);
         return st;
       },
       0},
      {"ItemPassWordChange to none", [&] { return ItemPassWordChange(ba_, 0, &bo_, "s3cret", nullptr); }, 0},
      {"ItemPassWordChgSysopCanGet, no such item",
       [&] {
         std::uint8_t may = 0;
         return ItemPassWordChgSysopCanGet(ba_, 0, &nobody_, &may);
       },
       kItemNotFound},
  });
}

// The rows work on one event and one instance, and their changes add up: the title is rewritten,
// the time moved, the comment replaced and removed, and the last row deletes the event. A new row
// has to fit the state at its place.
TEST_F(ClientTable, EventsInstancesAndStreams) {
  Run({
      {"EventGetById",
       [&] {
         KalEvent ev{};
         MV_ListHandle instances = nullptr, attendances = nullptr;
         const MV_Status st = EventGetById(ba_, &event_, &ev, &instances, &attendances);
         std::uint32_t ni = 0, na = 0;
         EXPECT_EQ(MV_ListGetElemNum(instances, &ni), 0u);
         EXPECT_EQ(MV_ListGetElemNum(attendances, &na), 0u);
         EXPECT_EQ(ni, 1u);
         EXPECT_EQ(na, 3u);
         EXPECT_STREQ(ev.title, "Planning meeting");
         EXPECT_TRUE(XItemIdEqual(ev.owner, ann_));
         (void)MV_ListDestroy(&instances);
         (void)MV_ListDestroy(&attendances);
         return st;
       },
       0},
      {"EventGetById, no such event",
       [&] {
         const XEventId none{4711, 1};
         MV_ListHandle instances = nullptr;
         // The record and the attendances are not asked for and passed as null. The list of
         // instances is, and a failed call must leave its handle null.
         const MV_Status st = EventGetById(ba_, &none, nullptr, &instances, nullptr);
         EXPECT_EQ(instances, nullptr) << "the list it made is gone";
         return st;
       },
       kEventNotFound},
      {"EventWrite",
       [&] {
         KalEvent ev{};
         // EventWrite takes a whole record, so the present one is read first and just the title
         // changed. A record built from nothing would carry empty fields for everything else.
         EXPECT_EQ(EventGetById(ba_, &event_, &ev, nullptr, nullptr), 0u);
         std::strcpy(ev.title, "Planning meeting, moved");
         const MV_Status st = EventWrite(ba_, 0, &ev);
         KalEvent back{};
         EXPECT_EQ(EventGetById(ba_, &event_, &back, nullptr, nullptr), 0u);
         EXPECT_STREQ(back.title, "Planning meeting, moved");
         return st;
       },
       0},
      {"EventWrite without a record", [&] { return EventWrite(ba_, 0, nullptr); }, KAL_NO_EVENT},
      {"EventDeleteById without an event", [&] { return EventDeleteById(ba_, 0, nullptr, nullptr, nullptr); },
       KAL_NO_EVENT_ID},
      {"EventNumInstGet and EventIsRepeating",
       [&] {
         std::uint16_t n = 0;
         EXPECT_EQ(EventNumInstGet(ba_, 0, &event_, 0, &n), 0u);
         EXPECT_EQ(n, 1u);
         // It starts as true so that the expected false must come from the call. One instance and
         // not repeating belong together.
         bool repeating = true;
         const MV_Status st = EventIsRepeating(ba_, 0, &event_, &repeating);
         EXPECT_FALSE(repeating);
         return st;
       },
       0},
      {"EventInfoForItemGet, for the system operator",
       [&] {
         std::uint32_t events = 0, instances = 0;
         // The operator stays signed on into the next row, which asks about an unknown item and
         // then returns to Ann. Keep the two rows together.
         EXPECT_EQ(SignOn(sysop_), 0u);
         const MV_Status st = EventInfoForItemGet(ba_, 0, &ann_, &events, &instances, nullptr, nullptr, nullptr);
         EXPECT_EQ(events, 1u);
         EXPECT_EQ(instances, 1u);
         return st;
       },
       0},
      {"EventInfoForItemGet, no such item",
       [&] {
         const MV_Status st = EventInfoForItemGet(ba_, 0, &nobody_, nullptr, nullptr, nullptr, nullptr, nullptr);
         EXPECT_EQ(SignOn(ann_), 0u);
         return st;
       },
       kItemNotFound},
      {"EventSelectForOwner, EventEnum and SetDeleteById",
       [&] {
         std::uint32_t set = 0, count = 0;
         EXPECT_EQ(EventSelectForOwner(ba_, 0, 0, 0, &ann_, &set, &count), 0u);
         EXPECT_EQ(count, 1u);
         MV_ListHandle events = nullptr, attendances = nullptr;
         std::uint8_t end = 0;
         // A page volume of 0 is refused at once, with no list made and the end byte set to 1. The
         // set survives this, so the next call can start from the first element again with a
         // volume of 20000.
         EXPECT_EQ(EventEnum(ba_, KAL_ENUM_FIRST, 0, set, 0, &events, nullptr, &attendances, &end), kZeroPage);
         EXPECT_EQ(events, nullptr);
         EXPECT_EQ(end, 1u);
         EXPECT_EQ(EventEnum(ba_, KAL_ENUM_FIRST, 0, set, 20000, &events, nullptr, &attendances, &end), 0u);
         std::uint32_t n = 0;
         EXPECT_EQ(MV_ListGetElemNum(attendances, &n), 0u);
         EXPECT_EQ(n, 3u);
         EXPECT_EQ(end, 1u);
         (void)MV_ListDestroy(&events);
         (void)MV_ListDestroy(&attendances);
         return SetDeleteById(ba_, 0, set);
       },
       0},
      {"SetDeleteById, no such set", [&] { return SetDeleteById(ba_, 0, 4711); }, kNoSuchSet},
      {"EvInstGetById",
       [&] {
         KalInstance inst{};
         MV_ListHandle attendances = nullptr;
         const MV_Status st = EvInstGetById(ba_, &instance_, nullptr, &inst, &attendances);
         EXPECT_EQ(inst.start, kWednesday10);
         std::uint32_t n = 0;
         EXPECT_EQ(MV_ListGetElemNum(attendances, &n), 0u);
         EXPECT_EQ(n, 3u);
         (void)MV_ListDestroy(&attendances);
         return st;
       },
       0},
      {"EvInstAttAdd, an attendee twice", [&] { return EvInstAttAdd(ba_, 0, &instance_, &bo_); }, kAlreadyAttends},
      {"EvInstUpdateTimeDurationById, the instance",
       [&] {
         // A null attendee means the instance itself: its start moves by 60 minutes and its
         // duration shrinks from 60 to 30.
         const MV_Status st = EvInstUpdateTimeDurationById(ba_, &instance_, nullptr, kWednesday10 + 60, 30);
         KalInstance inst{};
         EXPECT_EQ(EvInstGetById(ba_, &instance_, nullptr, &inst, nullptr), 0u);
         EXPECT_EQ(inst.start, kWednesday10 + 60);
         EXPECT_EQ(inst.duration, 30u);
         return st;
       },
       0},
      {"EvInstUpdateTimeDurationById, one attendee",
       [&] {
         // With an attendee named, the call sets her own time. 15 minutes from 90 after the old
         // start end at 105, which is read back through the attendee's time, not the instance's.
         const MV_Status st = EvInstUpdateTimeDurationById(ba_, &instance_, &ann_, kWednesday10 + 90, 15);
         std::uint32_t start = 0, end = 0, duration = 0;
         EXPECT_EQ(EvInstAttTimeGet(ba_, &instance_, &ann_, &start, &end, &duration), 0u);
         EXPECT_EQ(start, kWednesday10 + 90);
         EXPECT_EQ(end, kWednesday10 + 105);
         return st;
       },
       0},
      {"EvInstCommentReplace and EvInstCommentSizeGet",
       [&] {
         std::uint32_t stream = 0, size = 0;
         EXPECT_EQ(EvInstCommentReplace(ba_, 0, &instance_, "Moved by an hour.", &stream), 0u);
         EXPECT_NE(stream, 0u);
         const MV_Status st = EvInstCommentSizeGet(ba_, 0, &instance_, &size);
         // "Moved by an hour." has 17 characters, and the stored size includes the nul.
         EXPECT_EQ(size, 18u);
         return st;
       },
       0},
      {"EvInstCommentGet into a buffer one byte too small, then the next call",
       [&] {
         char buf[18] = {};
         std::uint32_t length = 0;
         // The buffer has the 18 bytes needed, but the call is told 17. The second call then has
         // to succeed on the same connection, so the refused one must not leave unread parts of
         // the answer behind.
         EXPECT_EQ(EvInstCommentGet(ba_, 0, &instance_, buf, 17, &length), KAL_BUFFER_TOO_SMALL);
         const MV_Status st = EvInstCommentGet(ba_, 0, &instance_, buf, sizeof buf, &length);
         EXPECT_STREQ(buf, "Moved by an hour.");
         return st;
       },
       0},
      {"EvInstCommentRemove, then no comment",
       [&] {
         EXPECT_EQ(EvInstCommentRemove(ba_, 0, &instance_), 0u);
         char buf[8] = {};
         std::uint32_t length = 0;
         return EvInstCommentGet(ba_, 0, &instance_, buf, sizeof buf, &length);
       },
       kNoStream},
      {"EvInstAttachReplace, a file that is not there",
       [&] {
         KalAttachment d{};
         return EvInstAttachReplace(ba_, 0, &instance_, &d, "/no/such/file", nullptr, nullptr);
       },
       KAL_NO_ATTACHED_FILE},
      {"EvInstAttachReplace, EvInstAttachSizeGet and EvInstAttachRemove",
       [&] {
         const std::string notes = run_->Drive() + "/notes.txt";
         kaltest::WriteFile(notes, "seven bytes");
         KalAttachment d{};
         d.word[0] = 1;
         d.kind = 1;
         d.code = 1;
         std::strcpy(d.text1, "notes.txt");
         std::uint32_t stream = 0, size = 0;
         EXPECT_EQ(EvInstAttachReplace(ba_, 0, &instance_, &d, notes.c_str(), &stream, nullptr), 0u);
         EXPECT_EQ(EvInstAttachSizeGet(ba_, 0, &instance_, &size), 0u);
         // The text has eleven characters, whatever it says of itself, and a file's size is
         // counted without a nul.
         EXPECT_EQ(size, 11u);
         return EvInstAttachRemove(ba_, 0, &instance_);
       },
       0},
      {"EvInstIsPersonal",
       [&] {
         std::uint8_t personal = 9;
         const MV_Status st = EvInstIsPersonal(ba_, &instance_, &ann_, &personal);
         EXPECT_LE(personal, 1u);
         return st;
       },
       0},
      {"WorkAsDesignate and WorkAsSelf",
       [&] {
         // The two calls form a pair: going back to herself leaves the session as the next row
         // expects it.
         EXPECT_EQ(WorkAsDesignate(ba_, 0, &ann_), 0u);
         return WorkAsSelf(ba_);
       },
       0},
      {"EventDeleteById, the event, then its residue",
       [&] {
         // This has to remain the last row, since the event and its instance are gone afterwards.
         // The residue call is given mode 1 and is refused for that.
         EXPECT_EQ(EventDeleteById(ba_, 0, &event_, nullptr, nullptr), 0u);
         return EventResidueDeleteById(ba_, 1, event_);
       },
       kBadMode},
  });
}

}  // namespace
