// The engine run inside the test program. A daemon thread starts it as
// kalengd's main thread does (the installation drive, the start-up, the
// configuration, the daemon's start-up procedure) and hands each new session
// the engine's records down an exchange pair, as the frame does; each
// connection is a session thread serving the engine's session body on one
// end of an in-memory twin of the byte stream, the test holding the other.
// What the twin cannot show (sockets, the pipe's id exchange, admission
// bounds, signals) stays with the tests of the real processes.
//
// Ownership: the engine owns its threads and the engine ends of the twins; a
// client handle owns its own end (TrSysClientClose frees it). Stop ends every
// session as a lost connection would and joins every thread. Start and
// Connect block until the daemon has started or the handshake is over.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/log.h"
#include "base/ntsys.h"
#include "host/kal_engine.h"
#include "host/kal_startup.h"
#include "pl/net.h"
#include "protocol/kal_structs.h"
#include "protocol/trn.h"
#include "recorddb/db.h"
#include "requests/engine.h"
#include "server/trsys.h"
#include "signonguard_internal.h"
#include "tr_twin.h"

namespace engtest {

// The address the engine serves on and the test's TCP clients come from
// (host order); the pipe's clients have none.
inline constexpr std::uint32_t kLoopbackAddress = 0x7F000001u;

class InProcessEngine {
 public:
  InProcessEngine() = default;
  InProcessEngine(const InProcessEngine&) = delete;
  InProcessEngine& operator=(const InProcessEngine&) = delete;
  ~InProcessEngine() { Stop(); }

  // Starts the daemon thread: 0 once the engine would accept connections, or
  // the status its start failed with (the daemon thread has ended then).
  MV_Status Start() {
    Stop();
    // A new kalengd remembers no wrong password or guard of an earlier one.
    SignOnGuardReset();
    // The start-up moves the whole process into the log directory, which the
    // test removes with its installation: the test program goes back to where
    // it was when the engine stops.
    std::error_code ec;
    workingDirectory_ = std::filesystem::current_path(ec);
    std::promise<MV_Status> started;
    std::future<MV_Status> result = started.get_future();
    {
      const std::lock_guard<std::mutex> lock(mu_);
      stopping_ = false;
    }
    daemon_ = std::thread([this, p = std::move(started)]() mutable { DaemonMain(std::move(p)); });
    const MV_Status st = result.get();
    if (st != 0) {
      daemon_.join();
      RestoreWorkingDirectory();
    }
    return st;
  }
  bool Running() const { return daemon_.joinable(); }

  // A client handle on a new session; with tcp the session sees a TCP client
  // from loopback, otherwise a local pipe client of the engine's own user.
  // TR_NULL when the handshake failed.
  TrHandle Connect(bool tcp, const TrParams& clientParams) {
    if (!Running()) return TR_NULL;
    auto toEngine = std::make_shared<trtest::Channel>();
    auto toClient = std::make_shared<trtest::Channel>();
    auto client = std::make_unique<trtest::PairIo>(toClient, toEngine);
    {
      const std::lock_guard<std::mutex> lock(mu_);
      sessions_.push_back(
          Session{tcp, std::make_unique<trtest::PairIo>(toEngine, toClient), toEngine, toClient, {}});
      pending_.push_back(&sessions_.back());
    }
    cv_.notify_all();
    TrHandle trh = TR_NULL;
    if (OpenTrIo(&trh, KalStructTableGet, client.get(), tcp ? TR_PROTO_INET : TR_PROTO_UNIX, &clientParams,
                 TR_MASTER) != 0)
      return TR_NULL;
    // The handle owns its end from here: its close drops the connection.
    trh->ownedIo = std::move(client);
    return trh;
  }

  // Ends every session as a lost connection ends it, then the daemon with
  // its close procedure.
  void Stop() {
    if (!Running()) return;
    {
      const std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
      for (Session& s : sessions_)
        for (trtest::Channel* c : {s.toEngine.get(), s.toClient.get()}) {
          const std::lock_guard<std::mutex> g(c->mu);
          c->closed = true;
          c->cv.notify_all();
        }
    }
    cv_.notify_all();
    daemon_.join();
    RestoreWorkingDirectory();
    const std::lock_guard<std::mutex> lock(mu_);
    sessions_.clear();
    pending_.clear();
  }

 private:
  struct Session {
    bool tcp;
    std::unique_ptr<trtest::PairIo> io;  // the engine's end
    std::shared_ptr<trtest::Channel> toEngine, toClient;
    std::thread thread;
  };

  void RestoreWorkingDirectory() {
    std::error_code ec;
    if (!workingDirectory_.empty()) std::filesystem::current_path(workingDirectory_, ec);
  }

