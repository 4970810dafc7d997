// The DNS mail-exchanger client and the host name functions.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mta/mx.h"
#include "mta/sregex.h"
#include "mta/ssocket.h"
#include "mta/sysutil.h"

namespace {

constexpr int kDefaultPort = 53;
constexpr int kDefaultWaitMs = 5000;
constexpr int kDefaultTries = 10;
constexpr int kReplyBuffer = 2000;
constexpr int kHeaderBytes = 12;
constexpr int kMaxLabel = 63;
constexpr int kMaxName = 255;
constexpr int kResolverBuffer = 16384;
constexpr std::uint16_t kQueryFlags = 0x0100;  // a standard query, recursion desired

// Process-wide settings that _DoMxQuery reads without a lock; set them before queries run in other
// threads.
int g_port = kDefaultPort;
int g_waitMs = kDefaultWaitMs;
int g_tries = kDefaultTries;

// Takes four bytes in network order. The longest result has 15 characters, which with the
// terminator just fills INET_ADDRSTRLEN.
SString Quad(const unsigned char* a) {
  char b[INET_ADDRSTRLEN];
  std::snprintf(b, sizeof b, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
  return SString(static_cast<const char*>(b));
}

SString WithoutTrailingDot(const SString& s) { return s[-1] == '.' ? s.Segment(0, s.Length() - 1) : s; }

// The servers of resolv.conf (IPv4 ones).
SStringList ResolverServers() {
  SStringList out;
  struct __res_state st {};
  // A failed set-up returns no servers, and MxQuery then falls back to the local host.
  if (res_ninit(&st) != 0) return out;
  for (int i = 0; i < st.nscount && i < MAXNS; ++i) {
    const sockaddr_in& sa = st.nsaddr_list[i];
    if (sa.sin_family != AF_INET) continue;
    out.Push(Quad(reinterpret_cast<const unsigned char*>(&sa.sin_addr)));
  }
  res_nclose(&st);
  return out;
}

}  // namespace

// A port outside 1 to 65535 restores the default instead of being refused; the timeout and tries
// below treat zero and negative values the same way.
extern "C" void MTA_SetDnsPort(int port) { g_port = port > 0 && port < 65536 ? port : kDefaultPort; }
extern "C" void MTA_SetDnsTimeout(int milliseconds, int tries) {
  g_waitMs = milliseconds > 0 ? milliseconds : kDefaultWaitMs;
  g_tries = tries > 0 ? tries : kDefaultTries;
}

// Writes a name in DNS wire form, each label after its length byte and a zero byte at the end:
// "mail.ab" becomes 4 m a i l 2 a b 0. An empty name is the root, a single zero byte. An undefined
// string means the name cannot be encoded.
SString _EncodeName(SString name) {
  name = WithoutTrailingDot(name);
  SString out("");
  if (name.Length() > kMaxName) return SString();
  if (name.Length() > 0) {
    const SStringList labels = name.SplitExact(SString("."));
    for (int i = 0; i < labels.Items(); ++i) {
      const SString label = labels.Get(i);
      // An empty label, as in "a..b", would write a zero length and end the name early. A length
      // above 63 would set the bits that mark a compression pointer.
      if (label.Length() == 0 || label.Length() > kMaxLabel) return SString();
      out += static_cast<char>(label.Length());
      out += label;
    }
  }
  out += '\0';
  return out;
}

// Reads the name at *pos and moves *pos past it. With 2 a b 0 at position 12 it returns "ab" and
// leaves *pos at 16. On a broken message *pos becomes the message length and the part read so far
// is returned, so callers must look at *pos to notice.
SString _DecodeName(const SString& message, int* pos) {
  const auto* m = reinterpret_cast<const unsigned char*>(static_cast<const char*>(message));
  const int len = message.Length();
  SString name("");
  int at = *pos;
  bool jumped = false;
  int hops = 0;
  for (;;) {
    if (at < 0 || at >= len) {
      *pos = len;  // ran off the message
      return name;
    }
    if (m[at] >= 64) {
      if (at + 1 >= len || ++hops > len) {  // a pointer loop cannot outlast the message
        *pos = len;
        return name;
      }
      const int target = (m[at] & 3) * 256 + m[at + 1];
      // The name takes up space only as far as its first pointer, which is two bytes long: a
      // pointer at 40 leaves *pos at 42. Labels read after a jump lie elsewhere and must not move
      // *pos.
      if (!jumped) *pos = at + 2;
      jumped = true;
      at = target;
      continue;
    }
    const int n = m[at];
    if (n == 0) {
      if (!jumped) *pos = at + 1;
      return name;
    }
    // The label must lie wholly inside the message before its bytes are copied.
    if (at + 1 + n > len || name.Length() > kMaxName) {
      *pos = len;
      return name;
    }
    if (name.Length() > 0) name += '.';
    name.TryAppend(reinterpret_cast<const char*>(m + at + 1), n);
    at += 1 + n;
    if (!jumped) *pos = at;
  }
}

// Sorts a reply into exchangers by preference, known addresses, and names still to be looked up.
// Returns -1 for a reply that is malformed or not for this question, which makes _DoMxQuery try
// again; other results are final. A -1 may leave the containers partly filled.
int ParseMxReply(const SString& reply, const SString& domain, SNamedStringList& byPreference,
                 SNamedStringList& addresses, SStringList& lookups) {
  const auto* msg = reinterpret_cast<const unsigned char*>(static_cast<const char*>(reply));
  ns_msg handle;
  if (reply.Length() < kHeaderBytes || ns_initparse(msg, reply.Length(), &handle) != 0) return -1;
  // A message without the response flag is itself a query.
  if (ns_msg_getflag(handle, ns_f_qr) == 0) return -1;
  // The reply must answer our question, name compared as text.
  ns_rr rr;
  if (ns_msg_count(handle, ns_s_qd) != 1 || ns_parserr(&handle, ns_s_qd, 0, &rr) != 0 ||
      ns_rr_type(rr) != ns_t_mx || strcasecmp(ns_rr_name(rr), WithoutTrailingDot(domain)) != 0) {
    return -1;
  }
  const int rcode = ns_msg_getflag(handle, ns_f_rcode);
  // The server's verdict counts only now that the question is known to be ours.
  if (rcode == ns_r_nxdomain) return kMxNoSuchName;
  if (rcode != 0) return kMxFailed;
  const int answers = ns_msg_count(handle, ns_s_an);
  if (answers == 0) return kMxNoRecord;
  char name[NS_MAXDNAME];
  for (int i = 0; i < answers; ++i) {
    if (ns_parserr(&handle, ns_s_an, i, &rr) != 0) return -1;
    // Other records, such as a CNAME, may stand among the answers and are passed over.
    if (ns_rr_type(rr) != ns_t_mx || ns_rr_class(rr) != ns_c_in) continue;
    const unsigned char* rd = ns_rr_rdata(rr);
    // Two bytes of preference and at least one byte of name.
    if (ns_rr_rdlen(rr) < 3) return -1;
    // High byte first: 1 and 44 give 256 + 44 = 300, filed under the key "00300".
    const unsigned preference = static_cast<unsigned>(rd[0]) << 8 | rd[1];
    if (ns_name_uncompress(msg, ns_msg_end(handle), rd + 2, name, sizeof name) < 0) return -1;
    char key[8];
    // Five digits hold the largest value, 65535, and the leading zeros make the text sort in
    // _DoMxQuery agree with the numeric order.
    std::snprintf(key, sizeof key, "%.5u", preference);
    const SString exchanger(static_cast<const char*>(name));
    byPreference[SString(static_cast<const char*>(key))].Push(exchanger);
    lookups.Push(exchanger);
  }
  // Addresses sent along with the answer save a separate lookup, so their owners leave the lookups
  // list. Addresses of hosts that are no exchanger are stored too but never reach the result.
  const int extra = ns_msg_count(handle, ns_s_ar);
  for (int i = 0; i < extra; ++i) {
    if (ns_parserr(&handle, ns_s_ar, i, &rr) != 0) return -1;
    if (ns_rr_type(rr) != ns_t_a || ns_rr_class(rr) != ns_c_in || ns_rr_rdlen(rr) != 4) continue;
    const SString owner(ns_rr_name(rr));
    addresses[owner].Push(Quad(ns_rr_rdata(rr)));
    lookups.Delete(owner);  // exact names: glue for another name is no glue
  }
  // Answers that held no MX record at all count as no record.
  return Scalar(byPreference.Keys()) > 0 ? kMxOK : kMxNoRecord;
}

// Asks one server over UDP and appends lines such as "00010 host [ip]" to result, best preference
// first. Result is touched only when the code is kMxOK, so MxQuery can pass the same list to the
// next server after a failure.
int _DoMxQuery(const SString& server, const SString& domain, SStringList* result) {
  in_addr serverIp{};
  // The server must be given as an address; no name is resolved here.
  if (server.Length() == 0 || ::inet_aton(server, &serverIp) == 0) return kMxFailed;
  const SString qname = _EncodeName(domain);
  if (!qname.Defined()) return kMxFailed;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kMxFailed;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // The port stays 0, so the system picks a free one.
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    CloseSocket(static_cast<unsigned>(fd));
    return kMxFailed;
  }
  unsigned char id[2];
  if (!MtaRandomBytes(id, sizeof id)) {
    CloseSocket(static_cast<unsigned>(fd));
    return kMxFailed;
  }
  // The header: id, flags, one question, and zero for the three other counts. The encoded name,
  // type and class follow it.
  std::vector<unsigned char> query = {id[0], id[1], kQueryFlags >> 8, kQueryFlags & 0xff, 0, 1, 0, 0, 0, 0, 0, 0};
  query.insert(query.end(), reinterpret_cast<const unsigned char*>(static_cast<const char*>(qname)),
               reinterpret_cast<const unsigned char*>(static_cast<const char*>(qname)) + qname.Length());
  const unsigned char tail[4] = {0, ns_t_mx, 0, ns_c_in};
  query.insert(query.end(), tail, tail + 4);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = serverIp;
  to.sin_port = htons(static_cast<std::uint16_t>(g_port));

