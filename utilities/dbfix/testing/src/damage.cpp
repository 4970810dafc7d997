// Damaged nodes for the tests.
#include "dbfixtest/damage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "base/mv_list.h"
#include "caldb/context.h"
#include "caldb/events.h"
#include "caldb/groups.h"
#include "caldb/idtypes.h"
#include "caldb/items.h"
#include "caldb/streams.h"
#include "caldb/tasks.h"
#include "dbfix/dbio.h"
#include "dbfix/env.h"
#include "dbfix/fix.h"
#include "dbfix/frame.h"
#include "pl/fs.h"
#include "recorddb/db.h"
#include "schema/kalvor.h"
#include "schema/records.h"
#include "schema/testnode.h"

namespace dbfixtest {
namespace {

// Fills a small node through the calendar layer and then damages its closed files on purpose. Some
// damage is a raw write at an offset SlotOffset computes from file and slot; the rest goes through
// Edit, which opens the database with the utility's own primitives and hands it to a body. Fixed
// slot numbers in the damage rely on the order in which Fill creates records. Sessions and edits
// are closed before control returns, so raw writes never overlap with an open database.
constexpr std::uint32_t kPage = 4096;
constexpr std::uint32_t kPageHeader = 4;
constexpr int kUsers = 2;
constexpr int kEvents = 3;
// Counted in bytes: three words of four bytes, the room a record gives to one set it owns.
constexpr std::uint32_t kSetWords = 12;
// A comment of 300 bytes takes more than one block.
constexpr std::size_t kCommentBytes = 300;
// Record types and fields of the stream store, as the utility names them.
constexpr std::uint16_t kStreamType = 5;
constexpr std::int32_t kStreamNumBlock = 5010, kStreamFirst = 5013;
// A field number is the record type times 1000 plus the field's index, so 5013 is field 13 of type
// 5 and 3001 is field 1 of type 3.
constexpr std::int32_t kFieldsPerRecord = 1000;
constexpr std::int32_t kInstanceEventId = 3001;
constexpr std::uint32_t kNoEvent = 99999;
constexpr std::uint32_t kItemFile = 4;
constexpr std::uint32_t kRandomStartBase = 12000;
constexpr std::size_t kRandomCommentMax = 1200;
// Larger than the longest comment Fill draws (1200 bytes), so one read takes in a whole comment.
constexpr std::size_t kCommentReadMax = 4096;

// The salt shifts the alphabet: salt 0 starts at 'a', salt 1 at 'b'. Fill passes the event's
// index, at most 23, so no two events start with the same letter and a mixed-up stream shows in
// the text of Events.
std::vector<std::byte> CommentBytes(std::size_t size, std::uint32_t salt) {
  std::vector<std::byte> out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::byte>('a' + (i + salt) % 26);
  return out;
}

// A session on the node for the calendar layer, closed with the holder.
struct NodeSession {
  TASK_HANDLE task{};
  SessionContext ctx;
  NodeSession() {
    EXPECT_EQ(dt_opentask(&task), 0);
    EXPECT_EQ(kaltest::OpenNode(&task, "/users/kalvor/db/nodes/N1", "o"), 0);
    // The context points into this object, which is why copying is deleted: a copy would go on
    // using the first holder's task handle.
    ctx.task = &task;
    ctx.baseOpen = true;
    ctx.nodeDb = 0;
    ctx.nodeId = kNodeId;
    ctx.clientIdentified = true;
    // Sessions start as the system operator. Fill and Events then switch to a user, since the
    // acting item decides who owns or reads an event.
    ctx.actingItem = ctx.signedOnItem = {kSysopItem, kNodeId};
  }
  ~NodeSession() {
    EXPECT_EQ(d_close(&task), 0);
    EXPECT_EQ(dt_closetask(&task), 0);
  }
  NodeSession(const NodeSession&) = delete;
  NodeSession& operator=(const NodeSession&) = delete;
};

std::uint32_t SlotSize(int file) {
  switch (file) {
    case kalvor::EVENTREC_FILE: return kalvor::EVENTREC_SLOT;
    case kalvor::ITEMREC_FILE: return kalvor::ITEMREC_SLOT;
    case kalvor::INSTANCEREC_FILE: return kalvor::INSTANCEREC_SLOT;
    case kalvor::ATTENDEEREC_FILE: return kalvor::ATTENDEEREC_SLOT;
    default: return 0;
  }
}

const char* FileName(int file) {
  switch (file) {
    case kalvor::EVENTREC_FILE: return "event.dat";
    case kalvor::ITEMREC_FILE: return "item.dat";
    case kalvor::INSTANCEREC_FILE: return "instance.dat";
    case kalvor::ATTENDEEREC_FILE: return "attendee.dat";
    default: return "";
  }
}

// Bytes go out lowest first, whatever the host's byte order, matching how Page0Word puts them
// together: 0x01020304 becomes 04 03 02 01.
std::string U32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}
std::string U16(std::uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::uint32_t Dba(int file, std::uint32_t slot) { return (static_cast<std::uint32_t>(file) << 24) | slot; }

}  // namespace

// Slots count from 1 and page zero holds none, hence the minus one and the plus one. Slots do not
// cross pages: with a slot of 100 bytes, 40 fit in the 4092 usable bytes, so slot 41 is the first
// of page two, at 2 * 4096 + 4 = 8196. The file must be one SlotSize knows, as its size is a
// divisor.
std::uint64_t SlotOffset(int file, std::uint32_t slot) {
  const std::uint32_t size = SlotSize(file);
  const std::uint32_t per_page = (kPage - kPageHeader) / size;
  return static_cast<std::uint64_t>((slot - 1) / per_page + 1) * kPage + kPageHeader +
         ((slot - 1) % per_page) * size;
}

DamagedNode::DamagedNode(const Contents& contents) {
  kaltest::MakeNode(inst_, kNodeId, "N1");
  kaltest::WriteFile(inst_.drive() + "/users/kalvor/misc/kalvor.ini", "[7]\nname=N1\nversion=A.02.50\n");
  kaltest::WriteFile(native_perm() + "/remotenode.ini", "");
  std::filesystem::create_directories(inst_.drive() + "/users/kalvor/log");
  Fill(contents);
}

// Kept apart from the constructor because ASSERT macros return from the function around them,
// which has to be a void one.
void DamagedNode::Fill(const Contents& contents) {
  NodeSession s;
  SessionContext& ctx = s.ctx;
  // One generator serves all draws, so a seed gives the same node again only while the order and
  // number of draws stay the same. A draw added in the middle changes everything after it. With
  // seed 0 nothing is drawn.
  std::mt19937 random(contents.seed);
  const auto draw = [&](int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); };
  const bool drawn = contents.seed != 0;
  std::vector<kalvor::XItemId> users;
  // At least two users are needed in either case: the group below takes users[1] as its member.
  const int userCount = drawn ? draw(2, 6) : kUsers;
  for (int i = 0; i < userCount; ++i) {
    kalvor::XItemId id{};
    EXPECT_EQ(db_ItemAllocate(ctx, 0, ITEM_USER, "", &id), 0u);
    users.push_back(id);
  }
  if (contents.foreign) {
    kalvor::XItemId id{};
    EXPECT_EQ(db_ItemAllocate(ctx, ITEM_ALLOCATE_FOREIGN, ITEM_USER, "foreign", &id), 0u);
  }
  const int eventCount = drawn ? draw(3, 24) : kEvents;
  for (int e = 0; e < eventCount; ++e) {
    // Events belong to the user who makes them; the fixed ones to the first
    // user, with every user attending two instances.
    const kalvor::XItemId owner = drawn ? users[static_cast<std::size_t>(draw(0, userCount - 1))] : users[0];
    ctx.actingItem = ctx.signedOnItem = owner;
    MV_ListHandle attendees = nullptr, instances = nullptr;
    ASSERT_EQ(MV_ListCreate(&attendees, sizeof(kalvor::XItemId), sizeof(kalvor::AttendeeRec), MV_LIST_UNIQUE,
                            MV_ListCompareBytes, nullptr),
              0u);
    ASSERT_EQ(MV_ListCreate(&instances, sizeof(kalvor::InstanceRec), 0, MV_LIST_NODATA, MV_ListCompareBytes,
                            nullptr),
              0u);
    MadeEvent made;
    made.owner = owner.itemId;
    for (const kalvor::XItemId& id : users) {
      // The owner always attends and uses up no draw; each other user of a drawn node is left out
      // half the time. In the fixed node both users attend.
      if (drawn && id.itemId != owner.itemId && draw(0, 1) == 0) continue;
      kalvor::AttendeeRec rec{};
      rec.xAttendeeId.xItemId = id;
      EXPECT_EQ(MV_ListAddTo(attendees, &id, &rec), 0u);
      made.attendees.push_back(id.itemId);
    }
    // The first three events have two instances each, as in the fixed
    // node: the named damage aims at their slots.
    const int instanceCount = drawn && e >= kEvents ? draw(1, 3) : 2;
    for (int k = 0; k < instanceCount; ++k) {
      kalvor::InstanceRec rec{};
      // Steps of ten keep the starts of all events apart, as an event has three instances at most:
      // the third event's second instance starts at 12000 + 20 + 1 = 12021.
      rec.start = static_cast<std::uint32_t>(kRandomStartBase + e * 10 + k);
      rec.duration = drawn ? static_cast<std::uint32_t>(draw(15, 240)) : 60;
      EXPECT_EQ(MV_ListAddTo(instances, &rec, nullptr), 0u);
    }
    std::uint32_t& comment = made.comment;
    // Asking for a stream guarantees one on the first event, 300 bytes long. In a drawn node each
    // other event has one chance in three and a length of 1 to 1200 bytes. The stream is made
    // before the event because db_EventCreate takes its number; without one the number stays 0.
    if ((contents.stream && e == 0) || (drawn && draw(0, 2) == 0)) {
      const std::size_t bytes =
          drawn && e != 0 ? static_cast<std::size_t>(draw(1, static_cast<int>(kRandomCommentMax))) : kCommentBytes;
      EXPECT_EQ(LockStreamCreate(ctx, {kStreamopItem, kNodeId}, owner, 0,
                                 CommentBytes(bytes, static_cast<std::uint32_t>(e)), 0, &comment),
                0u);
    }
    kalvor::EventRec event{};
    event.u8_54 = 1;
    std::strcpy(event.title, "Planning");
    if (drawn) std::snprintf(event.title, sizeof event.title, "Event %d", e);
    kalvor::XEventId newId{};
    EXPECT_EQ(db_EventCreate(ctx, 0, 0, &event, static_cast<std::uint32_t>(made.attendees.size()), attendees,
                             static_cast<std::uint16_t>(instanceCount), instances, comment, 0, &newId),
              0u);
    (void)MV_ListDestroy(&attendees);
    (void)MV_ListDestroy(&instances);
    made.id = newId.eventId;
    made_.push_back(made);
  }
  // A group with the other user in it and a task: their files and sets are
  // walked by the passes too, so a clean node must stay clean with them.
  ctx.actingItem = ctx.signedOnItem = users[0];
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
}

