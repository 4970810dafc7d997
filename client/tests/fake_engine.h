// A scripted engine for the client's tests: it listens where a client
// section points (the service's TCP port and the local pipe), serves one
// connection at a time as the protocol's serving side, and answers each
// request with the test's script. It counts the connections per transport
// and keeps the codes it was sent.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/kal_structs.h"
#include "protocol/tr.h"
#include "protocol/tr_items.h"
#include "protocol/trn.h"

namespace clienttest {

class FakeEngine {
 public:
  // Reads the request's items and writes the answer; false ends the session
  // at once (the engine going away).
  using Script = std::function<bool(TrHandle trh, std::uint32_t code)>;

  FakeEngine(const std::string& service, const std::string& socketFile, Script script)
      : script_(std::move(script)) {
    // The listeners belong to the engine's own thread: a thread is either
    // a daemon or a client of the transport.
    std::promise<MV_Status> opened;
    thread_ = std::thread([&, this] {
      char host[256] = {};
      std::uint32_t addr = 0;
      const MV_Status st =
          OpenDaemonSockets(host, &addr, 1, 1, &tcp_, &pipe_, service.c_str(), socketFile.c_str(), 1, 1);
      opened.set_value(st);
      if (st == 0) Run();
    });
    EXPECT_EQ(opened.get_future().get(), 0u) << "the fake engine's listeners";
  }
  ~FakeEngine() {
    stop_ = true;
    thread_.join();
    (void)TrnDescDestroy(&tcp_);
    (void)TrnDescDestroy(&pipe_);
  }
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  std::atomic<int> pipeSessions{0};
  std::atomic<int> tcpSessions{0};
  std::vector<std::uint32_t> Codes() {
    std::lock_guard<std::mutex> lock(mu_);
    return codes_;
  }

 private:
  void Run() {
    while (!stop_) {
      TrnDescSet accept{};
      accept.count = 0;
      if (tcp_ != nullptr) accept.desc[accept.count++] = tcp_;
      if (pipe_ != nullptr) accept.desc[accept.count++] = pipe_;
      std::uint32_t ready = 0;
      const TrnTimeout wait{0, 100000};
      if (TrnDescSelect(&ready, nullptr, nullptr, &accept, &wait) != 0 || ready == 0) continue;
      TrnDesc* listener = accept.desc[0];
      TrnDesc* conn = nullptr;
      if (TrnDescAccept(&conn, listener) != 0) continue;
      const bool pipe = listener == pipe_;
      (pipe ? pipeSessions : tcpSessions)++;
      Session(conn, pipe ? TR_PROTO_UNIX : TR_PROTO_INET);
      (void)TrnDescDestroy(&conn);
    }
  }

  void Session(TrnDesc* conn, std::uint32_t protocol) {
    TrParams p;
    p.send_timeout = 10;
    p.recv_timeout = 10;
    p.min_blocksiz = 1024;
    p.max_blocksiz = 32768;
    p.def_blocksiz = 16384;
    TrHandle trh = TR_NULL;
    if (OpenTr(&trh, KalStructTableGet, conn, protocol, &p, TR_SLAVE) != 0) return;
    for (;;) {
      TrHeader h{};
      if (GetTrRequest(trh, &h) != 0) break;
      {
        std::lock_guard<std::mutex> lock(mu_);
        codes_.push_back(h.code);
      }
      if (!script_(trh, h.code)) break;
    }
    (void)CloseTrLite(&trh);
  }

  Script script_;
  TrnDesc* tcp_ = nullptr;
  TrnDesc* pipe_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::uint32_t> codes_;
};

// Answers with the status and the items given.
template <class... I>
bool Reply(TrHandle trh, MV_Status status, const I&... items) {
  TrHeader h{TRCODE_OKAY, 0, 0};
  return PutTrResponseVarg(trh, &h, TrPutStruct<I_ERRCODE>(&status), items...) == 0;
}

}  // namespace clienttest
