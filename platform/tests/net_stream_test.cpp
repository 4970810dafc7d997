/*
 * Runs the stream calls against real descriptors: a receive split over two buffers through a
 * non-blocking pipe pair, and the no-delay switch, read back from the kernel. Each test opens and
 * closes its own descriptors.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <string>

#include "pl/error.h"
#include "pl/ipc.h"
#include "pl/net.h"

namespace {

TEST(RecvScatter, FillsTheFirstPartThenTheSecond) {
  int fds[2];
  ASSERT_TRUE(pl::pipe_pair(fds));
  ASSERT_EQ(pl::send_some(fds[1], "headerbody", 10), 10);
  char head[6] = {}, body[16] = {};
  // Six bytes fill head and the other four go to body; the result is the sum, 10.
  ASSERT_EQ(pl::recv_scatter(fds[0], head, sizeof head, body, sizeof body), 10);
  EXPECT_EQ(std::string(head, 6), "header");
  EXPECT_EQ(std::string(body, 4), "body");

  // Either part may be empty; nothing there is a would-block failure.
  ASSERT_EQ(pl::send_some(fds[1], "xy", 2), 2);
  ASSERT_EQ(pl::recv_scatter(fds[0], head, 0, body, sizeof body), 2);
  EXPECT_EQ(std::string(body, 2), "xy");
  EXPECT_EQ(pl::recv_scatter(fds[0], head, sizeof head, nullptr, 0), -1);
  EXPECT_EQ(pl::last_error(), pl::kWsaEwouldblock);
  (void)pl::close_socket(fds[1]);
  EXPECT_EQ(pl::recv_scatter(fds[0], head, sizeof head, body, sizeof body), 0);  // end of stream
  (void)pl::close_socket(fds[0]);
}

TEST(NoDelay, SetsAndClearsTheOption) {
  int fd = pl::tcp_socket();
  ASSERT_GE(fd, 0);
  for (bool on : {true, false}) {
    ASSERT_TRUE(pl::set_nodelay(fd, on));
    int value = -1;
    socklen_t len = sizeof value;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &len), 0);
    // Compared as a truth value, since an enabled option need not read back as exactly 1.
    EXPECT_EQ(value != 0, on);
  }
  (void)pl::close_socket(fd);
  // The descriptor is closed by now, so setting the option has to fail.
  EXPECT_FALSE(pl::set_nodelay(fd, true));
}

}  // namespace
