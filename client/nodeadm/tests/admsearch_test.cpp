// The administrator's searches, item paging and remote-node calls against
// the real lock manager and engine serving a node that node creation made.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "adm_fixture.h"
#include "fake_engine.h"
#include "client/items.h"
#include "client/requestq.h"
#include "client/requests.h"
#include "client/snc.h"
#include "client/status.h"
#include "nodeadm/admclient.h"
#include "protocol/kal_requests.h"

namespace {

using pl::scm::State;

// The engine's answers for remote nodes that the client names no further.
constexpr MV_Status kNodeIdRefused = CAL_NODE_ID_REFUSED;
constexpr MV_Status kNodeInvalid = CAL_NODE_INVALID;
constexpr MV_Status kNodeExists = CAL_NODE_EXISTS;
// Where a resource's name and number lie among the item's texts.
constexpr std::size_t kResourceName = 221;
// Both constants are byte offsets into item.texts. The number starts 33 bytes after the name (254
// - 221), so a name written past that gap would run into the number.
constexpr std::size_t kResourceNumber = 254;

// The engine serving the new node, and a session on it as SYSOP.
class AdmSession : public admtest::NodeInstallation {
 protected:
  // Builds on the node that the base class made: both service rows are installed, row 1 is
  // started, and the session opens only once the engine reports running.
  void SetUp() override {
    NodeInstallation::SetUp();
    // An ASSERT in the base SetUp returns only from that function, so without this check the
    // services would be started on a half-made installation.
    if (HasFatalFailure()) return;
    ASSERT_EQ(nt_Kalctrl(0, kAdmInstall), 0u);
    ASSERT_EQ(nt_Kalctrl(1, kAdmInstall), 0u);
    ASSERT_EQ(nt_Kalstart(1), 0u);
    // WaitState polls for up to ten seconds and returns the last state it saw, so a failure here
    // shows where the service got stuck.
    ASSERT_EQ(WaitState("kalengd", State::kRunning), State::kRunning);
    // The password comes from the file that node creation wrote, which is why the node must be
    // made before this call.
    ASSERT_EQ(ansi_NodeOpen("127.0.0.1", "1", SysopPassWord().c_str(), &ba_), 0u);
  }
  // The session is closed while the engine still runs, since the base TearDown kills the services.
  // The result is ignored because SetUp may have stopped before a session was open.
  void TearDown() override {
    (void)ansi_NodeClose(&ba_);
    NodeInstallation::TearDown();
  }

  // A new item of the node with these texts (and password, when given).
  XItemId Add(std::uint16_t kind, const char* surname, const char* given, const char* name = "",
              const char* number = "", const char* password = "") {
    XItemId id{};
    KalItem item{};
    // The order matters: allocating yields the id, reading by that id fills the record, and only
    // then are the texts set and the record written back. The checks are EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    EXPECT_EQ(ItemAllocate(ba_, kind, &id), 0u);
    EXPECT_EQ(ItemGetById(ba_, &id, &item), 0u);
    std::snprintf(item.x400Name.surname, sizeof item.x400Name.surname, "%s", surname);
    std::snprintf(item.x400Name.givenName, sizeof item.x400Name.givenName, "%s", given);
    // Name and number are parts of one texts buffer, so each write is bounded by its own field
    // size and not by the size of the buffer.
    std::snprintf(item.texts + kResourceName, KAL_RESOURCE_NAME_SIZE, "%s", name);
    std::snprintf(item.texts + kResourceNumber, KAL_RESOURCE_NUMBER_SIZE, "%s", number);
    std::snprintf(item.passWord, sizeof item.passWord, "%s", password);
    EXPECT_EQ(ansi_ItemUpdate(ba_, &item), 0u) << surname;
    return id;
  }