  SNamedStringList byPreference;
  SNamedStringList addresses;
  SStringList lookups;
  int code = -1;
  // One try is one send and one wait, so the defaults can take 10 times 5 seconds, 50 in all. A
  // stray or malformed reply also uses up a try, and the same query with the same id is sent
  // again.
  for (int attempt = 0; attempt < g_tries && code < 0; ++attempt) {
    const ssize_t sent =
        ::sendto(fd, query.data(), query.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (sent != static_cast<ssize_t>(query.size())) {
      CloseSocket(static_cast<unsigned>(fd));
      return kMxFailed;
    }
    pollfd p{fd, POLLIN, 0};
    int ready = 0;
    // A signal restarts the wait at its full length.
    while ((ready = ::poll(&p, 1, g_waitMs)) < 0 && errno == EINTR) {
    }
    if (ready <= 0) continue;
    char buf[kReplyBuffer];
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < kHeaderBytes) continue;
    // Only the server asked may answer, with our id.
    if (from.sin_family != AF_INET || from.sin_addr.s_addr != to.sin_addr.s_addr || from.sin_port != to.sin_port ||
        static_cast<unsigned char>(buf[0]) != id[0] || static_cast<unsigned char>(buf[1]) != id[1]) {
      continue;
    }
    // Drops what an earlier malformed reply may have left behind.
    byPreference.Reset();
    addresses.Reset();
    lookups.Reset();
    code = ParseMxReply(SString(buf, static_cast<int>(n)), domain, byPreference, addresses, lookups);
  }
  CloseSocket(static_cast<unsigned>(fd));
  if (code < 0) return kMxNoAnswer;
  if (code != kMxOK) return code;
  // Only exchangers whose address did not come with the reply are still listed here.
  for (int i = 0; i < lookups.Items(); ++i) addresses[lookups.Get(i)] = GetHostByName(lookups.Get(i));
  SStringList keys = byPreference.Keys();
  keys.Sort();
  for (int k = 0; k < keys.Items(); ++k) {
    const SStringList hosts = byPreference.Get(keys.Get(k));
    for (int h = 0; h < hosts.Items(); ++h) {
      const SStringList ips = addresses.Get(hosts.Get(h));
      for (int a = 0; a < ips.Items(); ++a) {
        if (ips.Get(a).Length() == 0) continue;
        result->Push(keys.Get(k) + " " + hosts.Get(h) + " [" + ips.Get(a) + "]");
      }
    }
  }
  // Exchangers without any address still give kMxOK; the list is then defined but empty, unlike
  // after a failure.
  if (!result->Defined()) result->Reset();
  return kMxOK;
}

