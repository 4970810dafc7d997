// The MX lookup against a fake DNS server on loopback.
#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mta/mx.h"
#include "mta_test_util.h"

using V = std::vector<std::string>;

namespace {

// Writes a host name in DNS wire form: a length byte before each label and a zero byte at the end.
// "mx.a" becomes 02 'm' 'x' 01 'a' 00. Labels are not checked against the limit of 63, so the
// names used here must keep to it.
std::string Name(const std::string& host) {
  std::string out;
  std::size_t start = 0;
  while (start < host.size()) {
    std::size_t dot = host.find('.', start);
    if (dot == std::string::npos) dot = host.size();
    out += static_cast<char>(dot - start);
    out += host.substr(start, dot - start);
    start = dot + 1;
  }
  return out + '\0';
}

// Two bytes with the high one first, as DNS wants them: 300 becomes 01 2c.
std::string U16(unsigned v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xff)}; }

struct Mx {
  unsigned preference;
  std::string host;
};
struct Glue {
  std::string host;
  std::string ip;  // four bytes
};

// A reply: id, flags (0x8180 = answer, recursion), the question for qname.
std::string Reply(const std::string& id, unsigned flags, const std::string& qname, const std::vector<Mx>& mx,
                  const std::vector<Glue>& glue) {
  // The header is 12 bytes: id, flags, then the counts for one question, the MX answers, no
  // authority records and the glue. The counts must match the records appended below.
  std::string m = id + U16(flags) + U16(1) + U16(static_cast<unsigned>(mx.size())) + U16(0) +
                  U16(static_cast<unsigned>(glue.size()));
  // Type 15 is MX and class 1 is the Internet.
  m += Name(qname) + U16(15) + U16(1);
  for (const Mx& x : mx) {
    const std::string rd = U16(x.preference) + Name(x.host);
    // The bytes c0 0c are a compression pointer to offset 12, where the question's name starts
    // right behind the header. The next four bytes after type and class are the time to live,
    // 0x12c or 300 seconds, and then comes the length of the record data.
    m += std::string("\xc0\x0c", 2) + U16(15) + U16(1) + std::string("\0\0\x01\x2c", 4) +
         U16(static_cast<unsigned>(rd.size())) + rd;
  }
  for (const Glue& g : glue) {
    // An address record (type 1) has exactly four bytes of data, so ip must be four bytes long.
    m += Name(g.host) + U16(1) + U16(1) + std::string("\0\0\x01\x2c", 4) + U16(4) + g.ip;
  }
  return m;
}

// What the server sends for one query: datagrams, each from the server's
// own socket or from a stranger's.
struct Datagram {
  std::string bytes;
  bool stranger = false;
};
using Behaviour = std::function<std::vector<Datagram>(const std::string& id, const std::string& qname)>;

// A UDP server on a thread of its own that answers query number i with entry i of the script and
// repeats the last entry after that. The script must not be empty. The test thread and the server
// share queries_ and stop_, which are atomic for that reason.
class FakeDns {
 public:
  explicit FakeDns(std::vector<Behaviour> script) : script_(std::move(script)) {
    fd_ = Bound();
    stranger_ = Bound();
    sockaddr_in a{};
    // The sockets are bound to port 0, so the system picks free ports; the chosen one has to be
    // asked for before a client can be pointed at it.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The thread starts last because Run uses the script and both sockets at once.
    thread_ = std::thread([this] { Run(); });
  }
  ~FakeDns() {
    // The thread has to be told to stop and be joined before the sockets are closed, since it may
    // still be polling or sending on them.
    stop_ = true;
    thread_.join();
    ::close(fd_);
    ::close(stranger_);
  }
  int port() const { return port_; }
  int queries() const { return queries_; }

