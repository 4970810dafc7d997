// The lock manager service as a real process, spoken to over both
// transports with the engine's message bytes.
#include <sys/stat.h>

#include <future>
#include <thread>

#include "lockd/lockd.h"
#include "lockd_client.h"

namespace lockd::testing {
namespace {

// User ids and NetBIOS names are machine-wide: each test's carry its pid.
std::string uid(const char* tag) { return tag + std::to_string(::getpid()); }

constexpr const char* kTaf = "C:\\USERS\\KALVOR\\DB\\VISTA.TAF";
constexpr const char* kOtherTaf = "C:\\USERS\\KALVOR\\DB2\\VISTA.TAF";
constexpr const char* kFile = "C:\\users\\kalvor\\db\\nodes\\a\\perm\\kal.d01";

class LockdTest : public ::testing::TestWithParam<Transport> {
 protected:
  Client client() { return Client(GetParam(), service_.name()); }
  // A second user's view of whether the file is write-locked: a request
  // that may not wait.
  std::int16_t probe(const char* who, std::uint16_t* file_out = nullptr) {
    Client c = client();
    EXPECT_EQ(c.login(uid(who), kOtherTaf), 0);
    const auto f = c.open({kFile});
    EXPECT_EQ(f.size(), 1u);
    EXPECT_TRUE(c.send(7, timeout_body(0)));
    const std::int16_t st = c.lock(f.at(0), 'w');
    if (file_out) *file_out = f.at(0);
    EXPECT_TRUE(c.send(11, one_byte()));
    return st;
  }

