// The lock manager transports against a scripted lock manager of the test's
// own, a thread on the real pipe ("Server3") or NetBIOS name: the bytes of
// every message as they arrive, login, the request loops (busy, recovery),
// and what a faulty or absent lock manager gives.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "lmc.h"
#include "lmc_message.h"
#include "pl/bytes.h"
#include "pl/ipc.h"
#include "pl/net.h"
#include "pl/netbios.h"
#include "pl/thread.h"
#include "pl/wait.h"
#include "taf.h"
#include "task.h"

using namespace rdb;

namespace {

using Bytes = std::string;

enum class Via { kPipe, kNetbios };

std::uint16_t Get16(const Bytes& b, std::size_t at) { return pl::get_le16(b.data() + at); }
void Put16(Bytes& b, std::size_t at, int v) {
  if (b.size() < at + 2) b.resize(at + 2, '\0');
  pl::put_le16(b.data() + at, static_cast<std::uint16_t>(v));
}

// What the lock manager sends back for one message: a whole reply message,
// nothing (the pipe is closed unanswered), or its fragments in reverse.
struct Answer {
  Bytes message;
  bool reversed = false;
};

// A reply: the header with `type`, then the common part and `body_size`
// bytes in all.
Bytes Reply(std::uint16_t type, int status, std::size_t body_size, const std::string& log = "", int value = 0) {
  Bytes r(8 + body_size, '\0');
  Put16(r, 2, 7);
  Put16(r, 6, type);
  if (body_size >= 2) Put16(r, 8, status);
  if (!log.empty()) r.replace(10, log.size(), log);
  if (body_size >= 52) Put16(r, 8 + 50, value);
  return r;
}

// A lock manager that grants everything: slot 7, file numbers from 1, open
// without recovery (flag 2).
Answer Grant(const Bytes& msg) {
  const std::uint16_t type = Get16(msg, 6);
  switch (type) {
    case kMsgLogin: return {Reply(type, 0, 52, "", 7)};
    case kMsgOpenFiles: {
      const std::uint16_t n = Get16(msg, 8);
      Bytes r = Reply(type, 0, (54 + 2 * n + 3) / 4 * 4, "", 2);
      Put16(r, 8 + 52, n);
      for (int i = 0; i < n; ++i) Put16(r, 8 + 54 + 2 * i, i + 1);
      return {r};
    }
    case kMsgLockRequest: return {Reply(type, 0, 52)};
    case kMsgStatus: return {Reply(type, 0, 52, "", 1)};
    default: return {Reply(type, 0, 0)};
  }
}

// The scripted lock manager: one thread serving the pipe or the NetBIOS
// name, answering each message with the script's answer and keeping every
// message (and its bytes on the wire) it received.
class FakeLockManager {
 public:
  using Script = std::function<Answer(const Bytes& message)>;

  FakeLockManager(Via via, std::string name = "lockmgr") : via_(via), name_(std::move(name)) {}
  ~FakeLockManager() { Stop(); }

  void Start(Script script) {
    script_ = std::move(script);
    stop_ = pl::create_event(true, false);
    if (via_ == Via::kPipe) {
      listener_ = pl::pipe_listen(kLockManagerPipeName, pl::PipeMode::kMessage, 16);
      ASSERT_GE(listener_, 0);
    } else {
      ASSERT_EQ(adapter_.reset(64, 4), pl::kNrcOk);
      ASSERT_EQ(adapter_.add_name(name_, &name_number_), pl::kNrcOk);
    }
    thread_ = std::thread([this] { via_ == Via::kPipe ? ServePipe() : ServeNetbios(); });
  }
  void Stop() {
    if (!thread_.joinable()) return;
    stop_->set();
    thread_.join();
    if (listener_ >= 0) (void)pl::close_socket(listener_);
    listener_ = -1;
  }

  std::vector<Bytes> Messages() {
    std::lock_guard<std::mutex> lock(mu_);
    return messages_;
  }
  std::vector<Bytes> Wire() {
    std::lock_guard<std::mutex> lock(mu_);
    return wire_;
  }
  std::vector<int> Types() {
    std::vector<int> types;
    for (const Bytes& m : Messages()) types.push_back(Get16(m, 6));
    return types;
  }

