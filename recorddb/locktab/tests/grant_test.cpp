// The grant rule, the queue and time-outs, as one table of cases over a
// fresh bench each.
#include <algorithm>
#include <functional>

#include "bench.h"

namespace locktab::testing {
namespace {

// The name is what a failure message shows; run gets a bench of its own, so cases can be added or
// moved freely.
struct Case {
  const char* name;
  std::function<void(Bench&)> run;
};

const Case kCases[] = {
    {"second upgrade of a shared read lock is refused at once",
     [](Bench& b) {
       const auto a = b.login("A"), c = b.login("C");
       const auto f = b.open_all({a, c}, 1);
       ASSERT_EQ(b.lock(a, {{f[0], 'r'}}), 0);
       ASSERT_EQ(b.lock(c, {{f[0], 'r'}}), 0);
       // The upgrade waits because c still reads the file. It is queued under a capital 'W', which
       // sets it apart from a plain write request.
       EXPECT_EQ(b.lock(a, {{f[0], 'w'}}), kReplyWait);
       const auto head = b.queue_head(f[0]);
       EXPECT_EQ(b.queue_type(head), 'W');
       EXPECT_EQ(b.queue_user(head), a);
       const Bytes before = b.mem;
       // Waiting here would be a deadlock: a waits for c's read lock to go, and c would wait for
       // a's. The refusal must leave the tables byte for byte as they were.
       EXPECT_EQ(b.lock(c, {{f[0], 'w'}}), kReplyRefused);
       EXPECT_EQ(before, b.mem);
     }},
    {"a write holder asking for read gets it at once",
     [](Bench& b) {
       const auto a = b.login("A");
       const auto f = b.open_all({a}, 1);
       ASSERT_EQ(b.lock(a, {{f[0], 'w'}}), 0);
       // Going from write to read needs nobody's consent, so the lock is lowered in place and no
       // queue entry is made.
       EXPECT_EQ(b.lock(a, {{f[0], 'r'}}), 0);
       EXPECT_EQ(b.state(f[0]), 'r');
       EXPECT_TRUE(b.holds(a, f[0]));
       EXPECT_EQ(b.queue_head(f[0]), kNone);
     }},
    {"a request waiting for one file holds none of the others, and gives up holding nothing",
     [](Bench& b) {
       const auto a = b.login("A"), c = b.login("C");
       const auto f = b.open_all({a, c}, 6);
       ASSERT_EQ(b.lock(c, {{f[5], 'w'}}), 0);
       // File 3 is free and file 5 is not. Taking file 3 while waiting would let two such requests
       // block each other, so it must stay at 'f'.
       EXPECT_EQ(b.lock(a, {{f[3], 'w'}, {f[5], 'w'}}), kReplyWait);
       EXPECT_FALSE(b.holds(a, f[3]));
       EXPECT_EQ(b.state(f[3]), 'f');
       // Both files of the request count as pending, not just the one that blocks it.
       EXPECT_EQ(b.pending(a), 2);
       // A fresh bench's time limit lies between these two polls: 5 is still within it, 10 is not.
       EXPECT_EQ(b.poll(a, 5), kReplyWait);
       EXPECT_EQ(b.poll(a, 10), kReplyNotGranted);
       EXPECT_FALSE(b.holds(a, f[3]));
       EXPECT_EQ(b.state(f[3]), 'f');
       // Giving up must also take the entry out of the queue, or later requests for file 5 would
       // line up behind a user who no longer waits.
       EXPECT_EQ(b.queue_head(f[5]), kNone);
       EXPECT_EQ(b.pending(a), 0);
       EXPECT_TRUE(b.holds(c, f[5]));
     }},
    {"a waiting request is granted whole once its last file is free, whatever the message order",
     [](Bench& b) {
       const auto a = b.login("A"), c = b.login("C");
       const auto f = b.open_all({a, c}, 6);
       ASSERT_EQ(b.lock(c, {{f[5], 'w'}}), 0);
       // The same request as in the case above with the blocked file named first; the order must
       // not decide whether file 3 is taken early.
       EXPECT_EQ(b.lock(a, {{f[5], 'w'}, {f[3], 'w'}}), kReplyWait);
       EXPECT_FALSE(b.holds(a, f[3]));
       b.free(c, {f[5]});
       EXPECT_EQ(b.poll(a, 1), 0);
       EXPECT_TRUE(b.holds(a, f[3]));
       EXPECT_TRUE(b.holds(a, f[5]));
       EXPECT_EQ(b.state(f[3]), 'w');
       EXPECT_EQ(b.state(f[5]), 'w');
     }},
    {"a later request for a file a waiting request names queues behind it",
     [](Bench& b) {
       const auto a = b.login("A"), c = b.login("C"), d = b.login("D");
       const auto f = b.open_all({a, c, d}, 2);
       ASSERT_EQ(b.lock(d, {{f[1], 'w'}}), 0);
       EXPECT_EQ(b.lock(a, {{f[0], 'w'}, {f[1], 'w'}}), kReplyWait);
       // File 0 is free, but a asked first: c waits its turn instead of
       // taking what a waits to get whole.
       EXPECT_EQ(b.lock(c, {{f[0], 'w'}}), kReplyWait);
       EXPECT_FALSE(b.holds(c, f[0]));
       b.free(d, {f[1]});
       EXPECT_EQ(b.poll(a, 1), 0);
       // The turn passed to a, which now holds file 0, so c goes on waiting until a frees it.
       EXPECT_EQ(b.poll(c, 1), kReplyWait);
       b.free(a, {f[0], f[1]});
       EXPECT_EQ(b.poll(c, 1), 0);
       EXPECT_TRUE(b.holds(c, f[0]));
     }},
    {"a request given up returns only its own grants, not those of a request granted before",
     [](Bench& b) {
       const auto a = b.login("A"), c = b.login("C"), d = b.login("D");
       const auto f = b.open_all({a, c, d}, 2);
       ASSERT_EQ(b.lock(c, {{f[0], 'w'}}), 0);
       ASSERT_EQ(b.lock(a, {{f[0], 'w'}}), kReplyWait);
       b.free(c, {f[0]});
       // d's request runs the grant pass that completes a's before a asks.
       ASSERT_EQ(b.lock(d, {{f[1], 'w'}}), 0);
       ASSERT_TRUE(b.holds(a, f[0]));
       ASSERT_EQ(b.pending(a), 0);
       // Set only now: with a limit of 0 from the start, a's first request would have been given
       // up instead of queued.
       b.timeout(a, 0);
       // File 1 is d's, so this request fails at once. Undoing it may touch file 1 alone; file 0
       // came from the earlier, completed request.
       EXPECT_EQ(b.lock(a, {{f[1], 'w'}}), kReplyNotGranted);
       EXPECT_TRUE(b.holds(a, f[0]));
       EXPECT_EQ(b.state(f[0]), 'w');
     }},
    {"a lock asked for again in a request that is given up stays held",
     [](Bench& b) {
       const auto a = b.login("A"), c = b.login("C");
       const auto f = b.open_all({a, c}, 2);
       ASSERT_EQ(b.lock(a, {{f[0], 'w'}}), 0);
       ASSERT_EQ(b.lock(c, {{f[1], 'w'}}), 0);
       b.timeout(a, 0);
       // The request mixes a lock a already has with one it can't get. Undoing it must tell the
       // two apart, or a would lose file 0, which it held before asking.
       EXPECT_EQ(b.lock(a, {{f[0], 'w'}, {f[1], 'w'}}), kReplyNotGranted);
       EXPECT_TRUE(b.holds(a, f[0]));
       EXPECT_EQ(b.state(f[0]), 'w');
       EXPECT_EQ(b.queue_head(f[0]), kNone);
     }},
    {"R waits on an R file; r is granted there and the state stays R",
     [](Bench& b) {
       const auto a = b.login("A"), c = b.login("C"), d = b.login("D");
       const auto f = b.open_all({a, c, d}, 1);
       ASSERT_EQ(b.lock(a, {{f[0], 'R'}}), 0);
       EXPECT_EQ(b.state(f[0]), 'R');
       // Two users can't hold R on one file together, though R does admit plain readers, as the
       // end of this case shows.
       EXPECT_EQ(b.lock(c, {{f[0], 'R'}}), kReplyWait);
       // With a limit of 0, an r that had to wait would come back as not granted, so the 0
       // expected below proves an immediate grant.
       b.timeout(d, 0);
       // Behind c's queued request an r waits its turn; first in line it is granted.
       b.free(a, {f[0]});
       EXPECT_EQ(b.state(f[0]), 'f');
       // c must be granted first: while its request is queued, d's r would stand behind it.
       EXPECT_EQ(b.poll(c, 1), 0);
       EXPECT_EQ(b.lock(d, {{f[0], 'r'}}), 0);
       // The state keeps the stronger of the locks held, c's R, and isn't overwritten by the newer
       // r.
       EXPECT_EQ(b.state(f[0]), 'R');
     }},
    {"freeing leaves f after the last holder, r while readers remain",
     [](Bench& b) {
       const auto a = b.login("A"), c = b.login("C");
       const auto f = b.open_all({a, c}, 2);
       ASSERT_EQ(b.lock(a, {{f[0], 'R'}, {f[1], 'r'}}), 0);
       ASSERT_EQ(b.lock(c, {{f[0], 'r'}, {f[1], 'r'}}), 0);
       // On file 0 the R goes and c's r stays, so the state has to drop from 'R' to 'r' rather
       // than to 'f'.
       b.free(a, {f[0], f[1]});
       EXPECT_EQ(b.state(f[0]), 'r');
       EXPECT_EQ(b.state(f[1]), 'r');
       b.free(c, {f[0], f[1]});
       EXPECT_EQ(b.state(f[0]), 'f');
       EXPECT_EQ(b.state(f[1]), 'f');
     }},
    {"names differing in drive letter or case are one file",
     [](Bench& b) {
       const auto a = b.login("A"), c = b.login("C");
       const auto f1 = b.open(a, {"c:\\db\\data.d01"});
       // Without the drive and in capitals both names become \DB\DATA.D01, so the second open
       // finds the first one's entry and the file count stays 1.
       const auto f2 = b.open(c, {"D:\\DB\\Data.D01"});
       ASSERT_EQ(f1.size(), 1u);
       EXPECT_EQ(f1, f2);
       EXPECT_EQ(b.t.file_count, 1);
       // The first 16 bits of a file entry are the number of its name.
       EXPECT_EQ(lm_name_text(b.t, static_cast<std::uint16_t>(get16(file_at(b.t, f1[0])))), "\\DB\\DATA.D01");
     }},
    {"closing a file held with x keeps it open for the holder",
     [](Bench& b) {
       const auto a = b.login("A");
       const auto f = b.open_all({a}, 2);
       ASSERT_EQ(b.lock(a, {{f[0], 'x'}, {f[1], 'w'}}), 0);
       // One message closes both files: the one held with x stays in the open set, the one held
       // with w leaves it.
       b.close(a, {f[0], f[1]});
       EXPECT_TRUE(b.opened(a, f[0]));
       EXPECT_FALSE(b.opened(a, f[1]));
       // The user is marked as closed even though file 0 is still in its open set.
       EXPECT_EQ(get16(user_at(b.t, a) + LM_USER::kStatus), kUserClosed);
     }},
    {"time-out 0: a request that must wait comes back not granted at once",
     [](Bench& b) {
       const auto a = b.login("A"), c = b.login("C");
       const auto f = b.open_all({a, c}, 1);
       ASSERT_EQ(b.lock(a, {{f[0], 'w'}}), 0);
       b.timeout(c, 0);
       EXPECT_EQ(b.lock(c, {{f[0], 'r'}}), kReplyNotGranted);
       EXPECT_EQ(b.queue_head(f[0]), kNone);
       EXPECT_EQ(b.pending(c), 0);
     }},
    {"an exclusive open of an open file is refused and drops an opener with nothing open",
     [](Bench& b) {
       const auto a = b.login("A"), c = b.login("C");
       b.open_all({a}, 1);
       // Preset to the success value, so the refusal checked below has to come from the reply.
       std::int16_t status = 0;
       EXPECT_TRUE(b.open(c, {"\\DB\\F0"}, 'x', &status).empty());
       EXPECT_EQ(status, kReplyRefused);
       // Login had given c an entry. The refused open removes it because c has no file open, so
       // c's number is no longer valid after this.
       EXPECT_EQ(b.t.user_count, 1);
       EXPECT_EQ(b.t.file_count, 1);
     }},
    {"a commit window lets readers in past queued writers, and its close waits for them alone",
     [](Bench& b) {
       const auto w = b.login("W"), v = b.login("V"), r = b.login("R"), late = b.login("L");
       const auto f = b.open_all({w, v, r, late}, 2);
       // One write and one read lock, to show that the window touches the first and leaves the
       // second alone.
       ASSERT_EQ(b.lock(w, {{f[0], 'w'}, {f[1], 'r'}}), 0);
       // v queues before r on purpose: outside a window r has to stay behind this writer, inside
       // one it passes it.
       EXPECT_EQ(b.lock(v, {{f[0], 'w'}}), kReplyWait);
       EXPECT_EQ(b.lock(r, {{f[0], 'r'}}), kReplyWait);  // before the window: behind the writer
       EXPECT_TRUE(b.window(w));
       EXPECT_EQ(b.state(f[0]), kStateWindow);
       EXPECT_EQ(b.state(f[1]), 'r');  // only what it holds for writing
       EXPECT_EQ(b.pending(r), 0);     // let in by the pass of the opening
       EXPECT_TRUE(b.holds(r, f[0]));
       EXPECT_EQ(b.pending(v), 1);  // writers still wait
       // For the owner of the window, asking for 'e' means closing it. It waits because r is still
       // in.
       EXPECT_EQ(b.lock(w, {{f[0], 'e'}}), kReplyWait);
       // The close goes to the head of the queue, ahead of v's older request; behind v it would
       // wait for a writer that is itself waiting for w.
       EXPECT_EQ(b.queue_type(b.queue_head(f[0])), kQueueClose);
       EXPECT_EQ(b.lock(late, {{f[0], 'r'}}), kReplyWait);  // the window closes: no more come in
       EXPECT_EQ(b.poll(w, 30000), kReplyWait);             // and the close never runs out of time
       b.free(r, {f[0]});
       // Once the last reader is gone the close completes and w has its full write lock back,
       // without having given it up in between.
       EXPECT_EQ(b.poll(w, 0), 0);
       EXPECT_EQ(b.state(f[0]), 'w');
       EXPECT_TRUE(b.holds(w, f[0]));
       b.free(w, {f[0], f[1]});
       EXPECT_EQ(b.poll(v, 0), 0);  // the queue's order again: the writer first
       EXPECT_EQ(b.poll(late, 0), kReplyWait);
     }},
    {"a reader let in is refused at once what it would wait for, and one holding a lock is not let in",
     [](Bench& b) {
       const auto w = b.login("W"), v = b.login("V"), r = b.login("R"), h = b.login("H");
       const auto f = b.open_all({w, v, r, h}, 3);
       // Three files for three situations: file 0 gets the window, file 1 is blocked by a writer,
       // file 2 can be shared with h.
       ASSERT_EQ(b.lock(w, {{f[0], 'w'}}), 0);
       ASSERT_EQ(b.lock(v, {{f[1], 'w'}}), 0);
       ASSERT_EQ(b.lock(h, {{f[2], 'r'}}), 0);
       EXPECT_FALSE(b.window(w));  // nobody waits to read: no window
       EXPECT_EQ(b.state(f[0]), 'w');
       EXPECT_EQ(b.lock(r, {{f[0], 'r'}}), kReplyWait);
       EXPECT_TRUE(b.window(w));
       ASSERT_EQ(b.pending(r), 0);
       // Even a user set to wait without limit is turned down at once while inside a window: a
       // reader that waited there would hold up the committer's close.
       b.timeout(r, -1);
       EXPECT_EQ(b.lock(r, {{f[1], 'r'}}), kReplyNotGranted);
       EXPECT_FALSE(b.holds(r, f[1]));
       EXPECT_EQ(b.pending(r), 0);
       EXPECT_EQ(b.lock(r, {{f[0], 'w'}}), kReplyNotGranted);  // no write lock inside another's window
       EXPECT_EQ(b.lock(r, {{f[2], 'r'}}), 0);                 // what it gets at once it gets
       // h already reads file 2, and a user with a lock isn't let into a window, so the ordinary
       // rule applies and it waits for w.
       EXPECT_EQ(b.lock(h, {{f[0], 'r'}}), kReplyWait);        // holds a lock: waits for the writer
       EXPECT_FALSE(b.window(r));                              // a reader in opens no window
       EXPECT_EQ(b.state(f[2]), 'r');
     }},
    {"a committer gone with readers in closes its window once they leave; one released keeps them",
     [](Bench& b) {
       const auto w = b.login("W"), r = b.login("R"), x = b.login("X");
       const auto f = b.open_all({w, r, x}, 2);
       ASSERT_EQ(b.lock(w, {{f[0], 'w'}, {f[1], 'w'}}), 0);
       ASSERT_EQ(b.lock(r, {{f[0], 'r'}}), kReplyWait);
       EXPECT_TRUE(b.window(w));
       ASSERT_EQ(b.pending(r), 0);
       // False means a reader is still in one of the files. The files without readers are closed
       // by the same call, so file 1 is back to 'w'.
       EXPECT_FALSE(lm_close_window(b.t, w));
       EXPECT_EQ(b.state(f[1]), 'w');  // nobody in: closed at once
       EXPECT_EQ(b.state(f[0]), kStateWindow);
       b.free(r, {f[0]});
       // The earlier call left a close waiting on file 0; with r gone the pass completes it and
       // counts it as one finished request.
       EXPECT_EQ(lm_grant_pass(b.t), 1u);
       EXPECT_EQ(b.state(f[0]), 'w');
       EXPECT_TRUE(lm_close_window(b.t, w));
       // Removal comes after the close reported true, when no reader depends on the window any
       // more.
       lm_remove_user(b.t, w);
       EXPECT_EQ(b.state(f[0]), 'f');
       // A committer that gives its locks up with a reader in leaves it a read lock.
       ASSERT_EQ(b.lock(x, {{f[0], 'w'}, {f[1], 'w'}}), 0);
       ASSERT_EQ(b.lock(r, {{f[0], 'r'}}), kReplyWait);
       EXPECT_TRUE(b.window(x));
       ASSERT_EQ(b.pending(r), 0);
       // The freed files part ways: file 0 has r inside and becomes an ordinary read lock, file 1
       // has nobody and becomes free.
       b.free(x, {f[0], f[1]});
       EXPECT_EQ(b.state(f[0]), 'r');
       EXPECT_EQ(b.state(f[1]), 'f');
       EXPECT_TRUE(b.holds(r, f[0]));
       EXPECT_EQ(b.lock(r, {{f[1], 'r'}}), 0);  // no longer in a window
     }},
};

TEST(LockGrant, EdgeCases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Built inside the loop so that no locks carry over. A failed ASSERT leaves just that case's
    // function, and the remaining cases still run.
    Bench b;
    c.run(b);
  }
}

TEST(LockGrant, NegativeTimeoutWaitsWithoutLimit) {
  Bench b;
  const auto a = b.login("A"), c = b.login("C");
  const auto f = b.open_all({a, c}, 1);
  ASSERT_EQ(b.lock(a, {{f[0], 'w'}}), 0);
  b.timeout(c, -1);
  EXPECT_EQ(b.lock(c, {{f[0], 'w'}}), kReplyWait);
  // Far past the default limit, yet still waiting; the poll after the free shows the request was
  // kept and not silently dropped.
  EXPECT_EQ(b.poll(c, 30000), kReplyWait);
  b.free(a, {f[0]});
  EXPECT_EQ(b.poll(c, 30001), 0);
}

TEST(LockGrant, PassReportsCompletedRequests) {
  Bench b;
  const auto a = b.login("A"), c = b.login("C"), d = b.login("D");
  const auto f = b.open_all({a, c, d}, 2);
  ASSERT_EQ(b.lock(a, {{f[0], 'w'}, {f[1], 'w'}}), 0);
  EXPECT_EQ(b.lock(c, {{f[0], 'r'}}), kReplyWait);
  EXPECT_EQ(b.lock(d, {{f[1], 'r'}}), kReplyWait);
  b.free(a, {f[0], f[1]});
  std::uint16_t done[4] = {};
  // The pass returns how many requests it completed and writes their users into done, here c and
  // then d.
  ASSERT_EQ(lm_grant_pass(b.t, done), 2u);
  EXPECT_EQ(done[0], c);
  EXPECT_EQ(done[1], d);
  // A completed request is reported once; the second pass finds nothing new.
  EXPECT_EQ(lm_grant_pass(b.t, done), 0u);
}

TEST(LockGrant, FullUserTableLeavesTablesUnchanged) {
  Bench b;
  // A fresh section has room for 32 users, so this fills it exactly.
  for (int i = 0; i < 32; ++i) ASSERT_NE(b.login(("U" + std::to_string(i)).c_str()), kNone);
  // Entry 0, the first login, opens a file so that the comparison below covers more than user
  // entries.
  const auto f = b.open_all({0}, 1);
  const Bytes before = b.mem;
  EXPECT_EQ(b.login("ONE-TOO-MANY"), kNone);
  EXPECT_EQ(before, b.mem);
  (void)f;
}

// Messages that do not hold together change nothing.
TEST(LockGrant, MalformedMessagesChangeNothing) {
  Bench b;
  const auto a = b.login("A");
  const auto f = b.open_all({a}, 1);
  ASSERT_EQ(b.lock(a, {{f[0], 'w'}}), 0);
  const Bytes before = b.mem;
  Bytes reply(64);
  // Two items take 10 bytes; cut to 6, the body still announces two but holds one.
  Bytes short_lock = lock_body({{f[0], 'r'}, {f[0], 'r'}});
  short_lock.resize(6);
  EXPECT_EQ(lm_lock_request(b.t, a, short_lock, reply), Outcome::kBadMessage);
  // Only file 0 exists, so 7 names no file in use.
  EXPECT_EQ(lm_lock_request(b.t, a, lock_body({{7, 'w'}}), reply), Outcome::kBadMessage);
  EXPECT_EQ(lm_lock_request(b.t, a, lock_body({{f[0], 'q'}}), reply), Outcome::kBadMessage);
  // The first number is valid and held by a. The lock must survive, which means the whole list is
  // checked before anything is freed.
  EXPECT_EQ(lm_free_locks(b.t, a, list_body({f[0], 9000})), Outcome::kBadMessage);
  EXPECT_EQ(lm_close_files(b.t, a, list_body({9000})), Outcome::kBadMessage);
  // The body is 2 + 2 + 3 bytes and one of padding; 6 bytes keep the two letters of the name and
  // nothing to end it.
  Bytes open = open_body({"\\X"}, 's');
  open.resize(6);  // the name loses its terminator
  EXPECT_EQ(lm_open_files(b.t, a, open, reply), Outcome::kBadMessage);
  Bytes big(600);
  EXPECT_EQ(lm_open_files(b.t, a, open_body({std::string(300, 'N')}, 's'), big), Outcome::kBadMessage);
  // Entry 31 is inside the table's capacity, but nobody has logged in there.
  EXPECT_EQ(lm_lock_request(b.t, 31, lock_body({{f[0], 'w'}}), reply), Outcome::kBadMessage);
  EXPECT_EQ(before, b.mem);
}

TEST(LockGrant, FreeFromANonHolderLeavesTheHolderAlone) {
  Bench b;
  const auto a = b.login("A"), c = b.login("C");
  const auto f = b.open_all({a, c}, 1);
  ASSERT_EQ(b.lock(a, {{f[0], 'w'}}), 0);
  // The call still succeeds: freeing what one doesn't hold is ignored, not treated as a bad
  // message.
  b.free(c, {f[0]});
  EXPECT_EQ(b.state(f[0]), 'w');
  EXPECT_TRUE(b.holds(a, f[0]));
}

TEST(LockGrant, QueueShortOfRoomIsReportedBeforeAnythingChanges) {
  Bench b;
  const auto a = b.login("A"), c = b.login("C");
  const auto f = b.open_all({a, c}, 1);
  ASSERT_EQ(b.lock(a, {{f[0], 'w'}}), 0);
  // Raising the count stands in for filling the queue with real requests.
  b.t.queue_count = b.t.queue_cap;  // every entry taken as far as room goes
  const Bytes before = b.mem;
  Bytes reply(50);
  // Called directly because the bench's lock() returns the reply's status and not the outcome.
  EXPECT_EQ(lm_lock_request(b.t, c, lock_body({{f[0], 'w'}}), reply), Outcome::kNoRoom);
  EXPECT_EQ(before, b.mem);
}

// Removing a user (message 15, or a user found dead) frees what it held and
// lets the waiter in.
TEST(LockGrant, RemovedUserLosesItsLocks) {
  Bench b;
  const auto a = b.login("A"), c = b.login("C");
  const auto f = b.open_all({a, c}, 2);
  ASSERT_EQ(b.lock(a, {{f[0], 'w'}, {f[1], 'r'}}), 0);
  EXPECT_EQ(b.lock(c, {{f[0], 'w'}}), kReplyWait);
  lm_remove_user(b.t, a);
  EXPECT_EQ(b.poll(c, 1), 0);
  EXPECT_EQ(b.state(f[1]), 'f');
  EXPECT_EQ(lm_find_user(b.t, "A"), kNone);
  // The count runs to the highest entry in use, so the gap left at entry 0 stays counted; removing
  // the last entry is what lowers it.
  EXPECT_EQ(b.t.user_count, 2);  // c is entry 1
  EXPECT_TRUE(lm_check(b.t));
}

TEST(LockGrant, ClearFreesQueueEntriesAndNames) {
  Bench b;
  const auto a = b.login("A"), c = b.login("C");
  const auto f = b.open_all({a, c}, 1);
  ASSERT_EQ(b.lock(a, {{f[0], 'w'}}), 0);
  EXPECT_EQ(b.lock(c, {{f[0], 'w'}}), kReplyWait);
  // Clearing asks nobody: a held lock and a waiting request both go with it.
  lm_clear(b.t);
  // Runs to the capacity and not the count, since entries past the count must read as free too.
  for (std::uint16_t q = 0; q < b.t.queue_cap; ++q) EXPECT_EQ(b.queue_user(q), kNone);
  EXPECT_EQ(lm_name_find(b.t, "\\DB\\F0"), kNone);
  EXPECT_EQ(b.t.pool.free, b.t.pool.text_cap);
  const auto d = b.login("D");
  // Users and files are numbered from 0 again, so numbers handed out before the clear mean nothing
  // now.
  EXPECT_EQ(d, 0);
  EXPECT_EQ(b.open_all({d}, 1), std::vector<std::uint16_t>{0});
  EXPECT_EQ(b.lock(d, {{0, 'w'}}), 0);
}

// Message 17 as the engine sends it at the end of a commit: flags, then the
// files with 'r' (keep a read lock) or 'f' (free).
Bytes release_body(std::uint16_t flags, const std::vector<std::pair<std::uint16_t, char>>& items) {
  // Two bytes of flags in front of a lock body: one item makes 2 + 2 + 4 = 8 bytes.
  Bytes b;
  put16(b, flags);
  const Bytes list = lock_body(items);
  b.insert(b.end(), list.begin(), list.end());
  return b;
}

// Negative when the user has no log named, which is why the signed read matters.
std::int16_t log_of(const Bench& b, std::uint16_t u) { return get16(user_at(b.t, u) + LM_USER::kLog); }

TEST(LockGrant, ReleaseKeepsReadLocksFreesTheRestAndEndsTheCommitAtOnce) {
  Bench b;
  const auto a = b.login("A"), c = b.login("C");
  const auto f = b.open_all({a, c}, 4);
  // One file for each way through the release: write kept as read, write freed, exclusive kept as
  // read, and read kept as it is.
  ASSERT_EQ(b.lock(a, {{f[0], 'w'}, {f[1], 'w'}, {f[2], 'x'}, {f[3], 'r'}}), 0);
  const std::string log = "\\DB\\A.LOG";
  Bytes name(reinterpret_cast<const std::byte*>(log.data()),
             reinterpret_cast<const std::byte*>(log.data()) + log.size() + 1);
  ASSERT_EQ(lm_set_log(b.t, a, name), Outcome::kDone);
  ASSERT_GE(log_of(b, a), 0);
  // c needs both files, so the release has to lower one and free the other before this request can
  // go through.
  EXPECT_EQ(b.lock(c, {{f[0], 'r'}, {f[1], 'w'}}), kReplyWait);

  ASSERT_EQ(lm_release(b.t, a,
                       release_body(kReleaseCommitDone, {{f[0], 'r'}, {f[1], 'f'}, {f[2], 'r'}, {f[3], 'r'}})),
            Outcome::kDone);
  EXPECT_EQ(b.state(f[0]), 'r');
  EXPECT_TRUE(b.holds(a, f[0]));
  EXPECT_EQ(b.state(f[1]), 'f');
  EXPECT_FALSE(b.holds(a, f[1]));
  EXPECT_EQ(b.state(f[2]), 'r') << "an exclusive lock kept as a read lock";
  EXPECT_EQ(b.state(f[3]), 'r') << "a read lock stays one";
  EXPECT_EQ(log_of(b, a), -1) << "the commit is over";
  EXPECT_EQ(b.pending(a), 0);
  EXPECT_EQ(b.poll(c, 1), 0) << "the waiter gets the read lock beside a's and the freed file";
  EXPECT_TRUE(b.holds(c, f[0]));
  EXPECT_EQ(b.state(f[1]), 'w');

  // Without the flag the log stays; what a user does not hold is not its to
  // free or keep, and a release grants nothing.
  ASSERT_EQ(lm_set_log(b.t, a, name), Outcome::kDone);
  const Bytes before = b.mem;
  // File 1 now belongs to c. Neither item may act on it, and the message is still accepted.
  ASSERT_EQ(lm_release(b.t, a, release_body(0, {{f[1], 'f'}, {f[1], 'r'}})), Outcome::kDone);
  EXPECT_EQ(before, b.mem);
  EXPECT_GE(log_of(b, a), 0);
  ASSERT_EQ(lm_release(b.t, a, release_body(0, {})), Outcome::kDone);
  EXPECT_EQ(before, b.mem);
}

TEST(LockGrant, MalformedReleasesChangeNothing) {
  Bench b;
  const auto a = b.login("A");
  const auto f = b.open_all({a}, 2);
  ASSERT_EQ(b.lock(a, {{f[0], 'w'}, {f[1], 'w'}}), 0);
  const Bytes before = b.mem;
  // The full body is 12 bytes; without the last two, the second item has a file number and no
  // letter.
  Bytes cut = release_body(0, {{f[0], 'f'}, {f[1], 'f'}});
  cut.resize(cut.size() - 2);
  const Bytes bodies[] = {
      Bytes(3),                                     // no count
      cut,                                          // the last item cut
      release_body(2, {{f[0], 'f'}}),               // a flag nobody defined
      release_body(0, {{f[0], 'f'}, {9000, 'f'}}),  // a file beyond the table
      release_body(0, {{f[0], 'f'}, {f[1], 'w'}}),  // a letter that asks for more
  };
  // In the bodies with a list, the first item is valid by itself, so applying items before
  // checking them all would show up in the comparison.
  for (const Bytes& body : bodies) EXPECT_EQ(lm_release(b.t, a, body), Outcome::kBadMessage);
  EXPECT_EQ(lm_release(b.t, 31, release_body(0, {{f[0], 'f'}})), Outcome::kBadMessage);
  EXPECT_EQ(lm_apply(b.t, a, kMsgRelease, release_body(0, {{f[0], 'q'}})), Outcome::kBadMessage);
  EXPECT_EQ(before, b.mem);
  // The same route with a good body, to show the refusals above were due to the bodies.
  EXPECT_EQ(lm_apply(b.t, a, kMsgRelease, release_body(0, {{f[0], 'f'}})), Outcome::kDone);
  EXPECT_EQ(b.state(f[0]), 'f');
}

// Hosts handing out change counts are told of every write or exclusive lock
// given up, however it goes (freed, released, with its user removed, or as a
// committer leaving its window), and of no read lock.
TEST(LockGrant, EveryWriteLockGivenUpIsReported) {
  Bench b;
  std::vector<std::uint16_t> freed;
  // A lambda without captures fits the plain callback; the vector reaches it through the context
  // pointer.
  b.t.write_freed = [](void* seen, std::uint16_t f) {
    static_cast<std::vector<std::uint16_t>*>(seen)->push_back(f);
  };
  b.t.write_freed_ctx = &freed;
  const auto w = b.login("W"), r = b.login("R"), x = b.login("X");
  const auto f = b.open_all({w, r, x}, 3);
  ASSERT_EQ(b.lock(w, {{f[0], 'w'}, {f[1], 'r'}}), 0);
  ASSERT_EQ(b.lock(x, {{f[2], 'x'}}), 0);
  b.free(w, {f[0], f[1]});
  EXPECT_EQ(freed, (std::vector<std::uint16_t>{f[0]}));
  // Keeping a read lock still gives up the exclusive one, so it is reported here, and freeing the
  // remaining read lock below is not reported again.
  ASSERT_EQ(lm_release(b.t, x, release_body(0, {{f[2], 'r'}})), Outcome::kDone);
  EXPECT_EQ(freed, (std::vector<std::uint16_t>{f[0], f[2]})) << "an exclusive lock kept as a read lock";
  b.free(x, {f[2]});
  EXPECT_EQ(freed.size(), 2u);

  freed.clear();
  ASSERT_EQ(b.lock(w, {{f[0], 'w'}, {f[1], 'w'}}), 0);
  ASSERT_EQ(b.lock(r, {{f[0], 'r'}}), kReplyWait);
  ASSERT_TRUE(b.window(w));
  ASSERT_EQ(b.pending(r), 0);
  b.free(r, {f[0]});
  EXPECT_TRUE(freed.empty()) << "a reader leaving a window";
  lm_remove_user(b.t, w);
  // Sorted so the check doesn't depend on the order in which a removal frees the files.
  std::sort(freed.begin(), freed.end());
  EXPECT_EQ(freed, (std::vector<std::uint16_t>{f[0], f[1]})) << "a committer removed";
}

// A grant's stamps, byte for byte: the epoch at 2, the counts from 10 in the
// request's order, each asked for with its lock's letter; no stamps in a
// reply that is not a grant, and none past the reply's room.
TEST(LockGrant, AGrantsStampsFollowItsRequest) {
  struct Asked {
    std::vector<std::pair<std::uint16_t, bool>> calls;
  } asked;
  const auto change_of = [](void* p, std::uint16_t f, bool advance) {
    static_cast<Asked*>(p)->calls.emplace_back(f, advance);
    // The count is made from the file number, so each value in the reply shows which file it
    // belongs to: file 7 gives 0x107.
    return std::uint32_t{0x100u + f};
  };
  // All zeros, so its status reads as a grant and the stamps are written.
  Bytes reply(kReplyCommon);
  lm_stamp_grant(lock_body({{7, 'r'}, {3, 'w'}}), reply, 0x0102030405060708u, change_of, &asked);
  Bytes want(kReplyCommon);
  // Low bytes first: status 0, the epoch from 08 down to 01, then 0x107 for file 7 and 0x103 for
  // file 3, four bytes each.
  const std::uint8_t head[] = {0, 0, 8, 7, 6, 5, 4, 3, 2, 1, 0x07, 0x01, 0, 0, 0x03, 0x01, 0, 0};
  for (std::size_t i = 0; i < sizeof head; ++i) want[i] = std::byte{head[i]};
  EXPECT_TRUE(same_bytes(reply, want));
  // The flag is false for the read lock and true for the write lock.
  EXPECT_EQ(asked.calls, (std::vector<std::pair<std::uint16_t, bool>>{{7, false}, {3, true}}));

  Bytes refused(kReplyCommon);
  pl::put_le16(refused.data(), static_cast<std::uint16_t>(kReplyNotGranted));
  const Bytes before = refused;
  lm_stamp_grant(lock_body({{7, 'r'}}), refused, 1, change_of, &asked);
  EXPECT_EQ(refused, before);

  std::vector<std::pair<std::uint16_t, char>> many;
  for (std::uint16_t f = 0; f < 12; ++f) many.emplace_back(f, 'e');
  asked.calls.clear();
  Bytes common(kReplyCommon);
  lm_stamp_grant(lock_body(many), common, 1, change_of, &asked);
  EXPECT_EQ(asked.calls.size(), 12u) << "every file counted, the reply holding 10";
  // The tenth and last count lies 9 * 4 = 36 bytes in and belongs to file 9; files 10 and 11 were
  // asked for but have no place in the reply.
  EXPECT_EQ(pl::get_le32(common.data() + kGrantChangesAt + 36), 0x109u);
}

}  // namespace
}  // namespace locktab::testing