std::map<std::uint32_t, std::string> DamagedNode::Events() const {
  std::map<std::uint32_t, std::string> out;
  NodeSession s;
  for (const MadeEvent& made : made_) {
    const std::uint32_t id = made.id;
    // Reading as the owner matches how the event was made; the owner comes from made_, not from
    // the files, so damage to the stored owner cannot change who asks.
    s.ctx.actingItem = s.ctx.signedOnItem = {made.owner, kNodeId};
    MV_ListHandle instances = nullptr, attendees = nullptr;
    EXPECT_EQ(MV_ListCreate(&instances, sizeof(kalvor::XInstanceId), sizeof(kalvor::InstanceRec), 0, nullptr,
                            nullptr),
              0u);
    EXPECT_EQ(MV_ListCreate(&attendees, sizeof(kalvor::XAttendeeId), sizeof(kalvor::AttendeeRec), 0, nullptr,
                            nullptr),
              0u);
    kalvor::EventRec event{};
    std::uint32_t n[3] = {};
    const MV_Status st = db_EventGetById(s.ctx, {id, kNodeId, 0}, s.ctx.actingItem, &event, instances, attendees,
                                         &n[0], &n[1], &n[2]);
    // A failed read is not a test failure here: on a damaged node it simply leaves the id out of
    // the map.
    if (st == 0) {
      std::ostringstream text;
      text << event.title << " owner " << event.owner.itemId << " comment " << event.commentStream;
      if (event.commentStream != 0) {
        std::vector<std::byte> bytes(kCommentReadMax);
        std::uint32_t read = 0, left = 0;
        EXPECT_EQ(LockStreamGet(s.ctx, s.ctx.actingItem, event.commentStream, 0, bytes, &read, &left), 0u);
        text << " of " << read << "+" << left << " bytes "
             << std::hash<std::string>{}(std::string(reinterpret_cast<const char*>(bytes.data()), read));
      }
      std::vector<std::string> parts;
      kalvor::XInstanceId iid{};
      kalvor::InstanceRec inst{};
      for (MV_Status l = MV_ListGetFirst(instances, &iid, &inst); l == 0;
           l = MV_ListGetNext(instances, &iid, &inst))
        parts.push_back(" instance " + std::to_string(iid.instanceId) + " at " + std::to_string(inst.start) + "+" +
                        std::to_string(inst.duration));
      kalvor::XAttendeeId aid{};
      kalvor::AttendeeRec att{};
      for (MV_Status l = MV_ListGetFirst(attendees, &aid, &att); l == 0; l = MV_ListGetNext(attendees, &aid, &att))
        parts.push_back(" attendee " + std::to_string(aid.xInstanceId.instanceId) + "/" +
                        std::to_string(aid.xItemId.itemId));
      // Sorting takes the list order out of the comparison, so sets relinked in another order
      // still give the same text. The order is that of strings, with attendees before instances,
      // and has no meaning beyond being stable.
      std::sort(parts.begin(), parts.end());
      for (const std::string& p : parts) text << p;
      out[id] = text.str();
    }
    (void)MV_ListDestroy(&instances);
    (void)MV_ListDestroy(&attendees);
  }
  return out;
}

