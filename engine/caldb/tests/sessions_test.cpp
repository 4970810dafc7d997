// Base open and close, sign-on and sign-off, working on behalf, the session
// list, time zones and the security cache, on a node served as the engine
// serves it (shared mode, the in-process lock manager).
#include <gtest/gtest.h>

#include <unistd.h>

#include <barrier>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "caldb/security.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
#include "caldb/transactions.h"
#include "sess_fixture.h"
#include "sessions_internal.h"
#include "passwords_internal.h"
#include "security_rights.h"

namespace {

using namespace kalvor;
using namespace sesstest;

// The session record, read as a reading operation would.
MV_Status ReadSession(SessionContext& ctx, std::uint32_t id, SessionRec* rec) {
  // The locks must be held before the record is read. If they are refused, their status goes back
  // at once and rec is left alone.
  if (const MV_Status st = SetLock(ctx, 62)) return st;
  const MV_Status st = SessionGetBySessionId(ctx, id, rec);
  // The locks are freed whatever the read gave, so a missing record still reports its own status,
  // such as CAL_NO_SESSION_RECORD, and the session's next operation can ask for its locks afresh.
  // CAL_FAILED replaces the read's status only when the freeing itself fails.
  return db_FreeAll(ctx) == 0 ? st : CAL_FAILED;
}

// Gives an empty string when getcwd fails, for example because the path does not fit the 4096
// bytes.
std::string Cwd() {
  char buf[4096] = {};
  return ::getcwd(buf, sizeof buf) != nullptr ? buf : "";
}

// Follows one session from open to close: what the open fills in the context, on disk and in the
// database, then what a repeated open and a repeated close answer. A second session is needed at
// the end, because the closed one can no longer read records.
TEST_F(SessionTest, BaseOpenFindsTheNodeAndMakesTheSessionRecord) {
  const std::string cwd = Cwd();
  Sess s(&opts_, &parms_, 4242, 0x0A000005u);
  std::uint16_t node = 0;
  // Node 0 leaves the choice to the open, which works here because the fixture serves a single
  // node. The variable comes back as 7.
  ASSERT_EQ(db_SchedBaseOpen(s.ctx(), 1, &node), 0u);
  EXPECT_EQ(node, kNode);
  EXPECT_TRUE(s.ctx().baseOpen);
  EXPECT_STREQ(s.ctx().dbVersion, "A.02.50");
  // The open puts the node's zone, set by AddNode, at index 0 of the calling thread's own table.
  EXPECT_STREQ(ZoneTable()[0], "EST5EDT");
  // The result-set template went into the session's directory by its short
  // id; the working directory never moved.
  const std::string dir = inst_.drive() + "/users/kalvor/db/tmp/" + std::to_string(s.ctx().dirId);
  EXPECT_TRUE(std::filesystem::exists(dir + "/kaltmp.dbd"));
  EXPECT_EQ(Cwd(), cwd);
  SessionRec rec{};
  ASSERT_EQ(ReadSession(s.ctx(), 4242, &rec), 0u);
  EXPECT_EQ(rec.IP, 0x0A000005u);
  EXPECT_TRUE(IsNobody(rec.USERKEY));
  EXPECT_NE(rec.opened, 0u);

  // A second open leaves the first as it was.
  node = kNode;
  EXPECT_EQ(db_SchedBaseOpen(s.ctx(), 1, &node), CAL_BASE_ALREADY_OPEN);
  EXPECT_TRUE(s.ctx().baseOpen);
  // A null record pointer asks only whether the record exists. It must still be there, since the
  // refused second open may not delete what the first one made.
  ASSERT_EQ(ReadSession(s.ctx(), 4242, nullptr), 0u);

  // The close deletes the record: another session no longer finds it.
  ASSERT_EQ(db_SchedBaseClose(s.ctx()), 0u);
  EXPECT_FALSE(s.ctx().baseOpen);
  EXPECT_EQ(s.task().context, nullptr);
  EXPECT_EQ(db_SchedBaseClose(s.ctx()), CAL_BASE_NOT_OPEN);
  Sess other(&opts_, &parms_, 4243);
  ASSERT_EQ(other.Open(), 0u);
  EXPECT_EQ(ReadSession(other.ctx(), 4242, nullptr), CAL_NO_SESSION_RECORD);
  EXPECT_EQ(Log("ops.log"), "");
}

// Each row opens a fresh session with one thing wrong and expects the refusal to undo whatever the
// open had begun.
TEST_F(SessionTest, BaseOpenRefusals) {
  struct Case {
    const char* name;
    std::uint32_t mode;
    std::uint16_t node;
    std::function<void()> setup;
    MV_Status expected;
  };
  // The rows depend on their order, because a setup's change to the node list stays for the rows
  // after it. The fourth row adds node 8 on the directory of N1, whose host record names node 7,
  // and the last row needs that second node to make node 0 ambiguous.
  const Case cases[] = {
      {"mode 0", 0, 0, [] {}, CAL_BAD_MODE},
      {"node not served", 1, 9, [] {}, CAL_NODE_NOT_SERVED},
      {"configured version differs", 1, kNode,
       [&] { SetNode(kNode, [](CalNode& n) { std::strcpy(n.version, "A.02.49"); }); }, CAL_DB_VERSION_DIFFERS},
      {"host record names another node", 1, 8, [&] { AddNode(8, "N1"); }, CAL_HOSTNODE_MISMATCH},
      {"node 0 with two nodes", 1, 0, [] {}, CAL_NODE_AMBIGUOUS},
  };
  for (const Case& c : cases) {
    c.setup();
    // Every row can use id 77 again because the previous session is destroyed at the end of its
    // pass.
    Sess s(&opts_, &parms_, 77);
    std::uint16_t node = c.node;
    EXPECT_EQ(db_SchedBaseOpen(s.ctx(), c.mode, &node), c.expected) << c.name;
    // A refused open clears the caller's node number: the row that asks for node 9 gets 0 back.
    EXPECT_EQ(node, 0u) << c.name;
    EXPECT_FALSE(s.ctx().baseOpen) << c.name;
    EXPECT_EQ(s.task().context, nullptr) << c.name << ": the task is closed again";
  }
  EXPECT_EQ(Log("ops.log"), "") << "refusals are not logged";
}

// Tells two refusals apart. When the configuration and the host record agree on A.02.49, the
// version is unknown to the engine; when the configuration says A.02.50 and the record still says
// A.02.49, the two differ.
TEST_F(SessionTest, ANodeOfAnotherVersionIsRefused) {
  {
    // The node's own record says another version too.
    Sess s(&opts_, &parms_, 5);
    ASSERT_EQ(s.Open(), 0u);
    static constexpr LOCK_REQUEST kLock[] = {{HOSTNODEREC, 'w'}};
    ASSERT_EQ(db_TrBegin(s.ctx(), "Version"), 0u);
    // The write lock is taken inside the transaction and before the read, because the record is
    // read, changed and written back under it.
    ASSERT_EQ(d_lock(1, kLock, s.ctx().task, s.ctx().nodeDb), 0);
    HostNodeRec host{};
    // The read and the write name no record: both work on the one that d_recfrst made current.
    // Reading it whole first keeps its other fields as they were when only the version changes.
    ASSERT_EQ(d_recfrst(HOSTNODEREC, s.ctx().task, s.ctx().nodeDb), 0);
    ASSERT_EQ(d_recread(&host, s.ctx().task, s.ctx().nodeDb), 0);
    std::strcpy(host.version, "A.02.49");
    ASSERT_EQ(d_recwrite(&host, s.ctx().task, s.ctx().nodeDb), 0);
    ASSERT_EQ(db_TrEnd(s.ctx()), 0u);
  }
  // The block above has ended its session, so the base is closed before the configured version is
  // changed to match the record.
  SetNode(kNode, [](CalNode& n) { std::strcpy(n.version, "A.02.49"); });
  Sess s(&opts_, &parms_, 6);
  EXPECT_EQ(s.Open(), CAL_DB_VERSION_UNKNOWN);
  SetNode(kNode, [](CalNode& n) { std::strcpy(n.version, "A.02.50"); });
  // The same session tries again, which also shows that a refused open leaves it fit for another
  // attempt.
  EXPECT_EQ(s.Open(), CAL_DB_VERSION_DIFFERS);
}

// With a limit of 2, a and b open from one address and c, the third, is refused. The later
// sessions show which ones the count leaves out.
TEST_F(SessionTest, AddressLogonLimit) {
  opts_.maxAddrLogons = 2;
  opts_.otherActivity = 1;
  const std::uint32_t client = 0x0A000005u;  // 10.0.0.5
  Sess a(&opts_, &parms_, 11, client);
  Sess b(&opts_, &parms_, 12, client);
  Sess c(&opts_, &parms_, 13, client);
  ASSERT_EQ(a.Open(), 0u);
  ASSERT_EQ(b.Open(), 0u);
  EXPECT_EQ(c.Open(), CAL_TOO_MANY_ADDR_LOGONS);
  EXPECT_FALSE(c.ctx().baseOpen);
  EXPECT_EQ(Log("activity.log"), kHead + "DBOPEN: too many concurrent from 10.0.0.5\n");
  // Sessions without an address, or showing the server's, are never counted.
  Sess none1(&opts_, &parms_, 14);
  Sess none2(&opts_, &parms_, 15);
  Sess none3(&opts_, &parms_, 16);
  Sess server(&opts_, &parms_, 17, kServer);
  EXPECT_EQ(none1.Open(), 0u);
  EXPECT_EQ(none2.Open(), 0u);
  EXPECT_EQ(none3.Open(), 0u);
  EXPECT_EQ(server.Open(), 0u);
  // A sign-on no longer counts against the address.
  ASSERT_EQ(a.SignOn(kBob), 0u);
  // Of the open sessions from this address a is now signed on and only b still counts, so d is the
  // second and fits the limit of 2.
  Sess d(&opts_, &parms_, 18, client);
  EXPECT_EQ(d.Open(), 0u);
}

// Each row signs on in the same session; a refused sign-on leaves the
// previous one in force.
TEST_F(SessionTest, SignOnRules) {
  const std::uint32_t sid = 0x01020304u;
  // The scrambling takes the session id, so the session below must be made with this same sid for
  // the text to be understood.
  const std::string scrambled = PassWordScramble("Secret", sid);
  const std::uint32_t cvSecret = PassWordCheckValueGet("Secret");
  const std::uint32_t cvOther = PassWordCheckValueGet("Other");
  struct Case {
    const char* name;
    XItemId item;
    const char* password;
    std::uint32_t flags;
    MV_Status expected;
  };
  // The first ten rows are refused while nobody is signed on, so the expected item stays the zero
  // item until the row "plain" succeeds. The flags word carries both the transport, 0 for plain
  // text and 1 for scrambled, and a password check value, which must fit the password given.
  const Case cases[] = {
      {"transport 2", kAnna, "Secret", 2, CAL_BAD_MODE},
      {"scrambled, ending in #", kAnna, "abc#", 1, CAL_BAD_PASSWORD_TEXT},
      {"item 3", {3, kNode}, nullptr, 0, CAL_ITEM_NOT_FOUND},
      {"item of another node", {300, 8}, nullptr, 0, CAL_ITEM_OTHER_NODE},
      {"sign-off with a password", {0, 0}, "x", 0, CAL_BAD_PASSWORD_TEXT},
      {"missing item", {999, kNode}, nullptr, 0, CAL_ITEM_NOT_FOUND},
      {"wrong case", kAnna, "secret", 0, CAL_NO_RIGHT},
      {"no password", kAnna, nullptr, 0, CAL_NO_RIGHT},
      {"16 characters", kAnna, "SecretSecretSecr", 0, CAL_NO_RIGHT},
      {"check value of another password", kAnna, "Secret", cvOther, CAL_BAD_MODE},
      {"plain", kAnna, "Secret", 0, 0},
      {"scrambled", kAnna, scrambled.c_str(), 1, 0},
      {"with its check value", kAnna, "Secret", cvSecret, 0},
      {"SYSOP without password", {1, kNode}, nullptr, 0, 0},
      {"ZWSOP without password", {2, kNode}, nullptr, 0, 0},
      {"an item without password, any text", kBob, "whatever", 0, 0},
  };
  Sess s(&opts_, &parms_, sid);
  ASSERT_EQ(s.Open(), 0u);
  XItemId current{};
  for (const Case& c : cases) {
    EXPECT_EQ(s.SignOn(c.item, c.password, c.flags), c.expected) << c.name;
    // Only an accepted row moves the expectation, so after a refusal both the signed-on and the
    // acting item are compared with the last success.
    if (c.expected == 0) current = c.item;
    EXPECT_TRUE(SameItem(s.ctx().signedOnItem, current)) << c.name;
    EXPECT_TRUE(SameItem(s.ctx().actingItem, current)) << c.name;
  }
  // The last row signed on with flags 0. The authentication test below ends with a scrambled
  // sign-on and finds 1 here.
  EXPECT_EQ(s.ctx().openMode, 0u);
  // Every refusal names the item and the address, never the text tried.
  const auto refused = [](const char* code, const char* item) {
    return kHead + "MORVISK ERRCODE Ox" + code + " -> db_SchedBaseOpenForItem: refused for item " + item +
           " from 127.0.0.1\n";
  };
  // The ten lines stand in the order of the refused rows. Comparing the whole file also proves
  // that the accepted sign-ons wrote nothing to this log.
  EXPECT_EQ(Log("ops.log"), refused("13204", "(7,300)") + refused("1320A", "(7,300)") + refused("13205", "(7,3)") +
                                refused("13206", "(8,300)") + refused("1320A", "(0,0)") +
                                refused("13205", "(7,999)") + refused("13209", "(7,300)") +
                                refused("13209", "(7,300)") + refused("13209", "(7,300)") +
                                refused("13204", "(7,300)"));
  // Both spellings are searched for, since the rows tried the right password and its lower-case
  // form and find is case-sensitive.
  EXPECT_EQ(AllLogs().find("Secret"), std::string::npos);
  EXPECT_EQ(AllLogs().find("secret"), std::string::npos);
}

// A peer other than the engine's own user on the pipe names an item without
// a password in vain, whatever it gives; an item's password still works.
TEST_F(SessionTest, ItemsWithoutAPasswordRefuseAnUntrustedPeer) {
  // Nine refusals follow from one session. The allowance of 100 keeps them from delaying or
  // blocking the correct sign-on at the end.
  opts_.signOnFreeFailures = 100;  // no guessing here
  Sess s(&opts_, &parms_, 22, 0x7F000001);
  // The fixture marks its sessions as trusted, so this has to be taken back before the first
  // sign-on.
  s.ctx().trustedLocalPeer = false;
  ASSERT_EQ(s.Open(), 0u);
  for (const XItemId item : {XItemId{1, kNode}, XItemId{2, kNode}, kBob}) {
    // The cast gives the list a single element type; a bare nullptr beside string literals would
    // not compile here.
    for (const char* text : {static_cast<const char*>(nullptr), "", "whatever"}) {
      EXPECT_EQ(s.SignOn(item, text), CAL_NO_RIGHT) << item.itemId << " " << (text ? text : "null");
      EXPECT_TRUE(IsNobody(s.ctx().signedOnItem));
    }
  }
  EXPECT_EQ(s.SignOn(kAnna, "Secret"), 0u);
}

// On a node with authentication on, even the right plain password needs its check value. The text
// "Secret" with flags 0, accepted in SignOnRules, is refused here.
TEST_F(SessionTest, SignOnAuthenticationAndIgnoreCase) {
  // The node's entry is changed before the open, since the open is what carries the setting into
  // the session's authEnabled.
  SetNode(kNode, [](CalNode& n) { n.authent = 1; });
  opts_.passwordCompare = 2;
  const std::uint32_t cvSecret = PassWordCheckValueGet("Secret");
  const std::uint32_t cvOther = PassWordCheckValueGet("Other");
  Sess s(&opts_, &parms_, 21);
  ASSERT_EQ(s.Open(), 0u);
  EXPECT_TRUE(s.ctx().authEnabled);
  EXPECT_EQ(s.SignOn(kAnna, "Secret", 0), CAL_NO_CHECK_VALUE);
  EXPECT_EQ(s.SignOn(kAnna, "Secret", cvOther), CAL_BAD_MODE);
  // The check value is computed from the text as it is sent, here in capitals, and the comparison
  // with the stored "Secret" then ignores case.
  EXPECT_EQ(s.SignOn(kAnna, "SECRET", PassWordCheckValueGet("SECRET")), 0u) << "ignorecase";
  // The check value belongs to the plain password although the text travels scrambled; the low bit
  // added to it tells the sign-on to unscramble first. The 21 is this session's id.
  EXPECT_EQ(s.SignOn(kAnna, PassWordScramble("Secret", 21).c_str(), cvSecret | 1u), 0u) << "scrambled";
  EXPECT_EQ(s.ctx().openMode, 1u);
}

TEST_F(SessionTest, SignOnSignOffAndTheirActivityLines) {
  opts_.otherActivity = 1;
  Sess s(&opts_, &parms_, 31);
  s.ctx().clientIdentified = true;
  std::strcpy(s.ctx().clientName, "kalcli");
  std::strcpy(s.ctx().clientVersion, "2.1");
  ASSERT_EQ(s.Open(), 0u);
  // Drops whatever the open logged, so that the comparison below starts with the first sign-on.
  ClearLogs();
  ASSERT_EQ(s.SignOn(kAnna, "Secret"), 0u);
  // Signing on over another item signs that one off first, so this call writes a SIGNOFF line for
  // Anna and then a SIGNON line for Bob.
  ASSERT_EQ(s.SignOn(kBob), 0u);
  EXPECT_EQ(s.SignOn(kAnna, "Wrong"), CAL_NO_RIGHT);
  // Item (0,0) means sign-off, yet it writes two lines: SIGNOFF for Bob and then SIGNON for
  // NA,NA,NA (0,0).
  ASSERT_EQ(s.SignOn({0, 0}), 0u);
  EXPECT_TRUE(IsNobody(s.ctx().actingItem));
  // The sign-off leaves the record naming Bob.
  SessionRec rec{};
  ASSERT_EQ(ReadSession(s.ctx(), 31, &rec), 0u);
  EXPECT_TRUE(SameItem(rec.USERKEY, kBob));
  ASSERT_EQ(s.SignOn(kBob), 0u);
  ASSERT_EQ(db_SchedBaseClose(s.ctx()), 0u);

  // The name is looked up the same way as for the log, falling back to "NA", so the test does not
  // depend on how the machine resolves the address.
  const std::string from = "        From = \"" + HostOf(kServer) + "\" (127.0.0.1)\n";
  const std::string client1 =
      "CLIENT: Name = \"kalcli\"\n        Version = \"2.1\"\n        KalapiVersion = \"NA\"\n        Other = "
      "\"NA\"\n" +
      from;
  // Eight entries, in call order. SIGNON and PASSWORD ERROR carry the client block and SIGNOFF
  // does not. The sign-on after the sign-off has no SIGNOFF before it, since nobody was signed on.
  const std::string expected = kHead + "SIGNON: Smith,Anna,AS (7,300)\n" + client1 +  //
                               kHead + "SIGNOFF: Smith,Anna,AS (7,300)\n" +           //
                               kHead + "SIGNON: Jones,Bob,NA (7,301)\n" + client1 +   //
                               kHead + "PASSWORD ERROR: Smith,Anna,AS (7,300)\n" + client1 + kHead +
                               "SIGNOFF: Jones,Bob,NA (7,301)\n" +                   //
                               kHead + "SIGNON: NA,NA,NA (0,0)\n" + client1 +        //
                               kHead + "SIGNON: Jones,Bob,NA (7,301)\n" + client1 +  //
                               kHead + "SIGNOFF: Jones,Bob,NA (7,301)\n";
  EXPECT_EQ(Log("activity.log"), expected);
  const std::string all = AllLogs();
  EXPECT_EQ(all.find("Secret"), std::string::npos);
  EXPECT_EQ(all.find("Wrong"), std::string::npos);
}

// The base close writes its sign-off line under the same rule as the sign-on
// lines; with activity off nothing goes anywhere, the fallback file included.
TEST_F(SessionTest, BaseCloseSignOffLineOnlyWhenActivityIsLogged) {
  struct Case {
    const char* name;
    std::uint8_t user;
    std::uint8_t other;
    XItemId item;
    const char* password;
    std::string line;
  };
  // User activity covers Anna and other activity covers the operator, item 1. Each switch is shown
  // both with an item it covers and, in the second row, with one it does not.
  const Case cases[] = {
      {"activity off", 0, 0, kAnna, "Secret", ""},
      {"user activity, operator", 1, 0, {1, kNode}, nullptr, ""},
      {"user activity, user", 1, 0, kAnna, "Secret", kHead + "SIGNOFF: Smith,Anna,AS (7,300)\n"},
      {"other activity, operator", 0, 1, {1, kNode}, nullptr, kHead + "SIGNOFF: SYSOP,NA,NA (7,1)\n"},
  };
  std::uint32_t id = 71;
  for (const Case& c : cases) {
    // Sessions hold a pointer to opts_, so these values reach the session made below without being
    // passed again.
    opts_.userActivity = c.user;
    opts_.otherActivity = c.other;
    Sess s(&opts_, &parms_, id++);
    ASSERT_EQ(s.Open(), 0u) << c.name;
    ASSERT_EQ(s.SignOn(c.item, c.password), 0u) << c.name;
    // Removes the lines of the open and the sign-on, so that only what the close writes is
    // compared.
    ClearLogs();
    ASSERT_EQ(db_SchedBaseClose(s.ctx()), 0u) << c.name;
    EXPECT_EQ(Log("activity.log"), c.line) << c.name;
    EXPECT_EQ(Log("console.log"), "") << c.name;
  }
}

// The limit is counted from the session records, one session per item here. A record keeps naming
// its last item after a sign-off and goes away only when the base is closed.
TEST_F(SessionTest, UserLogonLimit) {
  opts_.maxUserLogons = 1;
  opts_.userActivity = 1;
  Sess a(&opts_, &parms_, 41);
  Sess b(&opts_, &parms_, 42);
  ASSERT_EQ(a.Open(), 0u);
  ASSERT_EQ(b.Open(), 0u);
  ClearLogs();
  ASSERT_EQ(a.SignOn(kAnna, "Secret"), 0u);
  EXPECT_EQ(b.SignOn(kAnna, "Secret"), CAL_TOO_MANY_USER_LOGONS);
  EXPECT_TRUE(IsNobody(b.ctx().signedOnItem));
  // Item ids below 256 are never limited.
  EXPECT_EQ(a.SignOn({1, kNode}), 0u);
  EXPECT_EQ(b.SignOn({1, kNode}), 0u);
  const std::string log = Log("activity.log");
  EXPECT_NE(log.find("TOO MANY CONCURRENT SESSIONS: Smith,Anna,AS (7,300)\n"), std::string::npos) << log;
  // A signed-off session still counts for its last item until its next sign-on.
  Sess c(&opts_, &parms_, 43);
  ASSERT_EQ(c.Open(), 0u);
  ASSERT_EQ(c.SignOn(kBob), 0u);
  ASSERT_EQ(c.SignOn({0, 0}), 0u);
  Sess d(&opts_, &parms_, 44);
  ASSERT_EQ(d.Open(), 0u);
  // c has signed off, but its record still names Bob and fills the limit of 1.
  EXPECT_EQ(d.SignOn(kBob), CAL_TOO_MANY_USER_LOGONS);
  // Closing c deletes that record, so the very sign-on that was just refused now succeeds.
  ASSERT_EQ(db_SchedBaseClose(c.ctx()), 0u);
  EXPECT_EQ(d.SignOn(kBob), 0u);
}

TEST_F(SessionTest, WorkingOnBehalf) {
  opts_.userActivity = 1;
  Sess s(&opts_, &parms_, 51);
  s.ctx().clientIdentified = true;
  ASSERT_EQ(s.Open(), 0u);
  EXPECT_EQ(db_WorkOnBehalfOf(s.ctx(), 0, kAnna), CAL_NOT_SIGNED_ON);
  ASSERT_EQ(s.SignOn(kBob), 0u);
  ClearLogs();
  struct Case {
    const char* name;
    std::uint32_t mode;
    XItemId target;
    MV_Status expected;
    XItemId acting;
  };
  // The rows run in one session signed on as Bob. The second makes him act as Anna and the third
  // brings him back, so the refusals after it must leave Bob as the acting item. Lee's record is
  // found for everybody but lacks DESIGNATE_FULL, while the room has no record at all; both end in
  // CAL_NO_RIGHT.
  const Case cases[] = {
      {"mode 1", 1, kAnna, CAL_BAD_MODE, kBob},
      {"granted by its own record", 0, kAnna, 0, kAnna},
      {"back to itself", 0, kBob, 0, kBob},
      {"everybody's record without the full right", 0, kLee, CAL_NO_RIGHT, kBob},
      {"no record at all", 0, kRoom, CAL_NO_RIGHT, kBob},
      {"missing item", 0, {999, kNode}, CAL_ITEM_NOT_FOUND, kBob},
      {"item of another node", 0, {300, 8}, CAL_NOT_LOCAL_ITEM, kBob},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(db_WorkOnBehalfOf(s.ctx(), c.mode, c.target), c.expected) << c.name;
    EXPECT_TRUE(SameItem(s.ctx().actingItem, c.acting)) << c.name;
  }
  const std::string by = "                by  Jones,Bob,na (7,301)\n";
  // Of the seven rows only three leave a line: the granted one and the two without the right. A
  // bad mode, a return to oneself, a missing item and an item of another node write nothing.
  // Missing name parts appear here as "na", not "NA" as in the sign-on lines.
  EXPECT_EQ(Log("activity.log"),
            kHead + "WORKONBEHALFOF: SUCCESSFUL\n" + by + "                for Smith,Anna,AS (7,300)\n" + kHead +
                "WORKONBEHALFOF: PERMISSION DENIED\n" + by + "                for Lee,na,na (7,303)\n" + kHead +
                "WORKONBEHALFOF: PERMISSION DENIED\n" + by + "                for Room,na,na (7,302)\n");
  EXPECT_EQ(Log("ops.log"), "");
  // A resource never works on behalf of another item.
  ASSERT_EQ(s.SignOn(kRoom), 0u);
  EXPECT_EQ(db_WorkOnBehalfOf(s.ctx(), 0, kAnna), CAL_RESOURCE_REFUSED);
}

TEST_F(SessionTest, SessionListShowsTheOthersWithoutPasswords) {
  Sess a(&opts_, &parms_, 61, 0x0A000001u);
  Sess b(&opts_, &parms_, 62);
  Sess op(&opts_, &parms_, 63);
  ASSERT_EQ(a.Open(), 0u);
  ASSERT_EQ(b.Open(), 0u);
  ASSERT_EQ(op.Open(), 0u);
  ASSERT_EQ(a.SignOn(kAnna, "Secret"), 0u);
  ASSERT_EQ(op.SignOn({1, kNode}), 0u);
  MV_ListHandle list = nullptr;
  // The list is keyed by the four bytes of the session id.
  ASSERT_EQ(MV_ListCreate(&list, 4, sizeof(SessionInfo), 0, nullptr, nullptr), 0u);
  // Only the node's operators see who is connected from where.
  std::uint32_t count = 9;
  // The count starts at 9 so that the zero afterwards shows the refused call wrote it.
  EXPECT_EQ(db_SessionsInfoGet(b.ctx(), 0, list, &count), CAL_NOT_SIGNED_ON);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(db_SessionsInfoGet(a.ctx(), 0, list, &count), CAL_NO_RIGHT);
  EXPECT_EQ(count, 0u);
  // The caller's own session is never listed; nobody signed on: no item.
  ASSERT_EQ(db_SessionsInfoGet(op.ctx(), 0, list, &count), 0u);
  // Three sessions are open and the operator's own is left out, which gives 2.
  ASSERT_EQ(count, 2u);
  SessionInfo info{};
  ASSERT_EQ(MV_ListGetFirst(list, nullptr, &info), 0u);
  EXPECT_EQ(info.sessionId, 61u);
  EXPECT_EQ(info.clientAddress, 0x0A000001u);
  EXPECT_EQ(info.item.xItemId.itemId, 300u);
  EXPECT_STREQ(info.item.x400Name.surname, "Smith");
  // Anna's item has a password, so an empty field here shows that it was blanked before the item
  // was handed out.
  EXPECT_EQ(info.item.PassWord[0], '\0');
  EXPECT_EQ(std::string(info.hostName).empty(), false);
  ASSERT_EQ(MV_ListGetNext(list, nullptr, &info), 0u);
  EXPECT_EQ(info.sessionId, 62u);
  // b was made without a client address and is listed under the server's.
  EXPECT_EQ(info.clientAddress, kServer);
  EXPECT_EQ(info.item.xItemId.itemId, 0u);
  ASSERT_EQ(MV_ListDeleteAll(list), 0u);
  EXPECT_EQ(db_SessionsInfoGet(op.ctx(), 1, list, &count), CAL_BAD_MODE);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(MV_ListDestroy(&list), 0u);
}

TEST_F(SessionTest, TimeZonesOfTheNodeAndOfAnItem) {
  Sess s(&opts_, &parms_, 71);
  ASSERT_EQ(s.Open(), 0u);
  ZoneSet(5, "PST8PDT");
  // The table belongs to the thread and outlives a test, so index 6 is cleared explicitly instead
  // of being taken as unset.
  ZoneSet(6, nullptr);
  {
    static constexpr LOCK_REQUEST kLock[] = {{ITEMREC, 'w'}};
    ASSERT_EQ(db_TrBegin(s.ctx(), "Zones"), 0u);
    ASSERT_EQ(d_lock(1, kLock, s.ctx().task, s.ctx().nodeDb), 0);
    ItemRec bob{};
    ASSERT_EQ(ItemGetByXItemId(s.ctx(), kBob, &bob), 0u);
    // An item's zone is kept as an index into the zone table: Bob's 5 leads to "PST8PDT" and Lee's
    // 6 to an empty entry.
    bob.u8_769 = 5;
    // The write goes to the record the lookup just found, so it has to come before Lee is looked
    // up.
    ASSERT_EQ(d_recwrite(&bob, s.ctx().task, s.ctx().nodeDb), 0);
    ItemRec lee{};
    ASSERT_EQ(ItemGetByXItemId(s.ctx(), kLee, &lee), 0u);
    lee.u8_769 = 6;
    ASSERT_EQ(d_recwrite(&lee, s.ctx().task, s.ctx().nodeDb), 0);
    ASSERT_EQ(db_TrEnd(s.ctx()), 0u);
  }
  char node[kTimeZoneNameSize];
  char item[kTimeZoneNameSize];
  // A client that has not identified itself gets the node's zone twice.
  EXPECT_EQ(db_TimeZoneForItemGet(s.ctx(), 0, kBob, node, item), 0u);
  EXPECT_STREQ(node, "EST5EDT");
  EXPECT_STREQ(item, "EST5EDT");
  s.ctx().clientIdentified = true;
  EXPECT_EQ(db_TimeZoneForItemGet(s.ctx(), 0, kBob, node, item), 0u);
  EXPECT_STREQ(item, "PST8PDT");
  EXPECT_EQ(db_TimeZoneForItemGet(s.ctx(), 0, kLee, node, item), CAL_NO_TIMEZONE);
  // The status reports the missing zone, but the buffer, which held Bob's "PST8PDT", now holds the
  // node's zone as a fallback.
  EXPECT_STREQ(item, "EST5EDT");
  EXPECT_EQ(db_TimeZoneForItemGet(s.ctx(), 0, {999, kNode}, node, item), CAL_ITEM_NOT_FOUND);
  EXPECT_EQ(db_TimeZoneForItemGet(s.ctx(), 1, kBob, node, item), CAL_BAD_MODE);
}

// A refresh reads each cached grant again from the database and falls back to the grantor's record
// for everybody. Entries are planted with wrong rights so that the correction can be seen.
TEST_F(SessionTest, SecurityCacheIsEmptiedAndRefreshed) {
  Sess s(&opts_, &parms_, 81);
  ASSERT_EQ(s.Open(), 0u);
  EXPECT_EQ(SecurityCacheInit(s.ctx()), CAL_NO_SECURITY_CACHE);
  EXPECT_EQ(SecurityCacheRefresh(s.ctx()), 0u) << "no cache: nothing to do";
  ASSERT_EQ(MV_ListCreate(&s.ctx().securityCache, sizeof(SecurityKey), sizeof(SecurityRec), MV_LIST_UNIQUE,
                          SecurityKeyCompare, nullptr),
            0u);
  // A stale copy of Anna's grant, and one for a grantee whose own record is
  // gone: everybody's record (Lee's) stands for it.
  SecurityRec stale{};
  // The planted copy has no rights, while the database grants DESIGNATE_FULL.
  stale.securityKey = {kAnna, kBob, SECURITY_DESIGNATE};
  ASSERT_EQ(MV_ListAddLast(s.ctx().securityCache, &stale.securityKey, &stale), 0u);
  SecurityRec viaEverybody{};
  viaEverybody.securityKey = {kLee, kBob, SECURITY_DESIGNATE};
  // The 7 only has to differ from the stored record, whose rights are 0; the refresh must bring it
  // to 0.
  viaEverybody.rights[0] = 7;
  ASSERT_EQ(MV_ListAddLast(s.ctx().securityCache, &viaEverybody.securityKey, &viaEverybody), 0u);
  s.ctx().lastRefresh = 1;  // long ago
  ASSERT_EQ(SecurityCacheRefresh(s.ctx()), 0u);
  SecurityRec got{};
  ASSERT_EQ(MV_ListGet(s.ctx().securityCache, &stale.securityKey, &got), 0u);
  EXPECT_EQ(got.rights[0], DESIGNATE_FULL);
  ASSERT_EQ(MV_ListGet(s.ctx().securityCache, &viaEverybody.securityKey, &got), 0u);
  EXPECT_EQ(got.rights[0], 0u);
  // The rights come from the record for everybody, but the entry must keep Bob as its grantee, or
  // a later lookup under his key would miss it.
  EXPECT_TRUE(SameItem(got.securityKey.grantee, kBob));
  EXPECT_GT(s.ctx().lastRefresh, 1u);
  // A sign-on empties the cache.
  ASSERT_EQ(s.SignOn(kBob), 0u);
  std::uint32_t n = 9;
  ASSERT_EQ(MV_ListGetElemNum(s.ctx().securityCache, &n), 0u);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(MV_ListDestroy(&s.ctx().securityCache), 0u);
}

// The operator's list follows the sessions that open and close after it
// first asked: what it read before is no answer now.
TEST_F(SessionTest, SessionListFollowsSessionsOpenedAfterTheOperatorsOwn) {
  Sess op(&opts_, &parms_, 63);
  ASSERT_EQ(op.Open(), 0u);
  ASSERT_EQ(op.SignOn({1, kNode}), 0u);
  MV_ListHandle list = nullptr;
  ASSERT_EQ(MV_ListCreate(&list, 4, sizeof(SessionInfo), 0, nullptr, nullptr), 0u);
  const auto listed = [&](std::vector<std::uint32_t>* ids) {
    std::uint32_t count = 9;
    ids->clear();
    // Emptying the list first keeps the ids of an earlier call out of this answer. The returned
    // count is then checked against the entries really present.
    EXPECT_EQ(MV_ListDeleteAll(list), 0u);
    const MV_Status st = db_SessionsInfoGet(op.ctx(), 0, list, &count);
    SessionInfo info{};
    for (MV_Status g = MV_ListGetFirst(list, nullptr, &info); g == 0; g = MV_ListGetNext(list, nullptr, &info))
      ids->push_back(info.sessionId);
    EXPECT_EQ(count, ids->size());
    return st;
  };
  std::vector<std::uint32_t> ids;
  ASSERT_EQ(listed(&ids), 0u);
  EXPECT_TRUE(ids.empty());
  {
    Sess a(&opts_, &parms_, 61, 0x0A000001u);
    Sess b(&opts_, &parms_, 62);
    ASSERT_EQ(a.Open(), 0u);
    ASSERT_EQ(a.SignOn(kAnna, "Secret"), 0u);
    ASSERT_EQ(listed(&ids), 0u);
    // b exists as an object but has not opened the base, so it has no place in the list yet.
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{61}));
    ASSERT_EQ(b.Open(), 0u);
    ASSERT_EQ(listed(&ids), 0u);
    // An open session is listed even though nobody has signed on in it.
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{61, 62}));
    ASSERT_EQ(db_SchedBaseClose(a.ctx()), 0u);
    ASSERT_EQ(listed(&ids), 0u);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{62}));
  }
  // Leaving the block destroyed b and thereby closed its base, so only the operator's own session
  // remains, which is not listed.
  ASSERT_EQ(listed(&ids), 0u);
  EXPECT_TRUE(ids.empty());
  ASSERT_EQ(MV_ListDestroy(&list), 0u);
}

