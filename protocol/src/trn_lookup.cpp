// Host and service lookups of the connection set-up.
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "pl/error.h"
#include "pl/net.h"
#include "protocol/trn.h"

namespace {

// Each thread has one record per lookup kind, and the functions below return pointers into them. A
// result holds until the same thread makes the next lookup of that kind, and the caller must not
// free it.
thread_local MV_ServEnt t_servent;
thread_local MV_HostEnt t_hostent;

// Cuts text that does not fit and always ends it with a zero: size 4 and "http" give "htt". The
// size must be at least 1, as size - 1 would wrap at 0.
void CopyText(char* dst, std::size_t size, const std::string& src) {
  std::size_t n = std::min(size - 1, src.size());
  std::memcpy(dst, src.data(), n);
  dst[n] = 0;
}

}  // namespace

const MV_ServEnt* mv_getservbyname(const char* service, const char* proto) {
  if (service == nullptr) {
    WriteErrLogFormat(TRN_SETUP_LOG, "mv_getservbyname: serv pointer is NULL");
    return nullptr;
  }
  if (proto == nullptr) {
    WriteErrLogFormat(TRN_SETUP_LOG, "mv_getservbyname: proto pointer is NULL");
    return nullptr;
  }
  pl::ServiceEntry e;
  if (!pl::lookup_service(service, proto, &e)) {
    WriteErrLogFormat(TRN_SETUP_LOG,
                      "mv_getservbyname: getservbyname failed\n"
                      "                  service=\"%s\", protocol=\"%s\"",
                      service, proto);
    return nullptr;
  }
  CopyText(t_servent.name, sizeof t_servent.name, e.name);
  CopyText(t_servent.proto, sizeof t_servent.proto, e.proto);
  // The record holds the port in network byte order, so port 80 is stored as the bytes 00 50.
  t_servent.portNet = htons(e.port);
  return &t_servent;
}

const MV_HostEnt* mv_gethostbyname(const char* host) {
  if (host == nullptr) {
    WriteErrLogFormat(TRN_SETUP_LOG, "mv_gethostbyname: host pointer is NULL");
    return nullptr;
  }
  std::vector<std::uint32_t> addrs;
  std::string canonical;
  if (!pl::resolve_ipv4(host, addrs, &canonical)) {
    WriteErrLogFormat(TRN_SETUP_LOG,
                      "mv_gethostbyname: gethostbyname failed\n"
                      "                  host=\"%s\"",
                      host);
    return nullptr;
  }
  MV_HostEnt& h = t_hostent;
  // Clearing comes only after a successful resolve, so a failed lookup leaves the thread's last
  // result alone. It also sets addrCount back to 0, from which the loop below appends.
  std::memset(&h, 0, sizeof h);
  CopyText(h.name, sizeof h.name, canonical);
  // The name asked for becomes an alias only when the resolver answers with a different one.
  if (canonical != host) {
    CopyText(h.aliases[0], sizeof h.aliases[0], host);
    h.aliasCount = 1;
  }
  h.addrType = 2;
  h.addrLength = 4;
  for (std::uint32_t a : addrs) {
    // Addresses beyond the array's size are dropped without an error.
    if (h.addrCount == MV_HOSTENT_MAX_ADDRS) break;
    h.addrsNet[h.addrCount++] = a;
  }
  return &h;
}

// Copies the thread's record into the caller's, which later lookups do not overwrite. On failure
// the entry is not written.
[[nodiscard]] MV_Status mv_rgethostbyname(const char* host, MV_HostEnt* entry) {
  if (host == nullptr) {
    return MV_LogFailure(TRN_SETUP_LOG, TRN_NULL_HOST, "mv_rgethostbyname: NULL host pointer");
  }
  if (entry == nullptr) {
    return MV_LogFailure(TRN_SETUP_LOG, TRN_NULL_HOSTENT, "mv_rgethostbyname: NULL hostent pointer");
  }
  const MV_HostEnt* h = mv_gethostbyname(host);
  if (h == nullptr) {
    return MV_LogFailure(TRN_SETUP_LOG, TRN_HOST_LOOKUP, "mv_rgethostbyname: mv_gethostbyname");
  }
  *entry = *h;
  return 0;
}

[[nodiscard]] MV_Status mv_gethostinetaddr(const char* host, std::uint32_t* addrNet) {
  *addrNet = 0xFFFFFFFFu;
  if (host == nullptr || *host == 0) {
    return MV_LogFailure(TRN_SETUP_LOG, TRN_NO_HOST, "mv_gethostinetaddr: no host argument specified");
  }
  // A numeric address is taken as it stands and costs no host lookup.
  if (pl::parse_ipv4(host, addrNet)) return 0;
  MV_HostEnt entry{};
  if (MV_Status st = mv_rgethostbyname(host, &entry); st != 0) {
    WriteErrLog(TRN_SETUP_LOG, st, "mv_gethostinetaddr: mv_rgethostbyname");
    *addrNet = 0xFFFFFFFFu;
    return st;
  }
  *addrNet = entry.addrsNet[0];
  return 0;
}

// The services entry wins over defaultPort, which counts only when the lookup finds nothing. The
// port is returned in network byte order, and is 0 on failure.
[[nodiscard]] MV_Status mv_getservport(const char* service, std::int32_t defaultPort, std::uint16_t* portNet) {
  *portNet = 0;
  if (service == nullptr || *service == 0) {
    return MV_LogFailure(TRN_SETUP_LOG, TRN_NO_SERVICE, "mv_getservport: no serv argument specified");
  }
  if (const MV_ServEnt* e = mv_getservbyname(service, "tcp")) {
    *portNet = e->portNet;
    return 0;
  }
  // The range check guards the cast to 16 bits: 65536 would become port 0. A caller without a
  // default passes 0 or less.
  if (defaultPort > 0 && defaultPort <= 65535) {
    WriteErrLogFormat(TRN_SETUP_LOG, "mv_getservbyname: using default port %lu",
                      static_cast<std::uint32_t>(defaultPort));
    *portNet = htons(static_cast<std::uint16_t>(defaultPort));
    return 0;
  }
  const std::string file = pl::services_file_path();
  WriteErrLogFormat(TRN_SETUP_LOG,
                    "getservbyname: error, probable cause\n"
                    "                  the service \"%s\" (protocol \"tcp\") has no entry\n"
                    "                  in the services file \"%s\"",
                    service, file.c_str());
  return MV_LogFailure(TRN_SETUP_LOG, TRN_SERVICE_NOT_FOUND, "mv_getservport: mv_getservbyname");
}