// Tries the internal server, then the external one, and stops at the first kMxOK. On failure the
// code of the last server asked is returned.
int MxQuery(const SString& domain, SStringList* result) {
  if (domain.Length() == 0) return kMxFailed;
  result->Undef();
  const SString internal = GetEnv("InternalMxServerIP");
  const SString external = GetEnv("ExternalMxServerIP");
  int code = kMxFailed;
  if (internal.Length() > 0) {
    code = _DoMxQuery(internal, domain, result);
    if (code == kMxOK) return code;
  }
  if (external.Length() > 0) {
    code = _DoMxQuery(external, domain, result);
    if (code == kMxOK) return code;
  }
  // Once either server is configured, the system's resolvers are not asked, even if both
  // configured servers failed.
  if (internal.Length() > 0 || external.Length() > 0) return code;
  SStringList servers = ResolverServers();
  if (servers.Items() == 0) servers.Push("127.0.0.1");
  for (int i = 0; i < servers.Items(); ++i) {
    code = _DoMxQuery(servers.Get(i), domain, result);
    if (code == kMxOK) return code;
  }
  return code;
}

// Returns the IPv4 addresses of a host, or an undefined list when there are none. A dotted
// address, bare or in brackets, is returned as it stands without a lookup.
SStringList GetHostByName(const SString& name) {
  if (name.Length() == 0) return SStringList();
  static thread_local SPerlRegex quad(SString("^\\[?(\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3})\\]?$"));
  const SStringList m = quad.Match(name, 0);
  in_addr ip{};
  // The pattern admits numbers above 255, which inet_aton refuses; inet_aton alone would also take
  // short forms such as "10.1".
  if (m.Items() == 2 && ::inet_aton(m.Get(1), &ip) != 0) return SStringList(m.Get(1));
  hostent he{};
  hostent* res = nullptr;
  int herr = 0;
  std::vector<char> buf(kResolverBuffer);
  if (gethostbyname_r(name, &he, buf.data(), buf.size(), &res, &herr) != 0 || res == nullptr ||
      res->h_addrtype != AF_INET) {
    return SStringList();
  }
  SStringList out;
  // The address list points into buf, so it is copied out before buf goes away.
  for (char** a = res->h_addr_list; *a != nullptr; ++a) out.Push(Quad(reinterpret_cast<unsigned char*>(*a)));
  return out;
}

