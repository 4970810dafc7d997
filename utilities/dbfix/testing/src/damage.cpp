// Damaged nodes for the tests.
#include "dbfixtest/damage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "base/mv_list.h"
#include "caldb/context.h"
#include "caldb/events.h"
#include "caldb/groups.h"
#include "caldb/idtypes.h"
#include "caldb/items.h"
#include "caldb/tasks.h"
#include "recorddb/db.h"
#include "schema/kalvor.h"
#include "schema/records.h"
#include "schema/testnode.h"

namespace dbfixtest {
namespace {

constexpr std::uint32_t kPage = 4096;
constexpr std::uint32_t kPageHeader = 4;
constexpr int kUsers = 2;
constexpr int kEvents = 3;
constexpr std::uint32_t kSetWords = 12;

std::uint32_t SlotSize(int file) {
  switch (file) {
    case kalvor::EVENTREC_FILE: return kalvor::EVENTREC_SLOT;
    case kalvor::ITEMREC_FILE: return kalvor::ITEMREC_SLOT;
    case kalvor::INSTANCEREC_FILE: return kalvor::INSTANCEREC_SLOT;
    default: return 0;
  }
}

const char* FileName(int file) {
  switch (file) {
    case kalvor::EVENTREC_FILE: return "event.dat";
    case kalvor::ITEMREC_FILE: return "item.dat";
    case kalvor::INSTANCEREC_FILE: return "instance.dat";
    default: return "";
  }
}

std::string U32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}
std::string U16(std::uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::uint32_t Dba(int file, std::uint32_t slot) { return (static_cast<std::uint32_t>(file) << 24) | slot; }

}  // namespace

std::uint64_t SlotOffset(int file, std::uint32_t slot) {
  const std::uint32_t size = SlotSize(file);
  const std::uint32_t per_page = (kPage - kPageHeader) / size;
  return static_cast<std::uint64_t>((slot - 1) / per_page + 1) * kPage + kPageHeader +
         ((slot - 1) % per_page) * size;
}

DamagedNode::DamagedNode(bool foreign) {
  kaltest::MakeNode(inst_, kNodeId, "N1");
  kaltest::WriteFile(inst_.drive() + "/users/kalvor/misc/kalvor.ini", "[7]\nname=N1\nversion=A.02.50\n");
  kaltest::WriteFile(native_perm() + "/remotenode.ini", "");
  std::filesystem::create_directories(inst_.drive() + "/users/kalvor/log");
  Fill(foreign);
}

void DamagedNode::Fill(bool foreign) {
  TASK_HANDLE task{};
  ASSERT_EQ(dt_opentask(&task), 0);
  ASSERT_EQ(kaltest::OpenNode(&task, inst_.drive().empty() ? "" : "/users/kalvor/db/nodes/N1", "o"), 0);
  SessionContext ctx;
  ctx.task = &task;
  ctx.baseOpen = true;
  ctx.nodeDb = 0;
  ctx.nodeId = kNodeId;
  ctx.actingItem = ctx.signedOnItem = {kSysopItem, kNodeId};
  std::vector<kalvor::XItemId> users;
  for (int i = 0; i < kUsers; ++i) {
    kalvor::XItemId id{};
    EXPECT_EQ(db_ItemAllocate(ctx, 0, ITEM_USER, "", &id), 0u);
    users.push_back(id);
  }
  if (foreign) {
    kalvor::XItemId id{};
    EXPECT_EQ(db_ItemAllocate(ctx, ITEM_ALLOCATE_FOREIGN, ITEM_USER, "foreign", &id), 0u);
  }
  // Events belong to the user who makes them.
  ctx.actingItem = ctx.signedOnItem = users[0];
  for (int e = 0; e < kEvents; ++e) {
    MV_ListHandle attendees = nullptr, instances = nullptr;
    ASSERT_EQ(MV_ListCreate(&attendees, sizeof(kalvor::XItemId), sizeof(kalvor::AttendeeRec), MV_LIST_UNIQUE,
                            MV_ListCompareBytes, nullptr),
              0u);
    ASSERT_EQ(MV_ListCreate(&instances, sizeof(kalvor::InstanceRec), 0, MV_LIST_NODATA, MV_ListCompareBytes,
                            nullptr),
              0u);
    for (const kalvor::XItemId& id : users) {
      kalvor::AttendeeRec rec{};
      rec.xAttendeeId.xItemId = id;
      EXPECT_EQ(MV_ListAddTo(attendees, &id, &rec), 0u);
    }
    for (int k = 0; k < 2; ++k) {
      kalvor::InstanceRec rec{};
      rec.start = static_cast<std::uint32_t>(12000 + e * 10 + k);
      rec.duration = 60;
      EXPECT_EQ(MV_ListAddTo(instances, &rec, nullptr), 0u);
    }
    kalvor::EventRec event{};
    event.u8_54 = 1;
    std::strcpy(event.title, "Planning");
    kalvor::XEventId newId{};
    EXPECT_EQ(db_EventCreate(ctx, 0, 0, &event, kUsers, attendees, 2, instances, 0, 0, &newId), 0u);
    (void)MV_ListDestroy(&attendees);
    (void)MV_ListDestroy(&instances);
    ++events_;
  }
  // A group with the other user in it and a task: their files and sets are
  // walked by the passes too, so a clean node must stay clean with them.
  kalvor::GroupRec group{};
  group.private_ = GROUP_PRIVATE;
  std::strcpy(group.name, "Team");
  kalvor::XGroupId groupId{};
  EXPECT_EQ(db_GroupCreate(ctx, 0, group, &groupId), 0u);
  kalvor::MemberRec member{};
  member.member = users[1];
  EXPECT_EQ(db_GroupAddTo(ctx, 1, groupId, std::span(&member, 1)), 0u);
  kalvor::TskRec tsk{};
  tsk.taskClass = 1;
  tsk.weight = 1;
  std::strcpy(tsk.title, "Minutes");
  kalvor::XTskId tskId{};
  EXPECT_EQ(db_TskCreate(ctx, 0, tsk, &tskId), 0u);
  EXPECT_EQ(d_close(&task), 0);
  EXPECT_EQ(dt_closetask(&task), 0);
}

std::string DamagedNode::DataPath(int file) const { return native_perm() + "/" + FileName(file); }

void DamagedNode::WriteAt(int file, std::uint64_t offset, const std::string& bytes) const {
  std::fstream f(DataPath(file), std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f.good()) << DataPath(file);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good());
}