std::string DamagedNode::DataPath(int file) const { return native_perm() + "/" + FileName(file); }

void DamagedNode::WriteAt(int file, std::uint64_t offset, const std::string& bytes) const {
  // Opening for input as well as output keeps the rest of the file; output alone would truncate
  // it. Nothing checks the offset, and a write past the end would lengthen the file.
  std::fstream f(DataPath(file), std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f.good()) << DataPath(file);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good());
}

std::string DamagedNode::ReadSlot(int file, std::uint32_t slot, std::size_t bytes) const {
  std::ifstream f(DataPath(file), std::ios::binary);
  f.seekg(static_cast<std::streamoff>(SlotOffset(file, slot)));
  // The buffer starts as zeros, so a slot that is cut off or lies past the end of the file reads
  // as zero bytes rather than as an error.
  std::string out(bytes, '\0');
  f.read(out.data(), static_cast<std::streamsize>(bytes));
  return out;
}

// Word 0 is the head of the delete chain and word 1 the next slot not yet used, so word 1 minus
// one is the last slot in use. A page that cannot be read gives 0, which ScrambleRecord treats as
// an empty file.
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
    // The standard promises equal std::hash values only within one run of a program, so these
    // digests are for comparing before and after in one test, not for storing.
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
  // The header is 6 bytes, a two-byte id and a four-byte address. Skipping it, the attendee set
  // (12) and the owner word (4) leads to the previous pointer at byte 22. Slot 5 belongs to the
  // third event, so the pointer leaves its own set.
  WriteAt(f, SlotOffset(f, second) + 6 + kSetWords + 4, U32(Dba(f, 5)));
  return Dba(f, second);
}

