// A node of many events, made and read through the calendar layer.
#include "dbfixtest/large_node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "base/mv_list.h"
#include "caldb/context.h"
#include "caldb/events.h"
#include "idbins.h"
#include "caldb/idtypes.h"
#include "caldb/items.h"
#include "locksets.h"
#include "recaccess.h"
#include "recclear.h"
#include "recvalid.h"
#include "caldb/sessions.h"
#include "caldb/transactions.h"
#include "dbfixtest/damage.h"
#include "recorddb/db.h"
#include "schema/records.h"
#include "schema/testnode.h"
#include "stamps_internal.h"
#include "events_internal.h"
#include "eventdelete_internal.h"
#include "eventchanges_internal.h"

namespace dbfixtest {
namespace {

// Builds a node of a requested number of events, thins it out and reads it back. Fill and
// DeleteEverySecond carry out the calendar layer's single-event operations step by step, so that
// one transaction can cover many events. The ids kept in ids_ link the calls: Fill records them,
// DeleteEverySecond drops the deleted ones and ReadBack asks for those left. Each of these methods
// opens its own Session, which closes the node when the method returns.
constexpr int kUsers = 2;
constexpr std::uint32_t kFirstStart = 12000;
constexpr int kPerCommit = 1000;

// The node open in one-user mode for one session of the system operator.
class Session {
 public:
  Session() {
    EXPECT_EQ(dt_opentask(&task_), 0);
    EXPECT_EQ(kaltest::OpenNode(&task_, "/users/kalvor/db/nodes/N1", "o"), 0);
    ctx_.task = &task_;
    ctx_.baseOpen = true;
    ctx_.nodeDb = 0;
    ctx_.nodeId = kNodeId;
    ctx_.actingItem = ctx_.signedOnItem = {kSysopItem, kNodeId};
  }
  ~Session() {
    EXPECT_EQ(d_close(&task_), 0);
    EXPECT_EQ(dt_closetask(&task_), 0);
  }
  // The context holds a pointer to task_, so a copied session would work on, and close, the wrong
  // handle.
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  SessionContext& ctx() { return ctx_; }

