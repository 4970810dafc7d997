// Opening and closing a base access: the client section of "kalvor.ini",
// the connection (local pipe or TCP), REQ_dbSchedBaseOpen and REQ_dbSchedBaseClose.

#include "client/baseaccess.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/log.h"
#include "base/profile.h"
#include "client/status.h"
#include "client_internal.h"
#include "protocol/trn.h"

using kalclient::ClientSettings;
using kalclient::ClientSettingsRead;
using kalclient::Fail;

namespace {

// Opens and closes connections to the engine, each held in a BaseAccess block. OpenConnection runs
// the steps in a fixed order: names and allocation, installation, logging, sockets, profile keys,
// connect. SchedBaseOpenExt then asks the engine for a session, while ConnectToService stops
// before that and leaves it to BaseOpen. An open that fails after the allocation leaves the block
// in *ba, and the caller still has to close it. Closing runs the other way round, with the flags
// copied out before the block is freed, because they decide whether logging is switched off at the
// end.
constexpr std::uint32_t kDefaultFileIoAreaSize = 0x7FFF;
constexpr std::int32_t kDefaultPort = 5730;
// Upper limit for the "retry" key: a value of 50 leads to 10 tries being passed on.
constexpr std::uint32_t kMaxRetries = 10;
constexpr const char* kDefaultTmpDir = "/users/kalvor/tmp";
constexpr const char* kDefaultSocketFile = "kaleng.sck";
constexpr std::uint32_t kTextKeySize = 1024;  // read buffer; the key's own limit is checked after
// The four limits count characters without the closing zero.
constexpr std::uint32_t kMasterLogMax = 127;
constexpr std::uint32_t kHostKeyMax = 128;
constexpr std::uint32_t kServiceMax = 32;
// Applies to tmp_dir and to socketfile separately; SocketFileGet tests the joined path on its own.
constexpr std::uint32_t kPathKeyMax = 260;

// A profile read that failed; a missing section or key is no failure: its
// default applies.
bool Failed(MV_Status st) { return st != 0 && IsProfileError(st); }

// who brings its own colon and blank, so "SchedBaseOpen: " and "WinsockStartup" join without a
// separator.
std::string Text(const char* who, const char* step) { return std::string(who) + step; }

// The block keeps names in arrays, where empty means not given; the profile calls get null for
// that.
const char* OrNull(const char* s) { return s[0] == '\0' ? nullptr : s; }

// A profile read whose failure stops the open; a missing key is no failure.
MV_Status KeyRead(MV_Status st, const char* who, const char* step) {
  // Missing sections and keys come back as 0 too, so a caller that must know about them has to
  // look at the status itself.
  if (!Failed(st)) return 0;
  return Fail(st, Text(who, step));
}

// A text key of at most max characters.
MV_Status TextKey(const BaseAccess* ba, const char* key, const char* def, std::uint32_t max, std::string* out,
                  const char* who, const char* step) {
  // Far larger than the limits passed in, so a value somewhat over its limit is refused and not
  // cut: a service name of 40 characters against a limit of 32 gives KAL_TEXT_TOO_LONG.
  char buf[kTextKeySize] = {};
  const MV_Status st =
      MV_GetProfileStr(OrNull(ba->iniFileName), OrNull(ba->sectionName), key, buf, sizeof buf, def);
  if (MV_Status f = KeyRead(st, who, step)) return f;
  if (std::strlen(buf) > max) return Fail(KAL_TEXT_TOO_LONG, Text(who, step));
  *out = buf;
  return 0;
}

// Steps 1 and 2 of every open: checks of the names, allocation.
MV_Status Prepare(BaseAccess** ba, const char* ini, const char* section, const char* who) {
  // A block already standing in *ba would be overwritten and lost, so the caller must start with a
  // null pointer.
  if (ba == nullptr || *ba != nullptr) return Fail(KAL_BA_NOT_NULL, Text(who, "baPtr is not null"));
  // A name as long as the array is refused as well, since the copy below needs room for the
  // closing zero.
  if (ini != nullptr && std::strlen(ini) >= KAL_INI_NAME_SIZE)
    return Fail(KAL_INI_NAME_TOO_LONG, Text(who, "inifilename too long"));
  if (section != nullptr && std::strlen(section) >= KAL_SECTION_SIZE)
    return Fail(KAL_SECTION_TOO_LONG, Text(who, "Section name too long"));
  // Comes after the name checks, so that a refused name leaves nothing allocated.
  if (MV_Status st = BaseAccessAlloc(ba)) return st;
  if (ini != nullptr) std::strcpy((*ba)->iniFileName, ini);
  if (section != nullptr) std::strcpy((*ba)->sectionName, section);
  return 0;
}

// Step 3: logging, unless the caller keeps its own.
MV_Status Logging(BaseAccess* ba, std::uint32_t* word, bool admin, const char* who) {
  // The bit is moved from the word to the block's flags. It must leave the word, because
  // SchedBaseOpenExt later sends that word to the engine as the level; the flag makes the closing
  // calls leave logging alone.
  if ((*word & KAL_KEEP_LOGGING) != 0) {
    ba->flags |= LOG_KEPT_BY_CALLER;
    *word &= ~KAL_KEEP_LOGGING;
    return 0;
  }
  // Logging is on unless the key says otherwise.
  int errlog = 1;
  const MV_Status st = MV_GetProfileBool(OrNull(ba->iniFileName), OrNull(ba->sectionName), "errlog", &errlog, 1);
  if (MV_Status f = KeyRead(st, who, "MV_GetProfileBool(errlog)")) return f;
  if (errlog == 0) return 0;
  const MV_Status enabled = EnableLogging(KalLogTableGet);
  // Logging that is already running is fine. For any other failure an admin caller goes on without
  // a log, while the rest stop here.
  if (enabled != 0 && enabled != LOG_ALREADY_ENABLED) {
    if (admin) return 0;
    return Fail(enabled, Text(who, "EnableLogging"));
  }
  // True only if this call switched logging on; ValidateHostName relies on it to leave a running
  // log alone.
  ba->loggingStarted = enabled == 0;
  std::string masterlog;
  if (MV_Status f =
          TextKey(ba, "masterlog", "kalvor.log", kMasterLogMax, &masterlog, who, "MV_GetProfileStr(masterlog)"))
    return f;
  // A log that cannot be set up stops nothing.
  (void)SetLog(MASTER_LOG, 1, kalclient::MasterLogPath(OrNull(ba->iniFileName), masterlog).c_str());
  return 0;
}

// Steps 5 and 6: FileIoAreaSize and the host.
MV_Status AreaAndHost(BaseAccess* ba, const char* hostArg, const char* who) {
  std::uint32_t area = 0;
  MV_Status st = MV_GetProfileU32(OrNull(ba->iniFileName), OrNull(ba->sectionName), "FileIoAreaSize", &area,
                                  kDefaultFileIoAreaSize);
  if (MV_Status f = KeyRead(st, who, "MV_GetProfileU32(FileIoArea)")) return f;
  // Only a key that really says 0 gets here; a missing one has already become 0x7FFF, which is
  // 32767.
  if (area == 0) return Fail(KAL_FILEIO_ZERO, Text(who, "MV_GetProfileU32(FileIoArea)"));
  ba->fileIoAreaSize = area;
  std::string host;
  // A host given by the caller wins, and the "host" key is then not read at all.
  if (hostArg != nullptr) {
    host = hostArg;
  } else {
    char buf[kTextKeySize] = {};
    st = MV_GetProfileStr(OrNull(ba->iniFileName), OrNull(ba->sectionName), "host", buf, sizeof buf, "");
    // The host has no default, so a missing section or key is an error here. This test must stand
    // before KeyRead, which lets both pass.
    if (st == PROFILE_NO_SECTION || st == PROFILE_NO_KEY || (st == 0 && buf[0] == '\0'))
      return Fail(KAL_NO_HOST, Text(who, "no host name in ini file"));
    if (MV_Status f = KeyRead(st, who, "no host name in ini file")) return f;
    if (std::strlen(buf) > kHostKeyMax) return Fail(KAL_HOST_TOO_LONG, Text(who, "host name too long"));
    host = buf;
  }
  // Holds for both sources, the argument and the key, and has to precede the copy into the block.
  if (host.size() > KAL_HOST_MAX) return Fail(KAL_HOST_TOO_LONG, Text(who, "host name too long"));
  std::strcpy(ba->host, host.c_str());
  return 0;
}

// Step 8: the connection.
MV_Status Connect(BaseAccess* ba, const ClientSettings& s, const char* who) {
  TrnDesc* desc = nullptr;
  std::uint32_t kind = 0;
  // A pipe whose engine is gone is awaited no longer than a send may take.
  const std::int64_t pipeWait = s.params.send_timeout != 0 ? std::int64_t{s.params.send_timeout} * 1000
                                                           : TRN_PIPE_CONNECT_WAIT_MS;
  // The wait is in milliseconds: a send timeout of 5 gives 5000, and a timeout of 0 takes the
  // fixed wait. kind reports whether a pipe or a TCP connection came about.
  MV_Status st = OpenClientSocket(&desc, ba->service, kDefaultPort, ba->host, ba->socketFile,
                                  std::min(s.retry, kMaxRetries), &s.sockOpts, &kind, pipeWait);
  if (st != 0) return Fail(st, Text(who, "TrSysClientOpen"));
  const std::uint32_t protocol = kind == TRN_CONN_PIPE ? TR_PROTO_UNIX : TR_PROTO_INET;
  // The link takes over the transport, and the unique_ptr frees both if the protocol handle cannot
  // be opened.
  std::unique_ptr<kalclient::Link> link(new (std::nothrow) kalclient::Link(desc));
  // Without a link nothing owns the descriptor, so it is destroyed by hand.
  if (link == nullptr) {
    (void)TrnDescDestroy(&desc);
    return Fail(TR_NOMEM, Text(who, "TrSysClientOpen"));
  }
  TrHandle trh = TR_NULL;
  st = OpenTrIo(&trh, KalStructTableGet, link.get(), protocol, &s.params, TR_MASTER);
  if (st != 0) return Fail(st, Text(who, "TrSysClientOpen"));
  (void)link.release();  // the handle's from now on: CloseConnection frees it
  // Stored only once everything has worked. After a failed connect the handle in the block is
  // still null and CloseConnection has nothing to do.
  ba->trh = trh;
  ba->connKind = kind;
  return 0;
}

// Closes the protocol handle and its transport.
MV_Status CloseConnection(BaseAccess* ba) {
  // An access that never connected, or was closed before, counts as closed without error.
  if (ba->trh == TR_NULL) return 0;
  // Fetched first, since the link is reached through the handle and CloseTr gives that up.
  const kalclient::Link* link = kalclient::LinkOf(ba->trh);
  // A failure here does not stop the clean-up; it is only handed back at the end.
  const MV_Status st = CloseTr(&ba->trh);
  delete link;  // and the transport with it
  ba->trh = TR_NULL;
  ba->connKind = 0;
  return st;
}

// Steps 1 to 8, shared by every open.
MV_Status OpenConnection(BaseAccess** ba, std::uint32_t* word, const char* ini, const char* section,
                         const char* host, bool admin, const char* who) {
  if (MV_Status st = Prepare(ba, ini, section, who)) return st;
  // From this step on a failure returns with the block still allocated in *ba.
  if (MV_Status st = kalclient::InstallationFind(who)) return st;
  BaseAccess* b = *ba;
  if (MV_Status st = Logging(b, word, admin, who)) return st;
  if (MV_Status st = WinsockStartup(b)) return Fail(st, Text(who, "WinsockStartup"));
  // Must run before the settings are read, because ClientSettingsRead copies the area size from
  // the block.
  if (MV_Status st = AreaAndHost(b, host, who)) return st;
  ClientSettings s;
  // Besides filling s this puts the service name and the pipe's path into the block, where Connect
  // picks them up.
  if (MV_Status st = ClientSettingsRead(b, who, &s)) return st;
  return Connect(b, s, who);
}

// A failure of the library's own steps or of the transport, as opposed
// to an answer of the engine.
bool IsTransport(MV_Status st) { return st != 0 && st != 1 && !IsApiStatus(st); }

// REQ_dbSchedBaseOpen on an open connection: the level and node; the node the
// engine chose comes back.
MV_Status NodeOpen(BaseAccess* ba, std::uint32_t level, std::uint16_t* node, const char* putText,
                   const char* getText) {
  const std::uint32_t mode = level;
  // Without a node from the caller a 0 is sent.
  const std::uint16_t asked = node != nullptr ? *node : 0;
  std::uint16_t answered = 0;
  const MV_Status st = kalclient::Request(ba->trh, REQ_dbSchedBaseOpen,
                                          {TrPutStruct(I_MODE, &mode), TrPutStruct(I_NODEID, &asked)},
                                          {TrGetStruct(I_NODEID, &answered)}, putText, getText);
  // Nothing was answered, so the caller's node and the block stay as they were.
  if (IsTransport(st)) return st;
  // The block takes the node only when the open succeeded, whereas the caller's variable is also
  // written when the engine refuses.
  if (st == 0) ba->nodeId = answered;
  if (node != nullptr) *node = answered;
  return st;
}

}  // namespace