std::uint32_t DamagedNode::WrongCount() {
  const int f = kalvor::EVENTREC_FILE;
  // The count is the first word after the 6-byte header. Only the count changes; the chain still
  // holds both instances.
  WriteAt(f, SlotOffset(f, 1) + 6, U32(1));
  return Dba(f, 1);
}

std::uint32_t DamagedNode::BadDeleteChain() {
  WriteAt(kalvor::ITEMREC_FILE, 0, U32(1));
  return kalvor::ITEMREC_FILE;
}

std::uint32_t DamagedNode::TruncateFile() {
  const int f = kalvor::EVENTREC_FILE;
  // The cut falls where slot 2 would begin, which leaves page zero, the page header and slot 1.
  // Page zero still counts the slots that are gone.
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
  // Fill deletes no items, so the last slot in use is a live one: if the next free slot is 9, this
  // takes slot 8.
  const std::uint32_t slot = Page0Word(f, 1) - 1;
  WriteAt(f, SlotOffset(f, slot), U16(99));
  return Dba(f, slot);
}

std::uint32_t DamagedNode::StrayLockBit() {
  const int f = kalvor::ITEMREC_FILE;
  const std::uint32_t slot = Page0Word(f, 1) - 1;
  // Schema constants lie 10000 above the type number stored in a slot. The type stays readable
  // under the lock bit 0x4000, unlike in BadRecordId.
  WriteAt(f, SlotOffset(f, slot), U16(static_cast<std::uint16_t>((kalvor::ITEMREC - 10000) | 0x4000)));
  return Dba(f, slot);
}