std::string DamagedNode::ReadSlot(int file, std::uint32_t slot, std::size_t bytes) const {
  std::ifstream f(DataPath(file), std::ios::binary);
  f.seekg(static_cast<std::streamoff>(SlotOffset(file, slot)));
  std::string out(bytes, '\0');
  f.read(out.data(), static_cast<std::streamsize>(bytes));
  return out;
}

std::uint32_t DamagedNode::Page0Word(int file, int word) const {
  std::ifstream f(DataPath(file), std::ios::binary);
  f.seekg(word * 4);
  unsigned char b[4] = {};
  f.read(reinterpret_cast<char*>(b), 4);
  return static_cast<std::uint32_t>(b[0]) | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::map<std::string, std::string> DamagedNode::Hashes() const {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(native_perm())) {
    const std::string bytes = kaltest::ReadFile(e.path().string());
    out[e.path().filename().string()] =
        std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>{}(bytes));
  }
  return out;
}

std::uint32_t DamagedNode::BreakSetChain() {
  // Instance slot: header, its attendee set, then its membership in the
  // event's instance set (owner, previous, next).
  const int f = kalvor::INSTANCEREC_FILE;
  const std::uint32_t second = 2;
  WriteAt(f, SlotOffset(f, second) + 6 + kSetWords + 4, U32(Dba(f, 5)));
  return Dba(f, second);
}

std::uint32_t DamagedNode::WrongCount() {
  const int f = kalvor::EVENTREC_FILE;
  WriteAt(f, SlotOffset(f, 1) + 6, U32(1));
  return Dba(f, 1);
}

std::uint32_t DamagedNode::BadDeleteChain() {
  WriteAt(kalvor::ITEMREC_FILE, 0, U32(1));
  return kalvor::ITEMREC_FILE;
}

std::uint32_t DamagedNode::TruncateFile() {
  const int f = kalvor::EVENTREC_FILE;
  std::filesystem::resize_file(DataPath(f), SlotOffset(f, 2));
  return f;
}

std::uint32_t DamagedNode::CutBelowHeader() {
  const int f = kalvor::EVENTREC_FILE;
  std::filesystem::resize_file(DataPath(f), 100);
  return f;
}

std::uint32_t DamagedNode::BadRecordId() {
  const int f = kalvor::ITEMREC_FILE;
  const std::uint32_t slot = Page0Word(f, 1) - 1;
  WriteAt(f, SlotOffset(f, slot), U16(99));
  return Dba(f, slot);
}

std::uint32_t DamagedNode::StrayLockBit() {
  const int f = kalvor::ITEMREC_FILE;
  const std::uint32_t slot = Page0Word(f, 1) - 1;
  WriteAt(f, SlotOffset(f, slot), U16(static_cast<std::uint16_t>((kalvor::ITEMREC - 10000) | 0x4000)));
  return Dba(f, slot);
}

std::uint32_t DamagedNode::DeletedSlotBadLink() {
  const int f = kalvor::ITEMREC_FILE;
  const std::uint32_t slot = Page0Word(f, 1) - 1;
  WriteAt(f, SlotOffset(f, slot), U16(static_cast<std::uint16_t>(~(kalvor::ITEMREC - 10000))) + U32(slot));
  return Dba(f, slot);
}

}  // namespace dbfixtest