MV_Status kalclient::ClientSettingsRead(BaseAccess* ba, const char* who, ClientSettings* s) {
  const char* ini = OrNull(ba->iniFileName);
  const char* sec = OrNull(ba->sectionName);
  struct Flag {
    const char* key;
    std::uint32_t* place;
    const char* step;
  };
  // The four switches are off by default, and any value other than 0 is stored as 1.
  const Flag flags[] = {{"so_reuseaddr", &s->sockOpts.so_reuseaddr, "MV_GetProfileBool(so_reuseaddr)"},
                        {"so_keepalive", &s->sockOpts.so_keepalive, "MV_GetProfileBool(so_keepalive)"},
                        {"so_linger", &s->sockOpts.so_linger, "MV_GetProfileBool(so_linger)"},
                        {"so_force_af_inet", &s->sockOpts.so_force_af_inet,
                         "MV_GetProfileBool(so_force_af_inet)"}};
  for (const Flag& f : flags) {
    int v = 0;
    if (MV_Status st = KeyRead(MV_GetProfileBool(ini, sec, f.key, &v, 0), who, f.step)) return st;
    *f.place = v != 0 ? 1 : 0;
  }
  // The 0 stands for no size given; the buffer sizes are settled at the end, when the block size
  // is known.
  int sndbuf = 0, rcvbuf = 0;
  if (MV_Status st =
          KeyRead(MV_GetProfileInt(ini, sec, "so_sndbuf", &sndbuf, 0), who, "MV_GetProfileInt(so_sndbuf)"))
    return st;
  if (MV_Status st =
          KeyRead(MV_GetProfileInt(ini, sec, "so_rcvbuf", &rcvbuf, 0), who, "MV_GetProfileInt(so_rcvbuf)"))
    return st;
  std::string service;
  if (MV_Status st = TextKey(ba, "service", "kaleng", kServiceMax, &service, who, "MV_GetProfileInt(service)"))
    return st;
  std::strcpy(ba->service, service.c_str());
  if (MV_Status st = SocketFileGet(ini, sec, ba->socketFile)) return Fail(st, Text(who, "SocketFileGet"));
  std::uint32_t block = 0;
  if (MV_Status st = KeyRead(MV_GetProfileU32(ini, sec, "tr_block", &block, 0), who, "MV_GetProfileU32(tr_block)"))
    return st;
  std::uint16_t both = 0, recv = 0, send = 0;
  const MV_Status t = MV_GetProfileU16(ini, sec, "tr_timeout", &both, 0);
  if (MV_Status st = KeyRead(t, who, "MV_GetProfileU16(tr_timeout)")) return st;
  // A status of 0 means tr_timeout was found, and it then rules both directions: 30 gives 30 for
  // receiving and sending, and the two separate keys are not read. If it is missing, each
  // direction has its own key and default.
  if (t == 0 && (ini != nullptr || sec != nullptr)) {
    recv = send = both;
  } else {
    if (MV_Status st = KeyRead(MV_GetProfileU16(ini, sec, "tr_recv_timeout", &recv, KAL_DEFAULT_RECV_TIMEOUT), who,
                               "MV_GetProfileU16(tr_recv_timeout)"))
      return st;
    if (MV_Status st = KeyRead(MV_GetProfileU16(ini, sec, "tr_send_timeout", &send, 0), who,
                               "MV_GetProfileU16(tr_send_timeout)"))
      return st;
  }
  unsigned retry = 1;
  if (MV_Status st = KeyRead(MV_GetProfileUInt(ini, sec, "retry", &retry, 1), who, "MV_GetProfileUInt(retry)"))
    return st;
  // Stored as read; the limit is applied in Connect.
  s->retry = retry;
  // Whatever the block holds at this moment, which is why AreaAndHost runs first during an open.
  s->fileIoAreaSize = ba->fileIoAreaSize;
  s->params.send_timeout = send;
  s->params.recv_timeout = recv;
  // A 0 is passed on unchanged; def_blocksiz replaces it only in the buffer calculation below.
  s->params.blocksiz = block;
  s->params.min_blocksiz = 1024;
  s->params.max_blocksiz = 32768;
  s->params.def_blocksiz = 16384;
  s->params.static_cache = 10;
  s->params.dynamic_cache = 5;
  // A buffer of 0 is sized for one block with its header.
  const std::uint32_t blockBytes = (block != 0 ? block : s->params.def_blocksiz) + TR_HEADER_SIZE;
  s->sockOpts.maxbuf = 32767;
  s->sockOpts.minbuf = 512;
  // Without so_rcvbuf and tr_block this gives 16384 + TR_HEADER_SIZE. A negative size from the
  // profile is treated like a missing one.
  s->sockOpts.so_rcvbuf = rcvbuf > 0 ? static_cast<std::uint32_t>(rcvbuf) : blockBytes;
  s->sockOpts.so_sndbuf = sndbuf > 0 ? static_cast<std::uint32_t>(sndbuf) : blockBytes;
  return 0;
}

