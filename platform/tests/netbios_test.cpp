/*
 * Exercises the NetBIOS adapter: its name table, its sessions and the fragments that messages are
 * cut into. An adapter is reset before names can be added; then one adapter calls a name of the
 * other, which listens. The call comes before the listen, so a single thread can set up both ends.
 * Some tests send hand-built fragments, which checks reassembly and rejection apart from the
 * adapter's own splitting.
 */
#include "pl/netbios.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kaltest/scratch.h"
#include "pl/bytes.h"

namespace {

using Bytes = std::vector<std::byte>;

// Bytes step by 7 modulo 256, starting 1, 8, 15. As 7 is odd, the sequence repeats only after 256
// bytes, so a shift by fewer bytes shows up in a comparison.
Bytes Pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::byte>(i * 7 + 1);
  return b;
}

// One fragment as the wire carries it.
Bytes Fragment(std::uint16_t number, std::uint16_t count, std::uint16_t total, const Bytes& data) {
  Bytes f(pl::kFragmentHeaderSize + data.size());
  // The data count is taken from the real size, so a caller can falsify the number, count and
  // total but has to patch this field afterwards.
  pl::put_fragment_header(f.data(), {number, static_cast<std::uint16_t>(data.size()), count, total});
  // An empty vector may give a null pointer, which memcpy does not accept even for zero bytes.
  if (!data.empty()) std::memcpy(f.data() + pl::kFragmentHeaderSize, data.data(), data.size());
  return f;
}

class Netbios : public ::testing::Test {
 protected:
  // A server adapter listening under "LCKM" and a client adapter with a
  // session to it (client_lsn_ / server_lsn_).
  void Connect(int receive_timeout = 0) {
    // The resets also make Connect repeatable within one test: they drop the adapters' names, so
    // LCKM and alice can be added again.
    ASSERT_EQ(server_.reset(8, 8), pl::kNrcOk);
    ASSERT_EQ(client_.reset(8, 8), pl::kNrcOk);
    std::uint8_t sn = 0, cn = 0;
    ASSERT_EQ(server_.add_name("LCKM", &sn), pl::kNrcOk);
    ASSERT_EQ(client_.add_name("alice", &cn), pl::kNrcOk);
    // Succeeds with no listen running yet: the call stays pending until the listen below picks it
    // up. Each side gets its own number for the session.
    ASSERT_EQ(client_.call(cn, "LCKM", receive_timeout, 20, &client_lsn_), pl::kNrcOk);
    ASSERT_EQ(server_.listen(sn, receive_timeout, 20, -1, &server_lsn_), pl::kNrcOk);
  }

  kaltest::ScratchInstall install_;  // names unique per run
  pl::NetbiosAdapter server_, client_;
  std::uint8_t client_lsn_ = 0, server_lsn_ = 0;
};

TEST_F(Netbios, NamesAreMachineWideAndNeedAReset) {
  pl::NetbiosAdapter a, b;
  std::uint8_t n = 0, m = 0;
  EXPECT_EQ(a.add_name("alice", &n), pl::kNrcEnvironmentUndefined);
  EXPECT_EQ(pl::NetbiosAdapter::probe(), pl::kNrcInvalidCommand);
  // The second argument limits the name table. With 2, alice and bob fill it and carol is refused
  // below; the names refused in between take no place.
  ASSERT_EQ(a.reset(8, 2), pl::kNrcOk);
  ASSERT_EQ(b.reset(8, 8), pl::kNrcOk);
  ASSERT_EQ(a.add_name(std::string("alice\0\0\0", 8), &n), pl::kNrcOk) << "NUL padding is not part of the name";
  EXPECT_EQ(a.add_name("alice", &m), pl::kNrcDuplicateName);
  // A name held by the same adapter is a duplicate; one held by another adapter is in use. The two
  // cases have separate codes.
  EXPECT_EQ(b.add_name("alice", &m), pl::kNrcNameInUse);
  EXPECT_EQ(b.add_name("Alice", &m), pl::kNrcOk) << "names keep their case";
  EXPECT_EQ(a.add_name("", &m), pl::kNrcBadName);
  // One character more than the 16 that a NetBIOS name holds.
  EXPECT_EQ(a.add_name("seventeen_chars_x", &m), pl::kNrcBadName);
  ASSERT_EQ(a.add_name("bob", &m), pl::kNrcOk);
  EXPECT_EQ(a.add_name("carol", &m), pl::kNrcNameTableFull);
  EXPECT_EQ(a.delete_name(n), pl::kNrcOk);
  EXPECT_EQ(a.delete_name(n), pl::kNrcBadNameNumber);
  EXPECT_EQ(b.add_name("alice", &m), pl::kNrcOk) << "a deleted name is free again";
  ASSERT_EQ(a.reset(8, 8), pl::kNrcOk);
  EXPECT_EQ(b.add_name("bob", &m), pl::kNrcOk) << "a reset deletes the adapter's names";
}