 private:
  static int Bound() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
  }
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The wait ends after 20 milliseconds without a query, so the loop notices stop_ and the
      // destructor does not hang.
      if (::poll(&p, 1, 20) <= 0) continue;
      char b[512];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd_, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &len);
      // The shortest query has 12 header bytes, one for the root name and four for type and class.
      if (n < 17) continue;
      const std::string q(b, static_cast<std::size_t>(n));
      std::string qname;
      // Steps from length byte to length byte. For 02 'm' 'x' 01 'a' 00 the position goes 12, 15,
      // 17 and stops at the zero, giving "mx.a".
      for (std::size_t at = 12; at < q.size() && q[at] != 0; at += 1 + static_cast<unsigned char>(q[at])) {
        if (!qname.empty()) qname += '.';
        qname += q.substr(at + 1, static_cast<unsigned char>(q[at]));
      }
      const Behaviour& b2 = script_[std::min<std::size_t>(queries_, script_.size() - 1)];
      // Counted before the reply goes out, so a client that has its answer already finds its query
      // in the count.
      ++queries_;
      for (const Datagram& d : b2(q.substr(0, 2), qname)) {
        (void)::sendto(d.stranger ? stranger_ : fd_, d.bytes.data(), d.bytes.size(), 0,
                       reinterpret_cast<sockaddr*>(&from), len);
      }
    }
  }
  std::vector<Behaviour> script_;
  int fd_ = -1;
  int stranger_ = -1;
  int port_ = 0;
  std::atomic<int> queries_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class MxLookup : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("InternalMxServerIP", "127.0.0.1", 1);
    ::unsetenv("ExternalMxServerIP");
    MTA_SetDnsTimeout(150, 10);
  }
  void TearDown() override {
    ::unsetenv("InternalMxServerIP");
    // Port and timeouts are set through free functions, not on an object, so they would otherwise
    // carry over into later tests.
    MTA_SetDnsPort(53);
    MTA_SetDnsTimeout(0, 0);
  }
  int Query(FakeDns& dns, const char* domain, SStringList* out) {
    // Each FakeDns has its own port, so the lookup is pointed at it anew.
    MTA_SetDnsPort(dns.port());
    return MxQuery(SString(domain), out);
  }
};

// The length is given because the address contains a null byte, which would end the string early.
const std::string kIpA("\xc0\x00\x02\x01", 4);  // 192.0.2.1
const std::string kIpB("\xc0\x00\x02\x02", 4);  // 192.0.2.2

Behaviour Answer(std::vector<Mx> mx, std::vector<Glue> glue, unsigned flags = 0x8180) {
  // Captures by value: the function runs later on the server's thread, when the arguments of
  // Answer are gone.
  return [=](const std::string& id, const std::string& qname) {
    return std::vector<Datagram>{{Reply(id, flags, qname, mx, glue)}};
  };
}

}  // namespace

TEST_F(MxLookup, ExchangersComeInPreferenceOrder) {
  // b and "localhost" share preference 10 in that order; localhost has no
  // glue and is looked up with the resolver (the hosts file).
  FakeDns dns({Answer({{20, "a.example.com"}, {10, "b.example.com"}, {10, "localhost"}},
                      {{"a.example.com", kIpA}, {"b.example.com", kIpB}, {"B.example.com", kIpA}})});
  SStringList out;
  EXPECT_EQ(Query(dns, "example.com", &out), kMxOK);
  // The glue names b twice, the second time as "B.example.com" with the other address, and the
  // first one counts. The preference is padded to five digits, so sorting the lines as text also
  // sorts by number.
  EXPECT_EQ(Items(out), (V{"00010 b.example.com [192.0.2.2]", "00010 localhost [127.0.0.1]",
                           "00020 a.example.com [192.0.2.1]"}));
}

TEST_F(MxLookup, ResultCodes) {
  struct Case {
    const char* what;
    Behaviour reply;
    int code;
  };
  // The low four bits of the flags are the DNS response code: 3 in 0x8183 means no such name, 2 in
  // 0x8182 a server failure. With 0x8180 and no answers the name exists but has no MX record.
  const Case cases[] = {
      {"no such name", Answer({}, {}, 0x8183), kMxNoSuchName},
      {"server failure", Answer({}, {}, 0x8182), kMxFailed},
      {"no answer records", Answer({}, {}), kMxNoRecord},
      {"silence", [](const std::string&, const std::string&) { return std::vector<Datagram>{}; }, kMxNoAnswer},
      {"preference 7 and 65535",
       Answer({{7, "x.example.com"}, {65535, "y.example.com"}},
              {{"x.example.com", kIpA}, {"y.example.com", kIpB}}),
       kMxOK},
  };
  // Smaller values than in SetUp, since the silent server makes the lookup use up its whole
  // waiting time.
  MTA_SetDnsTimeout(50, 3);
  for (const Case& c : cases) {
    FakeDns dns({c.reply});
    SStringList out;
    EXPECT_EQ(Query(dns, "example.com", &out), c.code) << c.what;
    if (c.code == kMxOK) {
      EXPECT_EQ(Items(out), (V{"00007 x.example.com [192.0.2.1]", "65535 y.example.com [192.0.2.2]"}));
    }
  }
  // A lookup refused for an empty name must leave the caller's list as it was.
  SStringList kept = List({"kept"});
  EXPECT_EQ(MxQuery(SString(""), &kept), kMxFailed);
  EXPECT_EQ(Items(kept), V{"kept"});
  ::setenv("InternalMxServerIP", "not.an.address", 1);
  EXPECT_EQ(MxQuery(SString("example.com"), &kept), kMxFailed);
}