// Builds the path of the local pipe from tmp_dir and socketfile. The buffer behind path must hold
// KAL_SOCKETFILE_SIZE bytes.
MV_Status SocketFileGet(const char* ini, const char* section, char* path) {
  // Emptied first, so a failed call leaves an empty path behind.
  path[0] = '\0';
  std::string dir = kDefaultTmpDir, file = kDefaultSocketFile;
  // With neither name given the profile is not read, and the result is
  // /users/kalvor/tmp/kaleng.sck.
  if (ini != nullptr || section != nullptr) {
    char buf[kTextKeySize] = {};
    MV_Status st = MV_GetProfileStr(ini, section, "tmp_dir", buf, sizeof buf, kDefaultTmpDir);
    if (Failed(st)) return Fail(st, "SocketFileGet: MV_GetProfileInt(tmp_dir)");
    if (std::strlen(buf) > kPathKeyMax) return Fail(KAL_TEXT_TOO_LONG, "SocketFileGet: MV_GetProfileInt(tmp_dir)");
    dir = buf;
    st = MV_GetProfileStr(ini, section, "socketfile", buf, sizeof buf, kDefaultSocketFile);
    if (Failed(st)) return Fail(st, "SocketFileGet: MV_GetProfileInt(socketfile)");
    if (std::strlen(buf) > kPathKeyMax)
      return Fail(KAL_TEXT_TOO_LONG, "SocketFileGet: MV_GetProfileInt(socketfile)");
    file = buf;
  }
  const std::string joined = dir + "/" + file;
  // The pipe's path field is smaller than the two keys together: a longer
  // path is refused rather than cut to another pipe's name.
  if (joined.size() >= KAL_SOCKETFILE_SIZE) return Fail(KAL_TEXT_TOO_LONG, "SocketFileGet: path too long");
  std::strcpy(path, joined.c_str());
  return 0;
}

