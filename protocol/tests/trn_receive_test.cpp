// Receives that take along what has arrived, on both kinds of descriptor;
// queued calls that still run when a socket transfer need not wait; and TCP
// connections that send small segments at once.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <string>

#include "pl/thread.h"
#include "protocol/trn.h"
#include "trn_test_util.h"

namespace {

using trntest::Read;
using trntest::Write;

struct Pair {
  TrnDesc* s = nullptr;
  TrnDesc* c = nullptr;
  ~Pair() {
    // (void): a clean-up status is not what these tests check.
    (void)TrnDescDestroy(&s);
    (void)TrnDescDestroy(&c);
  }
};

struct KindCase {
  const char* name;
  bool pipe;
  MV_Status eof;
  MV_Status timeout;
};
const KindCase kKinds[] = {
    {"tcp", false, SOCK_EOF, SOCK_READ_TIMEOUT},
    {"pipe", true, PIPE_EOF, PIPE_READ_TIMEOUT},
};

void Connect(const KindCase& k, Pair* p, const char* pipeName) {
  if (k.pipe) {
    trntest::PipePair(pipeName, &p->s, &p->c);
  } else {
    trntest::TcpPair(&p->s, &p->c);
  }
}

TEST(TrnReadAtLeast, TakesWhatHasArrivedUpToTheParts) {
  for (const KindCase& k : kKinds) {
    SCOPED_TRACE(k.name);
    trntest::Install install;
    Pair p;
    ASSERT_NO_FATAL_FAILURE(Connect(k, &p, "at-least"));

    // Everything that is there comes in, across both parts.
    ASSERT_EQ(Write(p.c, "0123456789abcdefghijklmnopqrst"), 0u);
    char first[10], second[40];
    std::uint32_t got = 0;
    ASSERT_EQ(TrnDescReadAtLeast(p.s, first, 10, second, 40, 10, &got, 5, 0), 0u);
    EXPECT_EQ(got, 30u);
    EXPECT_EQ(std::string(first, 10), "0123456789");
    EXPECT_EQ(std::string(second, 20), "abcdefghijklmnopqrst");

    // Never more than the parts hold: the rest stays for the next read.
    const std::string hundred(100, 'h');
    ASSERT_EQ(Write(p.c, hundred), 0u);
    ASSERT_EQ(TrnDescReadAtLeast(p.s, first, 10, second, 20, 5, &got, 5, 0), 0u);
    EXPECT_GE(got, 5u);
    EXPECT_LE(got, 30u);
    EXPECT_EQ(Read(p.s, 100 - got), std::string(100 - got, 'h'));

    // Nothing comes: the wait ends with the kind's time-out.
    ASSERT_EQ(TrnDescReadAtLeast(p.s, first, 4, second, 4, 4, &got, 0, 100000), k.timeout);
    EXPECT_EQ(got, 0u);

    // Fewer than needed, then the peer closes: what came is counted.
    ASSERT_EQ(Write(p.c, "xyz"), 0u);
    (void)TrnDescDestroy(&p.c);
    ASSERT_EQ(TrnDescReadAtLeast(p.s, first, 4, second, 4, 8, &got, 5, 0), k.eof);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(std::string(first, 3), "xyz");
    EXPECT_TRUE(install.Logged(k.pipe ? "TrnDescRead: pipe reading error" : "TrnDescRead: socket reading error"));
  }
  std::uint32_t got = 7;
  char b[4];
  EXPECT_EQ(TrnDescReadAtLeast(nullptr, b, 4, nullptr, 0, 4, &got, 1, 0), TRN_INVALID_DESC);
  EXPECT_EQ(got, 0u);
}

// A socket transfer that finds its bytes (or room) at once does not wait,
// but a call queued for the thread is not put off by that: it runs first, as
// it did when every transfer waited for readiness.
TEST(TrnSocket, QueuedCallRunsEvenWhenNoWaitIsNeeded) {
  trntest::Install install;
  Pair p;
  trntest::TcpPair(&p.s, &p.c);
  ASSERT_EQ(Write(p.c, "ready"), 0u);
  int ran = 0;
  ASSERT_TRUE(pl::queue_apc(pl::current_thread(), [&] { ++ran; }));
  char buf[5];
  std::uint32_t len = 5;
  ASSERT_EQ(TrnDescRead(p.s, buf, &len, 5, 0), 0u);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(std::string(buf, len), "ready");

  ASSERT_TRUE(pl::queue_apc(pl::current_thread(), [&] { ++ran; }));
  ASSERT_EQ(Write(p.s, "back"), 0u);
  EXPECT_EQ(ran, 2);
  EXPECT_FALSE(pl::control_pending());
}

TEST(TrnSocket, ConnectionsSendSmallSegmentsAtOnce) {
  trntest::Install install;
  Pair p;
  trntest::TcpPair(&p.s, &p.c);
  for (TrnDesc* d : {p.s, p.c}) {
    int on = 0;
    socklen_t len = sizeof on;
    ASSERT_EQ(::getsockopt(d->handle, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
    EXPECT_NE(on, 0);
  }
}

}  // namespace
