// kaltwonodes: the steps of a two-node installation that go through a
// running engine: giving a node the remote-node record of its peer (the
// administrator's remote-node call, signed on as the node's system
// operator, which also tells a running node connection daemon), printing
// the node connection daemon's pools as the engine reports them, making a
// user, and booking a meeting with a user of the peer node. The
// installation is the one the registry in KALVOR_REGISTRY names.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include "base/usage.h"
#include "client/events.h"
#include "client/items.h"
#include "client/requestq.h"
#include "client/signon.h"
#include "client/snc.h"
#include "client/status_text.h"
#include "nodeadm/admclient.h"
#include "nodeadm/status_text.h"

namespace {

// Runs one command per process against a single engine session. main checks the argument count and
// numbers first, then reads the password and signs on, hands the session to Peer, Stats, User or
// Meeting, and closes it whatever the outcome. The handler's result becomes the exit code: 0 for
// done, 1 for an engine call that failed, 2 for a text too long for its record field, and a code
// of its own for an empty pool list. User and Meeting share MakeUser, and Meeting goes on to sign
// the same session on as the user it made.
constexpr const char* kUsage =
    "usage: kaltwonodes peer NODE PASSWORD-FILE PEER-NODE HOST SERVICE CONNECTIONS\n"
    "       kaltwonodes stats NODE PASSWORD-FILE\n"
    "       kaltwonodes user NODE PASSWORD-FILE SURNAME GIVEN-NAME\n"
    "       kaltwonodes meeting NODE PASSWORD-FILE PEER-NODE PEER-ITEM SURNAME GIVEN-NAME TITLE\n"
    "Signs on to node NODE of the engine on 127.0.0.1 as its system operator with\n"
    "the password on the first line of PASSWORD-FILE. peer gives NODE the\n"
    "remote-node record of PEER-NODE, reached engine to engine (access method 2)\n"
    "through the node connection daemon on HOST with the engine service text\n"
    "SERVICE and CONNECTIONS pooled connections (1 to 255); a record that is\n"
    "there already is left as it is. stats prints one line per connected pool of\n"
    "the daemon: host, service, open, lent and wanted connections, requests and\n"
    "connections given back; it exits with 3 when the daemon has no connected\n"
    "pool. user makes a user of NODE and prints its item id. meeting asks for\n"
    "PEER-NODE's users (a queued request that kalzwsd carries), waits up to a\n"
    "minute until user PEER-ITEM of PEER-NODE is known on NODE, makes a user\n"
    "of NODE, and books for that user a one-hour meeting with TITLE and a\n"
    "comment tomorrow at 10:00 with the peer's user as attendee.\n";

// Differs from the 1 and 2 the handlers return for failures, so a calling script can tell an idle
// daemon from an error.
constexpr int kNoPool = 3;

std::string Text(MV_Status st) { return KalStatusText(st, AdmStatusTexts()); }

// Returns 1 so that callers can report and leave in one return statement.
int Failed(const char* what, MV_Status st) {
  std::fprintf(stderr, "kaltwonodes: %s: %s (%u)\n", what, Text(st).c_str(), static_cast<unsigned>(st));
  return 1;
}

// The whole text must be a decimal number: strtoul leaves end at the first character it cannot
// use, so "12x" is refused, and the empty text is caught by the first test. An overflowing number
// comes back as ULONG_MAX, which is above the upper limits passed here. out is written even when
// the answer is false.
bool Number(const char* text, unsigned long low, unsigned long high, unsigned long* out) {
  char* end = nullptr;
  *out = std::strtoul(text, &end, 10);
  return *text != '\0' && *end == '\0' && *out >= low && *out <= high;
}

// The engine's statistics record: which of its thirteen counters is which.
enum Counter { kFailures, kWaiting, kLent, kOpen, kWanted, kRequests, kChecks, kCancels, kFrees };

// Looks before it adds, so running the command twice ends with 0 both times. Any failure of the
// lookup leads on to the add, whose own status is then the one reported.
int Peer(BaseAccess* ba, std::uint16_t peer, const char* host, const char* service, std::uint8_t connections) {
  KalRemoteNode rec{};
  if (NodeGetById(ba, 0, peer, &rec) == 0) {
    // Prints the stored host and connection count, since they may differ from the ones on the
    // command line.
    std::printf("kaltwonodes: node %u is known already (host %s, %u connections)\n", peer, rec.host, rec.flag);
    return 0;
  }
  // Cleared again so that nothing the failed lookup may have written goes into the new record.
  rec = KalRemoteNode{};
  rec.nodeId = peer;
  rec.flag = connections;
  rec.accessMethod = 2;
  std::snprintf(rec.name, sizeof rec.name, "%u", peer);
  std::snprintf(rec.service, sizeof rec.service, "%s", service);
  std::snprintf(rec.host, sizeof rec.host, "%s", host);
  // snprintf has already cut an overlong text to fit; this test stops the shortened record before
  // it is sent. The field size counts the terminating zero, hence >= here and the minus one in the
  // message.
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
  // The first status other than 0 ends the walk, so an empty list leaves pools at 0.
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

// id is written only on success. Lengths are tested before the copies, so a name is never stored
// shortened.
int MakeUser(BaseAccess* ba, const char* surname, const char* given, XItemId* id) {
  KalItem item{};
  item.itemType = KAL_ITEM_USER;
  if (std::strlen(surname) >= sizeof item.x400Name.surname ||
      std::strlen(given) >= sizeof item.x400Name.givenName) {
    std::fprintf(stderr, "kaltwonodes: the surname takes at most %zu characters, the given name %zu\n",
                 sizeof item.x400Name.surname - 1, sizeof item.x400Name.givenName - 1);
    return 2;
  }
  std::snprintf(item.x400Name.surname, sizeof item.x400Name.surname, "%s", surname);
  std::snprintf(item.x400Name.givenName, sizeof item.x400Name.givenName, "%s", given);
  if (MV_Status st = ItemCreate(ba, &item); st != 0) return Failed("making the user", st);
  *id = item.xItemId;
  return 0;
}

int User(BaseAccess* ba, const char* surname, const char* given) {
  XItemId id{};
  if (int rc = MakeUser(ba, surname, given, &id); rc != 0) return rc;
  std::printf("kaltwonodes: user %s %s is item %u of node %u\n", given, surname, id.itemId, id.nodeId);
  return 0;
}

// Tomorrow at 10:00 (the engine's times are minutes since 1 January 1991).
std::uint32_t TomorrowAtTen() {
  // 7670 days of 86400 seconds.
  constexpr std::int64_t kFrom1970To1991 = 662688000;  // seconds
  // The division drops the time of day, leaving whole days since 1 January 1991. Days change at
  // midnight UTC, as no time zone is applied.
  const std::int64_t today = (static_cast<std::int64_t>(std::time(nullptr)) - kFrom1970To1991) / 86400;
  // 1440 minutes make a day and 600 are ten hours. With the clock at 662700000, 12000 seconds
  // remain after the subtraction, today is 0 and the result is 2040: 2 January 1991 at 10:00.
  return static_cast<std::uint32_t>((today + 1) * 1440 + 600);
}

// The order matters: the peer's user must be known here before it can be named as attendee, and
// the new user must exist before the session can sign on as it.
int Meeting(BaseAccess* ba, std::uint16_t peer, std::uint16_t peerItem, const char* surname, const char* given,
            const char* title) {
  KalEvent ev{};
  EventRecordInit(&ev);
  if (std::strlen(title) >= sizeof ev.title) {
    std::fprintf(stderr, "kaltwonodes: the title takes at most %zu characters\n", sizeof ev.title - 1);
    return 2;
  }
  std::snprintf(ev.title, sizeof ev.title, "%s", title);
  std::uint32_t request = 0;
  // This only queues the request; the loop below watches for its effect, not for the request
  // itself.
  if (MV_Status st = RemoteNodeItemsReq(ba, 0, peer, &request); st != 0)
    return Failed("asking for the peer's users", st);
  // Item first, then node: PEER-ITEM 300 of node 2 is {300, 2}.
  const XItemId attendee{peerItem, peer};
  KalItem known{};
  // Starts as a failure so that the loop is entered.
  MV_Status st = 1;
  // 600 tries with 100 ms between them make the minute. A user known already is found at the first
  // try without sleeping, and after the last try st holds the status to report.
  for (int i = 0; i < 600 && st != 0; ++i) {
    st = ItemGetById(ba, &attendee, &known);
    if (st != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (st != 0) return Failed("waiting a minute for the peer's user", st);
  std::printf("kaltwonodes: %s %s of node %u is known here\n", known.x400Name.givenName, known.x400Name.surname,
              peer);
  XItemId owner{};
  // Done while the session is still the system operator's; the next call turns it into the new
  // user's, and the booking is made as that user.
  if (int rc = MakeUser(ba, surname, given, &owner); rc != 0) return rc;
  if (st = SchedBaseOpenForItem(ba, &owner, "", KAL_SIGNON_SCRAMBLED); st != 0)
    return Failed("signing on as the new user", st);
  MV_ListHandle items = nullptr;
  MV_ListHandle occurrences = nullptr;
  // Start and length in minutes.
  const KalTriple32 when{{TomorrowAtTen(), 60, 0}};
  // From here each step runs only while st is 0, so the first failure skips the rest, still
  // reaches the clean-up below and is the status reported.
  st = MV_ListCreate(&items, sizeof(XItemId), 0, MV_LIST_NODATA, nullptr, nullptr);
  if (st == 0) st = MV_ListCreate(&occurrences, sizeof(KalTriple32), 0, MV_LIST_NODATA, nullptr, nullptr);
  // The owner goes on the list beside the peer's user.
  if (st == 0) st = MV_ListAddTo(items, &owner, nullptr);
  if (st == 0) st = MV_ListAddTo(items, &attendee, nullptr);
  if (st == 0) st = MV_ListAddTo(occurrences, &when, nullptr);
  XEventId event{};
  if (st == 0)
    st = EventCreate(ba, 0, 0, &ev, items, occurrences, "Booked on one node, attended from the other.", nullptr,
                     &event, nullptr);
  // Either list may still be null when an earlier step failed.
  if (items != nullptr) (void)MV_ListDestroy(&items);
  if (occurrences != nullptr) (void)MV_ListDestroy(&occurrences);
  if (st != 0) return Failed("booking the meeting", st);
  std::printf("kaltwonodes: %s %s booked \"%s\" (event %u of node %u) with %s %s of node %u\n", given, surname,
              title, event.id, event.nodeId, known.x400Name.givenName, known.x400Name.surname, peer);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (MV_UsageHelpAsked(argc, argv)) return MV_UsageShow(kUsage);
  // argc counts the program name and the command too, so peer with its six arguments needs 8. At
  // most one of the four flags can be true.
  const bool peer = argc == 8 && std::strcmp(argv[1], "peer") == 0;
  const bool stats = argc == 4 && std::strcmp(argv[1], "stats") == 0;
  const bool user = argc == 6 && std::strcmp(argv[1], "user") == 0;
  const bool meeting = argc == 9 && std::strcmp(argv[1], "meeting") == 0;
  if (!peer && !stats && !user && !meeting)
    return MV_UsageRefuse("kaltwonodes", "unknown command or wrong arguments", kUsage);
  unsigned long node = 0, other = 0, connections = 0;
  // Checks the range only; the sign-on below takes the text of argv[2] itself.
  if (!Number(argv[2], 1, 65535, &node)) return MV_UsageRefuse("kaltwonodes", "NODE is not a node id", kUsage);
  // These limits let the values be narrowed to 16 and 8 bits further down without loss.
  if (peer && (!Number(argv[4], 1, 65535, &other) || !Number(argv[7], 1, 255, &connections)))
    return MV_UsageRefuse("kaltwonodes", "PEER-NODE or CONNECTIONS is out of range", kUsage);
  unsigned long peerItem = 0;
  if (meeting && (!Number(argv[4], 1, 65535, &other) || !Number(argv[5], 256, 65535, &peerItem)))
    return MV_UsageRefuse("kaltwonodes", "PEER-NODE or PEER-ITEM is out of range", kUsage);
  std::string password;
  std::ifstream file(argv[3]);
  // getline drops the line end and ignores later lines. An empty file fails here, while an empty
  // first line counts as an empty password.
  if (!std::getline(file, password)) {
    std::fprintf(stderr, "kaltwonodes: cannot read a password from %s\n", argv[3]);
    return 1;
  }
  BaseAccess* ba = nullptr;
  if (MV_Status st = ansi_NodeOpen("127.0.0.1", argv[2], password.c_str(), &ba); st != 0) {
    (void)ansi_NodeClose(&ba);
    return Failed("signing on as the system operator", st);
  }
  int rc = 0;
  if (peer)
    rc = Peer(ba, static_cast<std::uint16_t>(other), argv[5], argv[6], static_cast<std::uint8_t>(connections));
  else if (stats) rc = Stats(ba);
  else if (user) rc = User(ba, argv[4], argv[5]);
  else
    rc = Meeting(ba, static_cast<std::uint16_t>(other), static_cast<std::uint16_t>(peerItem), argv[6], argv[7],
                 argv[8]);
  (void)ansi_NodeClose(&ba);
  // The handler's result stands; the status of closing the session does not change it.
  return rc;
}