MV_Status BaseAccessAlloc(BaseAccess** ba) {
  BaseAccess* b = new (std::nothrow) BaseAccess();
  if (b == nullptr) return Fail(KAL_NO_MEMORY, "BaseAccessAlloc: Can't alloc base access");
  // The block points to itself as a mark that it came from here; BaseAccessFree asks for it.
  b->self = b;
  *ba = b;
  return 0;
}

MV_Status BaseAccessFree(BaseAccess** ba) {
  if (ba == nullptr || *ba == nullptr) return Fail(KAL_BAD_BLOCK, "BaseAccessFree: Cant free *NULL ");
  // Refuses a block that does not carry its own address, such as a copy, whose self still points
  // to the original.
  if ((*ba)->self != *ba) return Fail(KAL_BAD_BLOCK, "BaseAccessFree: Bad block");
  (*ba)->self = nullptr;
  delete *ba;
  *ba = nullptr;
  return 0;
}

// The sockets of this system need no start-up; the flag keeps the pairing
// of start-up and clean-up that the callers rely on.
MV_Status WinsockStartup(BaseAccess* ba) {
  ba->flags |= SOCKETS_STARTED;
  return 0;
}

MV_Status WinsockCleanup(BaseAccess* ba) {
  ba->flags &= ~SOCKETS_STARTED;
  return 0;
}