  static constexpr const char* kLockManagerPipeName = "Server3";

 private:
  Answer Take(const Bytes& message, const Bytes& wire) {
    std::lock_guard<std::mutex> lock(mu_);
    messages_.push_back(message);
    wire_.push_back(wire);
    return script_(message);
  }

  void ServePipe() {
    for (;;) {
      const pl::WaitResult r = pl::wait_any({stop_, pl::watch_fd(listener_, pl::kReadable)}, pl::kInfinite, false);
      if (r.index == 0) return;
      const int fd = pl::pipe_accept(listener_);
      if (fd < 0) continue;
      if (pl::wait_any({stop_, pl::watch_fd(fd, pl::kReadable)}, pl::kInfinite, false).index == 1) {
        char buf[2048];
        const long n = pl::recv_some(fd, buf, sizeof buf);
        if (n > 0) {
          const Bytes msg(buf, static_cast<std::size_t>(n));
          const Answer a = Take(msg, msg);
          if (!a.message.empty()) (void)pl::send_some(fd, a.message.data(), a.message.size());
        }
      }
      (void)pl::close_socket(fd);
    }
  }

  void ServeNetbios() {
    std::vector<std::uint8_t> sessions;
    for (;;) {
      std::vector<pl::Handle> waits{stop_, pl::watch_fd(adapter_.name_descriptor(name_number_), pl::kReadable)};
      for (std::uint8_t lsn : sessions)
        waits.push_back(pl::watch_fd(adapter_.session_descriptor(lsn), pl::kReadable));
      const pl::WaitResult r = pl::wait_any(waits, pl::kInfinite, false);
      if (r.status != pl::WaitStatus::kSignalled || r.index == 0) return;
      if (r.index == 1) {
        std::uint8_t lsn = 0;
        if (adapter_.listen(name_number_, 0, 20, 0, &lsn) == pl::kNrcOk) sessions.push_back(lsn);
        continue;
      }
      const std::uint8_t lsn = sessions[r.index - 2];
      std::byte raw[pl::kFragmentMax];
      std::size_t got = 0;
      if (adapter_.receive(lsn, raw, &got) != pl::kNrcOk) {
        sessions.erase(sessions.begin() + static_cast<std::ptrdiff_t>(r.index - 2));
        continue;
      }
      // Every request fits one fragment.
      const Bytes wire(reinterpret_cast<const char*>(raw), got);
      const Answer a = Take(wire.substr(pl::kFragmentHeaderSize), wire);
      if (a.message.empty()) continue;
      if (!a.reversed) {
        (void)adapter_.send_message(lsn, std::span(reinterpret_cast<const std::byte*>(a.message.data()),
                                                   a.message.size()));
        continue;
      }
      const std::size_t count = (a.message.size() + 511) / 512;
      for (std::size_t k = count; k-- > 0;) {
        const Bytes data = a.message.substr(k * 512, 512);
        std::byte f[pl::kFragmentMax];
        pl::put_fragment_header(f,
                                {static_cast<std::uint16_t>(k), static_cast<std::uint16_t>(data.size()),
                                 static_cast<std::uint16_t>(count), static_cast<std::uint16_t>(a.message.size())});
        std::memcpy(f + pl::kFragmentHeaderSize, data.data(), data.size());
        (void)adapter_.send(lsn, f, pl::kFragmentHeaderSize + data.size());
      }
    }
  }