std::uint32_t DamagedNode::DeletedSlotBadLink() {
  const int f = kalvor::ITEMREC_FILE;
  const std::uint32_t slot = Page0Word(f, 1) - 1;
  // A deleted slot holds the complement of its type, 0xFFFC for a type 3, and then its link in
  // place of the address word. Both are written in one go. The head in page zero is left alone, so
  // the slot is also not entered in the delete chain.
  WriteAt(f, SlotOffset(f, slot), U16(static_cast<std::uint16_t>(~(kalvor::ITEMREC - 10000))) + U32(slot));
  return Dba(f, slot);
}

std::uint32_t DamagedNode::BadAddressWord() {
  const int f = kalvor::ATTENDEEREC_FILE;
  // The address word follows the two-byte id and normally names the record's own slot, the match
  // FindRecord tests before it accepts a record.
  WriteAt(f, SlotOffset(f, 1) + 2, U32(Dba(f, 2)));
  return Dba(f, 1);
}

std::uint32_t DamagedNode::OrphanInstances() {
  const int f = kalvor::INSTANCEREC_FILE;
  Edit(*this, [&](dbfix::Eb& eb) {
    auto rec = std::make_unique<dbfix::Record>();
    // With two instances per event, slots 3 and 5 are the first instances of the second and third
    // event. Only the event id field is set here; nothing relinks the sets. The address returned
    // is that of slot 3 alone.
    for (std::uint32_t slot : {3u, 5u}) {
      ASSERT_EQ(dbfix::read_record(eb, *rec, Dba(f, slot)), 0u);
      ASSERT_EQ(dbfix::fix_uid(eb, *rec, kInstanceEventId, kNoEvent), 0u);
      ASSERT_EQ(dbfix::write_back(eb, *rec), 0u);
    }
  });
  return Dba(f, 3);
}

// Needs a node with at least one stream, otherwise the assertion fails and 0 comes back. The
// read-only Edit has closed the database by the time the callers open it for update.
std::uint32_t DamagedNode::FirstStream() const {
  std::uint32_t dba = 0;
  Edit(
      *this,
      [&](dbfix::Eb& eb) {
        auto rec = std::make_unique<dbfix::Record>();
        ASSERT_TRUE(FindRecord(eb, *rec, kStreamType, [](const dbfix::Record&) { return true; }));
        dba = rec->dba;
      },
      false);
  return dba;
}

std::uint32_t DamagedNode::CutStreamChain() {
  const std::uint32_t stream = FirstStream();
  Edit(*this, [&](dbfix::Eb& eb) {
    auto rec = std::make_unique<dbfix::Record>();
    std::uint32_t first = 0;
    ASSERT_EQ(dbfix::read_record(eb, *rec, stream), 0u);
    ASSERT_EQ(dbfix::get_uid(eb, &first, *rec, kStreamFirst), 0u);
    ASSERT_EQ(dbfix::read_record(eb, *rec, first), 0u);
    // The block's first field is addressed through its own type, so a block of type 6 gives field
    // 6000. Its new value is slot 1 of file 4. The block is what changes, but the stream's address
    // is returned.
    ASSERT_EQ(dbfix::fix_uid(eb, *rec, dbfix::id_type(rec->id) * kFieldsPerRecord, dbfix::make_dba(kItemFile, 1)),
              0u);
    ASSERT_EQ(dbfix::write_back(eb, *rec), 0u);
  });
  return stream;
}