// Leaves the host to the "host" key of the profile.
MV_Status SchedBaseOpen(BaseAccess** ba, std::uint32_t word, std::uint16_t* nodeId, const char* ini,
                        const char* section) {
  return SchedBaseOpenExt(ba, word, nodeId, ini, section, nullptr);
}

MV_Status SchedBaseOpenExt(BaseAccess** ba, std::uint32_t word, std::uint16_t* nodeId, const char* ini,
                           const char* section, const char* host) {
  // The word goes in by address and comes back without KAL_KEEP_LOGGING, ready to be sent as the
  // level.
  if (MV_Status st = OpenConnection(ba, &word, ini, section, host, false, "SchedBaseOpen: ")) return st;
  BaseAccess* b = *ba;
  // The node asked for stands in the block until NodeOpen replaces it with the one answered.
  b->nodeId = nodeId != nullptr ? *nodeId : 0;
  const MV_Status st =
      NodeOpen(b, word, nodeId, "SchedBaseOpen: PutTrRequestVarg", "SchedBaseOpen: GetTrResponseVarg");
  // These cases close the connection but keep the block in *ba. After any other status of the
  // engine the connection stays open, even though the open was refused.
  if (IsTransport(st) || st == 1) {
    if (MV_Status c = CloseConnection(b); c != 0) WriteErrLog(MASTER_LOG, c, "SchedBaseOpen: TrSysClientClose");
    return st;
  }
  // An unknown database version goes back to the caller without a line in the log.
  if (st != 0 && st != CAL_DB_VERSION_UNKNOWN)
    WriteErrLog(MASTER_LOG, st, "SchedBaseOpen: cannot connect to the database");
  return st;
}

