// A randomised run of event creations, time changes, new attendees, copies
// and deletions by several users, some working on behalf of others with
// random designate rights, against a running engine. A model predicts every
// status; after each step every agenda read over the wire must equal the
// model's, and every hundred steps (and at the end) the engine is stopped
// and the consistency walk reads the node directly. The seed is printed on
// failure; KAL_EVMODEL_SEED replays another.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "caldb/consistency.h"
#include "caldb/security.h"
#include "evmodel_model.h"
#include "evwire_fixture.h"

namespace {

using engtest::Call;
using evmodel::Attendance;
using evmodel::kNoRight;

// The whole run in the plain build; the sanitizer build, several times
// slower per request, walks the first 400 steps of the same sequence.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSteps = 400;
#else
constexpr int kSteps = 2000;
#endif
constexpr int kWalkEvery = 100;
constexpr std::uint32_t kFirstDay = 200000;  // minutes: far from the reminder window's lower end
constexpr std::uint32_t kDesignate = 2;
constexpr MV_Status kPageTooSmall = 78394;
constexpr std::uint32_t kRefused = 0x0FFFFFFCu;  // every bit of 2 to 27, not the designate bit

struct Actor {
  TrHandle trh = TR_NULL;
  std::uint16_t self = 0;
  std::uint16_t acting = 0;
};

class EventModel : public evwire::EventWire {
 protected:
  void SetUp() override {
    EventWire::SetUp();
    const char* env = std::getenv("KAL_EVMODEL_SEED");
    seed_ = env != nullptr ? static_cast<std::uint32_t>(std::strtoul(env, nullptr, 10)) : 20261215u;
    rng_.seed(seed_);
    users_ = {Ann(), Bob(), Cid()};
    items_ = {Ann(), Bob(), Cid(), Room()};
    // Designate rights, granted by each user to each other one with the
    // security operation while the engine is down.
    StopEngine();
    {
      engtest::NodeSession s(nodeDir_, 1);
      for (std::uint16_t grantor : users_) {
        s.ctx().actingItem = s.ctx().signedOnItem = {grantor, 1};
        for (std::uint16_t grantee : users_) {
          if (grantee == grantor) continue;
          const bool may = Pick(2) == 0;
          may_[{grantor, grantee}] = may;
          kalvor::SecurityRec rec{};
          rec.securityKey = {{grantor, 1}, {grantee, 1}, 2};
          rec.rights[0] = may ? kDesignate : kRefused;
          ASSERT_EQ(db_SecurityCreate(s.ctx(), 0, rec), 0u);
        }
      }
    }
    // The agendas are read after every step: their result sets live in the
    // session's index file rather than in a database with a commit each.
    WriteIni("ndx = TRUE\n");
    engine_ = Start();
    Connect();
  }
  void TearDown() override {
    Disconnect();
    EventWire::TearDown();
  }

  void Connect() {
    for (std::uint16_t u : users_) actors_.push_back({Session(u), u, u});
    reader_ = Session(Ann());
  }
  void Disconnect() {
    for (Actor& a : actors_) Close(a.trh);
    actors_.clear();
    if (reader_ != TR_NULL) Close(reader_);
  }

  std::uint32_t Pick(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_); }
  template <typename T>
  T PickOf(const std::vector<T>& v) {
    return v[Pick(static_cast<std::uint32_t>(v.size()))];
  }
  std::uint32_t When() { return kFirstDay + Pick(30 * 1440); }
  std::uint32_t Duration() { return Pick(4) == 0 ? 1440 + Pick(3000) : 15 + Pick(300); }

  // A random existing (event, instance), or false when there is none.
  bool SomeInstance(std::uint32_t* event, std::uint16_t* instance) {
    if (model_.events.empty()) return false;
    auto e = model_.events.begin();
    std::advance(e, Pick(static_cast<std::uint32_t>(model_.events.size())));
    auto i = e->second.instances.begin();
    std::advance(i, Pick(static_cast<std::uint32_t>(e->second.instances.size())));
    *event = e->first;
    *instance = i->first;
    return true;
  }
  static KalXInstanceId Xi(std::uint32_t event, std::uint16_t instance) { return {{event, 1}, instance}; }

  // ---- the steps; each returns a description for the failure trace

