// A scripted node connection daemon for the engine's tests: it listens on
// the local pipe named by a socket file, serves one engine session at a time
// with the daemon's messages (protocol/snc_wire.h), answers each request as
// its script says, and keeps every request it was sent. It lends no
// connection: a request for one is answered with the script's status.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pl/clock.h"
#include "protocol/snc_wire.h"
#include "protocol/tr.h"
#include "protocol/trn.h"

namespace engtest {

class FakeSncDaemon {
 public:
  // What the daemon answers.
  struct Script {
    MV_Status request = SNC_NO_FREE;  // 2306 (0 is not scripted: nothing is lent)
    std::uint32_t position = 0;       // 2306's queue position and request id
    std::uint32_t requestId = 0;
    MV_Status configure = 0;  // 2310
    SncStatsReply stats;      // 2311
  };
  // One request as it came.
  struct Seen {
    std::uint32_t code = 0;
    std::uint32_t word = 0;  // the first word (mode, flags, operation)
    std::uint32_t id = 0;    // the request id of 2307 and 2308
    std::string host, service;
  };

  // service: a name the services file holds (only the pipe listens).
  FakeSncDaemon(const std::string& service, const std::string& socketFile, Script script)
      : script_(std::move(script)) {
    // The listener belongs to the daemon's own thread: a thread is either a
    // daemon or a client of the transport.
    std::promise<MV_Status> opened;
    thread_ = std::thread([&, this] {
      char host[256] = {};
      std::uint32_t addr = 0;
      TrnDesc* tcp = nullptr;  // the daemon is reached over its pipe only
      const MV_Status st =
          OpenDaemonSockets(host, &addr, 0, 1, &tcp, &pipe_, service.c_str(), socketFile.c_str(), 1, 1);
      opened.set_value(st);
      if (st == 0) Run();
    });
    EXPECT_EQ(opened.get_future().get(), 0u) << "the fake daemon's listener";
  }
  ~FakeSncDaemon() {
    stop_ = true;
    thread_.join();
    (void)TrnDescDestroy(&pipe_);
  }
  FakeSncDaemon(const FakeSncDaemon&) = delete;
  FakeSncDaemon& operator=(const FakeSncDaemon&) = delete;

  std::vector<Seen> Requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  std::vector<std::uint32_t> Codes() {
    std::vector<std::uint32_t> codes;
    for (const Seen& s : Requests()) codes.push_back(s.code);
    return codes;
  }
  // Waits up to 5 s until `n` requests have come.
  bool WaitForRequests(std::size_t n) {
    for (int i = 0; i < 500; ++i) {
      if (Requests().size() >= n) return true;
      pl::sleep_ms(10);
    }
    return false;
  }

 private:
  void Run() {
    while (!stop_) {
      TrnDescSet accept{};
      accept.count = 1;
      accept.desc[0] = pipe_;
      std::uint32_t ready = 0;
      const TrnTimeout wait{0, 50000};
      if (TrnDescSelect(&ready, nullptr, nullptr, &accept, &wait) != 0 || ready == 0) continue;
      TrnDesc* conn = nullptr;
      if (TrnDescAccept(&conn, pipe_) != 0) continue;
      Session(conn);
      (void)TrnDescDestroy(&conn);
    }
  }

  void Note(const Seen& s) {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back(s);
  }

  bool Answer(TrHandle trh, std::uint32_t code) {
    Seen s;
    s.code = code;
    MV_Status answer = 0;
    switch (code) {
      case SNC_CONNECT: {
        SncConnectReq r;
        if (SncReadRequest(trh, &r, &answer, nullptr) != 0) return false;
        s.word = r.mode;
        Note(s);
        return SncWriteReply(trh, SncStatusReply{}, nullptr) == 0;
      }
      case SNC_DISCONNECT: {
        SncDisconnectReq r;
        if (SncReadRequest(trh, &r, &answer, nullptr) != 0) return false;
        Note(s);
        return SncWriteReply(trh, SncStatusReply{}, nullptr) == 0;
      }
      case SNC_REQUEST: {
        SncRequestReq r;
        if (SncReadRequest(trh, &r, &answer, nullptr) != 0) return false;
        s.word = r.type;
        s.host = r.host;
        s.service = r.service;
        Note(s);
        SncRequestReply reply;
        reply.status = answer != 0 ? answer : script_.request;
        if (reply.status == SNC_QUEUED) {
          reply.position = script_.position;
          reply.requestId = script_.requestId;
        }
        return SncWriteReply(trh, reply, -1, nullptr) == 0;
      }
      case SNC_CANCELREQUEST: {
        SncCancelRequestReq r;
        if (SncReadRequest(trh, &r, &answer, nullptr) != 0) return false;
        s.id = r.requestId;
        Note(s);
        return SncWriteReply(trh, SncStatusReply{}, nullptr) == 0;
      }
      case SNC_CONFIGURE: {
        SncConfigureReq r;
        if (SncReadRequest(trh, &r, &answer, nullptr) != 0) return false;
        s.word = r.operation;
        s.host = r.host;
        s.service = r.service;
        Note(s);
        SncStatusReply reply;
        reply.status = answer != 0 ? answer : script_.configure;
        return SncWriteReply(trh, reply, nullptr) == 0;
      }
      case SNC_STATSGET: {
        SncStatsGetReq r;
        if (SncReadRequest(trh, &r, &answer, nullptr) != 0) return false;
        s.word = r.flags;
        Note(s);
        return SncWriteReply(trh, script_.stats, nullptr) == 0;
      }
      default: Note(s); return false;  // nothing else is scripted: the daemon drops the engine
    }
  }

  void Session(TrnDesc* conn) {
    TrParams p;
    p.send_timeout = 5;
    p.recv_timeout = 5;
    p.min_blocksiz = 1024;
    p.max_blocksiz = 32768;
    p.def_blocksiz = 1024;
    TrHandle trh = TR_NULL;
    if (OpenTr(&trh, SncStructTableGet, conn, TR_PROTO_UNIX, &p, TR_SLAVE) != 0) return;
    while (!stop_) {
      // An engine that keeps its connection open does not hold up the
      // daemon's end.
      TrSetRequestWait(trh, 100);
      TrHeader h{};
      const MV_Status st = GetTrRequest(trh, &h);
      if (st == PIPE_READ_TIMEOUT && !TrRequestBegun(trh)) continue;
      if (st != 0 || !Answer(trh, h.code)) break;
    }
    (void)CloseTrLite(&trh);
  }

  Script script_;
  TrnDesc* pipe_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

}  // namespace engtest