 private:
  TASK_HANDLE task_{};
  SessionContext ctx_;
};

// A list of fixed-size elements, destroyed with its holder.
struct List {
  MV_ListHandle h = nullptr;
  List(std::uint32_t idSize, std::uint32_t dataSize, std::uint32_t flags = 0) {
    EXPECT_EQ(MV_ListCreate(&h, idSize, dataSize, flags, MV_ListCompareBytes, nullptr), 0u);
  }
  // Assertions leave a function early, so the lists are freed here rather than at the end of each
  // loop.
  ~List() { (void)MV_ListDestroy(&h); }  // test clean-up
  List(const List&) = delete;
  List& operator=(const List&) = delete;
};

// The ids and data of every element of the list, in its order.
template <typename Id, typename Data>
std::string Elements(MV_ListHandle list) {
  std::string out;
  Id id{};
  Data data{};
  for (MV_Status st = MV_ListGetFirst(list, &id, &data); st == 0; st = MV_ListGetNext(list, &id, &data)) {
    out.append(reinterpret_cast<const char*>(&id), sizeof id);
    out.append(reinterpret_cast<const char*>(&data), sizeof data);
    // Cleared before each step so that nothing of the previous element can remain in the bytes if
    // a later one fills less.
    id = Id{};
    data = Data{};
  }
  return out;
}

}  // namespace

LargeNode::LargeNode(int events) {
  kaltest::MakeNode(inst_, kNodeId, "N1");
  kaltest::WriteFile(inst_.drive() + "/users/kalvor/misc/kalvor.ini", "[7]\nname=N1\nversion=A.02.50\n");
  kaltest::WriteFile(native_perm() + "/remotenode.ini", "");
  std::filesystem::create_directories(inst_.drive() + "/users/kalvor/log");
  Fill(events);
}

void LargeNode::Fill(int events) {
  Session s;
  SessionContext& ctx = s.ctx();
  std::vector<kalvor::XItemId> users;
  for (int i = 0; i < kUsers; ++i) {
    kalvor::XItemId id{};
    ASSERT_EQ(db_ItemAllocate(ctx, 0, ITEM_USER, "", &id), 0u);
    users.push_back(id);
  }
  // The events are made in the first user's name, so that user becomes their owner. The attendee
  // list below is built once and serves every event.
  ctx.actingItem = ctx.signedOnItem = users[0];
  List attendees(sizeof(kalvor::XItemId), sizeof(kalvor::AttendeeRec), MV_LIST_UNIQUE);
  for (const kalvor::XItemId& id : users) {
    kalvor::AttendeeRec rec{};
    rec.xAttendeeId.xItemId = id;
    ASSERT_EQ(MV_ListAddTo(attendees.h, &id, &rec), 0u);
  }
  // What db_EventCreate does for each event, with one commit for a batch
  // of events instead of one each: a durable commit per event made the node
  // of 10^5 events take minutes on a disk.
  ids_.reserve(static_cast<std::size_t>(events));
  // For 2500 events this commits after 1000, 2000 and 2500. The lock set is taken again inside
  // each transaction.
  for (int first = 0; first < events; first += kPerCommit) {
    ASSERT_EQ(db_TrBegin(ctx, "EventCreate"), 0u);
    ASSERT_EQ(SetLock(ctx, kLockSetEventCreate), 0u);
    for (int e = first; e < std::min(events, first + kPerCommit); ++e) {
      List instances(sizeof(kalvor::InstanceRec), 0, MV_LIST_NODATA);
      kalvor::InstanceRec instance{};
      instance.start = kFirstStart + static_cast<std::uint32_t>(e);
      // Durations run from 30 to 119 and then repeat: event 95 lasts 30 + 5 = 35.
      instance.duration = 30 + static_cast<std::uint32_t>(e % 90);
      ASSERT_EQ(MV_ListAddTo(instances.h, &instance, nullptr), 0u);
      kalvor::EventRec event{};
      event.u8_54 = 1;
      std::snprintf(event.title, sizeof event.title, "Review %d", e);
      ASSERT_TRUE(EventValuesCheck(event, kCheckCreate));
      std::uint32_t id = 0;
      // The id is taken first because the checks and the construction below work on an event that
      // already carries it.
      ASSERT_EQ(EventIdGetNext(ctx, &id), 0u);
      event.xEventId = kalvor::XEventId{id, kNodeId, 0};
      ASSERT_EQ(InstanceListCheck(1, instances.h, event), 0u);
      RemoteNodeCollector collector(ctx.nodeId);
      ASSERT_EQ(AttendeeListCheck(ctx, event, kUsers, attendees.h, ctx.actingItem, 0, collector, 0), 0u);
      EventRecordClear(event, 2);
      ASSERT_EQ(EventLastModifySet(ctx, &event, 0), 0u);
      ASSERT_EQ(EventConstruct(ctx, event, kUsers, attendees.h, 1, instances.h, collector), 0u) << e;
      ids_.push_back(id);
    }
    ASSERT_EQ(db_TrEnd(ctx), 0u);
  }
}

void LargeNode::UseKeyBuild(const std::string& program) const {
  const std::string tools = inst_.drive() + "/users/kalvor/tools";
  std::filesystem::create_directories(tools);
  // Overwriting lets the method be called again for the same node. The copy uses the native path,
  // while the setting below names the program by its suite path, without the drive.
  std::filesystem::copy_file(program, tools + "/keybuild", std::filesystem::copy_options::overwrite_existing);
  kaltest::WriteFile(inst_.drive() + "/users/kalvor/misc/kalvor.ini",
                     "[7]\nname=N1\nversion=A.02.50\n[kaldbfix]\nkeybuild=/users/kalvor/tools/keybuild\n");
}

void LargeNode::DeleteEverySecond() {
  Session s;
  SessionContext& ctx = s.ctx();
  // What db_EventDeleteById does for a whole local event without streams,
  // again with one commit for a batch of events.
  std::vector<std::uint32_t> kept;
  // Half of the events are kept, so a stretch of 2000 ids gives up to 1000 deletions per commit.
  for (std::size_t first = 0; first < ids_.size(); first += 2 * kPerCommit) {
    ASSERT_EQ(db_TrBegin(ctx, "EventDeleteById"), 0u);
    ASSERT_EQ(SetLock(ctx, kLockSetEventDeleteById), 0u);
    for (std::size_t i = first; i < std::min(ids_.size(), first + 2 * kPerCommit); ++i) {
      const std::uint32_t id = ids_[i];
      // The index counts from 0 over the whole list, so even ones are the first, third and so on.
      // Of five events the second and fourth go.
      if (i % 2 == 0) {
        kept.push_back(id);
        continue;
      }
      kalvor::EventRec stored{};
      ASSERT_EQ(SetOwnerInstanceSet(ctx, id, kNodeId, &stored), 0u) << id;
      RemoteNodeCollector collector(ctx.nodeId);
      ASSERT_EQ(AllInstAllAtndDel(ctx, {id, kNodeId, 0}, &collector), 0u) << id;
      // Makes the event the current record again after its instances and attendances were deleted.
      // The write and the delete that follow name no record and act on the current one, so this
      // order must stay.
      ASSERT_EQ(EventGetByXEventId(ctx, id, kNodeId, nullptr), 0u) << id;
      EventRecordClear(stored, 4);
      ASSERT_EQ(d_recwrite(&stored, ctx.task, ctx.nodeDb), 0) << id;
      ASSERT_EQ(EventDeleteRec(ctx), 0u) << id;
      // The id goes back only once its record is deleted, so that it is not free while still in
      // use.
      ASSERT_EQ(EventIdPutBack(ctx, id), 0u) << id;
    }
    ASSERT_EQ(db_TrEnd(ctx), 0u);
  }
  // Replaced only after the last commit; a failed assertion leaves the old list. A further call
  // would delete every second event of those remaining.
  ids_ = std::move(kept);
}

std::map<std::uint32_t, std::string> LargeNode::ReadBack() const {
  Session s;
  std::map<std::uint32_t, std::string> out;
  for (std::uint32_t id : ids_) {
    List instances(sizeof(kalvor::XInstanceId), sizeof(kalvor::InstanceRec));
    List attendees(sizeof(kalvor::XAttendeeId), sizeof(kalvor::AttendeeRec));
    kalvor::EventRec event{};
    std::uint32_t n[3] = {};
    const MV_Status st =
        db_EventGetById(s.ctx(), {id, kNodeId, 0}, {}, &event, instances.h, attendees.h, &n[0], &n[1], &n[2]);
    // An event that does not read is left out: the caller counts them.
    if (st != 0) continue;
    // The entry is created only after a successful read, so a failed id leaves no empty string
    // behind. The text is the raw bytes of the records in list order, meant for comparing within
    // the same build.
    std::string& bytes = out[id];
    bytes.assign(reinterpret_cast<const char*>(&event), sizeof event);
    bytes += Elements<kalvor::XInstanceId, kalvor::InstanceRec>(instances.h);
    bytes += Elements<kalvor::XAttendeeId, kalvor::AttendeeRec>(attendees.h);
  }
  return out;
}

std::uint64_t LargeNode::DataBytes() const {
  std::uint64_t total = 0;
  for (const auto& e : std::filesystem::directory_iterator(native_perm()))
    if (e.path().extension() == ".dat") total += e.file_size();
  return total;
}

}  // namespace dbfixtest
