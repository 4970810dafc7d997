// Test scaffolding for the lock manager service: the service started as a
// real process on a scratch installation (its own pipe and NetBIOS names, so
// tests in parallel never meet), and a client that speaks the messages byte
// for byte over either transport, as the engine's tasks do.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/ntsys.h"
#include "bench.h"
#include "kaltest/scratch.h"
#include "pl/bytes.h"
#include "pl/clock.h"
#include "pl/ipc.h"
#include "pl/net.h"
#include "pl/netbios.h"
#include "pl/registry.h"
#include "pl/thread.h"

extern char** environ;

namespace lockd::testing {

using locktab::testing::Bytes;
using locktab::testing::list_body;
using locktab::testing::lock_body;
using locktab::testing::open_body;
using locktab::testing::put16;

enum class Transport { kPipe, kNetbios };

inline void put32(Bytes& b, std::uint32_t v) {
  put16(b, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(b, static_cast<std::uint16_t>(v >> 16));
}
inline void put_text(Bytes& b, const std::string& s, std::size_t field) {
  for (std::size_t i = 0; i < field; ++i) b.push_back(i < s.size() ? static_cast<std::byte>(s[i]) : std::byte{0});
}
inline std::int16_t get16(const Bytes& b, std::size_t at) {
  return at + 2 <= b.size() ? static_cast<std::int16_t>(pl::get_le16(b.data() + at)) : std::int16_t{-32768};
}

// Bodies as the engine builds them (open, close, lock and free from the lock
// tables' own tests).
inline Bytes login_body(const std::string& user, std::uint32_t thread, std::uint32_t pid, const std::string& taf) {
  Bytes b;
  put_text(b, user, 80);
  put32(b, thread);
  put32(b, pid);
  put_text(b, taf, taf.size() + 1);
  put16(b, 0);
  return b;
}
inline Bytes timeout_body(std::int16_t seconds) {
  Bytes b;
  put16(b, static_cast<std::uint16_t>(seconds));
  return b;
}
inline Bytes one_byte() { return Bytes(1); }
// Message 17: flags (1: the commit is over), then per file 'r' or 'f'.
inline Bytes release_body(std::uint16_t flags, const std::vector<std::pair<std::uint16_t, char>>& items) {
  Bytes b;
  put16(b, flags);
  put16(b, static_cast<std::uint16_t>(items.size()));
  for (auto [f, c] : items) {
    put16(b, f);
    put16(b, static_cast<std::uint16_t>(c));
  }
  return b;
}

// The service on a scratch installation of its own.
class Service {
 public:
  explicit Service(const std::string& netbios_name = "lckt") {
    name_ = netbios_name + std::to_string(::getpid());
    EXPECT_EQ(pl::reg::create_key(pl::reg::Hive::kLocalMachine, kNtSysSuiteKey), 0u);
    EXPECT_EQ(pl::reg::write_string(pl::reg::Hive::kLocalMachine, kNtSysSuiteKey, kNtSysInstallValue,
                                    install_.drive()),
              0u);
    kaltest::WriteFile(install_.drive() + "/users/kalvor/misc/kalvor.ini", "[LCK]\nname = " + name_ + "\n");
    std::filesystem::create_directories(install_.drive() + "/users/kalvor/log");
    start();
  }
  ~Service() { stop(); }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  void start() {
    char* argv[] = {const_cast<char*>(KALLCKD_PATH), nullptr};
    ASSERT_EQ(::posix_spawn(&pid_, KALLCKD_PATH, nullptr, nullptr, argv, environ), 0);
    // Ready once both listeners answer.
    for (int i = 0; i < 500; ++i) {
      const int fd = pl::pipe_connect(lockd::kPipeName);
      if (fd >= 0) {
        (void)pl::close_socket(fd);
        pl::NetbiosAdapter a;
        std::uint8_t num = 0, lsn = 0;
        if (a.reset(1, 1) == 0 && a.add_name("probe" + std::to_string(::getpid()), &num) == 0 &&
            a.call(num, name_, 0, 0, &lsn) == 0)
          return;
      }
      pl::sleep_ms(10);
    }
    FAIL() << "kallckd did not start";
  }
  // SIGTERM; the exit status.
  int stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  const std::string& name() const { return name_; }
  std::string log_path() const { return install_.drive() + "/users/kalvor/log/lck.log"; }

 private:
  kaltest::ScratchInstall install_;
  std::string name_;
  pid_t pid_ = -1;
};

// One database task's conversation with the service.
class Client {
 public:
  Client(Transport transport, std::string service_name)
      : transport_(transport), service_(std::move(service_name)) {}

  // Sends a message; its reply (header and body), empty when the service
  // closed the connection instead.
  Bytes exchange(std::uint16_t type, const Bytes& body, std::uint16_t slot_override = 0xFFFF) {
    Bytes m;
    put16(m, 0);
    put16(m, slot_override != 0xFFFF ? slot_override : slot_);
    put16(m, static_cast<std::uint16_t>(thread_ & 0xFFFF));
    put16(m, type);
    m.insert(m.end(), body.begin(), body.end());
    if (transport_ == Transport::kPipe) {
      Bytes reply(1024);
      std::size_t got = 0;
      if (!pl::call_named_pipe(lockd::kPipeName, m.data(), m.size(), reply.data(), reply.size(), &got)) got = 0;
      reply.resize(got);
      return reply;
    }
    if (!session_ && !open_session()) return {};
    last_nrc_ = adapter_.send_message(lsn_, m);
    if (last_nrc_ != 0) return {};
    Bytes reply(4096);
    std::size_t got = 0;
    last_nrc_ = adapter_.receive_message(lsn_, reply.data(), reply.size(), 8, &got);
    if (last_nrc_ != 0) return {};
    reply.resize(got);
    return reply;
  }
  // The reply body's status, after the busy replies (counted) have been
  // answered by sending again as the engine does; -32768 when closed.
  std::int16_t request(std::uint16_t type, const Bytes& body, Bytes* reply_out = nullptr) {
    for (;;) {
      Bytes r = exchange(type, body);
      if (r.size() < 8) return -32768;
      EXPECT_EQ(get16(r, 6), static_cast<std::int16_t>(type));
      const std::int16_t st = get16(r, 8);
      if (st == -4) {
        ++busy_;
        pl::sleep_ms(1000);
        continue;
      }
      if (reply_out) *reply_out = r;
      return st;
    }
  }
  // Logs in; the reply status.
  std::int16_t login(const std::string& user, const std::string& taf, std::uint32_t pid = 0xFFFFFFFF,
                     Bytes* reply_out = nullptr) {
    user_ = user;
    thread_ = pl::current_thread_id();
    const std::uint32_t p = pid != 0xFFFFFFFF ? pid : transport_ == Transport::kPipe ? ::getpid() : 0;
    const std::uint32_t th = transport_ == Transport::kPipe ? thread_ : 0;
    Bytes r;
    const std::int16_t st = request(10, login_body(user, th, p, taf), &r);
    if (st == 0) slot_ = static_cast<std::uint16_t>(get16(r, 8 + 50));
    if (reply_out) *reply_out = r;
    return st;
  }
  // The file numbers of an open that succeeded (reply status in *status).
  std::vector<std::uint16_t> open(const std::vector<std::string>& names, std::int16_t* status = nullptr,
                                  Bytes* reply_out = nullptr) {
    Bytes r;
    const std::int16_t st = request(1, open_body(names, 's'), &r);
    if (status) *status = st;
    if (reply_out) *reply_out = r;
    std::vector<std::uint16_t> files;
    if (st == 0)
      for (std::size_t i = 0; i < names.size(); ++i)
        files.push_back(static_cast<std::uint16_t>(get16(r, 8 + 54 + 2 * i)));
    return files;
  }
  std::int16_t lock(std::uint16_t file, char type, Bytes* reply_out = nullptr) {
    return request(3, lock_body({{file, type}}), reply_out);
  }
  bool send(std::uint16_t type, const Bytes& body) { return exchange(type, body).size() >= 8; }

  std::uint16_t slot() const { return slot_; }
  int busy_replies() const { return busy_; }
  std::uint8_t last_nrc() const { return last_nrc_; }

 private:
  bool open_session() {
    if (adapter_.reset(8, 8) != 0) return false;
    std::uint8_t num = 0;
    const std::string local = user_.empty() ? "anon" + std::to_string(::getpid()) : user_;
    if (adapter_.add_name(local, &num) != 0) return false;
    // The engine's client: receive time-out 15 s, send time-out 10 s.
    last_nrc_ = adapter_.call(num, service_, 30, 20, &lsn_);
    session_ = last_nrc_ == 0;
    return session_;
  }

  Transport transport_;
  std::string service_;
  std::string user_;
  std::uint32_t thread_ = 0;
  std::uint16_t slot_ = 0;
  pl::NetbiosAdapter adapter_;
  std::uint8_t lsn_ = 0;
  bool session_ = false;
  std::uint8_t last_nrc_ = 0;
  int busy_ = 0;
};

}  // namespace lockd::testing