// Two sessions of one process on two threads sign on as different items at
// the same moment; each then acts only as its own rights allow.
TEST_F(SessionTest, TwoThreadsSignOnAsDifferentItemsAtOnce) {
  // The two threads meet here three times: before the sign-ons, after them, and before their
  // sessions end.
  std::barrier start(2);
  struct Result {
    // The statuses start at 1, so a step that never ran shows up as a failure.
    MV_Status open = 1;
    MV_Status signOn = 1;
    MV_Status behalf = 1;
    std::uint32_t others = 0;
    XItemId listed{};
  };
  Result results[2];
  // The lambda only stores its results, and they are checked after the joins. A fatal assertion in
  // here would return early and leave the other thread waiting at the barrier for ever.
  const auto run = [&](int k, XItemId item, const char* password) {
    Sess s(&opts_, &parms_, 900 + static_cast<std::uint32_t>(k));
    Result& r = results[k];
    r.open = s.Open();
    start.arrive_and_wait();
    r.signOn = s.SignOn(item, password);
    // Both sign-ons must be finished before the lists are read, or a thread could find the other
    // session still without an item.
    start.arrive_and_wait();
    r.behalf = db_WorkOnBehalfOf(s.ctx(), 0, kAnna);
    // Set directly in the context, without a sign-on, and only after the designate check above,
    // which has to run as Bob or Lee.
    s.ctx().actingItem = {1, kNode};  // the session list is the node operator's
    MV_ListHandle list = nullptr;
    if (MV_ListCreate(&list, 4, sizeof(SessionInfo), 0, nullptr, nullptr) == 0) {
      if (db_SessionsInfoGet(s.ctx(), 0, list, &r.others) == 0 && r.others > 0) {
        SessionInfo info{};
        if (MV_ListGetFirst(list, nullptr, &info) == 0)
          r.listed = {info.item.xItemId.itemId, info.item.xItemId.nodeId};
      }
      (void)MV_ListDestroy(&list);  // nothing to check on the way out
    }
    // Keeps both sessions open until both lists are read. Otherwise the faster thread could close
    // its base and the slower one would count 0 others.
    start.arrive_and_wait();
  };
  std::thread bob([&] { run(0, kBob, nullptr); });
  std::thread lee([&] { run(1, kLee, "Other"); });
  bob.join();
  lee.join();
  for (const Result& r : results) {
    EXPECT_EQ(r.open, 0u);
    EXPECT_EQ(r.signOn, 0u);
    EXPECT_EQ(r.others, 1u);
  }
  EXPECT_EQ(results[0].behalf, 0u) << "Bob holds Anna's designate right";
  EXPECT_EQ(results[1].behalf, CAL_NO_RIGHT) << "Lee holds none";
  // Each thread must see the other's item: session 900 is Bob's and lists Lee, session 901 is
  // Lee's and lists Bob. A mix-up of the two contexts would show here.
  EXPECT_TRUE(SameItem(results[0].listed, kLee));
  EXPECT_TRUE(SameItem(results[1].listed, kBob));
}

}  // namespace
