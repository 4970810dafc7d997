/*
 * Checks the lookup and socket helpers: services parsed from text or found through the file under
 * the drive root, the startup counter, address resolution, and a TCP connection over loopback. The
 * parser takes its text directly, so its table needs no file, while the choice of file needs a
 * scratch install. The sockets are non-blocking, so the connection test polls for the accept and
 * for its reads.
 */
#include "pl/net.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "kaltest/scratch.h"
#include "pl/error.h"

namespace {

TEST(Services, FindsEntriesTheWayTheSystemFileWritesThem) {
  // Three lines are malformed on purpose: abc is no number, 70000 is above the 16-bit limit of
  // 65535, and noproto lacks the slash and protocol. The last line differs from kaleng only in
  // case, so a loose match would give port 5730 instead of 6000.
  const std::string text =
      "# comment line kaleng 1/tcp\n"
      "kaleng\t\t5730/tcp\t\t# the engine\r\n"
      "kalsnc 5731/udp\n"
      "kalsnc 5732/tcp   snc-alias other\n"
      "broken abc/tcp\n"
      "toolarge 70000/tcp\n"
      "noproto 5000\n"
      "Kaleng 6000/tcp\n";
  struct Case {
    const char* name;
    const char* proto;
    bool found;
    std::uint16_t port;
    const char* canonical;
  } cases[] = {
      {"kaleng", "tcp", true, 5730, "kaleng"},  // tabs, CR and a trailing comment
      {"kalsnc", "tcp", true, 5732, "kalsnc"},  // the udp line does not count
      {"kalsnc", "udp", true, 5731, "kalsnc"}, {"snc-alias", "tcp", true, 5732, "kalsnc"},
      {"other", "tcp", true, 5732, "kalsnc"},  {"KALENG", "tcp", false, 0, ""},  // names match exactly
      {"Kaleng", "tcp", true, 6000, "Kaleng"}, {"broken", "tcp", false, 0, ""},
      {"toolarge", "tcp", false, 0, ""},       {"noproto", "tcp", false, 0, ""},
      {"comment", "tcp", false, 0, ""},        {"line", "tcp", false, 0, ""},
  };
  for (const Case& c : cases) {
    pl::ServiceEntry e;
    EXPECT_EQ(pl::find_service(text, c.name, c.proto, &e), c.found) << c.name << "/" << c.proto;
    if (c.found) {
      EXPECT_EQ(e.port, c.port) << c.name;
      EXPECT_EQ(e.name, c.canonical) << c.name;
    } else {
      // An absent name and an unusable line give the same error.
      EXPECT_EQ(pl::last_error(), pl::kErrFileNotFound);
    }
  }
}

TEST(Services, DriveRootFileWinsOverTheSystemOne) {
  kaltest::ScratchInstall install;
  EXPECT_EQ(pl::services_file_path(), "/etc/services");  // none of our own yet
  kaltest::WriteFile(install.drive() + "/etc/services", "kaleng 41234/tcp\n");
  EXPECT_EQ(pl::services_file_path(), install.drive() + "/etc/services");
  pl::ServiceEntry e;
  ASSERT_TRUE(pl::lookup_service("kaleng", "tcp", &e));
  EXPECT_EQ(e.port, 41234);
  EXPECT_FALSE(pl::lookup_service("kalsnc", "tcp", &e));
}

TEST(Startup, CountsAndNeverGoesBelowZero) {
  // Counting relative to base keeps the test independent of startups already outstanding in the
  // process.
  const int base = pl::socket_startup();
  EXPECT_EQ(pl::socket_startup(), base + 1);
  EXPECT_EQ(pl::socket_cleanup(), base);
  EXPECT_EQ(pl::socket_cleanup(), base - 1);
  while (pl::socket_cleanup() > 0) {
  }
  EXPECT_EQ(pl::socket_cleanup(), 0);
}

TEST(Lookups, DottedAddressesAreNotLookedUp) {
  std::vector<std::uint32_t> addrs;
  std::string canonical;
  ASSERT_TRUE(pl::resolve_ipv4("127.0.0.1", addrs, &canonical));
  ASSERT_EQ(addrs.size(), 1u);
  EXPECT_EQ(addrs[0], htonl(0x7F000001));
  // The .invalid domain is reserved for names that do not exist, so this fails on whatever network
  // the test runs.
  EXPECT_FALSE(pl::resolve_ipv4("no-such-host.invalid", addrs, nullptr));
  EXPECT_EQ(pl::last_error(), pl::kWsaHostNotFound);
}

TEST(Sockets, ConnectAcceptAndTransfer) {
  int l = pl::tcp_socket();
  ASSERT_GE(l, 0);
  // Port 0 lets the kernel pick a free port; local_inet_name then tells which one to connect to.
  ASSERT_TRUE(pl::bind_inet(l, htonl(0x7F000001), 0));
  ASSERT_TRUE(pl::listen_socket(l, 4));
  std::uint32_t addr;
  std::uint16_t port;
  ASSERT_TRUE(pl::local_inet_name(l, &addr, &port));
  EXPECT_NE(port, 0);

  int c = pl::tcp_socket();
  ASSERT_TRUE(pl::connect_inet(c, addr, port));
  int a = -1;
  while ((a = pl::accept_inet(l, nullptr, nullptr)) < 0) ASSERT_EQ(pl::last_error(), pl::kWsaEwouldblock);
  char buf[8] = {};
  EXPECT_EQ(pl::recv_some(a, buf, sizeof buf), -1);  // non-blocking: nothing there yet
  EXPECT_EQ(pl::last_error(), pl::kWsaEwouldblock);
  ASSERT_TRUE(pl::connect_result(c));
  ASSERT_EQ(pl::send_some(c, "abc", 3), 3);
  long n;
  while ((n = pl::recv_some(a, buf, sizeof buf)) < 0) {
  }
  EXPECT_EQ(std::string(buf, n), "abc");
  (void)pl::close_socket(c);
  // A negative result means nothing has arrived yet; the peer's close turns it into 0, which ends
  // the loop.
  while ((n = pl::recv_some(a, buf, sizeof buf)) < 0) {
  }
  EXPECT_EQ(n, 0);  // end of stream
  // A send to a closed peer fails instead of raising SIGPIPE.
  long sent = 0;
  // The first sends can still succeed, because the peer's reset only comes in answer to them;
  // hence up to 100 tries.
  for (int i = 0; i < 100 && sent >= 0; ++i) sent = pl::send_some(a, "x", 1);
  EXPECT_EQ(sent, -1);
  (void)pl::close_socket(a);
  (void)pl::close_socket(l);
}

}  // namespace
