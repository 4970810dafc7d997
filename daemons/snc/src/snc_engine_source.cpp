// The daemon's tables from the real installation: the numeric sections of
// "kalvor.ini", each local node's remote-node records read from the local
// engine with the client library, and host lookups by the resolver.
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/mv_list.h"
#include "base/ntsys.h"
#include "client/baseaccess.h"
#include "client/requestq.h"
#include "client/requests.h"
#include "client/signon.h"
#include "client/status.h"
#include "host/kal_startup.h"
#include "protocol/trn.h"
#include "snc_connect.h"
#include "snc_daemon.h"
#include "sncd_status.h"

namespace {

// The protocol words of the base open: the current level, and the older one
// an engine that does not know it answers CAL_DB_VERSION_UNKNOWN to.
constexpr std::uint32_t kProtocolCurrent = 0x80000001;
constexpr std::uint32_t kProtocolOlder = 0x80000000;
// The section the daemon opens its local nodes with.
constexpr const char* kLocalSection = "SNCSBH";
constexpr std::uint32_t kClientKindDaemon = 0;
constexpr std::uint32_t kAccessEngineToEngine = 2;

void CloseAccess(BaseAccess** ba, const char* step) {
  if (*ba == nullptr) return;
  const MV_Status st = SchedBaseClose(ba);
  if (st != 0 && st != CAL_BASE_NOT_OPEN) WriteErrLog(SNCD_LOG, st, step);
}

// Opens one local node, waiting while its database cannot be accessed.
MV_Status OpenLocalNode(const SncContext& context, std::uint16_t node, const std::string& thisHost,
                        std::uint16_t waitSeconds, BaseAccess** ba) {
  for (;;) {
    std::uint16_t id = node;
    MV_Status st =
        SchedBaseOpenExt(ba, kProtocolCurrent, &id, context.iniFile.c_str(), kLocalSection, thisHost.c_str());
    if (st == CAL_DB_VERSION_UNKNOWN) {
      CloseAccess(ba, "SncUpdateContext: SchedBaseClose");
      id = node;
      st = SchedBaseOpenExt(ba, kProtocolOlder, &id, context.iniFile.c_str(), kLocalSection, thisHost.c_str());
    }
    if (st == 0) return 0;
    CloseAccess(ba, "SncUpdateContext: SchedBaseClose");
    if (st != CAL_DB_UNAVAILABLE) {
      WriteErrLog(SNCD_LOG, st, "SncUpdateContext: SchedBaseOpenExt");
      return st;
    }
    WriteErrLogFormat(SNCD_LOG, "Kalsncd: waiting state (can't access database)");
    nt_sys_sleep(waitSeconds);
  }
}

class EngineNodeSource final : public SncNodeSource {
 public:
  MV_Status LocalNodes(const SncContext& context, std::vector<std::uint16_t>* nodes) override {
    MV_ListHandle list = nullptr;
    if (MV_Status st = GetLocalNodes(context.iniFile.c_str(), &list); st != 0) return st;  // logged there
    std::uint16_t id = 0;
    for (MV_Status g = MV_ListGetFirst(list, &id, nullptr); g == 0; g = MV_ListGetNext(list, &id, nullptr))
      nodes->push_back(id);
    (void)MV_ListDestroy(&list);
    return 0;
  }

  MV_Status RemoteNodes(const SncContext& context, std::uint16_t node, const std::string& thisHost,
                        std::uint16_t waitSeconds, std::vector<KalRemoteNode>* records) override {
    BaseAccess* ba = nullptr;
    if (MV_Status st = OpenLocalNode(context, node, thisHost, waitSeconds, &ba); st != 0) return st;
    MV_Status st = ClientIdentifyToServer(ba, kClientKindDaemon, context.head.programName.c_str(),
                                          context.head.programVersion.c_str(), nullptr);
    if (st != 0) WriteErrLog(SNCD_LOG, st, "SncUpdateContext: ClientIdentifyToServer");
    // The engine lists remote-node records (they carry the node passwords)
    // to a signed-on session only: the daemon signs on as the node's
    // propagation operator, as it does to reset the request queue.
    if (st == 0 && (st = SchedBaseOpenFor_ZWSOP(ba, node)) != 0)
      WriteErrLog(SNCD_LOG, st, "SncUpdateContext: SchedBaseOpenFor_ZWSOP");
    std::uint32_t setId = 0;
    std::uint32_t count = 0;
    if (st == 0 && (st = NodeSelect(ba, 0, kAccessEngineToEngine, 0, &setId, &count)) != 0)
      WriteErrLog(SNCD_LOG, st, "SncUpdateContext: NodeSelect");
    if (st == 0 && count != 0) {
      MV_ListHandle list = nullptr;
      std::uint8_t end = 0;
      st = NodeEnum(ba, KAL_ENUM_FIRST, 0, setId, count, &list, &end);
      if (st != 0) {
        WriteErrLog(SNCD_LOG, st, "SncUpdateContext: NodeEnum");
      } else {
        std::uint16_t id = 0;
        KalRemoteNode record{};
        for (MV_Status g = MV_ListGetFirst(list, &id, &record); g == 0; g = MV_ListGetNext(list, &id, &record))
          records->push_back(record);
      }
      if (list != nullptr) (void)MV_ListDestroy(&list);
    }
    if (setId != 0) {
      const MV_Status d = SetDeleteById(ba, 0, setId);
      if (d != 0) WriteErrLog(SNCD_LOG, d, "SncUpdateContext: SetDeleteById");
      if (st == 0) st = d;
    }
    CloseAccess(&ba, "SncUpdateContext: SchedBaseClose");
    return st;
  }

  MV_Status Resolve(const std::string& name, std::uint32_t* address) override {
    std::uint32_t net = 0;
    if (MV_Status st = mv_gethostinetaddr(name.c_str(), &net); st != 0) return st;
    const auto* b = reinterpret_cast<const unsigned char*>(&net);
    *address = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    return 0;
  }
};

}  // namespace

SncNodeSource& SncEngineNodeSource() {
  static EngineNodeSource source;
  return source;
}
