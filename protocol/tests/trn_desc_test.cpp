/*
 * Checks the descriptor calls from the outside: which socket options are refused, what a null or
 * unknown-kind descriptor gives, how addresses are laid out, and how transfers behave over
 * connected TCP and pipe pairs. In reads and writes the length goes in as the bytes asked for and
 * comes back as the bytes moved. The two arguments after it are the limit, whole seconds and then
 * a finer part, and both zero mean no limit. Where an Install object is present, its captured log
 * is checked along with the status.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>

#include "pl/error.h"
#include "pl/thread.h"
#include "pl/wait.h"
#include "protocol/trn.h"
#include "trn_test_util.h"

namespace {

using trntest::Read;
using trntest::Write;

// The defaults keep minbuf below maxbuf (0 and 1024), so a case that gives three numbers can fail
// only on one of those flags. Fields not named here are zeroed by the empty braces.
TrnSockOpts Opts(std::uint32_t linger, std::uint32_t keepalive, std::uint32_t reuse, std::uint32_t minbuf = 0,
                 std::uint32_t maxbuf = 1024) {
  TrnSockOpts o{};
  o.maxbuf = maxbuf;
  o.minbuf = minbuf;
  o.so_linger = linger;
  o.so_keepalive = keepalive;
  o.so_reuseaddr = reuse;
  return o;
}

TEST(TrnDesc, SocketOptionsAreCheckedInOrder) {
  trntest::Install install;
  TrnDesc* d = nullptr;
  ASSERT_EQ(TrnDescCreate(&d, DESC_ISOCKET, nullptr, nullptr), 0u);
  struct Case {
    TrnSockOpts opts;
    MV_Status status;
    const char* text;
  } cases[] = {
      {Opts(1, 0, 0), 0, nullptr},
      {Opts(0, 1, 1), 0, nullptr},
      {Opts(1, 0, 0, 2048, 1024), TRN_MINBUF_ABOVE_MAXBUF, "SetSocketOpt: minbuf > maxbuf"},
      // A bad linger is found before the other two are looked at.
      {Opts(2, 7, 7), TRN_BAD_LINGER, "SetSocketOpt: bad LINGER parameter"},
      {Opts(1, 2, 7), TRN_BAD_KEEPALIVE, "SetSocketOpt: bad KEEPALIVE parameter"},
      {Opts(1, 1, 2), TRN_BAD_REUSEADDR, "SetSocketOpt: bad REUSEADDR parameter"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrnDescSetOpt(d, &c.opts), c.status) << (c.text ? c.text : "ok");
    if (c.text) {
      EXPECT_TRUE(install.Logged(c.text)) << c.text;
    }
  }
  EXPECT_TRUE(install.Logged("TrnDescSetOpt: SetSocketOpt fail(AF_INET)"));
  // The 2 comes from the last row of the table, Opts(1, 1, 2), so a row added after it changes
  // what this line must expect.
  EXPECT_EQ(d->options.so_reuseaddr, 2u);  // the options are kept even when refused
  EXPECT_EQ(TrnDescSetOpt(d, nullptr), TRN_NO_OPTIONS);
  EXPECT_EQ(TrnDescSetOpt(nullptr, &cases[0].opts), TRN_INVALID_DESC);
  // (void): a clean-up status is not what these tests check.
  (void)TrnDescDestroy(&d);

  // A pipe descriptor takes the call and keeps its options.
  ASSERT_EQ(TrnDescCreate(&d, DESC_PIPE, nullptr, nullptr), 0u);
  // On a socket these values would stop at the bad linger; here status 0 and a so_linger still 0
  // show that a pipe neither checks nor stores them.
  const TrnSockOpts bad = Opts(2, 2, 2);
  EXPECT_EQ(TrnDescSetOpt(d, &bad), 0u);
  EXPECT_EQ(d->options.so_linger, 0u);
  (void)TrnDescDestroy(&d);
}

TEST(TrnDesc, NullAndWrongKindStatuses) {
  trntest::Install install;
  char buf[4];
  std::uint32_t len = 4;
  EXPECT_EQ(TrnDescRead(nullptr, buf, &len, 1, 0), TRN_INVALID_DESC);
  EXPECT_EQ(TrnDescWrite(nullptr, buf, &len, 1, 0), TRN_INVALID_DESC);
  // Starting from 7 makes the -1 below prove that the call writes the handle even for a null
  // descriptor, which it treats as success.
  std::int32_t h = 7;
  EXPECT_EQ(TrnDescAsFileDescriptor(nullptr, &h), 0u);
  EXPECT_EQ(h, -1);
  TrnAddr* addr = nullptr;
  EXPECT_EQ(TrnDescReqAddr(&addr, nullptr), TRN_INVALID_DESC);
  TrnDesc* d = nullptr;
  EXPECT_EQ(TrnDescFromFileDescriptor(&d, 2, -1), TRN_CREATE_FAIL);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(TrnDescDestroy(nullptr), 0u);
  EXPECT_EQ(TrnDescDestroy(&d), 0u);
  EXPECT_EQ(TrnUnAllocDescriptor(&d), TRN_INVALID_DESC);

  // A descriptor of no known kind is refused by every operation.
  ASSERT_EQ(TrnAllocDescriptor(&d), 0u);
  EXPECT_EQ(d->handle, -1);
  EXPECT_EQ(TrnDescRead(d, buf, &len, 1, 0), TRN_WRONG_KIND);
  EXPECT_EQ(TrnDescWrite(d, buf, &len, 1, 0), TRN_WRONG_KIND);
  EXPECT_EQ(TrnDescAsFileDescriptor(d, &h), TRN_WRONG_KIND);
  EXPECT_EQ(h, -1);
  EXPECT_EQ(TrnDescReqAddr(&addr, d), TRN_WRONG_KIND);
  // The refusal leaves the record allocated and d unchanged, so the test must release it through
  // TrnUnAllocDescriptor, which needs no known kind.
  EXPECT_EQ(TrnDescDestroy(&d), TRN_WRONG_KIND);
  ASSERT_NE(d, nullptr);  // nothing was freed
  EXPECT_EQ(TrnUnAllocDescriptor(&d), 0u);
  EXPECT_EQ(d, nullptr);
  EXPECT_TRUE(install.Logged("TrnDescRead: invalid type of descriptor"));
  EXPECT_TRUE(install.Logged("TrnDescDestroy: invalid type of descriptor"));
}

TEST(TrnDesc, AddressForms) {
  TrnAddr a;
  TrnAddrInet(&a, htonl(0x7F000001), htons(5730));
  const std::uint8_t inet[16] = {2, 0, 0x16, 0x62, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(a.bytes, inet, 16), 0);

  EXPECT_TRUE(TrnAddrPipe(&a, "/users/kalvor/tmp/kaleng.sck"));
  EXPECT_EQ(a.bytes[0], 0);
  EXPECT_EQ(a.bytes[1], 0);
  EXPECT_EQ(TrnAddrPipeName(a), "/users/kalvor/tmp/kaleng.sck");
  EXPECT_TRUE(TrnAddrPipe(&a, std::string(245, 'p').c_str()));
  EXPECT_FALSE(TrnAddrPipe(&a, std::string(246, 'p').c_str()));
  // A name without terminator (as a peer might send) stops at the record's end.
  std::memset(a.bytes, 'x', sizeof a.bytes);
  EXPECT_EQ(TrnAddrPipeName(a), std::string(245, 'x'));
}

TEST(TrnSocket, ReadsAndWritesWithTimeouts) {
  trntest::Install install;
  TrnDesc *s = nullptr, *c = nullptr;
  trntest::TcpPair(&s, &c);

  char buf[16];
  std::uint32_t len = 0;
  EXPECT_EQ(TrnDescRead(s, buf, &len, 0, 0), 0u);  // 0 bytes: at once, even without limit

  len = 8;
  EXPECT_EQ(TrnDescRead(s, buf, &len, 0, 100000), SOCK_READ_TIMEOUT);
  EXPECT_EQ(len, 0u);

  // More than one 1024-byte piece, read exactly.
  std::string big(5000, '\0');
  // The alphabet repeats every 26 bytes and 1024 leaves a remainder of 10, so a lost or doubled
  // piece of 1024 would shift the letters and show in the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  std::thread w([&] { EXPECT_EQ(Write(c, big), 0u); });
  std::string got(5000, '\0');
  len = 5000;
  EXPECT_EQ(TrnDescRead(s, got.data(), &len, 5, 0), 0u);
  w.join();
  EXPECT_EQ(len, 5000u);
  EXPECT_EQ(got, big);

  // The 65535-second read takes what is there without waiting first.
  ASSERT_EQ(Write(c, "xyz"), 0u);
  len = 3;
  EXPECT_EQ(TrnDescRead(s, buf, &len, 65535, 0), 0u);
  EXPECT_EQ(std::string(buf, 3), "xyz");

  // A writer whose peer does not read runs into its time-out.
  std::string huge(32 << 20, 'h');
  // 32 << 20 is 33554432 bytes, meant to be far more than the socket buffers take while s never
  // reads. Some bytes go out before the limit, so the count ends between zero and the full size.
  len = static_cast<std::uint32_t>(huge.size());
  EXPECT_EQ(TrnDescWrite(c, huge.data(), &len, 0, 200000), SOCK_WRITE_TIMEOUT);
  EXPECT_GT(len, 0u);
  EXPECT_LT(len, huge.size());
  (void)TrnDescDestroy(&s);
  (void)TrnDescDestroy(&c);
}

TEST(TrnSocket, PeerClosingInTheMiddleOfARead) {
  trntest::Install install;
  TrnDesc *s = nullptr, *c = nullptr;
  trntest::TcpPair(&s, &c);
  ASSERT_EQ(Write(c, "0123456789"), 0u);
  (void)TrnDescDestroy(&c);
  char buf[100];
  std::uint32_t len = 100;
  // Bytes sent before the close still arrive ahead of the end of file. The read wanted 100 and got
  // 10, so it reports SOCK_EOF, and len tells how much of buf is filled.
  EXPECT_EQ(TrnDescRead(s, buf, &len, 5, 0), SOCK_EOF);
  EXPECT_EQ(len, 10u);  // what did arrive
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  EXPECT_TRUE(install.Logged("TrnDescRead: socket reading error"));
  EXPECT_FALSE(install.Logged("SocketRead: read"));  // end of file is the caller's to report
  (void)TrnDescDestroy(&s);
}

// The log with its date and thread lines masked, after checking their form.
std::string Masked(const std::string& text) {
  // The check lies in the match: a date or process line of another form is not replaced, stays in
  // the text and makes the caller's comparison fail.
  static const std::regex date("DATE = [A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9:]{8}\\.[0-9]{3} [0-9]{4}\n");
  static const std::regex pid("PID = [0-9]+\n");
  return std::regex_replace(std::regex_replace(text, date, "DATE = *\n"), pid, "PID = *\n");
}

// A failure record names the system error that the failing call set, and no
// other: a time-out and an end of file are no system errors, whatever earlier
// calls left in the thread's slot (a probe's missing file, a lock that was
// busy); a connection reset by the peer is one.
TEST(TrnSocket, FailureRecordsQuoteOnlyTheSystemErrorOfTheFailingCall) {
  trntest::Install install;
  char buf[8];
  std::uint32_t len = sizeof buf;
  {
    TrnDesc *s = nullptr, *c = nullptr;
    trntest::TcpPair(&s, &c);
    // A stale error is planted before the read, so a record that quoted the thread's slot without
    // cause would carry it into the log and show up in the final comparison.
    pl::set_last_error(pl::kErrFileNotFound);
    EXPECT_EQ(TrnDescRead(s, buf, &len, 0, 1000), SOCK_READ_TIMEOUT);
    ASSERT_EQ(Write(c, "ab"), 0u);
    (void)TrnDescDestroy(&c);
    pl::set_last_error(pl::kErrLockViolation);
    len = sizeof buf;
    EXPECT_EQ(TrnDescRead(s, buf, &len, 5, 0), SOCK_EOF);
    EXPECT_EQ(len, 2u);
    (void)TrnDescDestroy(&s);
  }
  {
    TrnDesc *s = nullptr, *c = nullptr;
    trntest::TcpPair(&s, &c);
    const ::linger reset{1, 0};  // the close sends a reset
    ASSERT_EQ(::setsockopt(c->handle, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    (void)TrnDescDestroy(&c);
    len = sizeof buf;
    EXPECT_EQ(TrnDescRead(s, buf, &len, 5, 0), SOCK_READ_FAIL);
    (void)TrnDescDestroy(&s);
  }
  const std::string head = std::string(79, '-') + "\nDATE = *\nPID = *\n";
  const std::string reset = "SYSTEM errno = 10054 -> Connection reset by peer\n";
  // The whole log is compared, so an extra record fails as surely as a missing one. The time-out
  // and the end of file leave one record each, from TrnDescRead; the reset leaves two, from
  // SocketRead and then TrnDescRead, both with the system error.
  EXPECT_EQ(Masked(install.Log()),
            head + "MORVISK ERRCODE Ox1140B -> TrnDescRead: socket reading error\n" +      //
                head + "MORVISK ERRCODE Ox11401 -> TrnDescRead: socket reading error\n" +  //
                head + reset + "MORVISK ERRCODE Ox11402 -> SocketRead: read\n" +           //
                head + reset + "MORVISK ERRCODE Ox11402 -> TrnDescRead: socket reading error\n");
}

TEST(TrnSocket, QueuedCallRunsInsideAReadThatThenGoesOn) {
  TrnDesc *s = nullptr, *c = nullptr;
  trntest::TcpPair(&s, &c);
  std::atomic<bool> ran{false};
  std::atomic<bool> reading{false};
  std::string got;
  MV_Status st = 1;
  auto reader = pl::Thread::start([&] {
    char buf[6];
    std::uint32_t len = 6;
    reading = true;
    st = TrnDescRead(s, buf, &len, 0, 0);  // no limit
    got.assign(buf, len);
    return 0;
  });
  ASSERT_TRUE(reader);
  while (!reading) std::this_thread::yield();
  // The call is queued to the reader's thread. Nothing is written until it has run, so it cannot
  // have waited for the read to finish, and the read must then go on to deliver the bytes.
  ASSERT_TRUE(pl::queue_apc(reader, [&] { ran = true; }));
  while (!ran) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(Write(c, "signal"), 0u);
  pl::wait_any({reader}, -1, false);
  EXPECT_EQ(st, 0u);
  EXPECT_EQ(got, "signal");
  (void)TrnDescDestroy(&s);
  (void)TrnDescDestroy(&c);
}

TEST(TrnPipe, OneReadAndTheReadEvent) {
  trntest::Install install;
  TrnDesc *s = nullptr, *c = nullptr;
  trntest::PipePair("one-read", &s, &c);
  EXPECT_EQ(s->connected, 1u);
  EXPECT_EQ(c->connected, 0u);
  EXPECT_EQ(s->peerProcessId, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(c->peerProcessId, static_cast<std::uint32_t>(::getpid()));
  EXPECT_NE(s->peerThreadId, c->peerThreadId);
  EXPECT_EQ(s->peerUid, static_cast<std::int64_t>(::getuid()));

  char buf[16];
  std::uint32_t len = 8;
  EXPECT_EQ(TrnDescRead(s, buf, &len, 0, 100000), PIPE_READ_TIMEOUT);
  EXPECT_FALSE(install.Logged("PipeRead"));  // a time-out is not logged by the pipe layer

  ASSERT_EQ(Write(c, "abcdef"), 0u);
  // A read may bring fewer bytes than asked; bytes left keep the read event set.
  len = 4;
  // Six bytes are waiting and four are asked for, so two stay behind. The second read asks for 16
  // and returns with those two, where a socket read would wait for the full length.
  ASSERT_EQ(TrnDescRead(s, buf, &len, 5, 0), 0u);
  EXPECT_EQ(std::string(buf, len), "abcd");
  EXPECT_EQ(pl::wait_any({s->readEvent}, 0, false).status, pl::WaitStatus::kSignalled);
  len = 16;
  ASSERT_EQ(TrnDescRead(s, buf, &len, 5, 0), 0u);
  EXPECT_EQ(std::string(buf, len), "ef");
  EXPECT_EQ(pl::wait_any({s->readEvent}, 0, false).status, pl::WaitStatus::kTimeout);

  std::int32_t h = -1;
  EXPECT_EQ(TrnDescAsFileDescriptor(s, &h), 0u);
  EXPECT_EQ(h, s->handle);
  (void)TrnDescDestroy(&s);
  (void)TrnDescDestroy(&c);
}

TEST(TrnPipe, OnlyALocalPipeOfThisUserOrRootIsTrusted) {
  const auto own = static_cast<std::int64_t>(::getuid());
  // A user that is neither this process's nor root.
  const std::int64_t other = own == 54321 ? 54322 : 54321;
  struct Case {
    std::uint8_t kind;
    std::int64_t uid;
    bool trusted;
  };
  const Case cases[] = {
      {DESC_PIPE, own, true}, {DESC_PIPE, 0, true},       {DESC_PIPE, other, false},
      {DESC_PIPE, -1, false}, {DESC_ISOCKET, own, false}, {DESC_ISOCKET, 0, false},
  };
  for (const Case& c : cases) {
    // The record is filled by hand with no connection behind it: the answer must follow from the
    // kind and the user id together, so user 0 passes on a pipe and fails on a socket.
    TrnDesc d;
    d.kind = c.kind;
    d.peerUid = c.uid;
    EXPECT_EQ(TrnTrustedLocalPeer(&d), c.trusted) << int{c.kind} << " " << c.uid;
  }
  EXPECT_FALSE(TrnTrustedLocalPeer(nullptr));
}

TEST(TrnPipe, PeerGone) {
  trntest::Install install;
  TrnDesc *s = nullptr, *c = nullptr;
  trntest::PipePair("peer-gone", &s, &c);
  (void)TrnDescDestroy(&c);
  char buf[8];
  std::uint32_t len = 8;
  EXPECT_EQ(TrnDescRead(s, buf, &len, 5, 0), PIPE_EOF);
  EXPECT_EQ(len, 0u);
  std::string data(1 << 16, 'w');
  len = static_cast<std::uint32_t>(data.size());
  // The closed peer gives the read a plain end of file but makes the write fail, and the count
  // goes back from 65536 to 0.
  EXPECT_EQ(TrnDescWrite(s, data.data(), &len, 5, 0), PIPE_WRITE_FAIL);
  EXPECT_EQ(len, 0u);
  EXPECT_TRUE(install.Logged("MORVISK ERRCODE Ox11803 -> PipeWrite: connection reset by peer\n"));
  EXPECT_TRUE(install.Logged("TrnDescWrite: pipe writing error"));
  (void)TrnDescDestroy(&s);
}

TEST(TrnPipe, WriteTimeoutWhenThePeerDoesNotRead) {
  trntest::Install install;
  TrnDesc *s = nullptr, *c = nullptr;
  trntest::PipePair("stalled", &s, &c);
  std::string huge(32 << 20, 'h');
  std::uint32_t len = static_cast<std::uint32_t>(huge.size());
  EXPECT_EQ(TrnDescWrite(c, huge.data(), &len, 0, 200000), PIPE_WRITE_TIMEOUT);
  EXPECT_LT(len, huge.size());
  // Unlike a read time-out, which PipeRead leaves unlogged, a write time-out is recorded by the
  // pipe layer itself.
  EXPECT_TRUE(install.Logged("PipeWrite: timeout received during pipe reading"));
  (void)TrnDescDestroy(&s);
  (void)TrnDescDestroy(&c);
}

}  // namespace
