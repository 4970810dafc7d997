// Many sessions at once: every client signs on, makes its requests and
// closes, and the engine is left with the threads and descriptors it had
// before (counted in /proc).
#include <atomic>
#include <fstream>
#include <thread>

#include "caldb/security.h"
#include "engine_fixture.h"
#include "recorddb/transactions.h"
#include "protocol/kal_requests.h"

namespace {

using engtest::Call;

std::size_t Entries(const std::string& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

// The engine's threads but those that sync files for commits, which are
// kept for good and started as more syncs run at once.
std::size_t ServingThreads(const std::string& proc) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(proc + "/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::ifstream comm(it->path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != rdb::kSyncThreadName) ++n;
  }
  return n;
}

class Load : public engtest::Engine {
 protected:
  // Sixty-four sessions starting together on a machine of two cores (the
  // sanitizer builds slowing each) can keep a client waiting well past the
  // fixture's ten seconds for its first answer: here only a hung engine may
  // fail a client.
  TrHandle ConnectPatiently(bool tcp) {
    TrSysClientParams p = srvtest::ClientParams("kaleng", "/users/kalvor/tmp/kaleng.sck", tcp);
    p.params.send_timeout = p.params.recv_timeout = 120;
    TrHandle trh = TR_NULL;
    EXPECT_EQ(TrSysClientOpen(&trh, &p, KalStructTableGet), 0u) << (tcp ? "tcp" : "pipe");
    return trh;
  }
};

TEST_F(Load, SixtyFourClientsSignOnRequestAndCloseLeavingNothingBehind) {
  kaltest::MakeNode(install_, 1, "01");
  ASSERT_NO_FATAL_FAILURE(StartLockManager());
  WriteIni();
  const std::int32_t pid = Start();
  const std::string proc = "/proc/" + std::to_string(pid);
  // One session first, so that whatever the engine keeps for good after its
  // first session (the lock manager's connection) is counted before; it
  // gives the operator a password, without which it signs on over no TCP.
  constexpr const char* kSysopPassWord = "Load-sysop-1";
  ASSERT_NO_FATAL_FAILURE(GivePassWord(1, kSysopPassWord));
  pl::sleep_ms(500);
  const std::size_t threads = ServingThreads(proc), fds = Entries(proc + "/fd");

  constexpr int kClients = 64, kRequests = 1000;
  std::atomic<int> failures{0}, done{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      TrHandle trh = ConnectPatiently(c % 2 == 0);
      if (trh == TR_NULL) {
        ++failures;
        return;
      }
      const KalU32 m0{0}, m1{1};
      KalU16 node{0};
      MV_Status status = 1;
      bool ok = Call(trh, REQ_dbSchedBaseOpen, {TrPutStruct(I_MODE, &m1), TrPutStruct(I_NODEID, &node)},
                     {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_NODEID, &node)}) == 0 &&
                status == 0;
      const KalXItemId user{1, 1};
      const KalU32 flags{PassWordCheckValueGet(kSysopPassWord)};
      ok = ok &&
           Call(trh, REQ_dbSchedBaseOpenForItem,
                {TrPutStruct(I_XITEMID, &user), TrPutString(kSysopPassWord), TrPutStruct(I_MODE, &flags)},
                {TrGetStruct<I_ERRCODE>(&status)}) == 0 &&
           status == 0;
      for (int r = 0; ok && r < kRequests; ++r) {
        const std::uint32_t selector = 10;
        char text[32] = {};
        ok = Call(trh, REQ_VersionGet, {TrPutStruct(I_MODE, &m0), TrPutStruct<I_U32>(&selector)},
                  {TrGetStruct<I_ERRCODE>(&status), TrGetString(text)}) == 0 &&
             status == 0 && std::strcmp(text, "A.02.58") == 0;
      }
      if (!ok) ++failures;
      if (TrSysClientClose(&trh) != 0) ++failures;
      ++done;
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(done.load(), kClients);
  // Session threads end after their clients have gone: give them a moment.
  for (int i = 0; i < 1000 && ServingThreads(proc) != threads; ++i) pl::sleep_ms(10);
  // The frame forgets ended session threads (and closes their wake-up
  // descriptors) when it starts the next one: one more session, as before
  // the count, leaves one ended thread behind again.
  {
    TrHandle trh = Connect(false);
    EXPECT_EQ(TrSysClientClose(&trh), 0u);
  }
  for (int i = 0; i < 1000 && (ServingThreads(proc) != threads || Entries(proc + "/fd") != fds); ++i)
    pl::sleep_ms(10);
  EXPECT_EQ(ServingThreads(proc), threads);
  EXPECT_EQ(Entries(proc + "/fd"), fds);
  if (HasFailure()) {
    for (const auto& e : std::filesystem::directory_iterator(proc + "/fd")) {
      std::error_code ec;
      std::cerr << std::filesystem::read_symlink(e.path(), ec).string() << "\n";
    }
  }
  Stop(pid);
  const std::string log = EngLog();
  EXPECT_EQ(log.find("KalTrEngine"), std::string::npos) << log;
}

}  // namespace