// Connects without opening a session; BaseOpen can then ask for one on the same block.
MV_Status ConnectToService(BaseAccess** ba, std::uint32_t word, const char* ini, const char* section,
                           const char* host) {
  return OpenConnection(ba, &word, ini, section, host, false, "ConnectToService: ");
}

// Differs from ConnectToService only in Logging, where a log that cannot be enabled does not stop
// the connect. The message prefix is the same for both.
MV_Status ConnectToServiceAdm(BaseAccess** ba, std::uint32_t word, const char* ini, const char* section,
                              const char* host) {
  return OpenConnection(ba, &word, ini, section, host, true, "ConnectToService: ");
}

MV_Status BaseOpen(BaseAccess* ba, std::uint32_t level, std::uint16_t* nodeId) {
  if (ba == nullptr) return Fail(KAL_NOT_CONNECTED, "BaseOpen: no base access");
  return NodeOpen(ba, level, nodeId, "BaseOpen: PutTrRequestVarg", "BaseOpen: GetTrResponseVarg");
}

namespace {

// REQ_dbSchedBaseClose: header only out, the engine's status back.
MV_Status CloseRequest(TrHandle trh, const char* who) {
  // The size of 0 is the length of the data after the header, as nothing follows it.
  if (MV_Status st = kalclient::RequestOpen(trh, REQ_dbSchedBaseClose, 0))
    return Fail(st, Text(who, "PutTrRequest"));
  if (MV_Status st = kalclient::ResponseGet(trh)) return Fail(st, Text(who, "GetTrResponse"));
  MV_Status engine = 0;
  // Failures up to here concern the exchange; what is read now is the engine's verdict, and it is
  // returned without a text.
  if (MV_Status st = GetTrDataF(trh, I_ERRCODE, &engine)) return Fail(st, Text(who, "GetTrDataF"));
  return engine;
}

}  // namespace

