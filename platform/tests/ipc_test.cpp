/*
 * Exercises local pipes built on sockets: endpoint names, listening and connecting, message reads,
 * passing descriptors, and the one-call request and reply. Both ends live in this process, and a
 * thread plays the server where the calling side has to wait. Accept and receive return a negative
 * value when nothing is there yet, so the server loops poll with short sleeps. Threads are joined
 * before their results are read or the listener is closed.
 */
#include "pl/ipc.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "kaltest/scratch.h"
#include "pl/clock.h"
#include "pl/error.h"
#include "pl/net.h"
#include "pl/thread.h"
#include "pl/wait.h"

namespace {

// The count includes the dot entries and the descriptor opendir itself uses. That surplus is the
// same each time, so only differences between two counts mean anything.
int OpenDescriptors() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (::readdir(d) != nullptr) ++n;
  ::closedir(d);
  return n;
}

// Sends data with `count` descriptors (copies of stdin's /dev/null) attached.
void SendWithMany(int fd, int count) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) fds.push_back(::dup(STDERR_FILENO));
  // At least one byte of real data goes along, since a stream socket does not carry descriptors on
  // their own.
  char byte = 'x';
  iovec iov{&byte, 1};
  std::vector<char> control(CMSG_SPACE(sizeof(int) * count));
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control.data();
  msg.msg_controllen = control.size();
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  // CMSG_LEN leaves out the trailing padding that CMSG_SPACE added when the buffer was sized.
  c->cmsg_len = CMSG_LEN(sizeof(int) * count);
  std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * count);
  ASSERT_EQ(::sendmsg(fd, &msg, 0), 1);
  // Descriptors in flight are held by the kernel, so the sender can close its copies at once. This
  // also keeps them out of later counts.
  for (int f : fds) ::close(f);
}

class Ipc : public ::testing::Test {
 protected:
  kaltest::ScratchInstall install_;  // a drive root of its own: names unique per run
};

TEST_F(Ipc, EndpointNameCarriesTheDriveRootAndTheLowerCasedName) {
  const std::string ep = pl::pipe_endpoint("Kal\\ENG.sck");
  // The name starts with a zero byte, which on Linux puts the socket in the abstract namespace,
  // with no file on disk. The length 8 is spelled out because a C string would stop at that byte.
  ASSERT_EQ(ep.substr(0, 8), std::string("\0kalvor-", 8));
  // 8 for the prefix, 16 hex digits for the drive root, 1 for the colon and 11 for "kal\eng.sck"
  // make 36.
  ASSERT_EQ(ep.size(), 8u + 16 + 1 + 11);
  EXPECT_EQ(ep.find_first_not_of("0123456789abcdef", 8), 24u);
  EXPECT_EQ(ep.substr(24), ":kal\\eng.sck");
  EXPECT_EQ(pl::pipe_endpoint("kal\\eng.sck"), ep);

  const std::string other_root = install_.root() + "/other";
  // The drive root is shared by the whole process, so it is remembered here and restored after the
  // comparison.
  const std::string mine = pl::drive_root();
  pl::set_drive_root(other_root);
  EXPECT_NE(pl::pipe_endpoint("Kal\\ENG.sck"), ep);  // two installations never meet
  pl::set_drive_root(mine);

  // With prefix, digits and colon this comes to 125 bytes, more than the 108 that a Linux socket
  // address can hold.
  EXPECT_EQ(pl::pipe_endpoint(std::string(100, 'n')), "");
  EXPECT_EQ(pl::last_error(), pl::kErrFilenameExcedRange);
}