  Service service_;
};

// A child process that logs in over the transport, opens the file, locks it
// for writing and (when given) registers a log, then waits to be killed.
pid_t locked_child(Transport transport, const std::string& service, const std::string& user, const char* taf,
                   const char* log) {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    Client c(transport, service);
    char ok = 0;
    if (c.login(user, taf) == 0) {
      const auto f = c.open({kFile});
      if (f.size() == 1 && c.lock(f[0], 'w') == 0) {
        ok = 1;
        if (log != nullptr) {
          Bytes name;
          put_text(name, log, 48);
          ok = c.send(5, name) ? 1 : 0;
        }
      }
    }
    (void)!::write(ready[1], &ok, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char ok = 0;
  EXPECT_EQ(::read(ready[0], &ok, 1), 1);
  EXPECT_EQ(ok, 1);
  ::close(ready[0]);
  return pid;
}

void kill_child(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST_P(LockdTest, WaitingRequestIsGrantedWhenTheHolderFrees) {
  Client a = client(), b = client();
  ASSERT_EQ(a.login(uid("A"), kTaf), 0);
  ASSERT_EQ(b.login(uid("B"), kTaf), 0);
  const auto fa = a.open({kFile});
  const auto fb = b.open({kFile});
  ASSERT_EQ(fa, fb);
  ASSERT_TRUE(b.send(7, timeout_body(-1)));
  ASSERT_EQ(a.lock(fa[0], 'w'), 0);
  auto waiting = std::async(std::launch::async, [&] { return b.lock(fb[0], 'w'); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  ASSERT_TRUE(a.send(4, list_body({fa[0]})));
  EXPECT_EQ(waiting.get(), 0);
  EXPECT_EQ(probe("P"), -3);
}

TEST_P(LockdTest, WaitingRequestTimesOutAndTheHolderKeepsItsLock) {
  Client a = client(), b = client();
  ASSERT_EQ(a.login(uid("A"), kTaf), 0);
  ASSERT_EQ(b.login(uid("B"), kTaf), 0);
  const auto f = a.open({kFile});
  (void)b.open({kFile});
  ASSERT_EQ(a.lock(f[0], 'w'), 0);
  ASSERT_TRUE(b.send(7, timeout_body(1)));
  Bytes reply;
  EXPECT_EQ(b.lock(f[0], 'w', &reply), -3);
  EXPECT_EQ(reply.size(), 8u + 50u);
  EXPECT_EQ(probe("P"), -3);
  // The holder logs out: its lock goes with it.
  ASSERT_TRUE(a.send(11, one_byte()));
  EXPECT_EQ(probe("Q"), 0);
}

TEST_P(LockdTest, KilledHolderOutsideACommitLosesItsLocksAtOnce) {
  const pid_t child = locked_child(GetParam(), service_.name(), uid("K"), kTaf, nullptr);
  Client b = client();
  ASSERT_EQ(b.login(uid("B"), kTaf), 0);
  const auto f = b.open({kFile});
  ASSERT_TRUE(b.send(7, timeout_body(-1)));
  auto waiting = std::async(std::launch::async, [&] { return b.lock(f[0], 'w'); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  kill_child(child);
  EXPECT_EQ(waiting.get(), 0);
}

// The user that registered a log and died keeps its locks; the next user of
// the same activity file is told to recover the log; a failed recovery keeps
// the dead user, a successful one frees it.
TEST_P(LockdTest, DeadUserWithALogIsHandedToTheNextUserOfItsActivityFile) {
  const pid_t child = locked_child(GetParam(), service_.name(), uid("K"), kTaf, "C:\\TMP\\TRX00042.LOG");
  kill_child(child);
  // A user of another activity file finds the locks kept.
  EXPECT_EQ(probe("P"), -3);

  Client b = client();
  ASSERT_EQ(b.login(uid("B"), kTaf), 0);
  Bytes reply = b.exchange(1, open_body({kFile}, 's'));
  Bytes want(8 + 56);
  std::memcpy(want.data(), reply.data(), 8);  // header echoed
  want[8] = std::byte{0xFB};                  // -5
  want[9] = std::byte{0xFF};
  const std::string log = "C:\\TMP\\TRX00042.LOG";
  std::memcpy(want.data() + 10, log.data(), log.size());
  EXPECT_EQ(reply, want);
  EXPECT_EQ(get16(reply, 6), 1);

  ASSERT_TRUE(b.send(9, one_byte()));  // recovery failed: the dead user stays
  Bytes again;
  EXPECT_EQ(b.request(1, open_body({kFile}, 's'), &again), -5);
  EXPECT_EQ(probe("Q"), -3);

  ASSERT_TRUE(b.send(8, one_byte()));  // recovered: its locks are gone
  std::int16_t st = 0;
  const auto f = b.open({kFile}, &st);
  ASSERT_EQ(st, 0);
  EXPECT_EQ(b.lock(f[0], 'w'), 0);
}

// The login reply says the service takes message 17; one such message frees
// a lock a waiter wants, and one with the commit's end keeps a read lock and
// ends the log's registration: killed afterwards, the user leaves nothing to
// recover and its lock goes at once.
TEST_P(LockdTest, OneReleaseFreesKeepsAndEndsTheCommit) {
  Client a = client(), b = client();
  Bytes login_reply;
  ASSERT_EQ(a.login(uid("A"), kTaf, 0xFFFFFFFF, &login_reply), 0);
  EXPECT_EQ(get16(login_reply, 8 + 2), 3) << "message 17 and commit windows taken";
  ASSERT_EQ(b.login(uid("B"), kTaf), 0);
  const auto f = a.open({kFile});
  ASSERT_EQ(b.open({kFile}), f);
  ASSERT_EQ(a.lock(f[0], 'w'), 0);
  ASSERT_TRUE(b.send(7, timeout_body(-1)));
  auto waiting = std::async(std::launch::async, [&] { return b.lock(f[0], 'w'); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  const Bytes reply = a.exchange(17, release_body(0, {{f[0], 'f'}}));
  EXPECT_EQ(reply.size(), 8u) << "the header alone answers";
  EXPECT_EQ(get16(reply, 6), 17);
  EXPECT_EQ(waiting.get(), 0);
  ASSERT_TRUE(b.send(11, one_byte()));

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    Client c(GetParam(), service_.name());
    char ok = 0;
    if (c.login(uid("K"), kTaf) == 0) {
      const auto g = c.open({kFile});
      Bytes name;
      put_text(name, "C:\\TMP\\TRX00043.LOG", 48);
      ok = g.size() == 1 && c.lock(g[0], 'w') == 0 && c.send(5, name) && c.send(17, release_body(1, {{g[0], 'r'}}))
               ? 1
               : 0;
    }
    (void)!::write(ready[1], &ok, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char ok = 0;
  EXPECT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  if (ok != 1) kill_child(pid);
  ASSERT_EQ(ok, 1);
  EXPECT_EQ(probe("P"), -3) << "the read lock kept";
  kill_child(pid);
  Client d = client();
  ASSERT_EQ(d.login(uid("D"), kTaf), 0);
  std::int16_t st = 0;
  const auto g = d.open({kFile}, &st);
  ASSERT_EQ(st, 0) << "no log left to recover";
  ASSERT_TRUE(d.send(7, timeout_body(-1)));
  EXPECT_EQ(d.lock(g[0], 'w'), 0);
}

TEST_P(LockdTest, FirstOpenOfEachActivityFileAsksForRecovery) {
  Client a = client(), b = client(), c = client();
  ASSERT_EQ(a.login(uid("A"), kTaf), 0);
  ASSERT_EQ(b.login(uid("B"), kTaf), 0);
  ASSERT_EQ(c.login(uid("C"), kOtherTaf), 0);
  Bytes ra, rb, rc;
  std::int16_t st = 0;
  (void)a.open({kFile, "C:\\x\\kal.d02"}, &st, &ra);
  ASSERT_EQ(st, 0);
  (void)b.open({"c:\\X\\KAL.D02"}, &st, &rb);
  (void)c.open({kFile}, &st, &rc);
  // status 0, 48 bytes of no log name, flag, count, file numbers.
  auto want = [](const Bytes& got, int flag, std::initializer_list<int> files) {
    Bytes w(got.begin(), got.begin() + 8);
    Bytes body(50);
    put16(body, static_cast<std::uint16_t>(flag));
    put16(body, static_cast<std::uint16_t>(files.size()));
    for (int f : files) put16(body, static_cast<std::uint16_t>(f));
    w.insert(w.end(), body.begin(), body.end());
    return w;
  };
  EXPECT_EQ(ra, want(ra, 1, {0, 1}));
  EXPECT_EQ(rb, want(rb, 0, {1}));
  EXPECT_EQ(rc, want(rc, 1, {0}));
}

// A NetBIOS client stops receiving after 15 s; a wait beyond that survives
// because the service answers busy in time and the resend resumes the
// request. On the pipe the client simply waits.
TEST_P(LockdTest, LockWaitLongerThanTheReceiveTimeOutSurvives) {
  Client a = client(), b = client();
  ASSERT_EQ(a.login(uid("A"), kTaf), 0);
  ASSERT_EQ(b.login(uid("B"), kTaf), 0);
  const auto f = a.open({kFile});
  (void)b.open({kFile});
  ASSERT_TRUE(b.send(7, timeout_body(-1)));
  ASSERT_EQ(a.lock(f[0], 'w'), 0);
  auto waiting = std::async(std::launch::async, [&] { return b.lock(f[0], 'w'); });
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(16)), std::future_status::timeout);
  ASSERT_TRUE(a.send(4, list_body({f[0]})));
  EXPECT_EQ(waiting.get(), 0);
  if (GetParam() == Transport::kNetbios) {
    EXPECT_GE(b.busy_replies(), 1);
  }
  // Resumed, not queued twice: once freed, the file is free for others.
  ASSERT_TRUE(b.send(4, list_body({f[0]})));
  EXPECT_EQ(probe("P"), 0);
}

TEST_P(LockdTest, ForgedUserSlotIsRefusedAndTheVictimKeepsItsLocks) {
  Client victim = client();
  ASSERT_EQ(victim.login(uid("V"), kTaf), 0);
  const auto f = victim.open({kFile});
  ASSERT_EQ(victim.lock(f[0], 'w'), 0);
  // From another process (pipe) or another session (NetBIOS).
  const pid_t pid = ::fork();
  if (pid == 0) {
    Client forger(GetParam(), service_.name());
    const bool in = forger.login(uid("F"), kTaf) == 0;
    const Bytes r = forger.exchange(4, list_body({f[0]}), victim.slot());
    ::_exit(in && r.empty() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(probe("P"), -3);
  EXPECT_EQ(victim.lock(f[0], 'r'), 0);
}

TEST_P(LockdTest, LoginNamingAnotherProcessIsRefused) {
  Client victim = client();
  ASSERT_EQ(victim.login(uid("V"), kTaf), 0);
  const auto f = victim.open({kFile});
  ASSERT_EQ(victim.lock(f[0], 'w'), 0);
  Client liar = client();
  EXPECT_EQ(liar.login(uid("L"), kTaf, static_cast<std::uint32_t>(::getppid())), -32768);
  EXPECT_EQ(probe("P"), -3);
}

// A grant carries the epoch and each file's change count: the same count
// while nothing may have changed the file, a new one after a grant that may
// change it (the waiting one too) and after the file was opened afresh.
TEST_P(LockdTest, GrantsCarryTheFilesChangeCounts) {
  constexpr const char* kOther = "C:\\users\\kalvor\\db\\nodes\\a\\perm\\kal.k01";
  Client a = client(), b = client();
  ASSERT_EQ(a.login(uid("A"), kTaf), 0);
  ASSERT_EQ(b.login(uid("B"), kTaf), 0);
  const auto f = a.open({kFile, kOther});
  ASSERT_EQ(b.open({kFile, kOther}), f);
  struct Stamp {
    std::uint64_t epoch = 0;
    std::uint32_t file = 0, other = 0;
  };
  const auto grant = [&](Client& c, char kind) {
    Bytes r;
    EXPECT_EQ(c.request(3, lock_body({{f[0], kind}, {f[1], 'r'}}), &r), 0);
    EXPECT_EQ(r.size(), 8u + 50u);
    EXPECT_TRUE(c.send(4, list_body({f[0], f[1]})));
    return Stamp{pl::get_le64(r.data() + 8 + 2), pl::get_le32(r.data() + 8 + 10), pl::get_le32(r.data() + 8 + 14)};
  };
  const Stamp first = grant(a, 'r');
  EXPECT_NE(first.epoch, 0u);
  EXPECT_NE(first.file, 0u);
  EXPECT_NE(first.other, 0u);
  EXPECT_NE(first.file, first.other);
  const Stamp again = grant(b, 'r');
  EXPECT_EQ(again.epoch, first.epoch);
  EXPECT_EQ(again.file, first.file);
  EXPECT_EQ(again.other, first.other);

  const Stamp written = grant(a, 'w');
  EXPECT_EQ(written.epoch, first.epoch);
  EXPECT_NE(written.file, first.file);
  EXPECT_EQ(written.other, first.other);
  // Given up, the write lock moves the count on again: whoever read beside
  // the writer (let into its commit window) read under the count of its grant.
  const Stamp after = grant(b, 'r');
  EXPECT_NE(after.file, written.file);
  EXPECT_NE(after.file, first.file);
  EXPECT_EQ(grant(a, 'r').file, after.file);

  // A request that waits for the holder.
  ASSERT_TRUE(b.send(7, timeout_body(-1)));
  ASSERT_EQ(a.lock(f[0], 'r'), 0);
  auto waiting = std::async(std::launch::async, [&] {
    Bytes r;
    EXPECT_EQ(b.lock(f[0], 'w', &r), 0);
    return r.size() == 8u + 50u ? pl::get_le32(r.data() + 8 + 10) : 0u;
  });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  ASSERT_TRUE(a.send(4, list_body({f[0]})));
  const std::uint32_t waited = waiting.get();
  EXPECT_NE(waited, 0u);
  EXPECT_NE(waited, written.file);
  ASSERT_TRUE(b.send(4, list_body({f[0]})));
  const std::uint32_t read_after = grant(a, 'r').file;
  EXPECT_NE(read_after, waited);
  EXPECT_EQ(grant(b, 'r').file, read_after);

  // Closed by both and opened again: anyone may have changed it meanwhile.
  ASSERT_TRUE(a.send(2, list_body({f[0], f[1]})));
  ASSERT_TRUE(b.send(2, list_body({f[0], f[1]})));
  const auto reopened = a.open({kFile, kOther});
  ASSERT_EQ(reopened.size(), 2u);
  Bytes r;
  ASSERT_EQ(a.request(3, lock_body({{reopened[0], 'r'}}), &r), 0);
  EXPECT_EQ(pl::get_le64(r.data() + 8 + 2), first.epoch);
  EXPECT_NE(pl::get_le32(r.data() + 8 + 10), read_after);
}

// The common reply holds the stamps of the first 10 files; a request marked
// after its list gets a reply with every file's.
TEST_P(LockdTest, AMarkedRequestGetsEveryFilesStamp) {
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) names.push_back(std::string(kFile) + std::to_string(i));
  Client a = client();
  ASSERT_EQ(a.login(uid("A"), kTaf), 0);
  const auto f = a.open(names);
  ASSERT_EQ(f.size(), 12u);
  std::vector<std::pair<std::uint16_t, char>> items;
  for (const std::uint16_t file : f) items.emplace_back(file, 'r');
  Bytes body = lock_body(items);
  Bytes r;
  ASSERT_EQ(a.request(3, body, &r), 0);
  ASSERT_EQ(r.size(), 8u + 50u);
  std::vector<std::uint32_t> first;
  for (std::size_t i = 0; i < 10; ++i) first.push_back(pl::get_le32(r.data() + 8 + 10 + 4 * i));
  ASSERT_TRUE(a.send(4, list_body(f)));
  put16(body, 0x5354);
  ASSERT_EQ(a.request(3, body, &r), 0);
  ASSERT_EQ(r.size(), 8u + 10u + 4u * 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    const std::uint32_t change = pl::get_le32(r.data() + 8 + 10 + 4 * i);
    EXPECT_NE(change, 0u) << i;
    if (i < 10) {
      EXPECT_EQ(change, first[i]) << i;
    }
  }
}

TEST_P(LockdTest, ClearingTablesAndRemovingUsersAreRefused) {
  Client a = client();
  ASSERT_EQ(a.login(uid("A"), kTaf), 0);
  const auto f = a.open({kFile});
  ASSERT_EQ(a.lock(f[0], 'w'), 0);
  EXPECT_EQ(a.request(12, one_byte()), -2);
  EXPECT_EQ(a.request(15, one_byte()), -2);
  EXPECT_EQ(probe("P"), -3);
}

INSTANTIATE_TEST_SUITE_P(Transports, LockdTest, ::testing::Values(Transport::kPipe, Transport::kNetbios),
                         [](const auto& info) { return info.param == Transport::kPipe ? "Pipe" : "Netbios"; });

TEST(LockdPeer, OnlyItsOwnUserAndRootMayTalk) {
  EXPECT_TRUE(peer_allowed(1000, 1000));
  EXPECT_TRUE(peer_allowed(0, 1000));
  EXPECT_FALSE(peer_allowed(1001, 1000));
  EXPECT_FALSE(peer_allowed(1000, 0));
}

TEST(LockdPeer, ConnectionFromAnotherUserIdIsClosed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch the user id";
  Service service;
  for (const Transport t : {Transport::kPipe, Transport::kNetbios}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::setuid(65534) != 0) ::_exit(2);
      Client c(t, service.name());
      ::_exit(c.login(uid("N"), kTaf) == -32768 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  struct stat st {};
  ASSERT_EQ(::stat(service.log_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  EXPECT_NE(kaltest::ReadFile(service.log_path()).find("peer refused"), std::string::npos);
}

// Pipe users hold no connection: a task is watched through its thread.
TEST(LockdPipe, UserWhoseThreadEndedLosesItsLocks) {
  Service service;
  std::uint16_t file = 0;
  std::thread task([&] {
    Client c(Transport::kPipe, service.name());
    ASSERT_EQ(c.login(uid("T"), kTaf), 0);
    const auto f = c.open({kFile});
    ASSERT_EQ(f.size(), 1u);
    ASSERT_EQ(c.lock(f[0], 'w'), 0);
    file = f[0];
  });
  task.join();
  Client b(Transport::kPipe, service.name());
  ASSERT_EQ(b.login(uid("B"), kTaf), 0);
  ASSERT_EQ(b.open({kFile}), std::vector<std::uint16_t>{file});
  ASSERT_TRUE(b.send(7, timeout_body(-1)));
  EXPECT_EQ(b.lock(file, 'w'), 0);
}

TEST(LockdService, StopsCleanlyOnSigterm) {
  Service service;
  const int status = service.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace lockd::testing
