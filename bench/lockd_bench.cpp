// Lock manager service round trips: a write lock and its free through a
// running kallckd, per transport, with 1, 8 and 64 clients, against a plain
// request/reply server on the same socket type that answers the same sizes
// (a single-thread event loop, as kallckd is). Runs are interleaved and
// repeated; the ratio of medians is printed last, every case with its row.
// --help lists the flags; --quick is a short run.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/ntsys.h"
#include "bench_env.h"
#include "bench_report.h"
#include "kaltest/scratch.h"
#include "pl/bytes.h"
#include "pl/clock.h"
#include "pl/ipc.h"
#include "pl/net.h"
#include "pl/netbios.h"
#include "pl/registry.h"
#include "pl/thread.h"

// Times a write lock and its free as request/reply pairs against two servers, the spawned kallckd
// and an in-process server that answers with the same sizes. main sets the two global names,
// starts both servers, then registers the cases, with the repetitions as the outermost loop so
// that the two servers alternate. Each case runs round_trips, whose threads build a Task each
// (connection, log-in, ready-made messages) and then move in step with the timing loop through one
// barrier. Client hides the transport, so the same messages and the same timing code serve the
// pipe and NetBIOS. The names must be set before either server is constructed, as both read them
// while starting.
extern char** environ;

namespace {

using Bytes = std::vector<std::byte>;

constexpr const char* kLockdPipe = "Server3";
constexpr const char* kPlainPipe = "BenchPlain";
// Eight bytes of header, then the body. A lock is answered with 58 bytes and a free with the bare
// header; PlainServer picks between the two by message type.
constexpr std::size_t kLockReply = 8 + 50;
constexpr std::size_t kFreeReply = 8;
// Divides evenly by the client counts in use: 1 client does 256 pairs, 8 do 32 each and 64 do 4
// each, so no thread idles while another finishes.
constexpr int kRoundsPerIteration = 256;  // lock/free pairs per iteration, over all clients

std::string g_lockd_name, g_plain_name;

void put16(Bytes& b, std::uint16_t v) {
  const std::size_t at = b.size();
  b.resize(at + 2);
  pl::put_le16(b.data() + at, v);
}

// The header is four little-endian words: 0, slot, the low 16 bits of the calling thread's id, and
// the type at offset 6, where PlainServer reads it. Because the id is taken here, a message has to
// be built on the thread that will send it.
Bytes message(std::uint16_t slot, std::uint16_t type, const Bytes& body) {
  Bytes m;
  put16(m, 0);
  put16(m, slot);
  put16(m, static_cast<std::uint16_t>(pl::current_thread_id()));
  put16(m, type);
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

// One client: a pipe call per message, or its own NetBIOS session.
class Client {
 public:
  Client(bool netbios, std::string target, std::string local) : netbios_(netbios), target_(std::move(target)) {
    if (!netbios_) return;
    std::uint8_t num = 0;
    ok_ = adapter_.reset(2, 2) == 0 && adapter_.add_name(local, &num) == 0;
    // Many clients calling at once may find the listener's queue full.
    std::uint8_t rc = pl::kNrcNoAnswer;
    // rc starts as kNrcNoAnswer so that the first call is made at all. Only that code is retried,
    // 1 ms apart and at most 1000 times; another error ends the loop at once and leaves ok_ false.
    for (int i = 0; ok_ && rc == pl::kNrcNoAnswer && i < 1000; ++i) {
      rc = adapter_.call(num, target_, 30, 20, &lsn_);
      if (rc == pl::kNrcNoAnswer) pl::sleep_ms(1);
    }
    ok_ = ok_ && rc == 0;
  }
  bool ok() const { return ok_; }
  // The reply's first body word, or -32768 when none came.
  std::int16_t call(const Bytes& m) {
    std::size_t got = 0;
    if (!netbios_) {
      if (!pl::call_named_pipe(target_, m.data(), m.size(), reply_, sizeof reply_, &got)) return -32768;
    } else if (adapter_.send_message(lsn_, m) != 0 ||
               adapter_.receive_message(lsn_, reinterpret_cast<std::byte*>(reply_), sizeof reply_, 8, &got) != 0) {
      return -32768;
    }
    // A reply shorter than the header counts as none. A bare header has no body word and reads as
    // 0, which callers take as success; that is how the plain server's 8-byte answer to a free
    // passes.
    if (got < 8) return -32768;
    return got >= 10 ? static_cast<std::int16_t>(pl::get_le16(reply_ + 8)) : 0;
  }
  // Each call writes into the same buffer, so take what is needed from it before the next call.
  const unsigned char* reply() const { return reply_; }

 private:
  bool netbios_;
  std::string target_;
  pl::NetbiosAdapter adapter_;
  std::uint8_t lsn_ = 0;
  bool ok_ = true;
  unsigned char reply_[1024] = {};
};

// The plain server: answers every message with the size kallckd would.
class PlainServer {
 public:
  // The thread starts inside the initializer list and reads stop_ straight away, so stop_ must
  // stay declared before thread_.
  PlainServer() : thread_([this] { run(); }) {}
  ~PlainServer() {
    // run() looks at stop_ between polls, and a poll waits 100 ms at most, so the join returns
    // soon even when no client is talking.
    stop_ = true;
    thread_.join();
  }
  PlainServer(const PlainServer&) = delete;
  PlainServer& operator=(const PlainServer&) = delete;

 private:
  void run() {
    pl::NetbiosAdapter adapter;
    std::uint8_t num = 0;
    const int listener = pl::pipe_listen(kPlainPipe, pl::PipeMode::kMessage, 128);
    if (listener < 0 || adapter.reset(254, 1) != 0 || adapter.add_name(g_plain_name, &num) != 0) std::abort();
    // Session 0 marks a pipe connection, and the value decides below between plain socket calls
    // and the adapter's.
    std::map<int, std::uint8_t> conns;  // descriptor -> session (0: a pipe connection)
    std::vector<pollfd> fds;
    std::byte buf[4096];
    while (!stop_) {
      // The poll set is rebuilt on each pass: the two listeners at 0 and 1, the connections from 2
      // on. A connection accepted in this pass is therefore served from the next one.
      fds.assign({{listener, POLLIN, 0}, {adapter.name_descriptor(num), POLLIN, 0}});
      for (const auto& [fd, lsn] : conns) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
      if (fds[0].revents != 0)
        for (int fd; (fd = pl::pipe_accept(listener)) >= 0;) conns[fd] = 0;
      std::uint8_t lsn = 0;
      if (fds[1].revents != 0 && adapter.listen(num, 2, 2, 0, &lsn) == 0)
        conns[adapter.session_descriptor(lsn)] = lsn;
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        const int fd = fds[i].fd;
        const std::uint8_t s = conns[fd];
        std::size_t len = 0;
        if (s == 0) {
          const ssize_t got = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
          if (got <= 0) {
            (void)pl::close_socket(fd);
            conns.erase(fd);
            continue;
          }
          len = static_cast<std::size_t>(got);
        } else if (adapter.receive_message(s, buf, sizeof buf, 8, &len) != 0) {
          (void)adapter.hang_up(s);
          conns.erase(fd);
          continue;
        }
        const std::size_t n = pl::get_le16(buf + 6) == 3 ? kLockReply : kFreeReply;
        // The request's header goes back as it came and the body is zeroed, so Client::call reads
        // a result of 0. For a free, n - 8 is 0 and nothing is cleared.
        std::memset(buf + 8, 0, n - 8);
        if (s == 0) {
          (void)::send(fd, buf, n, MSG_NOSIGNAL);
        } else {
          (void)adapter.send_message(s, std::span<const std::byte>(buf, n));
        }
      }
    }
    // Pipe descriptors are closed here; those of NetBIOS sessions came from the adapter and are
    // left to it.
    for (const auto& [fd, s] : conns) {
      if (s == 0) (void)pl::close_socket(fd);
    }
    (void)pl::close_socket(listener);
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// kallckd on a scratch installation.
class Service {
 public:
  // Prepares the registry value, the ini with the service's NetBIOS name and the log directory
  // before the spawn, then returns once both transports have answered.
  Service() {
    if (pl::reg::create_key(pl::reg::Hive::kLocalMachine, kNtSysSuiteKey) != 0 ||
        pl::reg::write_string(pl::reg::Hive::kLocalMachine, kNtSysSuiteKey, kNtSysInstallValue,
                              install_.drive()) != 0)
      std::abort();
    kaltest::WriteFile(install_.drive() + "/users/kalvor/misc/kalvor.ini", "[LCK]\nname = " + g_lockd_name + "\n");
    std::filesystem::create_directories(install_.drive() + "/users/kalvor/log");
    char* argv[] = {const_cast<char*>(KALLCKD_PATH), nullptr};
    if (::posix_spawn(&pid_, KALLCKD_PATH, nullptr, nullptr, argv, environ) != 0) std::abort();
    // Up to 500 tries with 10 ms between them. The pipe is tried first, and a NetBIOS session is
    // attempted only after it connects.
    for (int i = 0; i < 500; ++i) {
      const int fd = pl::pipe_connect(kLockdPipe);
      if (fd >= 0) {
        (void)pl::close_socket(fd);
        Client probe(true, g_lockd_name, "bprobe" + std::to_string(::getpid()));
        if (probe.ok()) return;
      }
      pl::sleep_ms(10);
    }
    std::abort();
  }
  ~Service() {
    ::kill(pid_, SIGTERM);
    // Waiting for the exit here keeps install_ alive until the service is gone, as members are
    // destroyed after this body.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

 private:
  kaltest::ScratchInstall install_;
  pid_t pid_ = -1;
};

// One client's pair of messages, logged in to kallckd with a file of its own
// open (the plain server gets the same bytes without the log-in).
struct Task {
  // The messages are built once and sent again in each round, so building them is not part of the
  // measured time. logout stays empty for the plain server.
  std::unique_ptr<Client> client;
  Bytes lock, free, logout;
  bool ok = false;
};

// Must run on the client's own thread, because the messages and the log-in carry the current
// thread's id. On failure it returns early with ok false and the lock and free messages still
// empty.
Task make_task(bool lockd, bool netbios, int index) {
  Task t;
  // Also the client's local NetBIOS name, so it is kept short and distinct per client: process
  // 123456 with index 63 gives "b23456_63".
  const std::string user = "b" + std::to_string(::getpid() % 100000) + "_" + std::to_string(index);
  t.client = std::make_unique<Client>(netbios,
                                      netbios ? (lockd ? g_lockd_name : g_plain_name)
                                              : std::string(lockd ? kLockdPipe : kPlainPipe),
                                      user);
  if (!t.client->ok()) return t;
  std::uint16_t slot = 0, file = 0;
  if (lockd) {
    Bytes login(80);
    std::memcpy(login.data(), user.data(), user.size());
    put16(login, static_cast<std::uint16_t>(pl::current_thread_id() & 0xFFFF));
    put16(login, static_cast<std::uint16_t>(pl::current_thread_id() >> 16));
    const auto pid = static_cast<std::uint32_t>(netbios ? 0 : ::getpid());
    put16(login, static_cast<std::uint16_t>(pid & 0xFFFF));
    put16(login, static_cast<std::uint16_t>(pid >> 16));
    for (char c : std::string("C:\\BENCH.TAF")) login.push_back(static_cast<std::byte>(c));
    login.resize(login.size() + 3);
    if (t.client->call(message(0, 10, login)) != 0) return t;
    // The slot assigned at log-in goes into the header of each later message; the file number read
    // after the open goes into the lock and free bodies.
    slot = pl::get_le16(t.client->reply() + 8 + 50);
    Bytes open;
    put16(open, 1);
    put16(open, 's');
    for (char c : "C:\\BENCH\\FILE" + std::to_string(index)) open.push_back(static_cast<std::byte>(c));
    // Pads with zeros to a multiple of 4, adding at least one: FILE7 makes 18 bytes and grows to
    // 20, FILE12 makes 19 and also grows to 20.
    open.resize((open.size() + 4) / 4 * 4);
    if (t.client->call(message(slot, 1, open)) != 0) return t;
    file = pl::get_le16(t.client->reply() + 8 + 54);
  }
  Bytes lock, free;
  // With the plain server slot and file are still 0, but the messages have the same lengths and
  // types.
  put16(lock, 1);
  put16(lock, file);
  put16(lock, 'w');
  put16(free, 1);
  put16(free, file);
  t.lock = message(slot, 3, lock);
  t.free = message(slot, 4, free);
  if (lockd) t.logout = message(slot, 11, Bytes(1));
  t.ok = true;
  return t;
}

// range(0) clients, each on its own thread, share the round trips of an
// iteration; the clients are set up once per run.
void round_trips(benchmark::State& state, bool lockd, bool netbios) {
  const int clients = static_cast<int>(state.range(0));
  // The clients and the benchmark thread meet once after setup, twice per iteration (start and
  // end) and once more to finish. Both sides must make the same number of arrivals, or the run
  // hangs.
  std::barrier sync(clients + 1);
  std::atomic<bool> done{false}, failed{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      Task t = make_task(lockd, netbios, i);
      // A client that failed to set up stays in the barrier protocol. Since failed is set before
      // the first meeting, the test of it below keeps the empty messages from being sent.
      if (!t.ok) failed = true;
      sync.arrive_and_wait();
      for (;;) {
        sync.arrive_and_wait();  // an iteration starts
        if (done) {
          if (!t.logout.empty()) (void)t.client->call(t.logout);  // the service frees what is left
          return;
        }
        // Deals the rounds out by stride: of 8 clients, number 5 takes rounds 5, 13, ... 253,
        // which is 32 pairs.
        for (int r = i; r < kRoundsPerIteration; r += clients) {
          if (failed || t.client->call(t.lock) != 0 || t.client->call(t.free) != 0) failed = true;
        }
        sync.arrive_and_wait();
      }
    });
  }
  // Waits for all connections and log-ins, which keeps setup out of the timed loop.
  sync.arrive_and_wait();
  for (auto _ : state) {
    sync.arrive_and_wait();
    sync.arrive_and_wait();
  }
  // Set before the arrival that releases the threads, so they see it on waking and leave instead
  // of starting another round.
  done = true;
  sync.arrive_and_wait();
  for (auto& th : threads) th.join();
  if (failed) state.SkipWithError("a round trip failed");
  // Counts pairs over all clients, so the time per item is wall time divided by total pairs, not
  // the latency one client sees.
  state.SetItemsProcessed(state.iterations() * kRoundsPerIteration);
}

constexpr const char* kUsage =
    "kal_bench_lockd: a write lock and its free through kallckd, over the pipe and NetBIOS, with 1, 8\n"
    "and 64 clients, against a plain request/reply server answering the same sizes.\n"
    "\n"
    "  --quick   a short run: one short round of the cases\n"
    "  --help    this text\n";

}  // namespace

int main(int argc, char** argv) {
  if (kalbench::AnswerHelp(argc, argv, kUsage)) return 0;
  // Handled before benchmark::Initialize, since --quick is this program's own flag and not the
  // library's.
  const bool quick = kalbench::TakeFlag(&argc, argv, "--quick");
  const int repeats = quick ? 1 : 3;
  const double min_time = quick ? 0.05 : 0.5;
  benchmark::Initialize(&argc, argv);
  std::printf("lockd bench: load average %s at the start\n", kalbench::LoadAverage().c_str());
  g_lockd_name = "blckd" + std::to_string(::getpid());
  g_plain_name = "bplain" + std::to_string(::getpid());
  Service service;  // also sets the scratch drive root the names live under
  PlainServer plain;
  const char* transports[] = {"Pipe", "Netbios"};
  for (int rep = 0; rep < repeats; ++rep) {
    for (int nb = 0; nb < 2; ++nb) {
      for (const int clients : {1, 8, 64}) {
        for (const bool lockd : {true, false}) {
          const std::string name = std::string(lockd ? "Lockd" : "Plain") + transports[nb];
          // Registration runs nothing yet. The lambda copies lockd and nb because the cases run
          // later, after these loops have ended. Real time is used because the work happens on
          // other threads, and the benchmark thread mostly waits.
          benchmark::RegisterBenchmark(name.c_str(),
                                       [lockd, nb](benchmark::State& s) { round_trips(s, lockd, nb == 1); })
              ->Arg(clients)
              ->Unit(benchmark::kMicrosecond)
              ->MinTime(min_time)
              ->UseRealTime();
        }
      }
    }
  }
  kalbench::RatioReporter reporter(1e6);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf(
      "\nkallckd / plain request-reply, median time per lock+free round trip; load average %s at the end:\n",
      kalbench::LoadAverage().c_str());
  kalbench::SummaryHeader("kallckd", "plain");
  for (const char* t : transports) {
    for (const int clients : {1, 8, 64}) {
      // Must match the registered names: transport "Pipe" with 8 clients looks up "LockdPipe/8"
      // and "PlainPipe/8".
      const std::string suffix = std::string(t) + "/" + std::to_string(clients);
      kalbench::SummaryRow(std::string(t) + ", " + std::to_string(clients) + " clients",
                           reporter.median("Lockd" + suffix), reporter.median("Plain" + suffix), 1, "us");
    }
  }
  std::printf("(ratio: kallckd's time over the plain server's; above 1 kallckd is slower)\n");
  benchmark::Shutdown();
  return 0;
}