TEST_F(Ipc, ListenConnectInBothModes) {
  EXPECT_EQ(pl::pipe_connect("nobody"), -1);
  EXPECT_EQ(pl::last_error(), pl::kErrFileNotFound);

  for (pl::PipeMode mode : {pl::PipeMode::kByte, pl::PipeMode::kMessage}) {
    // The listener and the client spell the name in different case, so the connection also shows
    // that both reach the same endpoint.
    const std::string name = mode == pl::PipeMode::kByte ? "byte" : "MESSAGE";
    int l = pl::pipe_listen(name, mode, 4);
    ASSERT_GE(l, 0);
    EXPECT_EQ(pl::pipe_listen(name, mode, 4), -1);  // taken
    int c = pl::pipe_connect(mode == pl::PipeMode::kByte ? "BYTE" : "message");
    ASSERT_GE(c, 0) << name;
    int a = pl::pipe_accept(l);
    ASSERT_GE(a, 0);
    // Both writes are made before any read. Byte mode can then return all 4 bytes at once, while
    // message mode must stop after the first 2.
    ASSERT_EQ(pl::send_some(c, "ab", 2), 2);
    ASSERT_EQ(pl::send_some(c, "cd", 2), 2);
    EXPECT_TRUE(pl::pipe_has_data(a));
    char buf[8];
    long n = pl::recv_some(a, buf, sizeof buf);
    // Message mode keeps each write a read of its own.
    EXPECT_EQ(std::string(buf, n), mode == pl::PipeMode::kMessage ? "ab" : "abcd");

    pl::PeerCredentials cred;
    ASSERT_TRUE(pl::peer_credentials(a, &cred));
    // The client end belongs to this same process, so the peer's pid is our own.
    EXPECT_EQ(cred.pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(cred.uid, ::getuid());
    EXPECT_TRUE(pl::uid_is_own_or_root(cred.uid));
    EXPECT_TRUE(pl::uid_is_own_or_root(0));
    EXPECT_FALSE(pl::uid_is_own_or_root(::geteuid() + 1));
    (void)pl::close_socket(a);
    (void)pl::close_socket(c);
    (void)pl::close_socket(l);
  }
}

TEST_F(Ipc, DescriptorTravelsWithItsData) {
  int fds[2];
  ASSERT_TRUE(pl::pipe_pair(fds));
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // The copy in flight keeps the pipe's write end alive, even though the sender closes its own
  // right afterwards.
  ASSERT_EQ(pl::send_with_descriptor(fds[0], "blk", 3, p[1]), 3);
  ::close(p[1]);
  char buf[8];
  int got = -1;
  // Starts as true, so the check below passes only if the call stores a value.
  bool truncated = true;
  ASSERT_EQ(pl::recv_with_descriptor(fds[1], buf, sizeof buf, &got, &truncated), 3);
  EXPECT_FALSE(truncated);
  ASSERT_GE(got, 0);
  EXPECT_NE(::fcntl(got, F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_EQ(::write(got, "z", 1), 1);  // the received copy reaches the same pipe
  char z = 0;
  ASSERT_EQ(::read(p[0], &z, 1), 1);
  EXPECT_EQ(z, 'z');
  ::close(got);
  ::close(p[0]);

  // Plain data brings no descriptor.
  ASSERT_EQ(pl::send_some(fds[0], "q", 1), 1);
  ASSERT_EQ(pl::recv_with_descriptor(fds[1], buf, sizeof buf, &got, &truncated), 1);
  // The variable still held the earlier descriptor's number, so the call must reset it, or a
  // caller might close something that is not its own.
  EXPECT_EQ(got, -1);
  (void)pl::close_socket(fds[0]);
  (void)pl::close_socket(fds[1]);
}

TEST_F(Ipc, AMessageIsReadWholeOrReportsItsFullLength) {
  int fds[2];
  ASSERT_TRUE(pl::pipe_pair(fds));
  char buf[4] = {};
  // An empty queue returns at once with a would-block error instead of waiting.
  EXPECT_EQ(pl::recv_message(fds[1], buf, sizeof buf), -1);
  EXPECT_EQ(pl::last_error(), pl::kWsaEwouldblock);
  ASSERT_EQ(pl::send_some(fds[0], "abcdef", 6), 6);
  ASSERT_EQ(pl::send_some(fds[0], "gh", 2), 2);
  // The longer message: its first bytes and its whole length; the rest is gone.
  EXPECT_EQ(pl::recv_message(fds[1], buf, sizeof buf), 6);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_EQ(pl::recv_message(fds[1], buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf, 2), "gh");
  (void)pl::close_socket(fds[0]);
  // Zero means that the other end has closed, unlike the -1 for an empty queue.
  EXPECT_EQ(pl::recv_message(fds[1], buf, sizeof buf), 0);
  (void)pl::close_socket(fds[1]);
}

TEST_F(Ipc, SurplusAndTruncatedDescriptorsAreClosed) {
  int fds[2];
  ASSERT_TRUE(pl::pipe_pair(fds));
  // Taken after the pair is open, so its two ends are part of the baseline.
  const int before = OpenDescriptors();
  char buf[4];
  int got = -1;
  bool truncated = false;

  SendWithMany(fds[0], 3);  // one expected, two surplus
  ASSERT_EQ(pl::recv_with_descriptor(fds[1], buf, sizeof buf, &got, &truncated), 1);
  EXPECT_FALSE(truncated);
  ASSERT_GE(got, 0);
  EXPECT_EQ(OpenDescriptors(), before + 1);  // only the one that was taken
  ::close(got);

  SendWithMany(fds[0], 20);  // more than the receiver has room for
  ASSERT_EQ(pl::recv_with_descriptor(fds[1], buf, sizeof buf, &got, &truncated), 1);
  EXPECT_TRUE(truncated);
  EXPECT_EQ(got, -1);
  // The kernel may install the descriptors that fit before it reports truncation. These have to be
  // closed too, or the count would stay above the baseline.
  EXPECT_EQ(OpenDescriptors(), before);
  (void)pl::close_socket(fds[0]);
  (void)pl::close_socket(fds[1]);
}

TEST_F(Ipc, OnePipeTransactionPerCall) {
  char reply[8];
  std::size_t got = 99;
  // Even a failed call sets the length, so the 99 must become 0.
  EXPECT_FALSE(pl::call_named_pipe("lm", "x", 1, reply, sizeof reply, &got));
  EXPECT_EQ(pl::last_error(), pl::kErrFileNotFound);
  EXPECT_EQ(got, 0u);

  const int listener = pl::pipe_listen("lm", pl::PipeMode::kMessage, 4);
  ASSERT_GE(listener, 0);
  // Each connection: one request in, then the answers in turn: a short
  // reply, a long one, none.
  std::thread server([&] {
    // Each call makes a connection of its own, so the server accepts three times, once per answer.
    for (const std::string answer : {"pong", "0123456789", ""}) {
      int fd;
      while ((fd = pl::pipe_accept(listener)) < 0) pl::sleep_ms(1);
      char buf[64];
      long n;
      while ((n = pl::recv_some(fd, buf, sizeof buf)) < 0) pl::sleep_ms(1);
      EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "ping");
      if (!answer.empty()) {
        EXPECT_EQ(pl::send_some(fd, answer.data(), answer.size()), static_cast<long>(answer.size()));
      }
      EXPECT_TRUE(pl::close_socket(fd));
    }
  });
  ASSERT_TRUE(pl::call_named_pipe("LM", "ping", 4, reply, sizeof reply, &got));
  EXPECT_EQ(std::string(reply, got), "pong");
  // The reply has 10 bytes and the buffer 8. The call fails with more-data but still delivers the
  // first 8 and says so in got.
  EXPECT_FALSE(pl::call_named_pipe("lm", "ping", 4, reply, sizeof reply, &got));
  EXPECT_EQ(pl::last_error(), pl::kErrMoreData);
  EXPECT_EQ(std::string(reply, got), "01234567") << "cut at the buffer";
  // A server that closes without answering counts as success with an empty reply.
  ASSERT_TRUE(pl::call_named_pipe("lm", "ping", 4, reply, sizeof reply, &got));
  EXPECT_EQ(got, 0u) << "closed unanswered";
  server.join();
  EXPECT_TRUE(pl::close_socket(listener));
}

TEST_F(Ipc, AYieldingCallGivesWayToAControlRequestAndLeavesItQueued) {
  const int listener = pl::pipe_listen("lm", pl::PipeMode::kMessage, 4);
  ASSERT_GE(listener, 0);
  // The server takes the request and never answers until the caller hangs up.
  std::atomic<bool> hungUp{false};
  // The server's last receive loop ends only on 0, so joining this thread proves that the
  // abandoned call closed its connection.
  std::thread server([&] {
    int fd;
    while ((fd = pl::pipe_accept(listener)) < 0) pl::sleep_ms(1);
    char buf[64];
    while (pl::recv_some(fd, buf, sizeof buf) < 0) pl::sleep_ms(1);
    while (pl::recv_some(fd, buf, sizeof buf) != 0) pl::sleep_ms(1);  // 0: the caller closed
    hungUp = true;
    EXPECT_TRUE(pl::close_socket(fd));
  });
  std::atomic<bool> ran{false};
  bool answered = true;
  std::uint32_t error = 0;
  // Started as a pl::Thread because queue_apc needs such an object to address the thread.
  std::shared_ptr<pl::Thread> caller = pl::Thread::start([&] {
    char reply[8];
    std::size_t got = 0;
    answered = pl::call_named_pipe("lm", "ping", 4, reply, sizeof reply, &got, true);
    // Read on the calling thread straight after the call, before the wait below can change it.
    error = pl::last_error();
    EXPECT_FALSE(ran) << "the queued call runs at the caller's own wait, not inside the pipe call";
    (void)pl::wait_any({}, 0, true);
    return 0;
  });
  ASSERT_NE(caller, nullptr);
  // The request may arrive before or during the pipe call. The outcome is the same, because the
  // server never answers.
  ASSERT_TRUE(pl::queue_apc(caller, [&] { ran = true; }));
  // Once the caller has ended, answered and error can be read without a lock.
  EXPECT_EQ(pl::wait_any({caller}, pl::kInfinite, false).status, pl::WaitStatus::kSignalled);
  EXPECT_FALSE(answered);
  EXPECT_EQ(error, pl::kErrOperationAborted);
  EXPECT_TRUE(ran);
  server.join();
  EXPECT_TRUE(hungUp);
  EXPECT_TRUE(pl::close_socket(listener));
}

TEST_F(Ipc, AYieldingCallOfAnEndingThreadGivesUpOnAServerThatNeverAnswers) {
  const int listener = pl::pipe_listen("lm", pl::PipeMode::kMessage, 4);
  ASSERT_GE(listener, 0);
  bool answered = true, plain = false;
  std::uint32_t error = 0;
  // No server is running, but the listener's queue accepts the connection, so the call gets as far
  // as waiting for a reply.
  std::thread caller([&] {
    char reply[8];
    std::size_t got = 0;
    // Marks the calling thread, so it has to run here and not in the test's main thread.
    pl::mark_ending();
    answered = pl::call_named_pipe("lm", "ping", 4, reply, sizeof reply, &got, true);
    error = pl::last_error();
  });
  caller.join();
  EXPECT_FALSE(answered);
  EXPECT_EQ(error, pl::kErrOperationAborted);
  // Another thread is not ending: a server that answers is waited for.
  std::thread server([&] {
    // The abandoned connection still sits in the listener's queue and comes out first. It is
    // closed without an answer, and the second one gets "pong".
    for (int i = 0; i < 2; ++i) {  // the abandoned call first, then this one
      int fd;
      while ((fd = pl::pipe_accept(listener)) < 0) pl::sleep_ms(1);
      char buf[64];
      while (pl::recv_some(fd, buf, sizeof buf) < 0) pl::sleep_ms(1);
      if (i == 1) {
        EXPECT_EQ(pl::send_some(fd, "pong", 4), 4);
      }
      EXPECT_TRUE(pl::close_socket(fd));
    }
  });
  char reply[8];
  std::size_t got = 0;
  // The same yielding call on a thread that is not ending waits for its reply.
  plain = pl::call_named_pipe("lm", "ping", 4, reply, sizeof reply, &got, true);
  server.join();
  EXPECT_TRUE(plain);
  EXPECT_EQ(std::string(reply, got), "pong");
  EXPECT_TRUE(pl::close_socket(listener));
}

}  // namespace