TEST_F(Netbios, CallsReachOnlyNamesThatAreThere) {
  // The first argument limits the sessions. With 1, the first call to LCKM takes the only place
  // and the second is refused; the failed calls to nobody take none.
  ASSERT_EQ(client_.reset(1, 8), pl::kNrcOk);
  ASSERT_EQ(server_.reset(8, 8), pl::kNrcOk);
  std::uint8_t cn = 0, sn = 0, lsn = 0;
  ASSERT_EQ(client_.add_name("alice", &cn), pl::kNrcOk);
  EXPECT_EQ(client_.call(cn, "nobody", 0, 0, &lsn), pl::kNrcNameNotFound);
  // The called name is missing here too, yet it is the bad name number that gets reported.
  EXPECT_EQ(client_.call(cn + 1, "nobody", 0, 0, &lsn), pl::kNrcBadNameNumber);
  ASSERT_EQ(server_.add_name("LCKM", &sn), pl::kNrcOk);
  EXPECT_EQ(server_.listen(sn, 0, 0, 0, &lsn), pl::kNrcTimeOut) << "no call waiting";
  ASSERT_EQ(client_.call(cn, "LCKM", 0, 0, &lsn), pl::kNrcOk);
  std::uint8_t second = 0;
  EXPECT_EQ(client_.call(cn, "LCKM", 0, 0, &second), pl::kNrcSessionTableFull);
  EXPECT_EQ(client_.hang_up(lsn), pl::kNrcOk);
  EXPECT_EQ(client_.hang_up(lsn), pl::kNrcBadSession);
  std::size_t got = 0;
  std::byte buf[pl::kFragmentMax];
  EXPECT_EQ(client_.receive(lsn, buf, &got), pl::kNrcBadSession);
}

TEST_F(Netbios, MessagesTravelInFragmentsAndAreReassembledInAnyOrder) {
  Connect();
  const Bytes message = Pattern(600);
  // Sent from a thread of its own, so that a send which has to wait for the reader cannot hold up
  // the receives below.
  std::thread sender([&] { EXPECT_EQ(client_.send_message(client_lsn_, message), pl::kNrcOk); });
  // The wire: two fragments, 512 and 88 data bytes behind their headers.
  std::byte raw[pl::kFragmentMax];
  std::size_t got = 0;
  ASSERT_EQ(server_.receive(server_lsn_, raw, &got), pl::kNrcOk);
  EXPECT_EQ(Bytes(raw, raw + got), Fragment(0, 2, 600, Bytes(message.begin(), message.begin() + 512)));
  ASSERT_EQ(server_.receive(server_lsn_, raw, &got), pl::kNrcOk);
  EXPECT_EQ(Bytes(raw, raw + got), Fragment(1, 2, 600, Bytes(message.begin() + 512, message.end())));
  sender.join();

  // The second fragment first.
  for (const Bytes& f : {Fragment(1, 2, 600, Bytes(message.begin() + 512, message.end())),
                         Fragment(0, 2, 600, Bytes(message.begin(), message.begin() + 512))}) {
    ASSERT_EQ(server_.send(server_lsn_, f.data(), f.size()), pl::kNrcOk);
  }
  Bytes out(1024);
  std::size_t len = 0;
  ASSERT_EQ(client_.receive_message(client_lsn_, out.data(), out.size(), 8, &len), pl::kNrcOk);
  // The buffer is larger than the message; cutting it to the reported length lets one comparison
  // check both size and content.
  out.resize(len);
  EXPECT_EQ(out, message);
}

