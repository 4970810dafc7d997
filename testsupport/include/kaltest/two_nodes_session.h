// What the tests over two nodes do before their cases: the nodes brought up,
// this program's client calls pointed at one node's registry and drive, and
// sessions opened there signed on as an operator. For test programs that
// define KAL_SOURCE_DIR and KAL_BUILD_DIR and link the client and node
// administration libraries.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "base/mv_list.h"
#include "client/baseaccess.h"
#include "client/events.h"
#include "client/ids.h"
#include "client/instances.h"
#include "client/items.h"
#include "client/signon.h"
#include "client/timestamps.h"
#include "kaltest/two_nodes.h"
#include "nodeadm/admclient.h"
#include "pl/paths.h"

namespace kaltest {

inline constexpr const char* kTwoNodesIni = "/users/kalvor/misc/kalvor.ini";

// This program's client calls go to side s's engine: its registry and drive,
// whose services file holds the engine's port.
inline void UseNode(const TwoNodes& nodes, TwoNodes::Side s) {
  const TwoNodes::Node& n = nodes.node(s);
  ::setenv("KALVOR_REGISTRY", n.registry.c_str(), 1);
  pl::set_drive_root(n.drive);
}

// Brings the two nodes up and points the client calls at node 1; call it
// under ASSERT_NO_FATAL_FAILURE.
inline void BringUpTwoNodes(std::unique_ptr<TwoNodes>* nodes, TwoNodes::Zwsd zwsd = TwoNodes::kWithoutZwsd) {
  *nodes = std::make_unique<TwoNodes>(KAL_SOURCE_DIR, KAL_BUILD_DIR, zwsd);
  ASSERT_TRUE((*nodes)->up()) << (*nodes)->output();
  UseNode(**nodes, TwoNodes::kA);
}

// A session with `node`'s engine signed on as `item`: through the local
// "UTL" section, or through `section` of the node 1 configuration (a remote
// engine's section). Null when either step fails.
inline BaseAccess* OpenSignedOn(std::uint16_t node, KalXItemId item, const std::string& password,
                                const char* section = nullptr) {
  BaseAccess* b = nullptr;
  const MV_Status opened = section == nullptr
                               ? SchedBaseOpen(&b, A_01_02, &node, kTwoNodesIni, "UTL")
                               : SchedBaseOpenExt(&b, A_01_02, &node, kTwoNodesIni, section, "127.0.0.1");
  if (opened != 0 || SchedBaseOpenForItem(b, &item, password.c_str(), KAL_SIGNON_SCRAMBLED) != 0) {
    (void)SchedBaseClose(&b);
    return nullptr;
  }
  return b;
}

// The administrator's session with side s's engine (as its sysop).
inline MV_Status OpenAdmin(const TwoNodes& nodes, TwoNodes::Side s, BaseAccess** ba) {
  const std::string node = std::to_string(nodes.node(s).node);
  return ansi_NodeOpen("127.0.0.1", node.c_str(), nodes.Password(s, "sysop").c_str(), ba);
}

// A session of side s's system operator, or of its operator `op` acting as
// `item`; the client calls go to side s from then on. Null on failure.
inline BaseAccess* OpenOnSide(const TwoNodes& nodes, TwoNodes::Side s, KalXItemId item = {0, 0},
                              const char* op = nullptr) {
  UseNode(nodes, s);
  BaseAccess* ba = nullptr;
  if (OpenAdmin(nodes, s, &ba) != 0 ||
      (op != nullptr &&
       SchedBaseOpenForItem(ba, &item, nodes.Password(s, op).c_str(), KAL_SIGNON_SCRAMBLED) != 0)) {
    (void)ansi_NodeClose(&ba);
    return nullptr;
  }
  return ba;
}

// The last 6000 characters of a text (a log's end, shown when a case fails).
inline std::string LogTail(const std::string& text) {
  return text.size() > 6000 ? text.substr(text.size() - 6000) : text;
}

// Shows the end of side s's log `name` on standard error.
inline void ShowLogTail(const TwoNodes& nodes, TwoNodes::Side s, const char* name) {
  std::cerr << name << " of drive " << (s == TwoNodes::kA ? "A" : "B") << " (end):\n"
            << LogTail(nodes.Log(s, name));
}

// Waits until the clock of the node of `ba` has left the second it reads
// now: a change goes stamped with the second it is sent in, and the other
// node takes only a newer one.
inline void NextSecond(BaseAccess* ba) {
  std::uint32_t start = 0, now = 0;
  ASSERT_EQ(0u, TimeStampGetCurrent(ba, 0, &start));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (TimeStampGetCurrent(ba, 0, &now) == 0 && now <= start && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GT(now, start);
}

// A new user of ba's node with this surname.
inline XItemId MakeUser(BaseAccess* ba, const char* surname) {
  KalItem item{};
  item.itemType = KAL_ITEM_USER;
  std::strcpy(item.x400Name.surname, surname);
  EXPECT_EQ(0u, ItemCreate(ba, &item)) << surname;
  return item.xItemId;
}

// The attendance's reminder as the node of `ba` holds it ("flag/minutes"),
// or the status of the read.
inline std::string Reminder(BaseAccess* ba, const XInstanceId& instance, const XItemId& item) {
  std::uint8_t flag = 0;
  std::uint32_t value = 0;
  const MV_Status st = EventAttendReminderGet(ba, &instance, &item, &flag, &value);
  return st == 0 ? std::to_string(flag) + "/" + std::to_string(value) : "status " + std::to_string(st);
}

// A meeting's record titled `title`; withFile: it describes an attached file
// of the first kind, named "minutes.txt" as its reader saves it.
inline KalEvent MeetingRecord(const char* title, bool withFile) {
  KalEvent ev{};
  EventRecordInit(&ev);
  std::strcpy(ev.title, title);
  if (withFile) {
    ev.attachment.word[0] = 1;
    ev.attachment.kind = 1;
    ev.attachment.code = 1;
    std::strcpy(ev.attachment.text1, "minutes.txt");
  }
  return ev;
}

// Books `ev` on ba's node with these attendees and one hour's occurrence at
// `start` (minutes since 1991); the new event's id.
inline XEventId BookMeeting(BaseAccess* ba, KalEvent ev, std::initializer_list<XItemId> attendees,
                            std::uint32_t start, const char* comment, const char* attachment) {
  MV_ListHandle items = nullptr, occurrences = nullptr;
  EXPECT_EQ(0u, MV_ListCreate(&items, sizeof(XItemId), 0, MV_LIST_NODATA, nullptr, nullptr));
  EXPECT_EQ(0u, MV_ListCreate(&occurrences, sizeof(KalTriple32), 0, MV_LIST_NODATA, nullptr, nullptr));
  for (const XItemId& i : attendees) EXPECT_EQ(0u, MV_ListAddTo(items, &i, nullptr));
  const KalTriple32 when{{start, 60, 0}};
  EXPECT_EQ(0u, MV_ListAddTo(occurrences, &when, nullptr));
  XEventId id{};
  EXPECT_EQ(0u, EventCreate(ba, 0, 0, &ev, items, occurrences, comment, attachment, &id, nullptr)) << ev.title;
  (void)MV_ListDestroy(&items);
  (void)MV_ListDestroy(&occurrences);
  return id;
}

}  // namespace kaltest