// Ends the session only. Connection and block remain until DisconnectFromService.
MV_Status BaseClose(BaseAccess* ba) {
  if (ba == nullptr || ba->trh == TR_NULL) return KAL_NOT_CONNECTED;
  return CloseRequest(ba->trh, "BaseClose: ");
}

MV_Status SchedBaseClose(BaseAccess** ba) {
  if (ba == nullptr || *ba == nullptr) return CAL_BASE_NOT_OPEN;
  BaseAccess* b = *ba;
  // Copied because the block is gone by the time logging is decided.
  const std::uint32_t flags = b->flags;
  MV_Status result = 0;
  // After an open that failed before connecting there is no handle, and only the block has to be
  // freed.
  if (b->trh != TR_NULL) {
    // The request needs the live connection, so it goes out before CloseConnection.
    const MV_Status st = CloseRequest(b->trh, "BaseClose: ");
    const MV_Status closed = CloseConnection(b);
    if (IsTransport(st) && closed != 0) WriteErrLog(MASTER_LOG, closed, "SchedBaseClose: TrSysClientClose");
    result = IsTransport(st) ? 0 : st;  // the session is gone either way
  }
  (void)WinsockCleanup(b);
  if (MV_Status st = BaseAccessFree(ba)) return st;
  // Logging stays on when the engine answered the close with an error.
  if ((flags & LOG_KEPT_BY_CALLER) == 0 && result == 0) (void)DisableLogging();
  return result;
}

// Drops the connection without sending a close request to the engine. It also serves a block whose
// connect failed.
MV_Status DisconnectFromService(BaseAccess** ba) {
  if (ba == nullptr || *ba == nullptr) return KAL_NOT_CONNECTED;
  BaseAccess* b = *ba;
  const std::uint32_t flags = b->flags;
  const MV_Status closed = CloseConnection(b);
  (void)WinsockCleanup(b);
  // A failed free is only logged; the status returned is that of the connection. Both log lines
  // come before logging is switched off.
  if (MV_Status st = BaseAccessFree(ba); st != 0) WriteErrLog(MASTER_LOG, st, "DisconnectFromSerice:Can't Free");
  if (closed != 0) WriteErrLog(MASTER_LOG, closed, "DisconnectFromSerice: TrSysClientClose");
  if ((flags & LOG_KEPT_BY_CALLER) == 0 && closed == 0) (void)DisableLogging();
  return closed;
}