  // "Surname Given" of each record of a result list, sorted; no record
  // carries a password.
  static std::vector<std::string> Names(MV_ListHandle list) {
    std::vector<std::string> names;
    XItemId id{};
    KalItem item{};
    // Any nonzero status ends the walk, so an empty list gives an empty vector and the loop body
    // never runs.
    for (MV_Status st = MV_ListGetFirst(list, &id, &item); st == 0; st = MV_ListGetNext(list, &id, &item)) {
      // Compares every byte of the field with zero, not just the text up to its first terminator,
      // so password bytes left behind a leading zero would fail too.
      EXPECT_EQ(std::string(item.passWord, sizeof item.passWord), std::string(sizeof item.passWord, '\0'));
      // The space is added even when the given name is empty: surname "Page000" alone gives
      // "Page000 ", which the paging test relies on.
      names.push_back(std::string(item.x400Name.surname) + " " + item.x400Name.givenName);
    }
    // Sorting makes the comparison independent of the order in which the list holds its records,
    // so expected lists must be written in sorted order.
    std::sort(names.begin(), names.end());
    return names;
  }

  BaseAccess* ba_ = nullptr;
};

// Starts from a zeroed item, so the parts a caller leaves out stay empty and put no condition on
// the search.
KalItem UserPattern(const char* surname, const char* given = "", const char* org = "") {
  KalItem p{};
  std::snprintf(p.x400Name.surname, sizeof p.x400Name.surname, "%s", surname);
  std::snprintf(p.x400Name.givenName, sizeof p.x400Name.givenName, "%s", given);
  std::snprintf(p.x400Address.organisation, sizeof p.x400Address.organisation, "%s", org);
  return p;
}

TEST_F(AdmSession, AUserSearchFindsExactlyTheMatchingLocalUsers) {
  // Two of the users get passwords so that the password check in Names has something it could
  // catch.
  Add(KAL_ITEM_USER, "Smith", "Anne", "", "", "Secret-1");
  Add(KAL_ITEM_USER, "Smith", "Bob");
  Add(KAL_ITEM_USER, "Smithers", "Carl", "", "", "Secret-2");
  Add(KAL_ITEM_USER, "Smth", "Dora");
  Add(KAL_ITEM_USER, "Jones", "Eve");
  Add(KAL_ITEM_RESOURCE, "Smith", "Room", "Room 1", "11-001");  // not a user

  // The cases hang together through the surnames added above. "Smith" matches two users exactly,
  // so Smithers stays out; "Smit" matches none exactly and widens to a prefix, which takes in
  // Smithers but not Smth. "Jon" with "*" leaves an empty given name, so only the surname prefix
  // counts.
  struct Case {
    const char* what;
    KalItem pattern;
    std::vector<std::string> want;
  } const cases[] = {
      {"a whole surname matches whole first", UserPattern("Smith"), {"Smith Anne", "Smith Bob"}},
      {"two parts", UserPattern("smith", "anne"), {"Smith Anne"}},
      {"no exact match widens to a prefix", UserPattern("Smit"), {"Smith Anne", "Smith Bob", "Smithers Carl"}},
      {"wildcards are dropped: Sm*th is Smth", UserPattern("Sm*th"), {"Smth Dora"}},
      {"a part of only wildcards says nothing", UserPattern("Jon", "*"), {"Jones Eve"}},
      {"an empty pattern is every user",
       UserPattern(""),
       {"Jones Eve", "Smith Anne", "Smith Bob", "Smithers Carl", "Smth Dora"}},
      {"nothing matches", UserPattern("Nobody"), {}},
      {"a slash is no separator", UserPattern("Smith/Jones"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both handles start as null for each case, because a first page is refused when either list
    // already exists.
    MV_ListHandle result = nullptr, markers = nullptr;
    std::uint8_t first = 0, last = 0;
    ASSERT_EQ(ansi_UserSearch(ba_, ADM_PAGE_FIRST, &c.pattern, &result, &markers, &first, &last), 0u);
    EXPECT_EQ(Names(result), c.want);
    // Both flags are set because the whole result, even an empty one, fits on a single page that
    // is the first and the last at once.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 1);
    // The lists belong to the caller after the search, so each case destroys the two it received.
    EXPECT_EQ(MV_ListDestroy(&result), 0u);
    EXPECT_EQ(MV_ListDestroy(&markers), 0u);
  }
}

TEST_F(AdmSession, SearchCallsRefuseWhatTheyCannotUse) {
  const KalItem pattern = UserPattern("Smith");
  MV_ListHandle none = nullptr;
  MV_ListHandle full = nullptr;
  // Nothing is put into this list. It is the existing handle, not any element in it, that the
  // calls must refuse.
  ASSERT_EQ(ItemListCreate(&full), 0u);
  std::uint8_t first = 0, last = 0;
  struct Case {
    const char* what;
    BaseAccess* ba;
    std::uint32_t mode;
    const KalItem* pattern;
    // These flags choose whether the address of a handle is passed at all, which differs from
    // passing the address of a handle that is null.
    bool result, markers;  // null pointers when false
    MV_ListHandle resultList, markerList;
    MV_Status want;
  } const cases[] = {
      {"no session", nullptr, ADM_PAGE_FIRST, &pattern, true, true, none, none, ADM_BAD_ARGUMENT},
      {"no pattern", ba_, ADM_PAGE_FIRST, nullptr, true, true, none, none, ADM_BAD_ARGUMENT},
      {"no result pointer", ba_, ADM_PAGE_FIRST, &pattern, false, true, none, none, ADM_BAD_ARGUMENT},
      {"no marker pointer", ba_, ADM_PAGE_FIRST, &pattern, true, false, none, none, ADM_BAD_ARGUMENT},
      {"mode 0", ba_, 0, &pattern, true, true, none, none, ADM_BAD_ARGUMENT},
      {"mode 4", ba_, 4, &pattern, true, true, none, none, ADM_BAD_ARGUMENT},
      {"a result list already", ba_, ADM_PAGE_FIRST, &pattern, true, true, full, none, ADM_LIST_NOT_EMPTY},
      {"a first page with markers", ba_, ADM_PAGE_FIRST, &pattern, true, true, none, full, ADM_LIST_NOT_EMPTY},
      {"a next page without markers", ba_, ADM_PAGE_NEXT, &pattern, true, true, none, none, ADM_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    // Both searches share one signature and must refuse the same arguments with the same status,
    // so one table serves them both.
    for (auto* call : {ansi_UserSearch, ansi_ResourceSearch}) {
      SCOPED_TRACE(c.what);
      // Copies are passed so that a call that changed a handle could not spoil the table for the
      // next call, and so that the checks below have the original to compare with.
      MV_ListHandle result = c.resultList, markers = c.markerList;
      EXPECT_EQ(call(c.ba, c.mode, c.pattern, c.result ? &result : nullptr, c.markers ? &markers : nullptr, &first,
                     &last),
                c.want);
      EXPECT_EQ(result, c.resultList);  // the caller's lists are left alone
      EXPECT_EQ(markers, c.markerList);
    }
  }
  EXPECT_EQ(MV_ListDestroy(&full), 0u);
}

TEST_F(AdmSession, PagesOfUsersAndOfASelectionCoverEveryItemOnce) {
  // The steps below expect exactly two pages, so ADM_SEARCH_PAGE must lie between 65 and 129. If
  // it leaves that range, this count has to change with it.
  constexpr int kUsers = 130;
  for (int i = 0; i < kUsers; ++i) {
    char surname[16];
    // Zero padding makes text order equal to number order ("Page009" before "Page010"), so the
    // first and last names of a page can be computed from its position.
    std::snprintf(surname, sizeof surname, "Page%03d", i);
    Add(KAL_ITEM_USER, surname, "");
  }
  const KalItem all = UserPattern("");
  // Kept across all steps: the first page fills it and the next and previous pages find their
  // place by it. Only the result list is new for each step.
  MV_ListHandle markers = nullptr;
  // Going forward, back and forward again shows that the markers still hold after a step back,
  // since the fourth step must give the same page as the second.
  struct Step {
    std::uint32_t mode;
    std::uint32_t count;
    std::uint8_t first, last;
    int from;  // the first user of the page
  } const steps[] = {
      {ADM_PAGE_FIRST, ADM_SEARCH_PAGE, 1, 0, 0},
      {ADM_PAGE_NEXT, kUsers - ADM_SEARCH_PAGE, 0, 1, ADM_SEARCH_PAGE},
      {ADM_PAGE_PREVIOUS, ADM_SEARCH_PAGE, 1, 0, 0},
      {ADM_PAGE_NEXT, kUsers - ADM_SEARCH_PAGE, 0, 1, ADM_SEARCH_PAGE},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.from);
    MV_ListHandle result = nullptr;
    // The value 9 is neither 0 nor 1, so a flag that the call left unwritten fails the comparison.
    std::uint8_t first = 9, last = 9;
    ASSERT_EQ(ansi_UserSearch(ba_, s.mode, &all, &result, &markers, &first, &last), 0u);
    const std::vector<std::string> names = Names(result);
    // This must stop the test on a mismatch, because front() and back() below are undefined on an
    // empty vector.
    ASSERT_EQ(names.size(), s.count);
    char want[32];
    std::snprintf(want, sizeof want, "Page%03d ", s.from);
    EXPECT_EQ(names.front(), want);
    // The last user is the start plus the count less one. On the second page ADM_SEARCH_PAGE
    // cancels out and 130 - 1 gives "Page129 ".
    std::snprintf(want, sizeof want, "Page%03d ", s.from + static_cast<int>(s.count) - 1);
    EXPECT_EQ(names.back(), want);
    EXPECT_EQ(first, s.first);
    EXPECT_EQ(last, s.last);
    EXPECT_EQ(MV_ListDestroy(&result), 0u);
  }
  EXPECT_EQ(MV_ListDestroy(&markers), 0u);

  // Every item of the node in pages of 40.
  std::uint32_t set = 0, count = 0;
  ASSERT_EQ(ItemSelect(ba_, 0, 0, 0, &set, &count), 0u);
  // The count is larger than the users added here because the node has items of its own, such as
  // its system operator.
  EXPECT_GT(count, std::uint32_t{kUsers});
  MV_ListHandle list = nullptr;
  std::uint8_t end = 0;
  // The first call creates the list and the later ones add their page to that same list, so the
  // list holds every page at the end.
  ASSERT_EQ(ItemEnumFirst(ba_, 0, set, 40, &list, &end), 0u);
  int pages = 1;
  // The limit of ten pages ends the loop if the end flag never comes. It leaves room for 400
  // items.
  while (end == 0 && pages < 10) {
    ASSERT_EQ(ItemEnumNextMerge(ba_, 0, set, 40, list, &end), 0u);
    ++pages;
  }
  // Division rounded up: 131 items would give 170 / 40 = 4 pages, the last one only partly filled.
  EXPECT_EQ(pages, static_cast<int>((count + 39) / 40));
  std::uint32_t n = 0;
  EXPECT_EQ(MV_ListGetElemNum(list, &n), 0u);
  EXPECT_EQ(n, count);
  EXPECT_EQ(MV_ListDestroy(&list), 0u);
  // Without a list there is nothing to merge into. The set must still exist here, so it is deleted
  // only after this call.
  EXPECT_EQ(ItemEnumNextMerge(ba_, 0, set, 40, nullptr, &end), ADM_BAD_ARGUMENT);
  EXPECT_EQ(SetDeleteById(ba_, 0, set), 0u);
}

TEST_F(AdmSession, AResourceSearchFindsLocalResourcesByNameOrNumber) {
  Add(KAL_ITEM_RESOURCE, "R", "", "Room A1", "11-001");
  Add(KAL_ITEM_RESOURCE, "R", "", "Room A2", "11-002");
  Add(KAL_ITEM_RESOURCE, "R", "", "Hall", "12-001");
  // This user carries the same name and number texts as the first resource, so only the kind of
  // the item can keep it out of the results.
  Add(KAL_ITEM_USER, "Room", "A1", "Room A1", "11-001");  // a user is no resource
  const auto pattern = [](const char* name, const char* number) {
    KalItem p{};
    std::snprintf(p.texts + kResourceName, KAL_RESOURCE_NAME_SIZE, "%s", name);
    std::snprintf(p.texts + kResourceNumber, KAL_RESOURCE_NUMBER_SIZE, "%s", number);
    return p;
  };
  // The longest name that still leaves room for the terminator. It checks that a pattern filling
  // the whole field is matched and not cut short.
  const std::string full(KAL_RESOURCE_NAME_SIZE - 1, 'L');
  Add(KAL_ITEM_RESOURCE, "R", "", full.c_str(), "13-001");
  // Name and number are separate conditions. "room" finds both rooms whatever the case of its
  // letters, "11" finds the two numbers beginning so, and "H*a*ll" becomes "Hall" once its
  // wildcards are gone.
  struct Case {
    const char* what;
    KalItem pattern;
    std::vector<std::string> want;  // resource numbers
  } const cases[] = {
      {"a whole name and number", pattern("Room A1", "11-001"), {"11-001"}},
      {"a name alone widens to a prefix", pattern("Room A1", ""), {"11-001"}},
      {"a prefix of the name", pattern("room", ""), {"11-001", "11-002"}},
      {"a prefix of the number", pattern("", "11"), {"11-001", "11-002"}},
      {"wildcards are dropped", pattern("H*a*ll", ""), {"12-001"}},
      {"an empty pattern is every resource", pattern("", ""), {"11-001", "11-002", "12-001", "13-001"}},
      {"a name that fills its field", pattern(full.c_str(), ""), {"13-001"}},
      {"nothing matches", pattern("Cellar", ""), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MV_ListHandle result = nullptr, markers = nullptr;
    std::uint8_t first = 0, last = 0;
    ASSERT_EQ(ansi_ResourceSearch(ba_, ADM_PAGE_FIRST, &c.pattern, &result, &markers, &first, &last), 0u);
    std::vector<std::string> numbers;
    XItemId id{};
    KalItem item{};
    for (MV_Status st = MV_ListGetFirst(result, &id, &item); st == 0; st = MV_ListGetNext(result, &id, &item))
      numbers.emplace_back(item.texts + kResourceNumber);
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, c.want);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 1);
    // A result that fits on one page still creates the marker list but leaves it empty. The 9
    // shows that the count was really written.
    std::uint32_t n = 9;
    EXPECT_EQ(MV_ListGetElemNum(markers, &n), 0u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(MV_ListDestroy(&result), 0u);
    EXPECT_EQ(MV_ListDestroy(&markers), 0u);
  }
}

// Gives a mail node that the engine accepts. Tests copy it and change a single field to get the
// variant they need.
KalRemoteNode Remote(std::uint16_t id, const char* postmaster = "Postmaster") {
  KalRemoteNode n{};
  n.nodeId = id;
  n.accessMethod = KAL_RN_MAIL;
  std::snprintf(n.x400Name.surname, sizeof n.x400Name.surname, "%s", postmaster);
  std::strcpy(n.x400Address.country, "DE");
  std::strcpy(n.host, "127.0.0.1");
  return n;
}

// The engine here serves no node connection requests: the calls that reach
// them are shown against a scripted engine below; every call that the
// engine refuses before them, and deleting and listing, against the real one.
TEST_F(AdmSession, RemoteNodeCallsAnswerByName) {
  // The nodes are added by the plain client call, not by ansi_AddRemoteNode, because that one also
  // sends the connection daemon request which this engine does not serve.
  for (std::uint16_t id : {7, 8}) {
    const KalRemoteNode n = Remote(id);
    ASSERT_EQ(NodeAdd(ba_, 0, &n), 0u);
  }
  std::uint32_t request = 0;
  ASSERT_EQ(RemoteNodeItemsReq(ba_, 0, 8, &request), 0u);  // deleting the node deletes its queue
  std::uint32_t set = 0, count = 0;
  // Selects every request in the queue. The single hit is the one just made for node 8, and the
  // same selection after the steps must find none.
  ASSERT_EQ(RequestSelectByKey(ba_, 0, KAL_RQ_KEY_ANY, 0, 0, 0, 0, 0, XItemIdNull(), 0, 0, &set, &count), 0u);
  EXPECT_EQ(count, 1u);
  (void)SetDeleteById(ba_, 0, set);
  // A node reached through the node connection daemon, which does not run
  // here: its record goes, and telling the daemon is no failure.
  KalRemoteNode throughSnc = Remote(11);
  throughSnc.accessMethod = KAL_RN_ENGINE;
  std::strcpy(throughSnc.service, "zctzxz");
  ASSERT_EQ(NodeAdd(ba_, 0, &throughSnc), 0u);
  // It has the id of a known node on purpose. Adding it must answer kNodeInvalid and not
  // kNodeExists, which shows that the access method is judged before the id.
  KalRemoteNode badMethod = Remote(7);
  badMethod.accessMethod = 3;
  const auto add = [](BaseAccess* ba, const KalRemoteNode& n) { return ansi_AddRemoteNode(ba, &n); };
  const auto modify = [](BaseAccess* ba, const KalRemoteNode& n) { return ansi_ModifyRemoteNode(ba, &n); };
  // Deleting needs only the id. The lambda takes the whole node so that all three calls fit the
  // one function pointer in the steps.
  const auto remove = [](BaseAccess* ba, const KalRemoteNode& n) { return ansi_DeleteRemoteNode(ba, n.nodeId); };
  struct Step {
    const char* what;
    MV_Status (*call)(BaseAccess*, const KalRemoteNode&);
    KalRemoteNode node;
    MV_Status want;
  } const steps[] = {
      {"adding a known node", add, Remote(7), kNodeExists},
      {"adding the local node", add, Remote(1), kNodeIdRefused},
      {"adding a foreign-item node", add, Remote(KAL_FOREIGN_NODE_FIRST), kNodeIdRefused},
      {"adding an unknown access method", add, badMethod, kNodeInvalid},
      {"changing an unknown node", modify, Remote(9), CAL_NODE_NOT_FOUND},
      {"changing to an unknown access method", modify, badMethod, kNodeInvalid},
      {"deleting a node with a queued request", remove, Remote(8), 0},
      {"deleting it again", remove, Remote(8), 0},
      {"deleting a node never known", remove, Remote(9), 0},
      {"deleting a node of the absent daemon", remove, throughSnc, 0},
  };
  // The steps share one engine and must run in this order: node 8 is deleted first and then again,
  // and deleting a node that is gone or was never known also answers 0.
  for (const Step& s : steps) EXPECT_EQ(s.call(ba_, s.node), s.want) << s.what;

  MV_ListHandle nodes = nullptr;
  ASSERT_EQ(ansi_GetRemoteNodes(ba_, &nodes), 0u);
  std::uint32_t n = 0;
  EXPECT_EQ(MV_ListGetElemNum(nodes, &n), 0u);
  // Nodes 7, 8 and 11 were added and the steps deleted 8 and 11, so only node 7 is left.
  EXPECT_EQ(n, 1u);
  // The list is keyed by the 16-bit node id, so the key variable must have exactly that type.
  std::uint16_t id = 7;
  KalRemoteNode back{};
  ASSERT_EQ(MV_ListGet(nodes, &id, &back), 0u);
  EXPECT_EQ(back.accessMethod, std::uint32_t{KAL_RN_MAIL});
  count = 9;  // the queue is empty again
  ASSERT_EQ(RequestSelectByKey(ba_, 0, KAL_RQ_KEY_ANY, 0, 0, 0, 0, 0, XItemIdNull(), 0, 0, &set, &count), 0u);
  EXPECT_EQ(count, 0u);
  (void)SetDeleteById(ba_, 0, set);

  EXPECT_EQ(ansi_GetRemoteNodes(nullptr, &nodes), ADM_NO_SESSION);
  ASSERT_EQ(ansi_GetRemoteNodes(ba_, &nodes), 0u);  // the earlier list is destroyed first
  EXPECT_EQ(MV_ListDestroy(&nodes), 0u);
}

// An administrator's session with a scripted engine whose node connection
// daemon answers `snc_`.
class AdmScripted : public admtest::Installation {
 protected:
  // Uses the bare installation without the lock manager and the real engine, since the scripted
  // engine takes the engine's place.
  void SetUp() override {
    Installation::SetUp();
    if (HasFatalFailure()) return;
    // The service name and the socket path must agree with what WriteIni put into "kalvor.ini",
    // and the engine must be up before the session below is opened.
    engine_ = std::make_unique<clienttest::FakeEngine>("kaleng", "/users/kalvor/tmp/kaleng.sck",
                                                       [this](TrHandle trh, std::uint32_t code) {
                                                         return Serve(trh, code);
                                                       });
    std::uint16_t node = 0;
    ASSERT_EQ(SchedBaseOpen(&ba_, KAL_KEEP_LOGGING | A_01_02, &node, "/users/kalvor/misc/kalvor.ini", "UTL"), 0u);
  }
  void TearDown() override {
    if (ba_ != nullptr) (void)SchedBaseClose(&ba_);
    engine_.reset();  // after the client: the engine serves until its client goes
    Installation::TearDown();
  }

  // Answers one request by its code. The result is that of the reply, or false when the request's
  // own data could not be read.
  bool Serve(TrHandle trh, std::uint32_t code) {
    using clienttest::Reply;
    const std::uint32_t zero = 0;
    switch (code) {
      case REQ_dbSchedBaseOpen: {
        std::uint32_t mode = 0;
        std::uint16_t node = 0;
        // The opening request is the only one whose arguments are read; the others are flushed
        // before the reply.
        if (GetTrDataFVarg(trh, TrGetStruct(I_MODE, &mode), TrGetStruct(I_NODEID, &node)) != 0) return false;
        const std::uint16_t chosen = 1;
        return Reply(trh, 0, TrPutStruct(I_NODEID, &chosen));
      }
      case REQ_SessionIdGet: {
        (void)FlushTrData(trh, 0);
        const std::uint32_t session = 1;
        return Reply(trh, 0, TrPutStruct<I_U32>(&session));
      }
      case REQ_VersionGet: (void)FlushTrData(trh, 0); return Reply(trh, 0, TrPutString("A.02.58"));
      case REQ_dbRemoteNodeItemsReq: {
        (void)FlushTrData(trh, 0);
        const std::uint32_t request = 1;
        return Reply(trh, 0, TrPutStruct(I_REQUESTID, &request));
      }
      case REQ_SNC_Configure: (void)FlushTrData(trh, 0); return Reply(trh, snc_.load());
      case REQ_SNC_StatsGet_475: {
        (void)FlushTrData(trh, 0);
        // A failure still carries three zero numbers, the same leading values as a success with no
        // nodes.
        if (snc_ != 0)
          return Reply(trh, snc_.load(), TrPutStruct<I_U32>(&zero), TrPutStruct<I_U32>(&zero),
                       TrPutStruct<I_U32>(&zero));
        KalStruct317 a{}, b{};
        std::strcpy(a.host, "north");
        // The number after the comma is the node's id: the statistics test finds "north" under key
        // 7 and "south" under key 8.
        std::strcpy(a.service, "kaleng,7");
        std::strcpy(b.host, "south");
        std::strcpy(b.service, "kaleng,8");
        // Read once into a local, so that the count sent in the reply and the branch chosen below
        // cannot disagree.
        const std::uint32_t n = statsNodes_;
        // The fields of a reply are fixed in the call, so one node and two nodes need a reply
        // each. Every node is its record followed by two numbers.
        if (n == 1)
          return Reply(trh, 0, TrPutStruct<I_U32>(&zero), TrPutStruct<I_U32>(&zero), TrPutStruct<I_U32>(&n),
                       TrPutStruct(317, &a), TrPutStruct<I_U32>(&zero), TrPutStruct<I_U32>(&zero));
        return Reply(trh, 0, TrPutStruct<I_U32>(&zero), TrPutStruct<I_U32>(&zero), TrPutStruct<I_U32>(&n),
                     TrPutStruct(317, &a), TrPutStruct<I_U32>(&zero), TrPutStruct<I_U32>(&zero),
                     TrPutStruct(317, &b), TrPutStruct<I_U32>(&zero), TrPutStruct<I_U32>(&zero));
      }
      // Any code without a case of its own succeeds as well, so an unexpected request is noticed
      // only through Sent().
      default:
        (void)FlushTrData(trh, 0);
        return Reply(trh, 0);  // REQ_dbSchedBaseClose, REQ_dbNodeAdd and REQ_dbNodeUpdate succeed
    }
  }

  // The codes the engine was sent since the last call.
  std::vector<std::uint32_t> Sent() {
    // The engine keeps all codes since it started, and seen_ marks how many were already handed
    // out. With 5 handed out and 8 recorded, the last 3 are returned.
    const std::vector<std::uint32_t> all = engine_->Codes();
    std::vector<std::uint32_t> out(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return out;
  }

  // Atomic because the test sets these while the engine's callback may read them. They are
  // declared before engine_, so they are also destroyed after it.
  std::atomic<MV_Status> snc_{0};
  std::atomic<std::uint32_t> statsNodes_{0};
  std::size_t seen_ = 0;
  BaseAccess* ba_ = nullptr;
  std::unique_ptr<clienttest::FakeEngine> engine_;
};

// Shows through the codes sent how far each call gets. A daemon that is down counts as success and
// the call goes on; any other refusal is returned at once, and for an added node its items are
// then not asked for.
TEST_F(AdmScripted, AddingAndChangingANodeNeedNoRunningConnectionDaemon) {
  const KalRemoteNode node = Remote(7);
  struct Case {
    const char* what;
    bool add;
    MV_Status snc;
    MV_Status want;
    // Adding or changing the node, telling the daemon (REQ_SNC_Configure), the
    // remote node's items asked for.
    std::vector<std::uint32_t> sent;
  } const cases[] = {
      {"adding, the daemon down",
       true,
       KAL_ENG_SNC_NOT_RUNNING,
       0,
       {REQ_dbNodeAdd, REQ_SNC_Configure, REQ_dbRemoteNodeItemsReq}},
      {"adding, the daemon answers", true, 0, 0, {REQ_dbNodeAdd, REQ_SNC_Configure, REQ_dbRemoteNodeItemsReq}},
      {"adding, the daemon refuses", true, CAL_NO_RIGHT, CAL_NO_RIGHT, {REQ_dbNodeAdd, REQ_SNC_Configure}},
      {"changing, the daemon down", false, KAL_ENG_SNC_NOT_RUNNING, 0, {REQ_dbNodeUpdate, REQ_SNC_Configure}},
      {"changing, the daemon refuses", false, CAL_NO_RIGHT, CAL_NO_RIGHT, {REQ_dbNodeUpdate, REQ_SNC_Configure}},
  };
  (void)Sent();
  // The codes of the session's own opening were discarded just before, so each comparison sees
  // only the requests of its own case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The daemon's answer must be set before the call, since the engine reads it while serving the
    // request.
    snc_ = c.snc;
    EXPECT_EQ(c.add ? ansi_AddRemoteNode(ba_, &node) : ansi_ModifyRemoteNode(ba_, &node), c.want);
    EXPECT_EQ(Sent(), c.sent);
  }
}

TEST_F(AdmScripted, RemoteNodeStatisticsAreKeyedByNode) {
  MV_ListHandle stats = nullptr;
  // The same handle is used for both rounds, so the second call starts with the list of the first
  // still in place.
  for (std::uint32_t nodes : {1u, 2u}) {
    SCOPED_TRACE(nodes);
    statsNodes_ = nodes;
    ASSERT_EQ(ansi_GetRemoteNodesStats(ba_, &stats), 0u);  // the earlier list is freed first
    std::uint32_t n = 0;
    EXPECT_EQ(MV_ListGetElemNum(stats, &n), 0u);
    EXPECT_EQ(n, nodes);
    // The ids run from 7 upwards: one node gives only 7, two nodes give 7 and 8.
    for (std::uint32_t at = 7; at < 7 + nodes; ++at) {
      std::uint16_t id = static_cast<std::uint16_t>(at);
      KalSncStatsElement e{};
      ASSERT_EQ(MV_ListGet(stats, &id, &e), 0u);
      EXPECT_STREQ(e.stats.host, id == 7 ? "north" : "south");
    }
  }
  snc_ = KAL_ENG_SNC_NOT_RUNNING;
  EXPECT_EQ(ansi_GetRemoteNodesStats(ba_, &stats), std::uint32_t{KAL_ENG_SNC_NOT_RUNNING});
  // The handle held the list of the last round. After a failed call it is null, so no stale
  // statistics remain and the test has nothing to destroy.
  EXPECT_EQ(stats, nullptr);
  EXPECT_EQ(ansi_GetRemoteNodesStats(nullptr, &stats), ADM_NO_SESSION);
}

}  // namespace