  const Via via_;
  const std::string name_;
  Script script_;
  std::shared_ptr<pl::Event> stop_;
  int listener_ = -1;
  pl::NetbiosAdapter adapter_;
  std::uint8_t name_number_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Bytes> messages_, wire_;
};

// The text handed to the error callback last, with its code.
thread_local std::vector<std::pair<std::int32_t, std::string>> t_errors;
void RecordText(std::int32_t code, const char* text) { t_errors.emplace_back(code, text); }

std::string CalSchema() { return kaltest::ReadFile(rdbtest::DataPath("cal.schema")); }

// Hex tokens: "??" a byte not compared (a thread id), "{taf}" the bytes of
// the activity file's full name.
rdbtest::PageFixture Fixture(std::string text, const std::string& taf = "") {
  const std::size_t at = text.find("{taf}");
  if (at != std::string::npos) {
    std::string hex;
    char b[4];
    for (unsigned char c : taf) {
      std::snprintf(b, sizeof b, "%02x ", c);
      hex += b;
    }
    text.replace(at, 5, hex);
  }
  rdbtest::PageFixture f;
  std::istringstream words(text);
  std::string w;
  while (words >> w) {
    if (w == "??") f.bytes.push_back(-1);
    else if (w.rfind("zeros:", 0) == 0) f.bytes.insert(f.bytes.end(), std::stoul(w.substr(6)), 0);
    else f.bytes.push_back(static_cast<int>(std::stoul(w, nullptr, 16)));
  }
  return f;
}

// The NetBIOS fragment header of a one-fragment message of n bytes.
std::string OneFragment(std::size_t n) {
  char b[64];
  std::snprintf(b, sizeof b, "00 00 00 00 %02zx %02zx 01 00 %02zx %02zx 00 00 ", n & 0xFF, n >> 8, n & 0xFF,
                n >> 8);
  return b;
}

class LmcTransport : public ::testing::TestWithParam<Via> {
 protected:
  void SetUp() override {
    rdbtest::WriteDictionary(inst_, "/db/cal.dbd", CalSchema());
    rdbtest::Task t;
    ASSERT_EQ(d_dbtaf("\\db\\", &t), 0);
    ASSERT_EQ(d_open("\\db\\cal", "o", &t), 0);
    ASSERT_EQ(d_initialize(&t, 0), 0);
    ASSERT_EQ(d_close(&t), 0);
  }

  // A task set up for the transport under test, user "tester".
  void Prepare(rdbtest::Task& t, const char* user = "tester") {
    ASSERT_EQ(d_dbtaf("\\db\\", &t), 0);
    ASSERT_EQ(d_lockcomm(Number(), &t), 0);
    ASSERT_EQ(d_dbuserid(user, &t), 0);
    ASSERT_EQ(d_seterrfn(RecordText, &t), 0);
    t_errors.clear();
    t.get()->context->busy_pause = 0;
  }
  std::int32_t Number() const { return GetParam() == Via::kPipe ? LMC_NPIPE : LMC_NETBIOS; }
  std::string TafName() { return absolute_native("\\db\\orvia.taf"); }
  // The transport's text for the task's current transport status.
  std::string ErrorText(rdbtest::Task& t) {
    char text[80] = {};
    (void)t.get()->context->ops.error_text(text, sizeof text);
    return text;
  }

