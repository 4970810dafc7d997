// The buffered line socket, over a socket pair.
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mta/ssocket.h"
#include "mta_test_util.h"

namespace {

class Pair : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }
  void TearDown() override {
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  void Send(const std::string& s) {
    ASSERT_EQ(::write(fds_[1], s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  std::string Drain() {
    std::string out;
    char b[65536];
    const int flags = ::fcntl(fds_[1], F_GETFL);
    ::fcntl(fds_[1], F_SETFL, flags | O_NONBLOCK);
    for (;;) {
      const ssize_t n = ::read(fds_[1], b, sizeof b);
      if (n <= 0) break;
      out.append(b, static_cast<std::size_t>(n));
    }
    ::fcntl(fds_[1], F_SETFL, flags);
    return out;
  }
  int fds_[2] = {-1, -1};
};

}  // namespace

TEST(SocketTimeouts, Conversion) {
  struct Case {
    double seconds;
    long sec;
    long usec;
  };
  const Case cases[] = {{0.5, 0, 500000}, {2.9999999, 2, 999999}, {-5, 0, 0}, {1e9, 100000000, 0}};
  for (const Case& c : cases) {
    SSocket s(0u, 1u);
    s.SetReadTimeout(c.seconds);
    EXPECT_EQ(s.ReadTimeout().tv_sec, c.sec) << c.seconds;
    EXPECT_EQ(s.ReadTimeout().tv_usec, c.usec) << c.seconds;
  }
}

TEST_F(Pair, LinesFromOneBlockAndTheEnd) {
  SSocket s(static_cast<unsigned>(fds_[0]), static_cast<unsigned>(fds_[0]));
  Send("A\r\nB\r\n");
  SString line;
  EXPECT_EQ(s >> line, 1);
  EXPECT_EQ(Str(line), "A\r\n");
  ::close(fds_[1]);
  fds_[1] = -1;
  EXPECT_EQ(s >> line, 1);  // from the queue, no wait
  EXPECT_EQ(Str(line), "B\r\n");
  EXPECT_EQ(s >> line, 0);
  EXPECT_EQ(s.EndOfFile(), 1);
  s.Close();
}

TEST_F(Pair, AnUnfinishedLineStaysQueuedOverATimeOut) {
  SSocket s(static_cast<unsigned>(fds_[0]), static_cast<unsigned>(fds_[0]));
  s.SetReadTimeout(0.05);
  Send("par");
  SString line;
  EXPECT_EQ(s >> line, 0);
  EXPECT_EQ(s.TimedOut(), 1);
  Send("tial\r\n");
  EXPECT_EQ(s >> line, 0);  // sticky until cleared
  s.ClearTimeOut();
  EXPECT_EQ(s >> line, 1);
  EXPECT_EQ(Str(line), "partial\r\n");
  s.Close();
}

TEST_F(Pair, OutputWaitsForAFullBufferOrFlush) {
  SSocket s(static_cast<unsigned>(fds_[0]), static_cast<unsigned>(fds_[0]));
  EXPECT_EQ(s << SString('x', 100), 1);
  EXPECT_EQ(Drain(), "");
  EXPECT_EQ(s.Flush(), 1);
  EXPECT_EQ(Drain().size(), 100u);
  EXPECT_EQ(s << SString('y', 5000), 1);
  EXPECT_EQ(Drain().size(), 5000u);
  s.SetReadTimeout(0);
  SString line;
  s >> line;  // a poll that times out
  s << "queued";
  EXPECT_EQ(s.Flush(), 0);
  s.Close();
}

TEST_F(Pair, CountedReads) {
  SSocketPlus s(static_cast<unsigned>(fds_[0]), static_cast<unsigned>(fds_[0]));
  Send("0123456789\r\nrest");
  SString line;
  ASSERT_EQ(s >> line, 1);
  EXPECT_EQ(Str(line), "0123456789\r\n");
  EXPECT_EQ(Str(s.Read(2)), "re");  // the rest of the block stayed queued
  Send("ABCD");
  EXPECT_EQ(Str(s.Read(6)), "stABCD");
  EXPECT_EQ(s.Read(0).Defined(), 1);
  s.Close();
}

TEST_F(Pair, ReadCountFromTheQueue) {
  SSocketPlus s(static_cast<unsigned>(fds_[0]), static_cast<unsigned>(fds_[0]));
  s.SetEolLF();
  Send("0123456789");
  SString line;
  s.SetReadTimeout(0.05);
  EXPECT_EQ(s >> line, 0);  // no line feed: ten bytes stay queued
  EXPECT_EQ(s.Pending(), 10);
  s.ClearTimeOut();
  EXPECT_EQ(Str(s.Read(4)), "0123");
  EXPECT_EQ(s.Pending(), 6);
  Send("ab");
  EXPECT_EQ(Str(s.Read(8)), "456789ab");
  s.Close();
}

// A peer that sends a line longer than allowed, or a counted read above the
// maximum, gets its connection closed with a status; the process goes on.
TEST_F(Pair, LimitsCloseTheConnectionWithAStatus) {
  SSocketPlus s(static_cast<unsigned>(fds_[0]), static_cast<unsigned>(fds_[0]));
  s.SetMaxLineLength(1000);
  Send(std::string(5000, 'z'));
  SString line;
  EXPECT_EQ(s >> line, 0);
  EXPECT_EQ(s.Status(), kMtaSocketLineTooLong);
  EXPECT_EQ(s.EndOfFile(), 1);
  EXPECT_EQ(s >> line, 0);

  int more[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, more), 0);
  SSocketPlus r(static_cast<unsigned>(more[0]), static_cast<unsigned>(more[0]));
  r.SetMaxReadSize(1 << 20);
  EXPECT_EQ(r.Read((1 << 20) + 1).Defined(), 0);
  EXPECT_EQ(r.Status(), kMtaSocketReadTooLarge);
  EXPECT_EQ(r.EndOfFile(), 1);
  ::close(more[1]);
}

TEST(SocketConnect, OnlyDottedQuads) {
  SSocket s(0u, 1u);
  EXPECT_EQ(Connect(SString("localhost"), 25, &s), 0);
  EXPECT_EQ(GetPeerIP(999999u).Defined(), 0);
}