std::uint32_t DamagedNode::WrongBlockCount() {
  const std::uint32_t stream = FirstStream();
  Edit(*this, [&](dbfix::Eb& eb) {
    auto rec = std::make_unique<dbfix::Record>();
    std::uint32_t blocks = 0;
    ASSERT_EQ(dbfix::read_record(eb, *rec, stream), 0u);
    ASSERT_EQ(dbfix::get_uid(eb, &blocks, *rec, kStreamNumBlock), 0u);
    ASSERT_EQ(dbfix::fix_uid(eb, *rec, kStreamNumBlock, blocks + 1), 0u);
    ASSERT_EQ(dbfix::write_back(eb, *rec), 0u);
  });
  return stream;
}

std::uint32_t DamagedNode::ScrambleRecord(std::uint32_t seed) {
  std::mt19937 random(seed);
  const auto draw = [&](std::uint32_t from, std::uint32_t to) {
    return std::uniform_int_distribution<std::uint32_t>(from, to)(random);
  };
  const int files[] = {kalvor::EVENTREC_FILE, kalvor::INSTANCEREC_FILE, kalvor::ATTENDEEREC_FILE};
  const int f = files[draw(0, std::size(files) - 1)];
  const std::uint32_t next = Page0Word(f, 1);
  // Without a used slot the range 1 to next - 1 would be empty, which the distribution does not
  // allow. The 0 returned cannot be mistaken for a record, as slots start at 1.
  if (next <= 1) return 0;
  const std::uint32_t slot = draw(1, next - 1);
  const std::uint32_t size = SlotSize(f);
  const std::uint32_t bytes = draw(1, 4);
  // The upper limit keeps the noise inside the slot, though it may hit the id and address as well
  // as the fields. Drawn bytes can equal the old ones, so a seed may leave the record unchanged.
  const std::uint32_t at = draw(0, size - bytes);
  std::string noise(bytes, '\0');
  for (char& c : noise) c = static_cast<char>(draw(0, 255));
  WriteAt(f, SlotOffset(f, slot) + at, noise);
  return Dba(f, slot);
}

void Edit(const DamagedNode& node, const std::function<void(dbfix::Eb&)>& body, bool fix) {
  const std::filesystem::path old = std::filesystem::current_path();
  // The utility is started in the node's own directory, and the old directory is restored below. A
  // failure here returns before output is captured, so there is nothing to undo.
  ASSERT_TRUE(pl::change_dir(node.perm()));
  std::unique_ptr<dbfix::Eb> eb;
  char prog[] = "edit", fixing[] = "-f";
  char* argv[] = {prog, fix ? fixing : nullptr, nullptr};
  // The frame's banners are no one's business; a failure's report, which
  // goes to the same output, is shown again.
  const bool failed = testing::Test::HasFailure();
  testing::internal::CaptureStdout();
  const dbfix::Code opened = dbfix::init(&eb, fix ? 2 : 1, argv, "", "", dbfix::InitOptions{});
  const dbfix::Code ready = opened == 0 ? dbfix::init_open(*eb) : opened;
  if (ready == 0) body(*eb);
  // Also runs when init_open or the body failed, provided init made an environment. It comes
  // before the capture ends so that closing messages are caught too.
  if (eb) dbfix::end_prog(std::move(eb), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  std::filesystem::current_path(old);
  EXPECT_EQ(ready, 0u) << out;
  if (!failed && testing::Test::HasFailure()) std::fputs(out.c_str(), stdout);
}

// On success the record is left in rec. A read error ends the search with false, just like finding
// nothing, so callers cannot tell the two apart. The type is used as an index without a check.
bool FindRecord(dbfix::Eb& eb, dbfix::Record& rec, std::uint16_t type,
                const std::function<bool(const dbfix::Record&)>& match) {
  const int file = eb.rec_tab[type].file;
  for (std::uint32_t s = 1; s < eb.filedata_tab[static_cast<std::size_t>(file)].nextslot; ++s) {
    if (dbfix::read_record(eb, rec, dbfix::make_dba(static_cast<std::uint32_t>(file), s)) != 0) return false;
    // Skips slots whose address word does not name themselves, deleted slots, and other types that
    // share the file.
    if (rec.own != rec.dba || dbfix::id_deleted(rec.id) || dbfix::id_type(rec.id) != type) continue;
    if (match(rec)) return true;
  }
  return false;
}

}  // namespace dbfixtest