  // kalengd's main up to its frame, then the hand-over of each connection.
  void DaemonMain(std::promise<MV_Status> started) {
    KALOPTS& o = *KalThreadOpts();
    KALPARMS& p = *KalThreadParms();
    o = KALOPTS{};
    p = KALPARMS{};
    TrParams tp{};
    TrnSockOpts so{};
    MV_Status st = nt_sys_chToInstallDrive();
    if (st == 0 && os_version_check() != 1) st = CAL_FAILED;
    if (st == 0) {
      KalProgramInfo info;
      info.type = KAL_PROG_ENGINE;
      const char* const argv[] = {"kalengd", nullptr};
      const char* ini = nullptr;
      const char* section = nullptr;
      std::uint8_t logging = 0;
      std::uint32_t failed = 0;
      st = KalStartUp(1, argv, &info, &ini, &section, o.logDir, o.logFile, o.sysOwner, &logging, &failed);
      if (st == 0) st = KalReadConfig(ini, section, &o, &p, &tp, &so);
    }
    TrSysProcs procs = KalEngineProcs();
    procs.structTable = KalStructTableGet;
    const TrSysDaemonParams dp = KalDaemonParams(&o, tp, so);
    if (st == 0) st = KalDaemonStartUp(&o);
    if (st != 0) {
      KalFreeParms(&p);
      started.set_value(st);
      return;
    }
    WriteErrLogFormat(MASTER_LOG, "DAEMON: READY TO ACCEPT SOCKET CONNECTIONS");
    (void)pl::host_name(hostName_);
    started.set_value(0);

    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
      if (stopping_) break;
      Session* s = pending_.front();
      pending_.pop_front();
      lock.unlock();
      HandOver(*s, procs, dp);
      lock.lock();
    }
    lock.unlock();
    for (Session& s : sessions_)
      if (s.thread.joinable()) s.thread.join();
    (void)KalDaemonClose();
  }

  // The frame's hand-over: the session thread reads the engine's records
  // from the exchange pair while this thread writes them.
  void HandOver(Session& s, TrSysProcs procs, TrSysDaemonParams dp) {
    TrnDesc* mine = nullptr;
    TrnDesc* theirs = nullptr;
    if (MV_Status st = TrnDescExchangePair(&mine, &theirs); st != 0) {
      ADD_FAILURE() << "exchange pair " << st;
      return;
    }
    s.thread = std::thread([this, &s, theirs, procs, dp]() mutable { SessionMain(s, theirs, procs, dp); });
    EXPECT_EQ(DeamonExchangeProc(mine, &procs, &dp), 0u);
    (void)TrnDescDestroy(&mine);
  }

  // TrSysDaemon_child over the twin: the hand-over, the SLAVE handle, the
  // engine's session body, the close.
  void SessionMain(Session& s, TrnDesc* exchange, TrSysProcs procs, TrSysDaemonParams dp) {
    const MV_Status exchanged = ServerExchangeProc(exchange, &procs, &dp);
    (void)TrnDescDestroy(&exchange);
    if (exchanged != 0) return;
    // What the session learns of its connection: its kind and, for the
    // pipe, the peer's user.
    TrnDesc* conn = nullptr;
    if (TrnDescFromFileDescriptor(&conn, s.tcp ? DESC_ISOCKET : DESC_PIPE, -1) != 0) return;
    if (!s.tcp) conn->peerUid = ::getuid();
    const KALOPTS& o = *static_cast<const KALOPTS*>(dp.startArg);
    TrParams openParams = dp.params;
    if (o.firstRequestSeconds != 0 &&
        (openParams.recv_timeout == 0 || openParams.recv_timeout > o.firstRequestSeconds))
      openParams.recv_timeout = static_cast<std::uint16_t>(std::min<std::uint32_t>(o.firstRequestSeconds, 65535));
    TrHandle trh = TR_NULL;
    if (OpenTrIo(&trh, procs.structTable, s.io.get(), s.tcp ? TR_PROTO_INET : TR_PROTO_UNIX, &openParams,
                 TR_SLAVE) == 0) {
      trh->sfd = conn;
      TrSetRecvTimeout(trh, dp.params.recv_timeout);
      const MV_Status result = procs.engine(trh, hostName_.c_str(), kLoopbackAddress,
                                            s.tcp ? kLoopbackAddress : KAL_NO_CLIENT_ADDRESS, dp.startArg);
      if (result != 0) WriteErrLog(TRSYS_LOG, result, "TrSysDaemon_child: TrEngine");
      (void)CloseTr(&trh);
      // A session that ends drops its connection as the frame's does: the
      // client reads the end of the stream.
      const std::lock_guard<std::mutex> g(s.toClient->mu);
      s.toClient->closed = true;
      s.toClient->cv.notify_all();
    }
    (void)TrnDescDestroy(&conn);
  }

  std::thread daemon_;
  std::filesystem::path workingDirectory_;  // the test program's, given back when the engine stops
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::list<Session> sessions_;  // stable addresses for the threads
  std::deque<Session*> pending_;
  std::string hostName_;
};

}  // namespace engtest