  std::string WorkOnBehalf(Actor& a) {
    const std::uint16_t target = PickOf(users_);
    const KalU32 mode{0};
    const KalXItemId id{target, 1};
    MV_Status status = 1;
    EXPECT_EQ(Call(a.trh, 370, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XITEMID, &id)},
                   {TrGetStruct<I_ERRCODE>(&status)}),
              0u);
    const bool may = target == a.self || may_[{target, a.self}];
    EXPECT_EQ(status, may ? 0u : kNoRight);
    Tally("work on behalf", status);
    if (status == 0) a.acting = target;
    return "work on behalf of " + std::to_string(target);
  }

  std::string CreateEvent(Actor& a) {
    evmodel::Event e;
    e.owner = a.acting;
    e.access = Pick(2) == 0 ? 3 : 0;
    std::vector<std::uint16_t> attendees;
    for (std::uint16_t item : items_)
      if (Pick(2) == 0) attendees.push_back(item);
    if (attendees.empty()) attendees.push_back(a.acting);
    std::vector<evwire::Occurrence> occurrences;
    const std::uint32_t n = 1 + Pick(3);
    for (std::uint16_t i = 1; i <= n; ++i) {
      evmodel::Instance inst{When(), Duration(), {attendees.begin(), attendees.end()}};
      occurrences.push_back({inst.start, inst.duration, 0});
      e.instances[i] = inst;
    }
    kalvor::EventRec rec = Event(0, "Random");
    rec.access = e.access;
    KalXId id{};
    const MV_Status st = Create(a.trh, rec, attendees, occurrences, Pick(3) == 0 ? "notes" : "", "", &id);
    EXPECT_EQ(st, 0u);
    Tally("create", st);
    if (st == 0) model_.events[id.id] = e;
    return "create event " + std::to_string(id.id) + " with " + std::to_string(n) + " instances";
  }

  std::string ChangeTime(Actor& a) {
    std::uint32_t event = 0;
    std::uint16_t instance = 0;
    if (!SomeInstance(&event, &instance)) return CreateEvent(a);
    const std::uint32_t start = When(), duration = Duration();
    const KalU32 mode{0}, s{start}, d{duration};
    const KalXInstanceId xi = Xi(event, instance);
    MV_Status status = 1;
    EXPECT_EQ(Call(a.trh, 292,
                   {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XINSTANCEID, &xi), TrPutStruct(I_TIME, &s),
                    TrPutStruct(278, &d)},
                   {TrGetStruct<I_ERRCODE>(&status)}),
              0u);
    EXPECT_EQ(status, model_.ChangeStatus(event, a.acting));
    Tally("move", status);
    if (status == 0) {
      model_.events[event].instances[instance].start = start;
      model_.events[event].instances[instance].duration = duration;
    }
    return "move " + std::to_string(event) + "/" + std::to_string(instance);
  }

  std::string AddAttendee(Actor& a) {
    std::uint32_t event = 0;
    std::uint16_t instance = 0;
    if (!SomeInstance(&event, &instance)) return CreateEvent(a);
    std::vector<std::uint16_t> absent;
    for (std::uint16_t item : items_)
      if (!model_.events[event].instances[instance].attendees.contains(item)) absent.push_back(item);
    if (absent.empty()) return ChangeTime(a);
    const std::uint16_t item = PickOf(absent);
    const KalU32 mode{0x80000000u};
    const KalXInstanceId xi = Xi(event, instance);
    const KalXItemId id{item, 1};
    MV_Status status = 1;
    EXPECT_EQ(Call(a.trh, 279,
                   {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XINSTANCEID, &xi), TrPutStruct(I_XITEMID, &id)},
                   {TrGetStruct<I_ERRCODE>(&status)}),
              0u);
    EXPECT_EQ(status, model_.ChangeStatus(event, a.acting));
    Tally("add attendee", status);
    if (status == 0) model_.events[event].instances[instance].attendees.insert(item);
    return "add " + std::to_string(item) + " to " + std::to_string(event) + "/" + std::to_string(instance);
  }

  std::string Delete(Actor& a) {
    std::uint32_t event = 0;
    std::uint16_t instance = 0;
    if (!SomeInstance(&event, &instance)) return CreateEvent(a);
    std::uint16_t item = 0;
    const std::uint32_t kind = Pick(3);
    if (kind == 0) instance = 0;
    if (kind == 2) {
      const auto& attendees = model_.events[event].instances[instance].attendees;
      item = PickOf(std::vector<std::uint16_t>(attendees.begin(), attendees.end()));
    }
    const KalU32 mode{0};
    const KalXId xe{event, 1};
    const KalU16 n{instance};
    const KalXItemId id{item, static_cast<std::uint16_t>(item == 0 ? 0 : 1)};
    MV_Status status = 1;
    EXPECT_EQ(Call(a.trh, 267,
                   {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XEVENTID, &xe), TrPutStruct(I_INSTANCEID, &n),
                    TrPutStruct(I_XITEMID, &id)},
                   {TrGetStruct<I_ERRCODE>(&status)}),
              0u);
    EXPECT_EQ(status, model_.ChangeStatus(event, a.acting));
    Tally(kind == 0 ? "delete event" : kind == 1 ? "delete instance" : "delete attendance", status);
    if (status == 0) model_.Delete(event, instance, item);
    return "delete " + std::to_string(event) + "/" + std::to_string(instance) + "/" + std::to_string(item);
  }

  std::string Copy(Actor& a) {
    std::uint32_t event = 0;
    std::uint16_t instance = 0;
    if (!SomeInstance(&event, &instance)) return CreateEvent(a);
    const bool same = Pick(2) == 0;
    const std::uint32_t start = When();
    const KalU32 mode{(same ? 1u : 0u) | 0x80000000u}, s{start};
    const KalXInstanceId xi = Xi(event, instance);
    KalXInstanceId made{};
    MV_Status status = 1;
    EXPECT_EQ(Call(a.trh, 382,
                   {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XINSTANCEID, &xi), TrPutStruct(I_TIME, &s)},
                   {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_XINSTANCEID, &made)}),
              0u);
    EXPECT_EQ(status, model_.CopyStatus(event, instance, a.acting, same));
    Tally(same ? "copy into the event" : "copy as a new event", status);
    if (status == 0) {
      evmodel::Instance copy = model_.events[event].instances[instance];
      copy.start = start;
      if (same) {
        EXPECT_EQ(made.event.id, event);
        EXPECT_FALSE(model_.events[event].instances.contains(made.instanceId)) << "a new instance id";
        model_.events[event].instances[made.instanceId] = copy;
      } else {
        EXPECT_FALSE(model_.events.contains(made.event.id)) << "a new event id";
        EXPECT_EQ(made.instanceId, 1);
        evmodel::Event e;
        e.owner = a.acting;
        e.access = model_.events[event].access;
        e.instances[1] = copy;
        model_.events[made.event.id] = e;
      }
    }
    return std::string(same ? "copy into " : "copy out of ") + std::to_string(event) + "/" +
           std::to_string(instance) + " -> " + std::to_string(made.event.id) + "/" +
           std::to_string(made.instanceId);
  }

  // ---- the agendas over the wire: one selection of every item, paged to
  // its end, then the set deleted.
  std::vector<Attendance> WireAgendas() {
    std::vector<Attendance> all;
    const KalU32 mode{0}, zero{0}, count{static_cast<std::uint32_t>(items_.size())};
    std::vector<KalXItemId> ids;
    for (std::uint16_t item : items_) ids.push_back({item, 1});
    std::vector<TrPutItem> in = {TrPutStruct(I_MODE, &mode), TrPutStruct(289, &zero),
                                 TrPutStruct(289, &zero),    TrPutStruct(289, &zero),
                                 TrPutStruct(I_TIME, &zero), TrPutStruct(I_TIME, &zero),
                                 TrPutStruct(I_U32, &count)};
    for (const KalXItemId& id : ids) in.push_back(TrPutStruct(I_XITEMID, &id));
    MV_Status status = 1;
    KalU32 setId{}, found{};
    EXPECT_EQ(Call(reader_, 269, in,
                   {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(264, &setId), TrGetStruct(I_U32, &found)}),
              0u);
    EXPECT_EQ(status, 0u);
    if (status != 0) return all;
    std::uint32_t size = 4000;  // small, so that a large agenda takes several pages
    for (std::uint32_t kind = 1;;) {
      const KalU32 k{kind}, maximum{size};
      const KalU8 no{0}, yes{1};
      TrHeader req{270, 0, 0};
      const TrPutItem put[] = {TrPutStruct(262, &k),         TrPutStruct(I_MODE, &mode),
                               TrPutStruct(264, &setId),     TrPutStruct(I_U8, &no),
                               TrPutStruct(I_U8, &no),       TrPutStruct(I_U8, &yes),
                               TrPutStruct(I_U32, &maximum), TrPutEnd()};
      EXPECT_EQ(PutTrRequestVarg(reader_, &req, put), 0u);
      TrHeader resp;
      KalU32 needed{}, n{};
      const TrGetItem head[] = {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_U32, &needed),
                                TrGetStruct(I_U32, &n), TrGetEnd()};
      EXPECT_EQ(GetTrResponseVarg(reader_, &resp, head), 0u);
      if (status == kPageTooSmall) {  // one event's attendances need more: ask again with what it needs
        KalU8 ended{};
        const TrGetItem rest[] = {TrGetStruct(I_U8, &ended), TrGetEnd()};
        EXPECT_EQ(GetTrDataFVarg(reader_, rest), 0u);
        EXPECT_GT(needed.value, size);
        if (needed.value <= size || HasFailure()) break;
        size = needed.value;
        continue;
      }
      EXPECT_EQ(status, 0u);
      for (std::uint32_t i = 0; i < n.value; ++i) {
        KalEventAttend att{};
        const TrGetItem one[] = {TrGetStruct(I_EVENTATTEND, &att), TrGetEnd()};
        EXPECT_EQ(GetTrDataFVarg(reader_, one), 0u);
        all.emplace_back(att.xAttendeeId.item.itemId, att.xAttendeeId.instance.event.id,
                         att.xAttendeeId.instance.instanceId, att.start, att.duration);
      }
      KalU8 ended{};
      const TrGetItem tail[] = {TrGetStruct(I_U8, &ended), TrGetEnd()};
      EXPECT_EQ(GetTrDataFVarg(reader_, tail), 0u);
      if (ended.value != 0 || status != 0 || HasFailure()) break;
      kind = 2;
    }
    EXPECT_EQ(all.size(), found.value) << "the selection's count";
    EXPECT_EQ(Call(reader_, 272, {TrPutStruct(I_MODE, &mode), TrPutStruct(264, &setId)},
                   {TrGetStruct<I_ERRCODE>(&status)}),
              0u);
    EXPECT_EQ(status, 0u);
    std::sort(all.begin(), all.end());
    return all;
  }

  // Stops the engine, walks the node, starts it again; every session acts
  // for itself again.
  void Walk() {
    Disconnect();
    StopEngine();
    {
      engtest::NodeSession s(nodeDir_, 1);
      std::vector<std::string> faults;
      EXPECT_EQ(EventSideConsistencyWalk(s.ctx(), &faults), 0u);
      EXPECT_EQ(faults, std::vector<std::string>{});
    }
    engine_ = Start();
    Connect();
  }

  // Per kind of step: how many were done and how many refused.
  void Tally(const std::string& kind, MV_Status status) {
    auto& [done, refused] = tally_[kind];
    ++(status == 0 ? done : refused);
  }
  std::map<std::string, std::pair<int, int>> tally_;

  std::uint32_t seed_ = 0;
  std::mt19937 rng_;
  std::vector<std::uint16_t> users_, items_;
  std::map<std::pair<std::uint16_t, std::uint16_t>, bool> may_;  // (grantor, grantee)
  std::vector<Actor> actors_;
  TrHandle reader_ = TR_NULL;
  evmodel::Model model_;
};

