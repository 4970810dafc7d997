// The node connection daemon's start-up, configuration and close: the main
// that runs the iterative server frame, the frame's start-up, post-open and
// close callbacks, the building of the host and pool tables from the local
// engine's remote-node records, the choice of each pool's section of
// "kalvor.ini" and the reduction of the pools to the descriptor limit.
//
// All of it runs on the daemon thread. SncUpdateContext blocks while it
// talks to the local engine, and without limit while a local node's database
// cannot be accessed (it waits wait_sbh minutes between tries). The context
// belongs to the thread's environment (snc_context.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "protocol/kal_structs.h"
#include "snc_context.h"

// SncUpdateContext's modes.
enum : std::int32_t {
  SNC_UPDATE_STARTUP = 0,
  SNC_UPDATE_ALL = 1,      // configuration operation 1 on all pools
  SNC_UPDATE_SERVICE = 2,  // every host of one access service ("kaleng" or "kaldir")
  SNC_UPDATE_ONE = 3,      // one host (dotted address) and service id
};

// Where the tables come from: the local nodes, their remote-node records and
// host name lookups. The daemon uses the engine's (SncEngineNodeSource);
// tests give their own with SncNodeSourceSet.
class SncNodeSource {
 public:
  virtual ~SncNodeSource() = default;
  // The local node ids of the context's ini file.
  [[nodiscard]] virtual MV_Status LocalNodes(const SncContext& context, std::vector<std::uint16_t>* nodes) = 0;
  // The remote-node records of one local node that are reached engine to
  // engine (access method 2). thisHost is this machine's name; waitSeconds
  // the pause between tries while the node's database cannot be accessed.
  [[nodiscard]] virtual MV_Status RemoteNodes(const SncContext& context, std::uint16_t node,
                                              const std::string& thisHost, std::uint16_t waitSeconds,
                                              std::vector<KalRemoteNode>* records) = 0;
  // A host name or dotted address to its IPv4 address (host byte order).
  [[nodiscard]] virtual MV_Status Resolve(const std::string& name, std::uint32_t* address) = 0;
};

// The real source: GetLocalNodes, the client library and getaddrinfo.
[[nodiscard]] SncNodeSource& SncEngineNodeSource();
// The source SncUpdateContext uses (null: the engine's again). Not owned.
void SncNodeSourceSet(SncNodeSource* source);

// The program's main: returns the process's exit status.
[[nodiscard]] int SncTrnMain(int argc, char** argv);

// The frame's callbacks; startArg is the frame's start-up record.
[[nodiscard]] MV_Status SncDaemonStartUp(void* startArg);
[[nodiscard]] MV_Status SncDaemonStartUpPostOpenSockets(void* startArg);
MV_Status SncDaemonClose();

// What SncTrnMain gives the frame as its start-up record.
struct SncStartUpRecord {
  SncStartUpHead head;
  std::string iniFile;
  std::string section;
  std::string logFile;
};

// This machine's host name (at most SNC_HOSTNAME_MAX characters); logged
// SNCD_HOSTNAME_FAIL when it cannot be read.
[[nodiscard]] MV_Status SncThisHostName(std::string* name);

// Builds (mode 0) or re-reads (modes 1 to 3) the tables from the node
// records. dotted and service may be null where the mode takes none.
[[nodiscard]] MV_Status SncUpdateContext(SncContext* context, std::int32_t mode, const char* dotted,
                                         const char* service);
// Adds one remote node's host and pool, or only its pool.
[[nodiscard]] MV_Status UpdateHostAndService(SncContext* context, std::int32_t mode, const char* dotted,
                                             const char* service, const KalRemoteNode& record);
[[nodiscard]] MV_Status UpdateService(SncContext* context, std::int32_t mode, SncHost* host,
                                      const KalRemoteNode& record);

// Chooses a new pool's section and reads its keys into it.
[[nodiscard]] MV_Status GetConnectionOptions(const char* iniFile, const SncHost& host, SncService* service);
[[nodiscard]] MV_Status GetKalengOptions(const char* iniFile, const char* section, SncService* service);
[[nodiscard]] MV_Status GetKaldirOptions(const char* iniFile, const char* section, SncService* service);
// Whether a section of that name is meant for the pool of serviceId on the
// host of that address.
[[nodiscard]] bool ValidSection(const char* sectionName, std::uint32_t address, const char* serviceId);

// Lowers the pools' counts to the context's max_socket.
[[nodiscard]] MV_Status LimitConnections(SncContext* context);