// Gives up the block but keeps the transport alive, handing its descriptor to the caller, who owns
// it from then on. The three results are cleared first, so they read as empty if no connection was
// open.
MV_Status SchedBaseRelease(BaseAccess** ba, TrnDesc** desc, std::uint32_t* blockSize, std::uint32_t* connKind) {
  *desc = nullptr;
  *blockSize = 0;
  *connKind = 0;
  if (ba == nullptr || *ba == nullptr) return CAL_BASE_NOT_OPEN;
  BaseAccess* b = *ba;
  const std::uint32_t flags = b->flags;
  if (b->trh != TR_NULL) {
    kalclient::Link* link = kalclient::LinkOf(b->trh);
    *blockSize = b->trh->blocksiz;
    *connKind = b->connKind;
    // Takes the descriptor out of the link, so that deleting the link below does not take the
    // transport with it. Block size and kind are read earlier because handle and block are about
    // to go.
    if (link != nullptr) *desc = link->Release();
    (void)CloseTrLite(&b->trh);  // frees the handle only; the peer hears nothing
    delete link;
    b->trh = TR_NULL;
    b->connKind = 0;
  }
  (void)WinsockCleanup(b);
  if (MV_Status st = BaseAccessFree(ba)) return st;
  if ((flags & LOG_KEPT_BY_CALLER) == 0) (void)DisableLogging();
  return 0;
}

MV_Status VirginOnOpen(BaseAccess* ba, std::uint32_t mode, std::uint8_t* virgin) {
  std::uint8_t byte = 0;
  const MV_Status st = kalclient::Request(kalclient::Trh(ba), REQ_Reserved328, {TrPutStruct(I_MODE, &mode)},
                                          {TrGetStruct<I_U8>(&byte)}, "Virgin on open: PutTrRequestVarg",
                                          "Virgin on open: GetTrResponseVarg");
  // The byte is also handed out when the engine answered with a status of its own; after a
  // transport failure the caller's value is kept.
  if (virgin != nullptr && (st == 0 || IsApiStatus(st))) *virgin = byte;
  return st;
}

// Tests a host by really connecting to it with the profile's settings and then undoing everything.
// No session is opened.
MV_Status ValidateHostName(const char* ini, const char* section, const char* host) {
  static constexpr const char* kWho = "ValidateHostName: ";
  if (ini != nullptr && std::strlen(ini) >= KAL_INI_NAME_SIZE)
    return Fail(KAL_INI_NAME_TOO_LONG, Text(kWho, "inifilename too long"));
  if (section != nullptr && std::strlen(section) >= KAL_SECTION_SIZE)
    return Fail(KAL_SECTION_TOO_LONG, Text(kWho, "Section name too long"));
  BaseAccess* b = nullptr;
  // The last early return. Past this point each step runs only while st is 0, so the clean-up at
  // the end is reached after any failure.
  if (MV_Status st = Prepare(&b, ini, section, kWho)) return st;
  // The check's own logging ends with it: nothing stays behind.
  std::uint32_t word = 0;
  MV_Status st = kalclient::InstallationFind(kWho);
  if (st == 0) st = Logging(b, &word, true, kWho);
  // Worked out now because the block is freed before it is needed. Logging that was already
  // running gives false and is left on.
  const bool logging = st == 0 && (b->flags & LOG_KEPT_BY_CALLER) == 0 && b->loggingStarted;
  if (st == 0) st = WinsockStartup(b);
  // There is no falling back to the "host" key here. The null test must come before the length is
  // taken.
  if (st == 0 && host == nullptr) st = Fail(KAL_NO_HOST, Text(kWho, "no server name specified"));
  if (st == 0 && std::strlen(host) > KAL_HOST_MAX) st = Fail(KAL_HOST_TOO_LONG, Text(kWho, "host name too long"));
  if (st == 0) std::strcpy(b->host, host);
  ClientSettings s;
  if (st == 0) st = ClientSettingsRead(b, kWho, &s);
  if (st == 0) st = Connect(b, s, kWho);
  // Does nothing if the connect was never reached or failed.
  const MV_Status closed = CloseConnection(b);
  (void)WinsockCleanup(b);
  const MV_Status freed = BaseAccessFree(&b);
  // The first failure wins: a status from the clean-up counts only when the check itself went
  // well.
  if (st == 0 && closed != 0) st = closed;
  if (st == 0 && freed != 0) st = Fail(freed, Text(kWho, "BaseAccessFree"));
  if (logging) (void)DisableLogging();
  return st;
}