// Replies with another id, from another port, without the answer bit, cut
// short, or for another name are ignored; the true answer after them counts.
TEST_F(MxLookup, MalformedAndForeignRepliesAreIgnored) {
  const std::vector<Mx> mx = {{10, "b.example.com"}};
  const std::vector<Glue> glue = {{"b.example.com", kIpB}};
  // Captures by reference. This holds because mx and glue are declared before dns, so the server's
  // thread is joined before they are destroyed.
  Behaviour bogus = [&](const std::string& id, const std::string& qname) {
    const std::string good = Reply(id, 0x8180, qname, mx, glue);
    std::string otherId = id;
    // XOR with a nonzero value is sure to change the byte, so this id cannot match by chance.
    otherId[0] = static_cast<char>(otherId[0] ^ 0x5a);
    // Flags 0x0180 lack the top bit that marks a reply. Cutting three bytes leaves the last
    // address with one of its four. The last datagram overwrites bytes 6 and 7, the answer count,
    // with 65535, far more than the records it holds.
    return std::vector<Datagram>{
        {Reply(otherId, 0x8180, qname, mx, glue)},
        {good, true},
        {Reply(id, 0x0180, qname, mx, glue)},
        {good.substr(0, good.size() - 3)},
        {Reply(id, 0x8180, "evil.example", mx, glue)},
        {std::string(good.substr(0, 6)) + std::string("\xff\xff", 2) + good.substr(8)},
    };
  };
  FakeDns dns({bogus, Answer(mx, glue)});
  SStringList out;
  EXPECT_EQ(Query(dns, "example.com", &out), kMxOK);
  EXPECT_EQ(Items(out), V{"00010 b.example.com [192.0.2.2]"});
  // The first query gets nothing but bogus replies, so the result can come only from a repeated
  // query.
  EXPECT_GE(dns.queries(), 2);
}

TEST(DnsNames, EncodeAndDecode) {
  // The final dot adds no empty label: 5 bytes for "mail", 8 for "example" and the closing zero
  // make 14.
  EXPECT_EQ(Str(_EncodeName(SString("mail.example."))), std::string("\x04mail\x07"
                                                                    "example\0",
                                                                    14));
  // An empty label in the middle is refused, and so is one of 64 characters, one above the DNS
  // limit of 63.
  EXPECT_EQ(_EncodeName(SString("a..b")).Defined(), 0);
  EXPECT_EQ(_EncodeName(SString(std::string(64, 'x').c_str())).Defined(), 0);
  // "mx" then a pointer to "example" at offset 0: the position moves past
  // the pointer and no further.
  const std::string msg = std::string(
                              "\x07"
                              "example\0",
                              9) +
                          std::string("\x02mx\xc0\x00trailing", 13);
  // The name "example" takes bytes 0 to 8, so "mx" starts at 9. Its three bytes and the two of the
  // pointer end at 14, the position expected below.
  int pos = 9;
  EXPECT_EQ(Str(_DecodeName(SString(msg.data(), static_cast<int>(msg.size())), &pos)), "mx.example");
  EXPECT_EQ(pos, 14);
  // A pointer to offset 0 that itself stands at offset 0. Decoding has to end all the same, with
  // the position just past its two bytes.
  const std::string loop("\xc0\x00", 2);
  pos = 0;
  (void)_DecodeName(SString(loop.data(), 2), &pos);
  EXPECT_EQ(pos, 2);
}

TEST(HostNames, LookupsAndCanonicalNames) {
  // An address in brackets comes back as the address without them.
  EXPECT_EQ(Items(GetHostByName(SString("[10.0.0.1]"))), V{"10.0.0.1"});
  EXPECT_EQ(GetHostByName(SString("")).Defined(), 0);
  ::setenv("DomainName", "example.com", 1);
  ::setenv("HostName", "me.example.com", 1);
  // A name without a dot gets DomainName appended. "localhost" in either case, alone or below the
  // domain, becomes HostName, while "a.b" has a dot already and stays unchanged.
  EXPECT_EQ(Str(CanonicalizeHostName(SString("mailhost"))), "mailhost.example.com");
  EXPECT_EQ(Str(CanonicalizeHostName(SString("LOCALHOST"))), "me.example.com");
  EXPECT_EQ(Str(CanonicalizeHostName(SString("localhost.Example.com"))), "me.example.com");
  EXPECT_EQ(Str(CanonicalizeHostName(SString("a.b"))), "a.b");
  // An address needs four numeric parts; "1.2.3" has three and "[999.x.1.1]" contains a letter, so
  // both give an undefined result.
  EXPECT_EQ(GetHostByAddr(SString("1.2.3")).Defined(), 0);
  EXPECT_EQ(GetHostByAddr(SString("[999.x.1.1]")).Defined(), 0);
  ::unsetenv("DomainName");
  ::unsetenv("HostName");
}