// Returns the preferred full name first, then the official name, then its aliases.
SStringList GetHostByAddr(SString address) {
  // The shortest dotted address, four single digits and three dots, has 7 characters.
  if (address.Length() < 7) return SStringList();
  address.S("\\s+", SString(""), "g");
  if (address[0] == '[') address = address.Segment(1, address.Length());
  if (address[-1] == ']') address = address.Segment(0, address.Length() - 1);
  static thread_local SPerlRegex quad(SString("^\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$"));
  in_addr ip{};
  if (quad.Match(address, 0).Items() == 0 || ::inet_aton(address, &ip) == 0) return SStringList();
  hostent he{};
  hostent* res = nullptr;
  int herr = 0;
  std::vector<char> buf(kResolverBuffer);
  if (gethostbyaddr_r(&ip, sizeof ip, AF_INET, &he, buf.data(), buf.size(), &res, &herr) != 0 || res == nullptr ||
      res->h_name == nullptr) {
    return SStringList();
  }
  SStringList out(SString(res->h_name));
  const SString official(res->h_name);
  // A short official name gives way to its longest extension: with "mail" official and
  // "mail.ab.net" an alias, the alias wins.
  SString best = official;
  for (char** a = res->h_aliases; *a != nullptr; ++a) {
    const SString alias(*a);
    out.Push(alias);
    // An alias that begins with the official name, compared as text.
    if (alias.Length() > best.Length() && strncasecmp(alias, official, official.Length()) == 0) best = alias;
  }
  out.Unshift(CanonicalizeHostName(best));
  return out;
}

// Replaces the local host's generic names with HostName and completes a name without a dot: "mail"
// with DomainName "ab.net" becomes "mail.ab.net". A name with a dot is returned unchanged, its
// case included.
SString CanonicalizeHostName(SString name) {
  const SString domain = GetEnv("DomainName");
  const SString lower = LowerCase(name);
  if (lower == "localhost" || lower == SString("localhost.") + LowerCase(domain)) return GetEnv("HostName");
  if (name.Index('.') < 0) {
    name += ".";
    name += domain;
  }
  return name;
}
