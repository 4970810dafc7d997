// The host and pool tables built from the remote-node records, each pool's
// section of "kalvor.ini", and the reduction of the pools to the descriptor
// limit.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "base/mv_list.h"
#include "base/profile.h"
#include "pl/net.h"
#include "snc_daemon.h"
#include "sncd_status.h"

namespace {

// Goes into a pool's parameters together with the two sizes below, whatever the ini file says; of
// the block sizes the file sets tr_block alone. The three must keep the order minimum, default,
// maximum.
constexpr std::uint32_t kSessionMinBlock = 1024;
constexpr std::uint32_t kSessionMaxBlock = 32768;
constexpr std::uint32_t kSessionDefBlock = 16384;
constexpr std::uint8_t kStaticCache = 10;
constexpr std::uint8_t kDynamicCache = 5;
// Descriptors the daemon keeps for itself besides one per pool.
constexpr std::int64_t kReservedDescriptors = 5;

// Null stands for the engine's own source. The pointer is borrowed, so a source set here has to
// outlive each use made through Source().
SncNodeSource* gSource = nullptr;

SncNodeSource& Source() { return gSource != nullptr ? *gSource : SncEngineNodeSource(); }

// A text of a fixed field of the node record, never read past its end.
std::string FieldText(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

// The access service a record names: "kaleng", "kaldir", or empty when it is neither.
std::string AccessService(const KalRemoteNode& record) {
  // The text is made canonical before it is compared, so an engine's own name for its service is
  // recognised as well. Callers take the empty result as a record to skip.
  const std::string name = SncCanonicalService(FieldText(record.service, sizeof record.service));
  if (name == SNC_SERVICE_KALENG) return SNC_SERVICE_KALENG;
  if (name == SNC_SERVICE_KALDIR) return SNC_SERVICE_KALDIR;
  return {};
}

// An engine has a pool per node, so node 12 gives "kaleng,12". The directory service has a single
// pool per host: records of several nodes of that host share the id "kaldir" and their counts add
// up in UpdateService.
std::string ServiceId(const std::string& access, std::uint16_t node) {
  return access == SNC_SERVICE_KALENG ? access + "," + std::to_string(node) : access;
}

// Whether a re-read in this mode touches the record's pool. One host and
// service means that pool alone: the other engines of the host keep what
// they have.
bool ModeTakes(std::int32_t mode, const char* service, const std::string& access, std::uint16_t node) {
  // Compares the bare access name, so "kaleng" takes the engines of all nodes, while the next test
  // needs the full id and "kaleng" alone matches no engine there.
  if (mode == SNC_UPDATE_SERVICE) return service != nullptr && access == service;
  if (mode == SNC_UPDATE_ONE) return service != nullptr && ServiceId(access, node) == service;
  return true;
}

// One key read with its default; a failure other than a missing section or
// key is logged as "caller: getter(key)" and stops the read.
class KeyReader {
 public:
  // Keeps the three pointers without copying the texts, so the strings behind them must stay
  // unchanged and alive as long as the reader is used.
  KeyReader(const char* file, const char* section, const char* caller)
      : file_(file), section_(section), caller_(caller) {}

  // T is deduced from both value and def, so a default must have exactly the type of its target.
  // That is why callers write std::uint16_t{30} or 64u and not a plain number.
  template <typename T, typename Getter>
  bool Read(Getter getter, const char* getterName, const char* key, T* value, T def) {
    // The first failure is sticky: later reads do nothing and log nothing. A caller can issue a
    // row of reads and test status() once at the end.
    if (status_ != 0) return false;
    const MV_Status st = getter(file_, section_, key, value, def);
    if (st != 0 && IsProfileError(st)) {
      status_ = st;
      WriteErrLog(MASTER_LOG, st, (std::string(caller_) + ": " + getterName + "(" + key + ")").c_str());
      return false;
    }
    return true;
  }
  MV_Status status() const { return status_; }

 private:
  const char* file_;
  const char* section_;
  const char* caller_;
  MV_Status status_ = 0;
};

// Reads the keys into locals and copies them to the pool after the last read has succeeded, so a
// failed read leaves the pool's settings as they were. The receive time-out default is the one
// thing that differs between the two services.
MV_Status ReadPoolOptions(const char* iniFile, const char* section, SncService* service, std::uint16_t recvDefault,
                          const char* caller) {
  KeyReader r(iniFile, section, caller);
  std::uint16_t recv = 0, send = 0, connectTimeout = 0;
  std::uint32_t block = 0, sendCleanup = 0, recvCleanup = 0, maxWait = 0, period = 0, lost = 0, firstRetry = 0;
  r.Read(MV_GetProfileU16, "MV_GetProfileU16", "tr_recv_timeout", &recv, recvDefault);
  r.Read(MV_GetProfileU16, "MV_GetProfileU16", "tr_send_timeout", &send, std::uint16_t{0});
  r.Read(MV_GetProfileU32, "MV_GetProfileU32", "tr_block", &block, 0u);
  r.Read(MV_GetProfileU16, "MV_GetProfileU16", "connect_timeout", &connectTimeout, std::uint16_t{30});
  r.Read(MV_GetProfileU32, "MV_GetProfileU32", "send_cleanup_timeout", &sendCleanup, 1000000u);
  r.Read(MV_GetProfileU32, "MV_GetProfileU32", "recv_cleanup_timeout", &recvCleanup, 1000000u);
  r.Read(MV_GetProfileU32, "MV_GetProfileU32", "max_wait_before_retry", &maxWait, 64u);
  r.Read(MV_GetProfileU32, "MV_GetProfileU32", "unstable_net_period", &period, 5u);
  r.Read(MV_GetProfileU32, "MV_GetProfileU32", "unstable_net_lost_per_min", &lost, 1u);
  r.Read(MV_GetProfileU32, "MV_GetProfileU32", "unstable_net_first_retry", &firstRetry, 32u);
  // The results of the reads above are ignored because this one test catches a failure in any of
  // them.
  if (r.status() != 0) return r.status();
  service->params.recv_timeout = recv;
  service->params.send_timeout = send;
  service->params.blocksiz = block;
  service->params.min_blocksiz = kSessionMinBlock;
  service->params.max_blocksiz = kSessionMaxBlock;
  service->params.def_blocksiz = kSessionDefBlock;
  service->params.static_cache = kStaticCache;
  service->params.dynamic_cache = kDynamicCache;
  service->connect_timeout = connectTimeout;
  // The file counts milliseconds and minutes; the pool keeps microseconds and
  // seconds. A value whose product does not fit is kept at the largest that does.
  const auto times = [](std::uint32_t v, std::uint32_t f) {
    // The product is formed in 64 bits before it is capped. The default of 1000000 ms becomes
    // 1000000000 microseconds and fits; 5000000 ms would be 5000000000, above 4294967295, and is
    // kept at that maximum.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{v} * f, 0xFFFFFFFFu));
  };
  service->sendCleanupTimeout = times(sendCleanup, 1000);
  service->recvCleanupTimeout = times(recvCleanup, 1000);
  service->maxWaitBeforeRetry = times(maxWait, 60);
  service->unstablePeriod = times(period, 60);
  // A plain number of losses, so it is not scaled like the times around it.
  service->unstableLost = lost;
  service->unstableWaitBeforeRetry = times(firstRetry, 60);
  return 0;
}

}  // namespace

MV_Status SncThisHostName(std::string* name) {
  // A name that is too long is refused, not cut, since the records are asked for by this name and
  // a shortened one could belong to another host.
  if (!pl::host_name(*name) || name->empty() || name->size() > SNC_HOSTNAME_MAX) {
    WriteErrLog(SNCD_LOG, SNCD_HOSTNAME_FAIL, "SncUpdateContext: gethostname");
    return SNCD_HOSTNAME_FAIL;
  }
  return 0;
}

// Passing null brings the engine's source back. Ownership stays with the caller.
void SncNodeSourceSet(SncNodeSource* source) { gSource = source; }

// Splits the section name at its first comma, since a service id such as "kaleng,12" has a comma
// of its own. The service part is compared before the host is resolved, so a section like
// "ALL,kaleng,ALL" is turned down without a host lookup.
bool ValidSection(const char* sectionName, std::uint32_t address, const char* serviceId) {
  const std::string_view name(sectionName);
  const std::size_t comma = name.find(',');
  if (comma == std::string_view::npos) return false;
  // Only the exact service id after the host part: "peer1,kaleng,120" is
  // node 120's section, never node 12's.
  if (name.substr(comma + 1) != serviceId) return false;
  const std::string host(name.substr(0, comma));
  std::uint32_t resolved = 0;
  // A host that does not resolve merely makes this section no match; the search goes on with the
  // next section.
  if (Source().Resolve(host, &resolved) != 0) {
    WriteErrLogFormat(SNCD_LOG, "ValidSection: mv_gethostinetaddr(%s)", host.c_str());
    return false;
  }
  // Addresses are compared, not names, so a section may use another name of the same host.
  return resolved == address;
}

// Receives time out after 60 by default here, against 0 for the directory service below.
MV_Status GetKalengOptions(const char* iniFile, const char* section, SncService* service) {
  return ReadPoolOptions(iniFile, section, service, 60, "GetKalengOptions");
}

MV_Status GetKaldirOptions(const char* iniFile, const char* section, SncService* service) {
  return ReadPoolOptions(iniFile, section, service, 0, "GetKaldirOptions");
}

// Chooses the ini section for a pool and reads its options: the first section in the file whose
// host and service id match, else the general one for the access service. On a match the pool
// remembers the section's name; otherwise inisection keeps what the caller put there.
MV_Status GetConnectionOptions(const char* iniFile, const SncHost& host, SncService* service) {
  MV_ListHandle sections = nullptr;
  MV_Status st = MV_GetProfileSections(iniFile, &sections);
  // Two sections of the same name would leave it open which settings count, so the pool is not
  // built at all. The case has its own log text because the cure is an edit of the file.
  if (st == PROFILE_SECTION_EXISTS) {
    WriteErrLog(SNCD_LOG, st, "GetConnectionOptions: duplicate sections in kalvor ini file");
    return st;
  }
  if (st != 0) {
    WriteErrLog(SNCD_LOG, st, "GetConnectionOptions: MV_GetProfileSections");
    return st;
  }
  std::uint32_t idSize = 0;
  st = MV_ListGetIdSize(sections, &idSize);
  std::vector<std::string> names;
  if (st == 0) {
    // One extra zero byte keeps an id of full length terminated, and the buffer is made once, from
    // the size the list reports.
    std::vector<char> id(idSize + 1, '\0');
    // The profile library lists the sections last first.
    for (MV_Status g = MV_ListGetFirst(sections, id.data(), nullptr); g == 0;
         g = MV_ListGetNext(sections, id.data(), nullptr))
      names.insert(names.begin(), std::string(id.data(), strnlen(id.data(), idSize)));
  }
  (void)MV_ListDestroy(&sections);
  // The list has been destroyed by now, so this exit holds nothing that still needs release.
  if (st != 0) {
    WriteErrLog(SNCD_LOG, st, "GetConnectionOptions: MV_ListGetIdSize");
    return st;
  }
  // Whatever is not exactly "kaldir" counts as an engine. This relies on UpdateHostAndService
  // having turned away records of other services before a pool is made.
  const bool engine = service->serviceId != SNC_SERVICE_KALDIR;
  const std::string access = engine ? SNC_SERVICE_KALENG : SNC_SERVICE_KALDIR;
  // Gives "ALL,kaleng,ALL" or "ALL,kaldir,ALL". If the file lacks this section too, the reads fall
  // back to the defaults in ReadPoolOptions, because a missing section is not an error there.
  std::string chosen = "ALL," + access + ",ALL";
  // Inserting at the front has put the names back into file order, so the earliest matching
  // section wins when several fit the host.
  for (const std::string& name : names) {
    if (name.size() <= SNC_INISECTION_MAX &&
        ValidSection(name.c_str(), host.inetAddr, service->serviceId.c_str())) {
      service->inisection = name;
      chosen = name;
      break;
    }
  }
  return engine ? GetKalengOptions(iniFile, chosen.c_str(), service)
                : GetKaldirOptions(iniFile, chosen.c_str(), service);
}

// Finds or creates the pool of a record and adds the record's flag to its connection count.
// Options are read when the pool is created; a pool that already exists keeps them, so a re-read
// changes counts and not settings.
MV_Status UpdateService(SncContext* context, std::int32_t mode, SncHost* host, const KalRemoteNode& record) {
  const std::string access = AccessService(record);
  const std::string serviceId = ServiceId(access, record.nodeId);
  auto it = std::find_if(host->servicelist.begin(), host->servicelist.end(),
                         [&](const SncService& s) { return s.serviceId == serviceId; });
  if (it == host->servicelist.end()) {
    // Built as a local and added to the host after its options were read, so a failing ini file
    // never leaves a half-filled pool in the table.
    SncService service;
    service.serviceId = serviceId;
    service.nodeId = record.nodeId;
    service.version = access == SNC_SERVICE_KALENG ? SNC_KALENG_VERSION : SNC_KALDIR_VERSION;
    // A name for the pool to go by when no section of its own is found; GetConnectionOptions
    // replaces it on a match.
    service.inisection = host->hostName + "," + serviceId;
    service.lastReset = SncNow();
    if (MV_Status st = GetConnectionOptions(context->iniFile.c_str(), *host, &service); st != 0) return st;
    host->servicelist.push_back(std::move(service));
    it = std::prev(host->servicelist.end());
    // Counted at startup alone, because the descriptor budget worked out at the end of
    // SncUpdateContext is the place where this number is subtracted.
    if (mode == SNC_UPDATE_STARTUP) ++context->serviceCount;
  }
  // At startup the flag goes straight into the connections to open: two records of one pool with
  // flags 2 and 3 give 5. A re-read gathers the sum apart, so that ResetKalsncContext can compare
  // it with what the pool already has.
  if (mode == SNC_UPDATE_STARTUP) {
    it->numToConnect += record.flag;
    context->configuredTotal += record.flag;
  } else {
    it->resetNumToConnect += record.flag;
  }
  return 0;
}

// Carries one record into the tables. A record that is faulty or not wanted in this mode returns
// 0, so the records after it are still taken; a failure of UpdateService ends the whole update.
MV_Status UpdateHostAndService(SncContext* context, std::int32_t mode, const char* dotted, const char* service,
                               const KalRemoteNode& record) {
  const std::string hostName = FieldText(record.host, sizeof record.host);
  if (hostName.empty()) {
    WriteErrLogFormat(SNCD_LOG, "Kalsncd: Found invalid host name in database");
    return 0;
  }
  // Never a cut copy: a shortened name could be another host's.
  if (hostName.size() > SNC_HOSTNAME_MAX) {
    WriteErrLogFormat(SNCD_LOG, "Kalsncd: host name of node %u is longer than %u characters", record.nodeId,
                      static_cast<unsigned>(SNC_HOSTNAME_MAX));
    return 0;
  }
  std::uint32_t address = 0;
  if (MV_Status st = Source().Resolve(hostName, &address); st != 0) {
    WriteErrLog(SNCD_LOG, st, ("UpdateHostAndService: mv_gethostinetaddr(" + hostName + ")").c_str());
    return 0;
  }
  const std::string addressText = SncDottedAddress(address);
  // The address is known only after the lookup, so the host filter of a single-pool re-read has to
  // stand here.
  if (mode == SNC_UPDATE_ONE && (dotted == nullptr || addressText != dotted)) return 0;
  // Checked for every record, so that no pool is ever made for a service the
  // daemon cannot serve.
  const std::string access = AccessService(record);
  if (access.empty()) {
    WriteErrLogFormat(SNCD_LOG, "Kalsncd: Found invalid service name in database");
    return 0;
  }
  // Tested before the host is looked up or added, so a record outside the re-read does not leave
  // an empty host behind.
  if (!ModeTakes(mode, service, access, record.nodeId)) return 0;
  // Hosts are keyed by address. Two names of one address share an entry, and the name that came
  // first is kept.
  auto host = std::find_if(context->hostlist.begin(), context->hostlist.end(),
                           [&](const SncHost& h) { return h.dotted == addressText; });
  if (host == context->hostlist.end()) {
    SncHost added;
    added.dotted = addressText;
    added.inetAddr = address;
    added.hostName = hostName;
    context->hostlist.push_back(std::move(added));
    host = std::prev(context->hostlist.end());
  }
  return UpdateService(context, mode, &*host, record);
}

// Walks the local nodes and, for each, the remote nodes recorded for it, feeding the records to
// UpdateHostAndService. A failure on the way returns at once and what was entered before it stays
// in the tables. Re-reads expect the gathered counts to have been zeroed with ResetNumToConnect
// first.
MV_Status SncUpdateContext(SncContext* context, std::int32_t mode, const char* dotted, const char* service) {
  std::string thisHost;
  if (MV_Status st = SncThisHostName(&thisHost); st != 0) return st;
  std::uint16_t waitMinutes = 0;
  KeyReader r(context->iniFile.c_str(), context->section.c_str(), "SncUpdateContext");
  if (!r.Read(MV_GetProfileU16, "MV_GetProfileU16", "wait_sbh", &waitMinutes, std::uint16_t{5})) return r.status();
  // Kept in seconds within 16 bits: a longer pause waits the longest that fits.
  const auto waitSeconds = static_cast<std::uint16_t>(std::min<std::uint32_t>(waitMinutes * 60u, 0xFFFFu));

  // The engine may name its own service by the record's text.
  const std::string wanted = service != nullptr ? SncCanonicalService(service) : std::string();
  // From here service points into wanted, which therefore must live until the loops are done.
  if (service != nullptr) service = wanted.c_str();

  std::vector<std::uint16_t> nodes;
  if (MV_Status st = Source().LocalNodes(*context, &nodes); st != 0) return st;
  for (std::uint16_t node : nodes) {
    std::vector<KalRemoteNode> records;
    if (MV_Status st = Source().RemoteNodes(*context, node, thisHost, waitSeconds, &records); st != 0) return st;
    for (const KalRemoteNode& record : records)
      if (MV_Status st = UpdateHostAndService(context, mode, dotted, service, record); st != 0) return st;
  }
  // A re-read leaves the limit alone; its additions are held within max_socket later, when they
  // are applied pool by pool.
  if (mode != SNC_UPDATE_STARTUP) return 0;

  // A max_socket of 0 means that none was set, and the descriptor limit takes its place.
  std::int64_t limit = context->max_socket != 0 ? context->max_socket : context->descriptorLimit;
  const std::int64_t room =
      std::int64_t{context->descriptorLimit} - std::int64_t{context->serviceCount} - kReservedDescriptors;
  // With 1024 descriptors and 19 pools the room is 1024 - 19 - 5 = 1000. A negative room becomes
  // 0, and the result is stored as the limit that later additions are measured against.
  limit = std::max<std::int64_t>(std::min(limit, room), 0);
  context->max_socket = static_cast<std::int32_t>(limit);
  if (limit < std::int64_t{context->configuredTotal}) return LimitConnections(context);
  return 0;
}

// Scales the pools down in two steps: a walk that takes a percentage from the pools it reaches,
// then an exact trim from the last pool backwards. The trim is what guarantees the limit, since
// the walk rounds and keeps pools at one.
MV_Status LimitConnections(SncContext* context) {
  const std::int64_t total = context->configuredTotal;
  const std::int64_t limit = std::max<std::int32_t>(context->max_socket, 0);
  // A total of 0 must leave here, as the percentage below divides by it.
  if (total == 0 || limit >= total) return 0;
  const std::int64_t excess = total - limit;
  // Rounded down: 100 configured against a limit of 80 gives 20, while 1000 against 999 gives 0.
  const std::int64_t percent = excess * 100 / total;
  WriteErrLogFormat(MASTER_LOG,
                    "WARNING: The number of configured connection(%d) is exceeding the file des-\n"
                    "         criptor limit(%d). Reducing the number of connections by %d%%.",
                    static_cast<int>(total), static_cast<int>(limit), static_cast<int>(percent));
  std::int64_t services = 0;
  for (const SncHost& host : context->hostlist) services += static_cast<std::int64_t>(host.servicelist.size());
  std::int64_t running = 0;
  std::int64_t counter = 1;
  for (SncHost& host : context->hostlist) {
    for (SncService& service : host.servicelist) {
      std::int64_t n = service.numToConnect;
      // A pool that opens nothing stays at nothing.
      if (n > 0) {
        // With 20 percent a pool of 10 loses 2 and keeps 8. A pool of 3 would lose 0 by the
        // division, so the minimum of 1 applies and it keeps 2.
        const std::int64_t r = std::max<std::int64_t>(n * percent / 100, 1);
        // The walk never takes a pool below one; a pool of 2 or 1 ends at 1.
        n = n - r < 2 ? 1 : n - r;
        running += n;
        // Once the running sum is over the limit, one more is taken from a pool that can spare it,
        // which makes up for the rounding.
        if (running > limit && n > 1) {
          --n;
          --running;
        }
        service.numToConnect = static_cast<std::uint32_t>(n);
      }
      ++counter;
      if (services > excess && counter > excess) break;
    }
  }
  // Whatever the walk left above the limit (pools it did not reach, pools
  // kept at one) comes off last pool first, down to 0 where nothing else is
  // left: the pools together never need more descriptors than the daemon has.
  std::int64_t sum = 0;
  for (const SncHost& host : context->hostlist)
    for (const SncService& service : host.servicelist) sum += service.numToConnect;
  // The first round stops at one connection per pool, the second may go to none. With a limit of 2
  // and three pools at 1 the first round finds nothing to cut and the second takes the last pool
  // to 0.
  for (std::uint32_t floor : {1u, 0u}) {
    for (auto host = context->hostlist.rbegin(); host != context->hostlist.rend() && sum > limit; ++host) {
      for (auto service = host->servicelist.rbegin(); service != host->servicelist.rend() && sum > limit;
           ++service) {
        // Computed in signed 64 bits: a pool already at 0 gives -1 against the floor of 1 and is
        // skipped, where unsigned arithmetic would wrap to a huge cut.
        const std::int64_t cut = std::min<std::int64_t>(sum - limit, std::int64_t{service->numToConnect} - floor);
        if (cut <= 0) continue;
        service->numToConnect -= static_cast<std::uint32_t>(cut);
        sum -= cut;
        if (service->numToConnect == 0)
          WriteErrLogFormat(SNCD_LOG, "Kalsncd: no connection to %s (%s) %s within the descriptor limit",
                            host->hostName.c_str(), host->dotted.c_str(), service->serviceId.c_str());
      }
    }
  }
  return 0;
}
