// The engine killed with SIGKILL while clients book meetings with comments:
// started again (beside the same lock manager, which still counts the dead
// engine's sessions), it has made whole a commit the kill cut short before
// anybody works on the node, and serves on; every event a client was told
// about reads back whole (title, time, attendees, comment), the node walks
// clean, and no uploaded stream is left behind by a creation the kill cut
// short.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "consistency.h"
#include "caldb/idtypes.h"
#include "evwire_fixture.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "protocol/kal_requests.h"

namespace {

constexpr std::uint32_t kMonday = 12000 * 1440;  // a day in 2023, in minutes
// Concurrent sessions booking, two to a user: the writes of one user's
// agenda meet each other as well as other users'.
constexpr std::size_t kClients = 8;
constexpr std::size_t kUsers = kClients / 2;
constexpr int kKills = 4;

using evwire::Answer;
// The kill is the program's.
class EngineKill : public evwire::EventWire {
 protected:
  EngineKill() { inProcess_ = false; }
};

// An event a client was told was made, as it was asked for.
struct Told {
  std::uint32_t id;
  std::uint16_t owner;
  std::string title;
  std::uint32_t start;
  std::vector<std::uint16_t> attendees;  // sorted
  std::string comment;
};

TEST_F(EngineKill, AKilledEngineLosesNoToldEventAndLeavesACleanNode) {
  // KAL_ENGINEKILL_SEED replays other kill times.
  const char* seed = std::getenv("KAL_ENGINEKILL_SEED");
  std::mt19937 rng(seed != nullptr ? static_cast<std::uint32_t>(std::strtoul(seed, nullptr, 10)) : 20261215u);
  std::vector<std::uint16_t> users = {Ann(), Bob(), Cid()};
  {
    TrHandle sysop = Session(1);
    while (users.size() < kUsers) {
      const std::uint16_t type = ITEM_USER;
      KalXItemId id{};
      MV_Status status = 1;
      ASSERT_EQ(evwire::Call(sysop, REQ_dbItemAllocate, {TrPutStruct<I_U16>(&type)},
                             {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_XITEMID, &id)}),
                0u);
      ASSERT_EQ(status, 0u);
      users.push_back(id.itemId);
    }
    Close(sysop);
  }
  std::vector<Told> told;
  std::mutex lock;
  for (int round = 0; round < kKills; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round + 1));
    std::vector<TrHandle> sessions;
    for (std::size_t c = 0; c < kClients; ++c) sessions.push_back(Session(users[c % kUsers]));
    std::atomic<bool> killed{false};
    std::atomic<MV_Status> refused{0};
    std::vector<std::thread> clients;
    for (std::size_t c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        // A meeting of the client's user with the next user in the room.
        std::vector<std::uint16_t> attendees = {users[c % kUsers], users[(c + 1) % kUsers], Room()};
        std::sort(attendees.begin(), attendees.end());
        for (std::uint32_t i = 0;; ++i) {
          const std::string name = std::to_string(round) + "." + std::to_string(c) + "." + std::to_string(i);
          const std::string title = "Kill " + name;
          const std::uint32_t start = kMonday + 1440 * (i % 20) + 60 * static_cast<std::uint32_t>(c);
          KalXId id{};
          // A kill cuts the connection: the answer never comes, and the
          // creation may or may not have been made.
          const MV_Status st =
              Create(sessions[c], Event(4, title.c_str()), attendees, {{start, 30, 0}}, "note " + name, "", &id);
          if (st != 0) {
            if (!killed) refused = st;  // refused while the engine ran
            break;
          }
          const std::lock_guard<std::mutex> g(lock);
          told.push_back({id.id, users[c % kUsers], title, start, attendees, "note " + name});
        }
      });
    }
    // The kill comes a random time after the clients were told of as many
    // bookings as there are clients, which a slow machine (a sanitizer, two
    // cores) takes longer to reach than a fast one.
    auto booked = [&] {
      const std::lock_guard<std::mutex> g(lock);
      return told.size();
    };
    const std::size_t before = booked();
    for (int waited = 0; booked() < before + kClients && refused == 0 && waited < 20000; waited += 10)
      pl::sleep_ms(10);
    pl::sleep_ms(static_cast<std::uint32_t>(rng() % 600));
    killed = true;
    ASSERT_EQ(::kill(engine_, SIGKILL), 0);
    EXPECT_EQ(pl::wait_process(engine_, 20000, nullptr), pl::ProcessWait::kExited);
    std::erase(started_, engine_);
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(refused, 0u) << "a booking refused before the kill";
    for (TrHandle& trh : sessions) (void)TrSysClientClose(&trh);  // the peer is gone: the close may fail
    // The start recovers what the kill cut short: a commit half applied is
    // whole again before anybody else works on the node.
    engine_ = Start();
    Stop(engine_);
    {
      engtest::NodeSession s(nodeDir_, 1);
      std::vector<std::string> faults;
      EXPECT_EQ(EventSideConsistencyWalk(s.ctx(), &faults), 0u);
      EXPECT_EQ(faults, std::vector<std::string>{}) << "after the start that followed the kill";
    }
    engine_ = Start();
    ASSERT_NE(engine_, 0);
    // It serves again: one more event, told as any other.
    TrHandle ann = Session(Ann());
    KalXId id{};
    ASSERT_EQ(Create(ann, Event(4, "After"), {Ann()}, {{kMonday, 30, 0}}, "after", "", &id), 0u) << EngLog();
    told.push_back({id.id, Ann(), "After", kMonday, {Ann()}, "after"});
    Close(ann);
  }
  EXPECT_GT(told.size(), kClients * kKills) << "too few creations to tell anything";

  // Each told event read back by its owner from the engine started last.
  {
    std::vector<TrHandle> owners;
    for (std::uint16_t u : users) owners.push_back(Session(u));
    const KalU8 yes{1}, no{0};
    const KalU32 mode{0};
    std::vector<std::uint32_t> lost;
    for (const Told& t : told) {
      SCOPED_TRACE(t.title);
      TrHandle trh =
          owners[static_cast<std::size_t>(std::find(users.begin(), users.end(), t.owner) - users.begin())];
      const kalvor::XEventId event{t.id, 1, 0};
      {
        // Nothing wanted first: a lost event answers with its status alone.
        Answer a(trh, REQ_dbEventGetById,
                 {TrPutStruct(I_XEVENTID, &event), TrPutStruct(I_U8, &no), TrPutStruct(I_U8, &no),
                  TrPutStruct(I_U8, &no)});
        if (a.status() != 0) {
          lost.push_back(t.id);
          continue;
        }
      }
      {
        Answer a(trh, REQ_dbEventGetById,
                 {TrPutStruct(I_XEVENTID, &event), TrPutStruct(I_U8, &yes), TrPutStruct(I_U8, &yes),
                  TrPutStruct(I_U8, &yes)});
        ASSERT_EQ(a.status(), 0u);
        const kalvor::EventRec rec = a.Get<kalvor::EventRec>(I_EVENT);
        EXPECT_EQ(std::string(rec.title), t.title);
        EXPECT_TRUE(SameItem(rec.owner, kalvor::XItemId{t.owner, 1}));
        ASSERT_EQ(a.Get<KalU16>(I_U16).value, 1);
        EXPECT_EQ(a.Get<kalvor::InstanceRec>(I_INSTANCE).start, t.start);
        std::vector<std::uint16_t> attending(a.U32());
        for (std::uint16_t& item : attending) item = a.Get<KalEventAttend>(I_EVENTATTEND).xAttendeeId.item.itemId;
        std::sort(attending.begin(), attending.end());
        EXPECT_EQ(attending, t.attendees);
      }
      const kalvor::XInstanceId instance{event, 1, 0};
      Answer a(trh, REQ_dbEvInstCommentGet, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XINSTANCEID, &instance)});
      ASSERT_EQ(a.status(), 0u);
      const std::uint32_t size = a.U32();
      EXPECT_EQ(a.Bytes(size), t.comment);
    }
    EXPECT_EQ(lost, std::vector<std::uint32_t>{}) << "told events lost, of " << told.size();
    for (TrHandle& trh : owners) Close(trh);
  }
  StopEngine();

  engtest::NodeSession s(nodeDir_, 1);
  std::vector<std::string> faults;
  EXPECT_EQ(EventSideConsistencyWalk(s.ctx(), &faults), 0u);
  EXPECT_EQ(faults, std::vector<std::string>{});
  // Each event made (told or not) holds its comment; nothing else was
  // uploaded that a cut creation could have left behind unowned.
  const std::size_t events = engtest::RecordCount(s.ctx(), kalvor::EVENTREC);
  EXPECT_GE(events, told.size());
  EXPECT_EQ(engtest::RecordCount(s.ctx(), kalvor::STREAMREC), events) << "a stream no event owns";
}

}  // namespace
