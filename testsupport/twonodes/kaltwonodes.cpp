// kaltwonodes: the two steps of a two-node installation that go through a
// running engine: giving a node the remote-node record of its peer (the
// administrator's remote-node call, signed on as the node's system
// operator, which also tells a running node connection daemon) and
// printing the node connection daemon's pools as the engine reports them.
// The installation is the one the registry in KALVOR_REGISTRY names.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "base/usage.h"
#include "client/requestq.h"
#include "client/snc.h"
#include "client/status_text.h"
#include "nodeadm/admclient.h"
#include "nodeadm/status_text.h"

namespace {

constexpr const char* kUsage =
    "usage: kaltwonodes peer NODE PASSWORD-FILE PEER-NODE HOST SERVICE CONNECTIONS\n"
    "       kaltwonodes stats NODE PASSWORD-FILE\n"
    "Signs on to node NODE of the engine on 127.0.0.1 as its system operator with\n"
    "the password on the first line of PASSWORD-FILE. peer gives NODE the\n"
    "remote-node record of PEER-NODE, reached engine to engine (access method 2)\n"
    "through the node connection daemon on HOST with the engine service text\n"
    "SERVICE and CONNECTIONS pooled connections (1 to 255); a record that is\n"
    "there already is left as it is. stats prints one line per connected pool of\n"
    "the daemon: host, service, open, lent and wanted connections, requests and\n"
    "connections given back; it exits with 3 when the daemon has no connected\n"
    "pool.\n";

constexpr int kNoPool = 3;

std::string Text(MV_Status st) { return KalStatusText(st, AdmStatusTexts()); }

int Failed(const char* what, MV_Status st) {
  std::fprintf(stderr, "kaltwonodes: %s: %s (%u)\n", what, Text(st).c_str(), static_cast<unsigned>(st));
  return 1;
}

bool Number(const char* text, unsigned long low, unsigned long high, unsigned long* out) {
  char* end = nullptr;
  *out = std::strtoul(text, &end, 10);
  return *text != '\0' && *end == '\0' && *out >= low && *out <= high;
}

// The engine's statistics record: which of its thirteen counters is which.
enum Counter { kFailures, kWaiting, kLent, kOpen, kWanted, kRequests, kChecks, kCancels, kFrees };

int Peer(BaseAccess* ba, std::uint16_t peer, const char* host, const char* service, std::uint8_t connections) {
  KalRemoteNode rec{};
  if (NodeGetById(ba, 0, peer, &rec) == 0) {
    std::printf("kaltwonodes: node %u is known already (host %s, %u connections)\n", peer, rec.host, rec.flag);
    return 0;
  }
  rec = KalRemoteNode{};
  rec.nodeId = peer;
  rec.flag = connections;
  rec.accessMethod = 2;
  std::snprintf(rec.name, sizeof rec.name, "%u", peer);
  std::snprintf(rec.service, sizeof rec.service, "%s", service);
  std::snprintf(rec.host, sizeof rec.host, "%s", host);
  if (std::strlen(host) >= sizeof rec.host || std::strlen(service) >= sizeof rec.service) {
    std::fprintf(stderr, "kaltwonodes: the host takes at most %zu characters, the service %zu\n",
                 sizeof rec.host - 1, sizeof rec.service - 1);
    return 2;
  }
  if (MV_Status st = ansi_AddRemoteNode(ba, &rec); st != 0) return Failed("adding the remote node", st);
  std::printf("kaltwonodes: node %u reached on %s through the node connection daemon, %u connections\n", peer,
              host, connections);
  return 0;
}

int Stats(BaseAccess* ba) {
  std::uint32_t connects = 0, disconnects = 0;
  MV_ListHandle list = nullptr;
  if (MV_Status st = SNC_StatsGet(ba, 0, &connects, &disconnects, &list); st != 0)
    return Failed("the node connection daemon's statistics", st);
  int pools = 0;
  char host[KAL_SNC_HOST_SIZE];
  KalSncStatsElement e{};
  for (MV_Status st = MV_ListGetFirst(list, host, &e); st == 0; st = MV_ListGetNext(list, host, &e)) {
    const auto& c = e.stats.counters;
    std::printf("pool %s %s: %u open, %u lent, %u wanted, %u requests, %u given back\n", e.stats.host,
                e.stats.service, c[kOpen], c[kLent], c[kWanted], c[kRequests], c[kFrees]);
    ++pools;
  }
  (void)SncStatsListDestroy(&list);
  std::printf("daemon: %u sessions connected, %u disconnected\n", connects, disconnects);
  return pools > 0 ? 0 : kNoPool;
}

}  // namespace

int main(int argc, char** argv) {
  if (MV_UsageHelpAsked(argc, argv)) return MV_UsageShow(kUsage);
  const bool peer = argc == 8 && std::strcmp(argv[1], "peer") == 0;
  const bool stats = argc == 4 && std::strcmp(argv[1], "stats") == 0;
  if (!peer && !stats) return MV_UsageRefuse("kaltwonodes", "unknown command or wrong arguments", kUsage);
  unsigned long node = 0, other = 0, connections = 0;
  if (!Number(argv[2], 1, 65535, &node)) return MV_UsageRefuse("kaltwonodes", "NODE is not a node id", kUsage);
  if (peer && (!Number(argv[4], 1, 65535, &other) || !Number(argv[7], 1, 255, &connections)))
    return MV_UsageRefuse("kaltwonodes", "PEER-NODE or CONNECTIONS is out of range", kUsage);
  std::string password;
  std::ifstream file(argv[3]);
  if (!std::getline(file, password)) {
    std::fprintf(stderr, "kaltwonodes: cannot read a password from %s\n", argv[3]);
    return 1;
  }
  BaseAccess* ba = nullptr;
  if (MV_Status st = ansi_NodeOpen("127.0.0.1", argv[2], password.c_str(), &ba); st != 0) {
    (void)ansi_NodeClose(&ba);
    return Failed("signing on as the system operator", st);
  }
  const int rc =
      peer ? Peer(ba, static_cast<std::uint16_t>(other), argv[5], argv[6], static_cast<std::uint8_t>(connections))
           : Stats(ba);
  (void)ansi_NodeClose(&ba);
  return rc;
}