TEST_F(EventModel, AgendasFollowTheModelThroughRandomChanges) {
  for (int step = 1; step <= kSteps && !HasFailure(); ++step) {
    Actor& a = actors_[Pick(static_cast<std::uint32_t>(actors_.size()))];
    const std::uint32_t roll = Pick(100);
    // Creations outweigh deletions while the node is small.
    const bool grow = model_.events.size() < 15;
    std::string what;
    if (roll < 8) {
      what = WorkOnBehalf(a);
    } else if (roll < (grow ? 45u : 28u)) {
      what = CreateEvent(a);
    } else if (roll < 50) {
      what = ChangeTime(a);
    } else if (roll < 62) {
      what = AddAttendee(a);
    } else if (roll < 82) {
      what = Delete(a);
    } else {
      what = Copy(a);
    }
    EXPECT_EQ(WireAgendas(), model_.Agendas())
        << "step " << step << " by " << a.self << " acting for " << a.acting << ": " << what;
    if (step % kWalkEvery == 0) Walk();  // the last step's walk is the final one
    if (HasFailure())
      std::cerr << "replay with KAL_EVMODEL_SEED=" << seed_ << " (failed at step " << step << ")\n";
  }
  // The run must have taken both roads of every kind of step: the rights
  // refuse some of each, and creations are never refused.
  for (const char* kind : {"work on behalf", "move", "add attendee", "delete event", "delete instance",
                           "delete attendance", "copy into the event", "copy as a new event"}) {
    EXPECT_GT(tally_[kind].first, 0) << kind;
    EXPECT_GT(tally_[kind].second, 0) << kind;
  }
  EXPECT_GT(tally_["create"].first, 0);
  for (const auto& [kind, n] : tally_)
    std::cout << kind << ": " << n.first << " done, " << n.second << " refused\n";
}

}  // namespace