TEST_F(Netbios, FragmentsWhoseCountsDisagreeAreBadPackets) {
  struct Case {
    const char* what;
    std::vector<Bytes> fragments;
  };
  const Bytes d512 = Pattern(512), d88 = Pattern(88), d10 = Pattern(10);
  // A full fragment holds 512 bytes, so the total fixes the rest: 522 needs two fragments, 512 +
  // 10, numbered 0 and 1, and 20 needs one with 20 bytes. The first row is consistent in itself
  // and fails only because 600 is more than the reader's 560. The others break a relation between
  // the fields, repeat a fragment or carry no data.
  const Case cases[] = {
      {"longer than the reader takes", {Fragment(0, 2, 600, d512), Fragment(1, 2, 600, d88)}},
      {"count does not fit the total", {Fragment(0, 1, 600, d512)}},
      {"number beyond the count", {Fragment(2, 2, 522, d10)}},
      {"data count does not fit the total", {Fragment(0, 1, 20, d10)}},
      {"fragment twice", {Fragment(0, 2, 522, d512), Fragment(0, 2, 522, d512)}},
      {"totals differ", {Fragment(0, 2, 522, d512), Fragment(1, 2, 523, d10)}},
      {"empty message", {Fragment(0, 0, 0, {})}},
  };
  for (const Case& c : cases) {
    // Each row needs a new session, because the bad packet of the row before has ended the old
    // one.
    Connect();
    for (const Bytes& f : c.fragments) ASSERT_EQ(server_.send(server_lsn_, f.data(), f.size()), pl::kNrcOk);
    Bytes out(560);
    std::size_t len = 0;
    EXPECT_EQ(client_.receive_message(client_lsn_, out.data(), out.size(), 2, &len), pl::kNrcBadPacket) << c.what;
    EXPECT_EQ(client_.session_descriptor(client_lsn_), -1) << c.what << ": the session is ended";
  }
  // A header claiming more than 512 data bytes, written past the adapter.
  Connect();
  Bytes f = Fragment(0, 1, 513, Pattern(512));
  // Fragment wrote the true size, 512; this replaces the data count at offset 4.
  pl::put_le16(f.data() + 4, std::uint16_t{513});
  ASSERT_EQ(::send(server_.session_descriptor(server_lsn_), f.data(), f.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(f.size()));
  std::byte raw[pl::kFragmentMax];
  std::size_t got = 0;
  EXPECT_EQ(client_.receive(client_lsn_, raw, &got), pl::kNrcBadPacket);
  EXPECT_EQ(server_.send(server_lsn_, f.data(), 12), pl::kNrcBufferLength) << "sends are checked too";
}

TEST_F(Netbios, ReceiveTimesOutAndAClosedPeerAbortsTheSession) {
  Connect(1);  // 500 ms
  std::byte raw[pl::kFragmentMax];
  std::size_t got = 0;
  EXPECT_EQ(client_.receive(client_lsn_, raw, &got), pl::kNrcTimeOut);
  EXPECT_NE(client_.session_descriptor(client_lsn_), -1) << "a time-out before any byte keeps the session";
  ASSERT_EQ(server_.hang_up(server_lsn_), pl::kNrcOk);
  // The peer's hang-up is reported once as an abort, which also ends the session here, so the send
  // after it finds no such session.
  EXPECT_EQ(client_.receive(client_lsn_, raw, &got), pl::kNrcSessionAborted);
  EXPECT_EQ(client_.send_message(client_lsn_, Pattern(4)), pl::kNrcBadSession);
}

TEST_F(Netbios, AResetWithoutDescriptorsLeftRunsOutOfResources) {
  // The descriptor limit is lowered in a child, so the test program keeps its own. The child
  // asserts nothing and hands the return code back as its exit status, which carries only the low
  // 8 bits.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pl::NetbiosAdapter a;
    // No descriptor above those already open.
    int lowest = ::dup(0);
    ::close(lowest);
    // The limit is one more than the highest descriptor allowed. With 0 to 6 open, the lowest free
    // one is 7, and a limit of 7 leaves no number to hand out.
    rlimit lim{static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
    ::setrlimit(RLIMIT_NOFILE, &lim);
    _exit(a.reset(8, 8));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), pl::kNrcNoResources);
  EXPECT_STREQ(pl::netbios_text(pl::kNrcNoResources), "NetBIOS has run out of resources");
  // A code without a text gives an empty string, not a null pointer.
  EXPECT_STREQ(pl::netbios_text(52), "");
  EXPECT_STREQ(pl::netbios_text(64), "Hardware error");
}

}  // namespace