  kaltest::ScratchInstall inst_;
};

std::string ViaName(const ::testing::TestParamInfo<Via>& info) {
  return info.param == Via::kPipe ? "Pipe" : "Netbios";
}

INSTANTIATE_TEST_SUITE_P(Both, LmcTransport, ::testing::Values(Via::kPipe, Via::kNetbios), ViaName);

TEST_P(LmcTransport, EveryMessageTypeHasItsBytesOnTheWire) {
  FakeLockManager lm(GetParam());
  lm.Start(Grant);
  rdbtest::Task t;
  Prepare(t);
  ASSERT_EQ(d_open("\\db\\cal", "s", &t), 0);
  TASK_CONTEXT* ctx = t.get()->context;
  ASSERT_EQ(ctx->lm_user_slot, 7) << "from the login reply";
  EXPECT_EQ(d_lockcomm(LMC_NPIPE, &t), DBE_NOT_OPEN) << "fixed while open";

  struct Case {
    int type;
    std::string body;  // hex
    std::size_t reply;
    const char* wire;  // the message: header, body, padding
  };
  const Case cases[] = {
      {1, "02 00 73 00 61 2e 64 61 74 00 62 2e 6b 65 79 00 00 00 00 00", 58,
       "00 00 07 00 ?? ?? 01 00  02 00 73 00 61 2e 64 61 74 00 62 2e 6b 65 79 00 00 00 00 00"},
      {2, "02 00 03 00 04 00", 0, "00 00 07 00 ?? ?? 02 00  02 00 03 00 04 00"},
      {3, "02 00 03 00 72 00 04 00 77 00", 50, "00 00 07 00 ?? ?? 03 00  02 00 03 00 72 00 04 00 77 00"},
      {4, "01 00 03 00", 0, "00 00 07 00 ?? ?? 04 00  01 00 03 00"},
      {5, "5c 64 62 5c 75 31 2e 6c 6f 67 zeros:38", 0,
       "00 00 07 00 ?? ?? 05 00  5c 64 62 5c 75 31 2e 6c 6f 67 zeros:38"},
      {6, "00", 0, "00 00 07 00 ?? ?? 06 00  00"},
      {7, "ff ff", 0, "00 00 07 00 ?? ?? 07 00  ff ff"},
      {8, "00", 0, "00 00 07 00 ?? ?? 08 00  00"},
      {9, "00", 0, "00 00 07 00 ?? ?? 09 00  00"},
      {11, "00", 0, "00 00 07 00 ?? ?? 0b 00  00"},
      {16, "04 00 00 00 62 6f 62 zeros:13", 52, "00 00 07 00 ?? ?? 10 00  04 00 00 00 62 6f 62 zeros:13"},
  };
  for (const Case& c : cases) {
    const rdbtest::PageFixture body = Fixture(c.body);
    std::byte* b = ctx->ops.msg_alloc(body.bytes.size());
    std::byte* r = c.reply ? ctx->ops.msg_alloc(c.reply) : nullptr;
    for (std::size_t i = 0; i < body.bytes.size(); ++i) b[i] = static_cast<std::byte>(body.bytes[i]);
    EXPECT_EQ(ctx->ops.trans(static_cast<std::uint16_t>(c.type), b, body.bytes.size(), r, c.reply), 0) << c.type;
    ctx->ops.msg_free(b);
    if (r) ctx->ops.msg_free(r);
    const rdbtest::PageFixture f = Fixture(c.wire);
    const std::string want = GetParam() == Via::kPipe ? std::string() : OneFragment(f.bytes.size());
    EXPECT_TRUE(rdbtest::MatchesFixture(lm.Wire().back(), Fixture(want + c.wire))) << "type " << c.type;
    EXPECT_EQ(Get16(lm.Messages().back(), 4), static_cast<std::uint16_t>(pl::current_thread_id()));
  }

  // The engine's own: login and open at d_open, then time-out, status and
  // close with logout.
  ASSERT_EQ(d_timeout(-1, &t), 0);
  std::int32_t value = 0;
  ASSERT_EQ(d_userstatus("bob", &value, &t), 0);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(d_close(&t), 0);
  const std::vector<Bytes> wire = lm.Wire();
  const std::vector<int> types = lm.Types();
  ASSERT_GE(types.size(), 2u + std::size(cases) + 4);
  EXPECT_EQ(types[0], 10);
  EXPECT_EQ(types[1], 1);
  EXPECT_EQ(std::vector<int>(types.end() - 4, types.end()), (std::vector<int>{7, 16, 2, 11}));

  // Login: slot 0 before it; user id in 80 bytes, thread handle and process
  // id (the pipe gives the thread's id and the process's; NetBIOS 0), the
  // activity file, 2 bytes of padding.
  const bool pipe = GetParam() == Via::kPipe;
  const std::string taf = TafName();
  const std::string login = std::string("00 00 00 00 ?? ?? 0a 00  74 65 73 74 65 72 zeros:74 ") +
                            (pipe ? "?? ?? ?? ?? ?? ?? ?? ?? " : "zeros:8 ") + "{taf} 00  00 00";
  const std::size_t login_size = 8 + 80 + 8 + taf.size() + 3;
  EXPECT_TRUE(rdbtest::MatchesFixture(wire[0], Fixture((pipe ? "" : OneFragment(login_size)) + login, taf)));
  if (pipe) {
    const Bytes m = lm.Messages()[0];
    EXPECT_EQ(pl::get_le32(m.data() + 88), pl::current_thread_id());
    EXPECT_EQ(pl::get_le32(m.data() + 92), static_cast<std::uint32_t>(::getpid()));
  }
  const std::size_t at = pipe ? 0 : 12;
  EXPECT_TRUE(
      rdbtest::MatchesFixture(wire[wire.size() - 4].substr(at), Fixture("00 00 07 00 ?? ?? 07 00  ff ff")));
  EXPECT_TRUE(rdbtest::MatchesFixture(wire[wire.size() - 3].substr(at),
                                      Fixture("00 00 07 00 ?? ?? 10 00  04 00 00 00 62 6f 62 zeros:13")));
  EXPECT_TRUE(rdbtest::MatchesFixture(wire.back().substr(at), Fixture("00 00 07 00 ?? ?? 0b 00  00")));
  // Open: n files, 's', names back to back, padded to 4 + their length
  // rounded up to the next multiple of 4 above it.
  const Bytes open = lm.Messages()[1];
  const std::uint16_t n = Get16(open, 8);
  EXPECT_EQ(Get16(open, 10), 's');
  std::size_t names = 0;
  for (int i = 0; i < n; ++i) names += std::strlen(open.data() + 12 + names) + 1;
  EXPECT_EQ(open.size(), 8 + (4 + names) / 4 * 4 + 4);
  EXPECT_EQ(open.find_first_not_of('\0', 12 + names), std::string::npos) << "zero padding";
}

TEST_P(LmcTransport, BusyRepliesArePausedAndAskedAgain) {
  int busy = 2;
  FakeLockManager lm(GetParam());
  lm.Start([&](const Bytes& m) {
    if (Get16(m, 6) == kMsgLockRequest && busy-- > 0) return Answer{Reply(3, -4, 52)};
    return Grant(m);
  });
  rdbtest::Task t;
  Prepare(t);
  ASSERT_EQ(d_open("\\db\\cal", "s", &t), 0);
  const LockRequestItem items[] = {{1, 'r'}};
  EXPECT_EQ(lmc_request_locks(items), 0);
  EXPECT_EQ(lm.Types(), (std::vector<int>{10, 1, 3, 3, 3})) << "two busy pauses, then granted";
}

TEST_P(LmcTransport, ARecoveryAskedForIsRunDelistedReportedAndTheRequestRepeated) {
  bool recover = true;
  FakeLockManager lm(GetParam());
  lm.Start([&](const Bytes& m) {
    if (Get16(m, 6) == kMsgLockRequest && recover) {
      recover = false;
      return Answer{Reply(3, -5, 52, "\\db\\gone.log")};
    }
    return Grant(m);
  });
  rdbtest::Task t;
  Prepare(t);
  ASSERT_EQ(d_open("\\db\\cal", "s", &t), 0);
  // A dead user's log, listed and already gone from the disk.
  ASSERT_EQ(t.get()->context->ops.taf_add_log("\\db\\gone.log"), 0);
  const LockRequestItem items[] = {{1, 'w'}};
  EXPECT_EQ(lmc_request_locks(items), 0);
  EXPECT_EQ(lm.Types(), (std::vector<int>{10, 1, 3, 8, 3}));
  const std::string taf = kaltest::ReadFile(inst_.drive() + "/db/orvia.taf");
  EXPECT_EQ(Get16(taf, 52), 0) << "delisted";
}

TEST_P(LmcTransport, TheOpenRecoversAllPendingLogsOnlyWhenFlagged) {
  for (int flag : {1, 2}) {
    FakeLockManager lm(GetParam());
    lm.Start([&](const Bytes& m) {
      Answer a = Grant(m);
      if (Get16(m, 6) == kMsgOpenFiles) Put16(a.message, 8 + 50, flag);
      return a;
    });
    {
      rdbtest::Task t;
      Prepare(t);
      ASSERT_EQ(d_open("\\db\\cal", "s", &t), 0);
    }
    std::vector<int> types = lm.Types();
    // A login the server took but whose reply never came back is asked
    // again (the client cannot tell it from one never received): on a
    // loaded machine the open may follow two.
    while (types.size() > 1 && types[0] == 10 && types[1] == 10) types.erase(types.begin());
    const std::vector<int> want = flag == 1 ? std::vector<int>{10, 1, 8} : std::vector<int>{10, 1};
    EXPECT_EQ(std::vector<int>(types.begin(), types.begin() + static_cast<std::ptrdiff_t>(want.size())), want)
        << "flag " << flag;
    if (flag == 2) {
      ASSERT_GE(types.size(), 3u);
      EXPECT_NE(types[2], 8);
    }
  }
}

TEST_P(LmcTransport, RepliesThatAreNoAnswerAreSynchronizationErrors) {
  struct Case {
    const char* what;
    Answer answer;
  };
  const Case cases[] = {
      {"unknown status", {Reply(3, 1, 52)}},
      {"status -6 outside a login", {Reply(3, -6, 52)}},
      {"another type echoed", {Reply(4, 0, 52)}},
      {"shorter than asked", {Reply(3, 0, 40)}},
  };
  for (const Case& c : cases) {
    FakeLockManager lm(GetParam());
    lm.Start([&](const Bytes& m) { return Get16(m, 6) == kMsgLockRequest ? c.answer : Grant(m); });
    rdbtest::Task t;
    Prepare(t);
    ASSERT_EQ(d_open("\\db\\cal", "s", &t), 0);
    const LockRequestItem items[] = {{1, 'r'}};
    EXPECT_EQ(lmc_request_locks(items), DBE_LOCKMGR_SYNC) << c.what;
    ASSERT_FALSE(t_errors.empty());
    EXPECT_EQ(t_errors.back(),
              std::make_pair(std::int32_t{DBE_LOCKMGR_SYNC}, std::string("lock manager synchronization error")));
  }
}

TEST_P(LmcTransport, LoginAnswers) {
  struct Case {
    int status;
    DB_STATUS result;
  };
  for (const Case& c : {Case{-6, DBE_USER_ID_IN_USE}, Case{-7, DBE_TRANSPORT}}) {
    FakeLockManager lm(GetParam());
    lm.Start(
        [&](const Bytes& m) { return Get16(m, 6) == kMsgLogin ? Answer{Reply(10, c.status, 52)} : Grant(m); });
    rdbtest::Task t;
    Prepare(t);
    EXPECT_EQ(d_open("\\db\\cal", "s", &t), c.result) << c.status;
    if (c.result == DBE_TRANSPORT) {
      EXPECT_EQ(t.get()->context->transport_status, c.status);
    }
  }
}

// ------------------------------------------------------------ named pipe

class LmcPipe : public LmcTransport {};
INSTANTIATE_TEST_SUITE_P(Pipe, LmcPipe, ::testing::Values(Via::kPipe), ViaName);

TEST_P(LmcPipe, NoServiceFailsAtOnceNamingTheSystemError) {
  rdbtest::Task t;
  Prepare(t);
  EXPECT_EQ(d_open("\\db\\cal", "s", &t), DBE_TRANSPORT);
  ASSERT_FALSE(t_errors.empty());
  EXPECT_EQ(t_errors.front(),
            std::make_pair(std::int32_t{DBE_TRANSPORT}, std::string("CallNamedPipe fails, err 2 .")));
}

TEST_P(LmcPipe, AServerThatNeverRepliesIsAskedAHundredTimes) {
  int asked = 0;
  FakeLockManager lm(Via::kPipe);
  lm.Start([&](const Bytes& m) {
    if (Get16(m, 6) != kMsgLockRequest) return Grant(m);
    ++asked;
    return Answer{};  // closed unanswered
  });
  rdbtest::Task t;
  Prepare(t);
  ASSERT_EQ(d_open("\\db\\cal", "s", &t), 0);
  const LockRequestItem items[] = {{1, 'r'}};
  EXPECT_EQ(lmc_request_locks(items), DBE_TRANSPORT) << "an earlier reply in the buffer is no answer";
  EXPECT_EQ(asked, 100);
  ASSERT_FALSE(t_errors.empty());
  EXPECT_EQ(t_errors.front(),
            std::make_pair(std::int32_t{DBE_TRANSPORT}, std::string("CallNamedPipe fails, err 109 .")));
  EXPECT_EQ(ErrorText(t), "CallNamedPipe fails, err 0 .") << "the saved error is cleared once told";
}

TEST_P(LmcPipe, ALoginRefusedSixTimesIsNotGranted) {
  FakeLockManager lm(Via::kPipe);
  lm.Start([&](const Bytes& m) { return Get16(m, 6) == kMsgLogin ? Answer{Reply(10, -2, 52)} : Grant(m); });
  rdbtest::Task t;
  Prepare(t);
  EXPECT_EQ(d_open("\\db\\cal", "s", &t), DB_NOT_GRANTED);
  const std::vector<int> types = lm.Types();
  EXPECT_EQ(std::count(types.begin(), types.end(), 10), 6);
}

// --------------------------------------------------------------- NetBIOS

class LmcNetbios : public LmcTransport {};
INSTANTIATE_TEST_SUITE_P(Netbios, LmcNetbios, ::testing::Values(Via::kNetbios), ViaName);

TEST_P(LmcNetbios, NamesThatCannotBeUsed) {
  FakeLockManager lm(Via::kNetbios);
  lm.Start(Grant);
  struct Case {
    const char* what;
    const char* user;
    const char* lockmgr;
    DB_STATUS result;
  };
  const Case cases[] = {
      {"user id of 20 characters", "abcdefghijklmnopqrst", "lockmgr", DBE_BAD_USER_ID},
      {"lock manager name of 20 characters", "tester", "abcdefghijklmnopqrst", DBE_NO_LOCK_MANAGER},
      {"no lock manager under the name", "tester", "nobody", DBE_NO_LOCK_MANAGER},
  };
  for (const Case& c : cases) {
    rdbtest::Task t;
    Prepare(t, c.user);
    ASSERT_EQ(d_lockmgr(c.lockmgr, &t), 0);
    EXPECT_EQ(d_open("\\db\\cal", "s", &t), c.result) << c.what;
  }
  // A user id of 19 characters is taken; a second task with it is refused.
  rdbtest::Task a, b;
  Prepare(a, "abcdefghijklmnopqrs");
  ASSERT_EQ(d_open("\\db\\cal", "s", &a), 0);
  Prepare(b, "abcdefghijklmnopqrs");
  EXPECT_EQ(d_open("\\db\\cal", "s", &b), DBE_USER_ID_IN_USE);
}

TEST_P(LmcNetbios, ALongReplyIsReassembledAndATooLongOneIsABadPacket) {
  Bytes status = Reply(16, 0, 592);
  for (std::size_t i = 60; i < status.size(); ++i) status[i] = static_cast<char>(i);
  bool too_long = false;
  FakeLockManager lm(Via::kNetbios);
  lm.Start([&](const Bytes& m) {
    if (Get16(m, 6) != kMsgStatus) return Grant(m);
    return too_long ? Answer{Reply(16, 0, 596)} : Answer{status, true};
  });
  rdbtest::Task t;
  Prepare(t);
  ASSERT_EQ(d_open("\\db\\cal", "s", &t), 0);
  TASK_CONTEXT* ctx = t.get()->context;
  std::byte* body = ctx->ops.msg_alloc(20);
  std::byte* reply = ctx->ops.msg_alloc(592);
  EXPECT_EQ(ctx->ops.trans(kMsgStatus, body, 20, reply, 592), 0);
  EXPECT_EQ(Bytes(reinterpret_cast<const char*>(reply) - 8, 600), status) << "second fragment first";
  too_long = true;
  EXPECT_EQ(ctx->ops.trans(kMsgStatus, body, 20, reply, 590), DBE_TRANSPORT) << "596 > 592 asked for";
  EXPECT_EQ(ctx->transport_status, pl::kNrcBadPacket);
  EXPECT_EQ(ErrorText(t), "Received a bad packet");
  ctx->ops.msg_free(body);
  ctx->ops.msg_free(reply);
}

TEST_P(LmcNetbios, AFailedAdapterResetIsReportedWithItsCode) {
  // In a child: the descriptor limit is lowered until the reset fails.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 100;
    {
      rdbtest::Task t;
      Prepare(t);
      TASK_CONTEXT* ctx = t.get()->context;
      ctx->lockmgr_in_use = true;
      // A first login, refused for want of a lock manager, leaves nothing
      // behind; in the sanitizer build it lets the type checks of this code
      // run while they can still open what they need.
      if (ctx->ops.login() != DBE_NO_LOCK_MANAGER || ctx->ops.logout() != 0) _exit(101);
      const int lowest = ::dup(0);
      ::close(lowest);
      rlimit lim{static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
      ::setrlimit(RLIMIT_NOFILE, &lim);
      if (ctx->ops.login() == DBE_TRANSPORT) code = ctx->transport_status;
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), pl::kNrcNoResources);
}

}  // namespace
