// Small fixtures of the transport tests: connected pairs of descriptors on
// loopback and on local pipes, and a log file to look into.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/log.h"
#include "kaltest/scratch.h"
#include "protocol/trn.h"

namespace trntest {

// A drive root of its own (so pipe names are unique per run) and the log.
class Install {
 public:
  Install() {
    EXPECT_EQ(EnableLogging(nullptr), 0u);
    EXPECT_EQ(SetLog(MASTER_LOG, 1, "\\trn.log"), 0u);
  }
  // (void): a clean-up status is not what these tests check.
  ~Install() { (void)DisableLogging(); }
  std::string Log() const { return kaltest::ReadFile(install_.drive() + "/trn.log"); }
  bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }
  std::string drive() const { return install_.drive(); }

 private:
  kaltest::ScratchInstall install_;
};

inline TrnDesc* TcpListener() {
  TrnAddr addr;
  TrnAddrInet(&addr, htonl(0x7F000001), 0);
  TrnDesc* l = nullptr;
  EXPECT_EQ(TrnDescCreate(&l, DESC_ISOCKET, &addr, nullptr), 0u);
  EXPECT_EQ(TrnDescBindAndListen(l), 0u);
  return l;
}

// A connected TCP pair on loopback.
inline void TcpPair(TrnDesc** server, TrnDesc** client) {
  TrnDesc* l = TcpListener();
  TrnAddr to = l->address;
  ASSERT_EQ(TrnDescCreate(client, DESC_ISOCKET, nullptr, nullptr), 0u);
  ASSERT_EQ(TrnDescConnect(*client, &to), 0u);
  ASSERT_EQ(TrnDescAccept(server, l), 0u);
  (void)TrnDescDestroy(&l);
}

inline TrnDesc* PipeListener(const char* name) {
  TrnAddr addr;
  EXPECT_TRUE(TrnAddrPipe(&addr, name));
  TrnDesc* l = nullptr;
  EXPECT_EQ(TrnDescCreate(&l, DESC_PIPE, &addr, nullptr), 0u);
  EXPECT_EQ(TrnDescBindAndListen(l), 0u);
  return l;
}

// A connected pipe pair: the client connects on a thread of its own, since
// accept and connect exchange identities.
inline void PipePair(const char* name, TrnDesc** server, TrnDesc** client) {
  TrnDesc* l = PipeListener(name);
  MV_Status cst = 1;
  std::thread t([&] {
    TrnAddr to;
    TrnAddrPipe(&to, name);
    if (TrnDescCreate(client, DESC_PIPE, nullptr, nullptr) == 0) cst = TrnDescConnect(*client, &to);
  });
  EXPECT_EQ(TrnDescAccept(server, l), 0u);
  t.join();
  EXPECT_EQ(cst, 0u);
  (void)TrnDescDestroy(&l);
}

inline MV_Status Write(TrnDesc* d, const std::string& s, std::uint32_t sec = 5) {
  std::uint32_t len = static_cast<std::uint32_t>(s.size());
  return TrnDescWrite(d, s.data(), &len, sec, 0);
}

// Reads exactly n bytes (a pipe read may bring fewer per call).
inline std::string Read(TrnDesc* d, std::uint32_t n, std::uint32_t sec = 5) {
  std::string out;
  while (out.size() < n) {
    std::string buf(n - out.size(), '\0');
    std::uint32_t len = static_cast<std::uint32_t>(buf.size());
    if (TrnDescRead(d, buf.data(), &len, sec, 0) != 0) break;
    out.append(buf.data(), len);
  }
  return out;
}

}  // namespace trntest
