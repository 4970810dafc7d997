// The engine killed with SIGKILL while users create events with comments:
// started again (beside the same lock manager, which still counts the dead
// engine's sessions), it has made whole a commit the kill cut short before
// anybody works on the node, and serves on; every event a client was told
// about is there, the node walks clean, and no uploaded stream is left
// behind by a creation the kill cut short.
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "caldb/consistency.h"
#include "caldb/recaccess.h"
#include "evwire_fixture.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"

namespace {

constexpr std::uint32_t kMonday = 12000 * 1440;  // a day in 2023, in minutes

using EngineKill = evwire::EventWire;

TEST_F(EngineKill, AKilledEngineLosesNoToldEventAndLeavesACleanNode) {
  // KAL_ENGINEKILL_SEED replays other kill times.
  const char* seed = std::getenv("KAL_ENGINEKILL_SEED");
  std::mt19937 rng(seed != nullptr ? static_cast<std::uint32_t>(std::strtoul(seed, nullptr, 10)) : 20261215u);
  std::vector<std::uint32_t> told;
  std::mutex lock;
  const std::vector<std::uint16_t> users = {Ann(), Bob(), Cid()};
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round + 1));
    std::vector<TrHandle> sessions;
    for (std::uint16_t u : users) sessions.push_back(Session(u));
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (std::size_t c = 0; c < sessions.size(); ++c) {
      clients.emplace_back([&, c] {
        for (std::uint32_t i = 0; !stop; ++i) {
          KalXId id{};
          const evwire::Occurrence at{kMonday + 1440 * (i % 20) + 60 * static_cast<std::uint32_t>(c), 30, 0};
          // A kill cuts the connection: the answer never comes, and the
          // creation may or may not have been made.
          if (Create(sessions[c], Event(4, "Kill"), {users[c], Room()}, {at}, "note " + std::to_string(i), "",
                     &id) != 0)
            break;
          const std::lock_guard<std::mutex> g(lock);
          told.push_back(id.id);
        }
      });
    }
    pl::sleep_ms(200 + static_cast<std::uint32_t>(rng() % 600));
    ASSERT_EQ(::kill(engine_, SIGKILL), 0);
    EXPECT_EQ(pl::wait_process(engine_, 20000, nullptr), pl::ProcessWait::kExited);
    std::erase(started_, engine_);
    stop = true;
    for (std::thread& t : clients) t.join();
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
    told.push_back(id.id);
    Close(ann);
  }
  StopEngine();

  engtest::NodeSession s(nodeDir_, 1);
  std::size_t comments = 0;
  for (std::uint32_t id : told) {
    kalvor::EventRec event{};
    ASSERT_EQ(EventGetByXEventId(s.ctx(), id, 1, &event), 0u) << "event " << id;
    if (event.commentStream != 0) ++comments;
  }
  std::vector<std::string> faults;
  EXPECT_EQ(EventSideConsistencyWalk(s.ctx(), &faults), 0u);
  EXPECT_EQ(faults, std::vector<std::string>{});
  // Each event made (told or not) holds its comment; nothing else was
  // uploaded that a cut creation could have left behind unowned.
  const std::size_t events = engtest::RecordCount(s.ctx(), kalvor::EVENTREC);
  EXPECT_GE(events, told.size());
  EXPECT_EQ(comments, told.size());
  EXPECT_EQ(engtest::RecordCount(s.ctx(), kalvor::STREAMREC), events) << "a stream no event owns";
  EXPECT_GT(told.size(), 8u) << "too few creations to tell anything";
}

}  // namespace
