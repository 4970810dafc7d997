/*
 * Checks how an open connection or file is handed over an exchange pair, with TrnDescSend and
 * TrnDescRecv above and fd_DescSend and fd_DescRecv below. In the lower exchange the receiver
 * first sends its process id in four bytes, the sender answers with a 372-byte block that has the
 * descriptor attached, and the receiver sends a block back, from which the sender learns the
 * outcome. Each side waits for the other, so tests that complete an exchange run one side on a
 * second thread.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "pl/bytes.h"
#include "pl/ipc.h"
#include "pl/net.h"
#include "protocol/trn.h"
#include "trn_test_util.h"

namespace {

using trntest::Read;
using trntest::Write;

// Owns both ends and destroys them when the test leaves, also after a failed ASSERT. The
// constructor uses EXPECT because ASSERT returns from the function it stands in, which a
// constructor does not allow.
struct Exchange {
  TrnDesc* parent = nullptr;
  TrnDesc* child = nullptr;
  Exchange() { EXPECT_EQ(TrnDescExchangePair(&parent, &child), 0u); }
  ~Exchange() {
    // (void): a clean-up status is not what these tests check.
    (void)TrnDescDestroy(&parent);
    (void)TrnDescDestroy(&child);
  }
};

TEST(TrnDescPass, NoDescriptorIsOneZeroByte) {
  Exchange x;
  ASSERT_EQ(TrnDescSend(nullptr, x.parent, 5, 0), 0u);
  std::uint8_t buf[8] = {9};
  std::uint32_t len = sizeof buf;
  ASSERT_EQ(TrnDescRead(x.child, buf, &len, 5, 0), 0u);
  EXPECT_EQ(len, 1u);
  EXPECT_EQ(buf[0], 0);

  ASSERT_EQ(TrnDescSend(nullptr, x.parent, 5, 0), 0u);
  // The starting value only has to differ from null, so that the null found afterwards proves that
  // the receive cleared it.
  TrnDesc* got = reinterpret_cast<TrnDesc*>(&len);
  EXPECT_EQ(TrnDescRecv(&got, x.child, 5, 0), 0u);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(TrnDescSend(nullptr, nullptr, 5, 0), TRN_INVALID_DESC);
}

// A connection accepted on one thread is served on another; the sender's
// copy is destroyed first and the connection lives on.
TEST(TrnDescPass, TcpConnectionToAnotherThread) {
  trntest::Install install;
  Exchange x;
  TrnDesc *served = nullptr, *client = nullptr;
  trntest::TcpPair(&served, &client);
  // 11 and 22 are made-up ids, so finding them on the received record shows that they travelled
  // with it and were not looked up afresh.
  served->peerProcessId = 11;
  served->peerThreadId = 22;
  const TrnAddr peerAddr = served->address;

  TrnDesc* received = nullptr;
  MV_Status rst = 1;
  std::thread session([&] { rst = TrnDescRecv(&received, x.child, 5, 0); });
  ASSERT_EQ(TrnDescSend(served, x.parent, 5, 0), 0u);
  session.join();
  ASSERT_EQ(rst, 0u);
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(TrnDescDestroy(&served), 0u);  // closes only the sender's handle

  EXPECT_EQ(received->kind, DESC_ISOCKET);
  EXPECT_NE(received->handle, -1);
  EXPECT_EQ(std::memcmp(received->address.bytes, peerAddr.bytes, 16), 0);
  EXPECT_EQ(received->peerProcessId, 11u);
  EXPECT_EQ(received->peerThreadId, 22u);
  EXPECT_EQ(received->connected, 0u);

  std::thread use([&] {
    ASSERT_EQ(Write(received, "from the session"), 0u);
    EXPECT_EQ(Read(received, 5), "reply");
    (void)TrnDescDestroy(&received);
  });
  EXPECT_EQ(Read(client, 16), "from the session");
  ASSERT_EQ(Write(client, "reply"), 0u);
  // The join comes before the last read, since only the thread's destroy closes the remaining copy
  // and lets the client see the end of file.
  use.join();
  char c;
  std::uint32_t len = 1;
  EXPECT_EQ(TrnDescRead(client, &c, &len, 5, 0), SOCK_EOF);  // the last copy is gone now
  (void)TrnDescDestroy(&client);
}

TEST(TrnDescPass, PipeConnectionArrivesWithItsOwnHandle) {
  trntest::Install install;
  Exchange x;
  TrnDesc *served = nullptr, *client = nullptr;
  trntest::PipePair("passed-pipe", &served, &client);
  ASSERT_EQ(served->connected, 1u);
  TrnDesc* received = nullptr;
  std::thread session([&] { EXPECT_EQ(TrnDescRecv(&received, x.child, 5, 0), 0u); });
  ASSERT_EQ(TrnDescSend(served, x.parent, 5, 0), 0u);
  session.join();
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(served->connected, 0u);  // the sender's copy no longer ends the connection
  EXPECT_EQ(received->connected, 0u);
  EXPECT_EQ(received->kind, DESC_PIPE);
  // Both copies are open in one process at this moment, so the received handle must have a
  // different number.
  EXPECT_NE(received->handle, served->handle);
  EXPECT_EQ(TrnAddrPipeName(received->address), "passed-pipe");
  EXPECT_EQ(received->peerThreadId, served->peerThreadId);
  EXPECT_EQ(received->peerUid, static_cast<std::int64_t>(::getuid()));
  (void)TrnDescDestroy(&served);
  ASSERT_EQ(Write(client, "still here"), 0u);
  EXPECT_EQ(Read(received, 10), "still here");
  (void)TrnDescDestroy(&received);
  (void)TrnDescDestroy(&client);
}

// The descriptor-passing block as the receiver sees it.
TEST(FdPass, BlockLayoutAndEcho) {
  Exchange x;
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  MV_Status sst = 1;
  std::thread sender([&] { sst = fd_DescSend(x.parent, p[1], TRN_HANDLE_OTHER, 5, 0); });

  const std::uint32_t me = static_cast<std::uint32_t>(::getpid());
  ASSERT_EQ(pl::send_some(x.child->handle, &me, 4), 4);
  std::uint8_t block[400] = {};
  int got = -1;
  bool truncated = false;
  long n;
  while ((n = pl::recv_with_descriptor(x.child->handle, block, sizeof block, &got, &truncated)) < 0) {
  }
  ASSERT_EQ(n, 372);
  std::uint8_t expect[372] = {};
  const std::int32_t h = p[1];
  // The handle number fills bytes 0 to 3 and the receiver's process id bytes 8 to 11, both low
  // byte first, with the kind at byte 4; the rest of the 372 bytes must be zero.
  pl::put_le32(expect, static_cast<std::uint32_t>(h));
  expect[4] = TRN_HANDLE_OTHER;
  pl::put_le32(expect + 8, me);
  EXPECT_EQ(std::memcmp(block, expect, 372), 0);
  ASSERT_GE(got, 0);
  // Sending the block back unchanged tells the sender that the descriptor was taken, and its
  // status becomes 0.
  ASSERT_EQ(pl::send_some(x.child->handle, block, 372), 372);
  sender.join();
  EXPECT_EQ(sst, 0u);
  ASSERT_EQ(::write(got, "k", 1), 1);
  char k = 0;
  ASSERT_EQ(::read(p[0], &k, 1), 1);
  EXPECT_EQ(k, 'k');
  for (int fd : {got, p[0], p[1]}) ::close(fd);
}

// A block that brings no descriptor is refused: the handle number in it is
// the sender's and is never taken.
TEST(FdPass, BlockWithoutDescriptorIsRefused) {
  trntest::Install install;
  Exchange x;
  std::uint8_t echo[372] = {};
  std::thread forger([&] {
    std::uint32_t pid = 0;
    std::uint32_t len = 4;
    EXPECT_EQ(TrnDescRead(x.parent, &pid, &len, 5, 0), 0u);
    std::uint8_t block[372] = {};
    // The number of standard error is normally open in this process, so a receiver that went by
    // the number alone would get a working handle and the test would notice.
    const std::int32_t h = STDERR_FILENO;
    pl::put_le32(block, static_cast<std::uint32_t>(h));
    block[4] = TRN_HANDLE_SOCKET;
    const std::uint32_t me = static_cast<std::uint32_t>(::getpid());
    pl::put_le32(block + 8, me);
    len = 372;
    EXPECT_EQ(TrnDescWrite(x.parent, block, &len, 5, 0), 0u);
    len = 372;
    EXPECT_EQ(TrnDescRead(x.parent, echo, &len, 5, 0), 0u);
  });
  std::int32_t h = 5;
  std::uint8_t kind = 9;
  EXPECT_EQ(fd_DescRecv(x.child, &h, &kind, 5, 0), PIPE_FD_RECV_FAIL);
  forger.join();
  EXPECT_EQ(h, -1);
  EXPECT_EQ(kind, 0);
  // The refusal reaches the sender in the echo: the process id it put at byte 8 comes back as 0.
  EXPECT_EQ(pl::get_le32(echo + 8), 0u);
  EXPECT_TRUE(install.Logged("fd_PipeRecv: WSASocket"));
}

// TCP cannot carry descriptors: both sides learn it, the sender from the echo.
TEST(FdPass, OverTcpTheReceiverReportsFailure) {
  trntest::Install install;
  TrnDesc *a = nullptr, *b = nullptr;
  trntest::TcpPair(&a, &b);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  std::int32_t h = 5;
  std::uint8_t kind = 9;
  MV_Status rst = 0;
  std::thread receiver([&] { rst = fd_DescRecv(b, &h, &kind, 5, 0); });
  EXPECT_EQ(fd_DescSend(a, p[0], TRN_HANDLE_OTHER, 5, 0), SOCK_FD_SEND_FAIL);
  receiver.join();
  EXPECT_EQ(rst, SOCK_FD_RECV_FAIL);
  EXPECT_EQ(h, -1);
  EXPECT_EQ(kind, 0);
  EXPECT_TRUE(install.Logged("fd_SocketSend: file descriptor reception fail"));
  ::close(p[0]);
  ::close(p[1]);
  (void)TrnDescDestroy(&a);
  (void)TrnDescDestroy(&b);
}

TEST(FdPass, ReceiverTimesOutWhenNothingComes) {
  Exchange x;
  std::int32_t h = 5;
  std::uint8_t kind = 9;
  // The receiver's process id goes out, then no block comes.
  EXPECT_EQ(fd_DescRecv(x.child, &h, &kind, 0, 100000), PIPE_FD_EXCHANGE_FAIL);
  EXPECT_EQ(h, -1);
  TrnDesc* d = nullptr;
  // TrnDescRecv reads from the exchange before any handle exchange starts, so silence gives a
  // plain read time-out here and not the exchange failure above.
  EXPECT_EQ(TrnDescRecv(&d, x.child, 0, 100000), PIPE_READ_TIMEOUT);
  EXPECT_EQ(d, nullptr);
}

}  // namespace
