// Transaction file framing: the context, temporary files, the writers and
// readers of packed items and raw blocks, the simple reply, the item list,
// the stripping of records for sending and the reading side.
#include "zws/zw_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/log.h"
#include "base/ntsys.h"
#include "base/profile.h"
#include "caldb/status.h"
#include "client/events.h"
#include "client/synchkeys.h"
#include "pl/paths.h"
#include "protocol/trcodes.h"

namespace {

// Clears a password array through a volatile pointer, so that the compiler has to keep the writes
// even though the array is not read again before it dies. A plain fill just before the end of a
// scope could be dropped.
template <class T, std::size_t N>
void Wipe(std::array<T, N>* a) {
  volatile T* p = a->data();
  for (std::size_t i = 0; i < N; ++i) p[i] = 0;
}

// Fills the whole array with NULs first and copies at most N - 1 bytes, so the result has its NUL
// whatever the length of the text. With N = 4, "abcdef" becomes "abc" and a NUL. A null source
// leaves an empty text.
template <std::size_t N>
void CopyText(std::array<char, N>* to, const char* from) {
  to->fill('\0');
  if (from != nullptr) std::strncpy(to->data(), from, N - 1);
}

// A profile read that failed for another reason than a missing section or key.
bool RealError(MV_Status st) { return st != 0 && IsProfileError(st); }

MV_Status Failed(std::uint32_t logid, MV_Status st, const char* text) { return MV_LogFailure(logid, st, text); }

// Stands in the call table as the normal way from a node id to its BaseAccess. It dereferences
// table->cfg, so the table must have its configuration set before a lookup goes through here.
MV_Status DefaultBaPtrForNode(BaseAccess** ba, std::uint16_t node, ZwsLocalTable* table) {
  return GetBaPtrForNode(ba, node, table->ini, table->nodes, *table->cfg);
}

// The default address builder gives an empty address, so GetRemoteNodeInfo leaves destAddress
// empty until another builder is put into the call table.
void NoAddress(ZwsMailContext*, const KalX400Name&, const KalX400Address&, std::string* address) {
  address->clear();
}

// The calls that reach outside the framing code go through this one table, which ZwFileCallsGet
// hands out for changing. It is shared by the whole process and has no lock. ZwFileCallsReset
// repeats the same four defaults, so a change here must be made there too.
ZwFileCalls g_fileCalls{SyncKeyForxItemIdGet, DefaultBaPtrForNode, EvInstCommentGet, NoAddress};

// nt_sys_uname reports success with 1, not 0. On failure the name is empty, and ReadHostname then
// has no default to fall back on.
std::string LocalHostName() {
  NtSysUtsname u{};
  return nt_sys_uname(&u) == 1 ? std::string(u.nodename) : std::string();
}

// Takes the host name from the profile, with the machine's own name as the default for a missing
// section or key. InitializeFBA and ZelvaneWideFileOpen both come through here, so the name is
// read again at each open, and a changed profile takes effect without a new context.
MV_Status ReadHostname(ZwFileContext* ctx, const char* step, std::uint32_t logid) {
  const std::string local = LocalHostName();
  const MV_Status st = MV_GetProfileStr(ctx->iniFile.c_str(), ctx->section.c_str(), "hostname",
                                        ctx->hostname.data(), static_cast<std::uint32_t>(ctx->hostname.size()),
                                        local.c_str());
  if (RealError(st)) {
    if (logid == ZW_LOG_GENERAL)
      WriteErrLogFormat(logid, "MV_GetProfileStr with ini <%s>\n", ctx->iniFile.c_str());
    return Failed(logid, st, step);
  }
  // An empty name can come from the profile or from a failed uname with no profile value. Either
  // way the caller stops here, before a file is opened.
  if (ctx->hostname[0] == '\0') return Failed(logid, ZWS_NO_HOSTNAME, "ZelvaneWideFileOpen: invalid host string");
  return 0;
}

}  // namespace

// --- Files ---------------------------------------------------------------------

void ZwFileCloser::operator()(std::FILE* f) const noexcept {
  // The result of fclose is dropped here because a deleter has no way to report it. Code that must
  // know whether the last buffered bytes reached the file has to use ZelvaneWideFileClose instead.
  if (f != nullptr) (void)std::fclose(f);
}

// A moved-from string may still hold its text, so the source name is cleared explicitly. Otherwise
// both objects would own the same path, and the first to be destroyed would unlink the file under
// the other.
ZwTempFile::ZwTempFile(ZwTempFile&& other) noexcept : name_(std::move(other.name_)) { other.name_.clear(); }

ZwTempFile& ZwTempFile::operator=(ZwTempFile&& other) noexcept {
  // Without the self test, Remove would delete the very file that the object is about to keep. The
  // file owned so far is removed before the new name is taken over, so that it is not left behind
  // on disk.
  if (this != &other) {
    Remove();
    name_ = std::move(other.name_);
    other.name_.clear();
  }
  return *this;
}

ZwTempFile::~ZwTempFile() { Remove(); }

// An empty name means that no file is owned, which makes a second call harmless. The result of
// unlink is ignored, so a file that has already been moved away or deleted is no error, and the
// name is forgotten in any case.
void ZwTempFile::Remove() noexcept {
  if (name_.empty()) return;
  (void)::unlink(name_.c_str());
  name_.clear();
}

// Makes an empty file with a unique name and hands its ownership to out. For a native directory
// path "/var/x" and the prefix "zw" the template is "/var/x/zwXXXXXX", in which mkostemp replaces
// the six X's in place. A file that out owned before is removed first, even if making the new one
// then fails.
MV_Status TempFileName(const char* dir, const char* prefix, ZwTempFile* out) {
  out->Remove();
  std::string name = pl::native_path(dir);
  if (!name.empty() && name.back() != '/') name += '/';
  name += prefix;
  name += "XXXXXX";
  // mkstemp makes the file exclusively, readable and writable by its owner only.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    WriteErrLogFormat(ZW_LOG_GENERAL, "TempFileName: cannot make a file in <%s>", dir);
    return ZWS_FILE_OPEN_FAILED;
  }
  (void)::close(fd);
  // Only the name is kept, since the descriptor is already closed. It is stored only after
  // success, so a failed call leaves out empty and its destructor has nothing to unlink.
  out->name_ = std::move(name);
  return 0;
}

// --- The context -----------------------------------------------------------------

ZwFileContext::~ZwFileContext() {
  // The stream is closed first, then the registry is given back, and last the three password
  // arrays are cleared, so that no password text stays behind in the freed memory of the context.
  file.reset();
  FreeFBA(this);
  Wipe(&ompassword);
  Wipe(&filePassword);
  Wipe(&remotePassword);
}

// Prepares a context for packing and unpacking: it enables the structure registry and reads the
// sender settings from the profile. It must have succeeded before any of the packed readers or
// writers are used, because they look up their formats in ctx->registry. After a failure part way
// the registry may stay enabled until FreeFBA or the destructor releases it.
MV_Status InitializeFBA(ZwFileContext* ctx, const char* password) {
  if (ctx->iniFile.empty()) ctx->iniFile = ZW_INI_FILE;
  if (ctx->section.empty()) ctx->section = "ZWS";
  // The context may have been initialized before. Releasing the old registry here keeps a second
  // call from overwriting a live handle.
  FreeFBA(ctx);
  ctx->hostname.fill('\0');
  // A null password leaves the filePassword already in the context as it is, while an empty one
  // clears it.
  if (password != nullptr) CopyText(&ctx->filePassword, password);
  std::uint32_t largest = 0;
  if (MV_Status st = EnableStruct(KalStructTableGet, &ctx->registry, &largest); st != 0)
    return Failed(ZWS_LOG, st, "InitializeFBA : EnableStruct");
  const char* ini = ctx->iniFile.c_str();
  const char* sec = ctx->section.c_str();
  MV_Status st = MV_GetProfileStr(ini, sec, "omfrom", ctx->omfrom.data(), ctx->omfrom.size(), "kalvor");
  if (RealError(st)) return Failed(ZWS_LOG, st, "InitializeFBA: MV_GetProfileStr(omfrom)");
  // The profile text separates the address parts with commas, and they are turned into the
  // internal separator here. The replacement runs over the whole buffer, which does no harm to the
  // NUL and what lies behind it.
  std::replace(ctx->omfrom.begin(), ctx->omfrom.end(), ',', ZW_ADDRESS_SEPARATOR);
  st = MV_GetProfileStr(ini, sec, "ompassword", ctx->ompassword.data(), ctx->ompassword.size(), "pelmar");
  if (RealError(st)) return Failed(ZWS_LOG, st, "InitializeFBA: MV_GetProfileStr(ompassword)");
  // The value goes through a local variable, so ctx->zwsleep changes only when the read did not
  // fail. A missing key gives 3.
  unsigned int zwsleep = 3;
  st = MV_GetProfileUInt(ini, sec, "zwsleep", &zwsleep, 3);
  if (RealError(st)) return Failed(ZWS_LOG, st, "InitializeFBA: MV_GetProfileUInt(zwsleep)");
  ctx->zwsleep = zwsleep;
  st = MV_GetProfileStr(ini, sec, "subject", ctx->subject.data(), ctx->subject.size(), "Zelvane Wide Request");
  if (RealError(st)) return Failed(ZWS_LOG, st, "InitializeFBA: MV_GetProfileStr(subject)");
  return ReadHostname(ctx, "InitializeFBA: MV_GetProfileStr(hostname)", ZWS_LOG);
}

// A null registry means there is nothing to release, so the call may be repeated. The handle is
// set to null even if DisableStruct fails; the failure is only logged, because the callers could
// do nothing with it.
void FreeFBA(ZwFileContext* ctx) {
  if (ctx->registry == nullptr) return;
  if (DisableStruct(&ctx->registry) != 0) WriteErrLogFormat(ZWS_LOG, "(Reply or Server) FreeFBA: DisableStruct");
  ctx->registry = nullptr;
}

// Opens ctx->fileName for both reading and writing, positioned at its start. Since O_TRUNC is not
// given, a received file keeps its contents, while a missing one is created empty with access for
// its owner only. A stream still open in the context is closed first, without its close result
// being reported.
MV_Status ZelvaneWideFileOpen(ZwFileContext* ctx) {
  ctx->file.reset();
  if (MV_Status st = ReadHostname(ctx, "ZelvaneWideFileOpen: MV_GetProfileStr(hostname)", ZW_LOG_GENERAL); st != 0)
    return st;
  // One open both keeps a received file whole and creates a new one, so that
  // no other file can come in between.
  const int fd = ::open(ctx->fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "rb+");
  if (f == nullptr) {
    // fdopen takes over the descriptor only when it succeeds. If it fails, the descriptor still
    // belongs to this function and would leak without this close.
    if (fd >= 0) (void)::close(fd);
    return Failed(ZW_LOG_GENERAL, ZWS_FILE_OPEN_FAILED,
                  "ZW(Reply or Server) ZelvaneWideFileOpen: fopen returned NULL");
  }
  ctx->file.reset(f);
  return 0;
}

// Closes the stream and reports the result, which matters after writing: fclose flushes the
// buffer, so a full disk may show up only here. Closing a context with no open file counts as
// success.
MV_Status ZelvaneWideFileClose(ZwFileContext* ctx) {
  if (!ctx->file) return 0;
  // Ownership is released before fclose because the stream is gone afterwards even when fclose
  // fails. If the context still held it, its deleter would close it a second time.
  std::FILE* f = ctx->file.release();
  if (std::fclose(f) != 0) return Failed(ZW_LOG_GENERAL, ZWS_CLOSE_FAILED, "ZelvaneWideFileClose: fclose");
  return 0;
}

// --- Writing ---------------------------------------------------------------------

MV_Status ZWFilePutRequest(MV_ListHandle registry, std::FILE* f, const TrHeader& header) {
  // Packs the header into its file form and writes it. The header is copied first because Packer
  // takes a pointer to non-const data for packing and unpacking alike. The registered packed size,
  // not sizeof(TrHeader), decides how many bytes go to the file.
  TrStructDesc desc{};
  if (MV_Status st = GetStruct(registry, I_HEADER, &desc); st != 0)
    return Failed(ZWS_LOG, st, "ZWFilePutRequest: GetStruct");
  std::uint8_t wire[sizeof(TrHeader)] = {};
  TrHeader host = header;
  if (MV_Status st = Packer(desc.format, &host, sizeof host, wire, sizeof wire, TR_PACK); st != 0)
    return Failed(ZWS_LOG, st, "ZWFilePutRequest: Packer");
  if (f == nullptr || std::fwrite(wire, desc.packsiz, 1, f) != 1)
    return Failed(ZWS_LOG, ZWS_WRITE_FAILED, "ZWFilePutRequest: fwrite");
  return 0;
}

// Writes one structure in packed form: the id selects the registered format and packed size,
// Packer converts the host value into a buffer of exactly that size, and the buffer goes out in
// one fwrite. The id is not written, so a reader must ask for the same ids in the same order.
MV_Status ZWFilePutDataF(MV_ListHandle registry, std::FILE* f, std::uint32_t id, const void* host,
                         std::size_t hostLen) {
  TrStructDesc desc{};
  if (MV_Status st = GetStruct(registry, id, &desc); st != 0)
    return Failed(ZWS_LOG, st, "ZWFilePutDataF: GetStruct");
  std::vector<std::uint8_t> wire;
  try {
    wire.resize(desc.packsiz);
  } catch (const std::bad_alloc&) {
    return Failed(ZWS_LOG, ZWS_NO_MEMORY, "ZWFilePutDataF: Cannot malloc buffer");
  }
  // Packing only reads the host value.
  if (MV_Status st = Packer(desc.format, const_cast<void*>(host), hostLen, wire.data(), wire.size(), TR_PACK);
      st != 0)
    return Failed(ZWS_LOG, st, "ZWFilePutDataF: Packer");
  // The empty case is tested apart because fwrite with an element size of 0 returns 0, which would
  // look like a failed write.
  if (f == nullptr || (!wire.empty() && std::fwrite(wire.data(), wire.size(), 1, f) != 1))
    return Failed(ZWS_LOG, ZWS_WRITE_FAILED, "ZWFilePutDataF: fwrite");
  return 0;
}

MV_Status ZWFilePutRawData(std::FILE* f, std::span<const std::uint8_t> bytes) {
  // Nothing to write is a success, even with a null stream. This lets length-prefixed writers pass
  // an empty block without a special case.
  if (bytes.empty()) return 0;
  if (f == nullptr || std::fwrite(bytes.data(), bytes.size(), 1, f) != 1)
    return Failed(ZWS_LOG, ZWS_WRITE_FAILED, "ZWFilePutRawData: fwrite");
  return 0;
}

// Writes a complete simple reply: the header, request id, node id, error code, password length and
// password text. ZWTR_ReplySimple reads the fields after the header in the same order, so the two
// must change together. The password comes from ctx->remotePassword, which GetRemoteNodeInfo
// fills.
MV_Status SimpleReplyFWrite(ZwFileContext* ctx, std::uint32_t replyCode, MV_Status status, std::uint32_t requestId,
                            std::uint16_t destNodeId) {
  std::FILE* f = ctx->file.get();
  if (f == nullptr) return Failed(ZW_LOG_GENERAL, ZWS_FILE_NOT_OPEN, "SimpleReplyFWrite: file descriptor is NULL");
  // The password text is written with its NUL even when the record's 16
  // bytes hold no NUL of their own.
  const std::size_t textLen = strnlen(ctx->remotePassword.data(), ctx->remotePassword.size());
  const std::uint32_t pwLen = static_cast<std::uint32_t>(textLen + 1);
  // The length in the header counts what follows it: 4 bytes of request id, 2 of node id, 4 of
  // error code, 4 of password length, and the password with its NUL. A password "abc" gives pwLen
  // 4 and a length of 18; a full 16-byte password gives 17 and 31.
  const TrHeader header{replyCode, 0, 4 + 2 + 4 + 4 + pwLen};
  if (MV_Status st = ZWFilePutRequest(ctx->registry, f, header); st != 0)
    return Failed(ZW_LOG_GENERAL, st, "SimpleReplyFWrite: ZWFilePutRequest");
  if (MV_Status st = ZWFilePutDataF(ctx->registry, f, I_REQUESTID, requestId); st != 0)
    return Failed(ZW_LOG_GENERAL, st, "SimpleReplyFWrite: ZWFilePutDataF(I_REQUESTID)");
  if (MV_Status st = ZWFilePutDataF(ctx->registry, f, I_NODEID, destNodeId); st != 0)
    return Failed(ZW_LOG_GENERAL, st, "ZWReply SimpleReplyFWrite: ZWFilePutDataF(I_NODEID,dNodeId)");
  const std::uint32_t errcode = status;
  if (MV_Status st = ZWFilePutDataF(ctx->registry, f, I_ERRCODE, errcode); st != 0)
    return Failed(ZW_LOG_GENERAL, st, "SimpleReplyFWrite: ZWFilePutDataF(I_ERRCODE)");
  if (MV_Status st = ZWFilePutDataF(ctx->registry, f, I_U32, pwLen); st != 0)
    return Failed(ZW_LOG_GENERAL, st, "SimpleReplyFWrite: ZWFilePutDataF(I_U32)");
  // One byte more than the password record, and zeroed, so the NUL is already in place after the
  // longest text of 16 bytes. The copy is cleared before the write result is looked at, so both
  // ways out leave it empty.
  std::array<std::uint8_t, 17> pw{};
  std::memcpy(pw.data(), ctx->remotePassword.data(), textLen);
  const MV_Status st = ZWFilePutRawData(f, std::span<const std::uint8_t>(pw.data(), pwLen));
  Wipe(&pw);
  if (st != 0) return Failed(ZW_LOG_GENERAL, st, "SimpleReplyFWrite: ZWFilePutRawData(destZWPassword)");
  return 0;
}

// Writes the count and then, for each item, the item, its time stamp and its synch key.
// ZwEventTreeRead reads the same three parts per entry. An empty list is an error, but the count
// of 0 has already been written by then, so the caller has to give up the file.
MV_Status WriteItemList(BaseAccess* ba, ZwFileContext* ctx, std::span<const ZwListItem> items) {
  std::FILE* f = ctx->file.get();
  const std::uint32_t count = static_cast<std::uint32_t>(items.size());
  if (MV_Status st = ZWFilePutDataF(ctx->registry, f, I_U32, count); st != 0)
    return Failed(ZWS_LOG, st, "WriteItemList: ZWFilePutDataF(numItems)");
  if (items.empty())
    return Failed(ZWS_LOG, ZWS_EMPTY_ITEM_LIST, "WriteItemList: MV_ListGetFirst returned done = TRUE");
  for (const ZwListItem& e : items) {
    if (MV_Status st = ZWFilePutDataF(ctx->registry, f, I_ITEM, e.item); st != 0)
      return Failed(ZWS_LOG, st, "WriteItemList: ZWFilePutDataF(item)");
    if (MV_Status st = ZWFilePutDataF(ctx->registry, f, I_TIME, e.timeStamp); st != 0)
      return Failed(ZWS_LOG, st, "WriteItemList: ZWFilePutDataF(I_TIME, itemTS)");
    if (MV_Status st = WriteSynchKeyForItem(ba, ctx, e.item.xItemId); st != 0)
      return Failed(ZWS_LOG, st, "WriteItemList: WriteSynchKeyForItem");
  }
  return 0;
}

namespace {

// Writes a block as its 32-bit length and then its bytes, the form ZWFileGetBlock reads back. An
// empty block is just the length 0.
MV_Status PutBlock(ZwFileContext* ctx, const std::vector<std::uint8_t>& bytes, const char* step) {
  const std::uint32_t n = static_cast<std::uint32_t>(bytes.size());
  MV_Status st = ZWFilePutDataF(ctx->registry, ctx->file.get(), I_U32, n);
  if (st == 0) st = ZWFilePutRawData(ctx->file.get(), bytes);
  return st == 0 ? 0 : Failed(ZWS_LOG, st, step);
}

}  // namespace

// Writes the body of an event in a fixed order: item list, event, event time, instance id for
// ZW_TREE_INSTANCE only, attachment, instance count, comment, instance count again, instances,
// attendance count, attendances. Nothing in the body marks these parts, so ZwEventTreeRead must be
// called with the same kind and follow the same order.
MV_Status ZwEventTreeWrite(BaseAccess* ba, ZwFileContext* ctx, std::uint32_t kind, const ZwEventTree& tree) {
  std::FILE* f = ctx->file.get();
  if (f == nullptr) return Failed(ZWS_LOG, ZWS_FILE_NOT_OPEN, "EventTreeWriteToFile: file descriptor is NULL");
  MV_ListHandle reg = ctx->registry;
  if (MV_Status st = WriteItemList(ba, ctx, tree.items); st != 0)
    return Failed(ZWS_LOG, st, "EventTreeWriteToFile: WriteItemList");
  // The fields are stripped on a copy, so the caller's tree keeps its local values. The instances
  // below are handled in the same way.
  KalEvent event = tree.event;
  EventStripForSend(&event, true);
  if (MV_Status st = ZWFilePutDataF(reg, f, I_EVENT, event); st != 0)
    return Failed(ZWS_LOG, st, "EventTreeWriteToFile: ZWFilePutDataF(I_EVENT, &event)");
  if (MV_Status st = ZWFilePutDataF(reg, f, I_TIME, tree.eventTime); st != 0)
    return Failed(ZWS_LOG, st, "EventTreeWriteToFile: ZWFilePutDataF(I_TIME, eventTS)");
  if (kind == ZW_TREE_INSTANCE) {
    if (MV_Status st = ZWFilePutDataF(reg, f, I_INSTANCEID, tree.instanceId); st != 0)
      return Failed(ZWS_LOG, st, "EventTreeWriteToFile: ZWFilePutDataF(I_INSTANCEID)");
  }
  const std::uint32_t instances = static_cast<std::uint32_t>(tree.instances.size());
  if (MV_Status st = PutBlock(ctx, tree.attachment, "EventTreeWriteToFile: FileStreamPutOnFile"); st != 0)
    return st;
  if (MV_Status st = ZWFilePutDataF(reg, f, I_U32, instances); st != 0)
    return Failed(ZWS_LOG, st, "EventTreeWriteToFile: ZWFilePutDataF(I_U32, numInstances)");
  if (MV_Status st = PutBlock(ctx, tree.comment, "EventTreeWriteToFile: InstCommentStreamPutOnFile"); st != 0)
    return st;
  // The same count goes out a second time, after the comment block. ZwEventTreeRead compares the
  // two and refuses the file when they differ, so both must come from the one variable.
  if (MV_Status st = ZWFilePutDataF(reg, f, I_U32, instances); st != 0)
    return Failed(ZWS_LOG, st, "EventTreeWriteToFile: ZWFilePutDataF(I_U32, numInstances)");
  for (const ZwTreeInstance& i : tree.instances) {
    KalInstance instance = i.instance;
    InstanceStripForSend(&instance, true);
    if (MV_Status st = ZWFilePutDataF(reg, f, I_INSTANCE, instance); st != 0)
      return Failed(ZWS_LOG, st, "EventTreeWriteToFile: ZWFilePutDataF(I_INSTANCE)");
    if (MV_Status st = ZWFilePutDataF(reg, f, I_TIME, i.timeStamp); st != 0)
      return Failed(ZWS_LOG, st, "EventTreeWriteToFile: ZWFilePutDataF(I_TIME, instanceTS)");
  }
  const std::uint32_t attendances = static_cast<std::uint32_t>(tree.attendances.size());
  if (MV_Status st = ZWFilePutDataF(reg, f, I_U32, attendances); st != 0)
    return Failed(ZWS_LOG, st, "EventTreeWriteToFile: ZWFilePutDataF(I_U32, numAttendances)");
  for (const ZwTreeAttendance& a : tree.attendances) {
    if (MV_Status st = ZWFilePutDataF(reg, f, I_EVENTATTEND, a.attend); st != 0)
      return Failed(ZWS_LOG, st, "EventTreeWriteToFile: ZWFilePutDataF(I_EVENTATTEND)");
    if (MV_Status st = ZWFilePutDataF(reg, f, I_TIME, a.timeStamp); st != 0)
      return Failed(ZWS_LOG, st, "EventTreeWriteToFile: ZWFilePutDataF(I_TIME, attendTS)");
    if (MV_Status st = WriteSynchKeyForItem(ba, ctx, a.attend.xAttendeeId.item); st != 0)
      return Failed(ZWS_LOG, st, "EventTreeWriteToFile: WriteSynchKeyForItem");
  }
  return 0;
}

// Looks up the synch key of an item and writes it to the open file. An item without a key still
// gets a record, filled with zeros, because the reader expects one key per item and would
// otherwise read everything after it from the wrong place.
MV_Status WriteSynchKeyForItem(BaseAccess* ba, ZwFileContext* ctx, const KalXItemId& item) {
  KalSynchKey key{};
  MV_Status st = g_fileCalls.syncKeyForxItemIdGet(ba, 0, &item, &key);
  if (st == CAL_SYNCHKEY_NONE) {
    // The key is zeroed again since the lookup may have filled part of it before it reported that
    // there is none.
    key = KalSynchKey{};
  } else if (st != 0) {
    return Failed(ZWS_LOG, st, "WriteSynchKeyForItem: SynchKeyGetForxItemId");
  }
  if ((st = ZWFilePutDataF(ctx->registry, ctx->file.get(), I_SYNCHKEY, key)) != 0)
    return Failed(ZWS_LOG, st, "WriteSynchKeyForItem: ZWFilePutDataF(I_SYNCHKEY)");
  return 0;
}

// Clears the fields of an event that are not to go out with it; with full set, two more are
// cleared. It changes the event in place, so callers pass a copy, as ZwEventTreeWrite does.
void EventStripForSend(KalEvent* event, bool full) {
  event->commentStream = 0;
  event->attachment.word[2] = 0;
  if (full) {
    event->pair40 = KalXItemId{};
    event->l48 = 0;
  }
}

// The counterpart for instances: l32 is cleared in any case, the flags and the two small fields
// only with full set. It too works in place.
void InstanceStripForSend(KalInstance* instance, bool full) {
  instance->l32 = 0;
  if (full) {
    instance->s16 = 0;
    instance->instanceFlags = 0;
    instance->b19 = 0;
  }
}

// Writes the start of a request body: destination node, request id, sending node, password length
// and password. The destination and the password come from the context, so GetRemoteNodeInfo must
// have run for that node. ZwGetRequestHead reads the fields in this order and must be given the
// same fixed16.
MV_Status ZwPutRequestHead(ZwFileContext* ctx, std::uint32_t requestId, std::uint16_t sender, bool fixed16) {
  std::FILE* f = ctx->file.get();
  if (f == nullptr) return Failed(ZWS_LOG, ZWS_FILE_NOT_OPEN, "ZwPutRequestHead: file descriptor is NULL");
  if (MV_Status st = ZWFilePutDataF(ctx->registry, f, I_NODEID, ctx->remoteNodeId); st != 0)
    return Failed(ZWS_LOG, st, "ZwPutRequestHead: ZWFilePutDataF(I_NODEID, destination)");
  if (MV_Status st = ZWFilePutDataF(ctx->registry, f, I_REQUESTID, requestId); st != 0)
    return Failed(ZWS_LOG, st, "ZwPutRequestHead: ZWFilePutDataF(I_REQUESTID)");
  if (MV_Status st = ZWFilePutDataF(ctx->registry, f, I_NODEID, sender); st != 0)
    return Failed(ZWS_LOG, st, "ZwPutRequestHead: ZWFilePutDataF(I_NODEID, sender)");
  const std::size_t textLen = strnlen(ctx->remotePassword.data(), ctx->remotePassword.size());
  // In the fixed form the password takes 16 bytes, padded with NULs, and a text of 16 characters
  // then has no NUL. In the other form the NUL is counted: "abc" gives 16 with fixed16 and 4
  // without, and a 16-character text gives 17.
  const std::uint32_t pwLen = fixed16 ? 16 : static_cast<std::uint32_t>(textLen + 1);
  if (MV_Status st = ZWFilePutDataF(ctx->registry, f, I_U32, pwLen); st != 0)
    return Failed(ZWS_LOG, st, "ZwPutRequestHead: ZWFilePutDataF(I_U32)");
  std::array<char, 17> pw{};
  std::memcpy(pw.data(), ctx->remotePassword.data(), textLen);
  const MV_Status st =
      ZWFilePutRawData(f, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pw.data()), pwLen));
  Wipe(&pw);
  if (st != 0) return Failed(ZWS_LOG, st, "ZwPutRequestHead: ZWFilePutRawData(password)");
  return 0;
}

// Copies the comment of an instance from the database to the file as a length and its bytes. A
// missing comment is no error and is written as the length 0. The caller's length is set only
// after everything has been written.
MV_Status InstCommentStreamPutOnFile(BaseAccess* ba, ZwFileContext* ctx, const KalXInstanceId& id,
                                     std::uint32_t* length) {
  // 32769 bytes, the same limit that ZwEventTreeRead sets for a comment block. If one is raised,
  // the other must follow, or the reader will refuse the longest comments.
  constexpr std::uint32_t kCommentArea = 32 * 1024 + 1;
  std::vector<char> buf;
  try {
    buf.resize(kCommentArea);
  } catch (const std::bad_alloc&) {
    return Failed(ZW_LOG_GENERAL, ZWS_NO_MEMORY, "InstCommentStreamPutOnFile: malloc(32L*1024+1) returned NULL");
  }
  std::uint32_t n = 0;
  MV_Status st = g_fileCalls.evInstCommentGet(ba, 0, &id, buf.data(), kCommentArea, &n);
  if (st == CAL_STREAM_NOT_FOUND || st == CAL_NO_STREAM) {
    st = 0;
    n = 0;
  }
  if (st != 0) return Failed(ZW_LOG_GENERAL, st, "InstCommentStreamPutOnFile: EvInstCommentGet");
  // The span written below is built from n, so n must not exceed the buffer, whatever length the
  // lookup reports.
  n = std::min(n, kCommentArea);
  if ((st = ZWFilePutDataF(ctx->registry, ctx->file.get(), I_U32, n)) != 0)
    return Failed(ZW_LOG_GENERAL, st, "InstCommentStreamPutOnFile: ZWFilePutDataF(I_U32)");
  if ((st = ZWFilePutRawData(ctx->file.get(),
                             std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(buf.data()),
                                                           n))) != 0)
    return Failed(ZW_LOG_GENERAL, st, "InstCommentStreamPutOnFile: ZWFilePutRawData");
  *length = n;
  return 0;
}

// Loads what is needed to address a remote node: its password, its id and its mail address go into
// the context, where the request and reply writers find them. If the node cannot be read, the
// context stays unchanged.
MV_Status GetRemoteNodeInfo(BaseAccess* ba, ZwFileContext* ctx, std::uint16_t localNode, std::uint16_t remoteNode,
                            char* password) {
  KalRemoteNode node{};
  if (MV_Status st = ZwsCallsGet().nodeGetById(ba, 0, remoteNode, &node); st != 0) {
    if (st == CAL_NODE_NOT_FOUND)
      WriteErrLogFormat(ZW_LOG_GENERAL, "Local node %d  has no entry for remote node %d", localNode, remoteNode);
    return Failed(ZW_LOG_GENERAL, st, "GetRemoteNodeInfo: NodeGetById");
  }
  // The optional output receives the raw record bytes, so the caller's buffer must be as large as
  // passWord, and the text may have no NUL.
  if (password != nullptr) std::memcpy(password, node.passWord, sizeof node.passWord);
  std::memcpy(ctx->remotePassword.data(), node.passWord, ctx->remotePassword.size());
  // The record on the stack still holds the password after the copies are made, so it is cleared
  // by the same volatile method as Wipe, which takes only a std::array.
  volatile char* p = node.passWord;
  for (std::size_t i = 0; i < sizeof node.passWord; ++i) p[i] = 0;
  ctx->remoteNodeId = remoteNode;
  std::string address;
  g_fileCalls.mailAddressBuild(ctx->mail, node.x400Name, node.x400Address, &address);
  CopyText(&ctx->destAddress, address.c_str());
  return 0;
}

// Reads the request, replaces its status and writes it back. A request that no longer exists
// counts as success, since there is nothing left to update.
MV_Status UpdateRequestStructure(BaseAccess* ba, std::uint32_t requestId, std::uint32_t status) {
  KalRequest rq{};
  MV_Status st = ZwsCallsGet().requestGetById(ba, 0, &requestId, &rq);
  if (st == CAL_REQUEST_NOT_FOUND) return 0;
  if (st != 0) return Failed(ZW_LOG_GENERAL, st, "UpdateRequestStructure: RequestGetById");
  rq.status = status;
  if ((st = ZwsCallsGet().requestWrite(ba, 0, &rq)) != 0)
    return Failed(ZW_LOG_GENERAL, st, "UpdateRequestStructure: RequestWrite");
  return 0;
}

// Deletes the request that a reply has answered. An unknown request is logged and still counts as
// success, unlike in NotifyReplyArrived, which hands CAL_REQUEST_NOT_FOUND to its caller.
MV_Status ReplyErrorReturn(BaseAccess* ba, std::uint16_t localNode, MV_Status status, std::uint32_t requestId,
                           bool trace) {
  if (trace)
    WriteErrLogFormat(ZWS_LOG, "Mail for node %d: retCode 0x%lx has arrived for requestId 0x%lx", localNode,
                      status, requestId);
  const MV_Status st = ZwsCallsGet().requestDelete(ba, 0, &requestId);
  if (st == CAL_REQUEST_NOT_FOUND) {
    WriteErrLog(ZWS_LOG, st, "ReplyErrorReturn: RequestDeleteById");
    return 0;
  }
  if (st != 0) return Failed(ZWS_LOG, st, "ReplyErrorReturn: RequestDeleteById");
  return 0;
}

// --- Reading ---------------------------------------------------------------------

std::uint64_t ZwFileBytesLeft(std::FILE* f) {
  if (f == nullptr) return 0;
  const off_t pos = ::ftello(f);
  if (pos < 0 || ::fseeko(f, 0, SEEK_END) != 0) return 0;
  const off_t end = ::ftello(f);
  if (::fseeko(f, pos, SEEK_SET) != 0 || end < pos) return 0;
  return static_cast<std::uint64_t>(end - pos);
}

// Reads and unpacks the header, which must be the first thing read after ZelvaneWideFileOpen, as
// the position is then at the start. A file that was just created empty by the open ends here with
// ZWS_SHORT_READ.
MV_Status ZWFileGetRequest(MV_ListHandle registry, std::FILE* f, TrHeader* header) {
  TrStructDesc desc{};
  if (MV_Status st = GetStruct(registry, I_HEADER, &desc); st != 0)
    return Failed(ZWS_LOG, st, "ZWFileGetRequest: GetStruct");
  std::uint8_t wire[sizeof(TrHeader)] = {};
  if (ZwFileBytesLeft(f) < desc.packsiz || std::fread(wire, desc.packsiz, 1, f) != 1)
    return Failed(ZWS_LOG, ZWS_SHORT_READ, "ZWFileGetRequest: fread");
  if (MV_Status st = Packer(desc.format, header, sizeof *header, wire, sizeof wire, TR_UNPACK); st != 0)
    return Failed(ZWS_LOG, st, "ZWFileGetRequest: Packer");
  return 0;
}

// Reads exactly the number of bytes the span holds or fails. The remaining length is checked
// first, so a file that is too short leaves both the buffer and the position untouched.
MV_Status ZWFileGetData(std::FILE* f, std::span<std::uint8_t> bytes) {
  if (bytes.empty()) return 0;
  if (ZwFileBytesLeft(f) < bytes.size() || std::fread(bytes.data(), bytes.size(), 1, f) != 1)
    return Failed(ZWS_LOG, ZWS_SHORT_READ, "ZWFileGetData: fread");
  return 0;
}

// The reverse of ZWFilePutDataF: the id gives the packed size, that many bytes are read, and
// Packer turns them into the host structure. The caller must know from the file's layout which id
// comes next.
MV_Status ZWFileGetDataF(MV_ListHandle registry, std::FILE* f, std::uint32_t id, void* host, std::size_t hostLen) {
  TrStructDesc desc{};
  if (MV_Status st = GetStruct(registry, id, &desc); st != 0)
    return Failed(ZWS_LOG, st, "ZWFileGetDataF: GetStruct");
  // The item's size is checked against the file before its buffer is made.
  if (ZwFileBytesLeft(f) < desc.packsiz) return Failed(ZWS_LOG, ZWS_SHORT_READ, "ZWFileGetDataF: fread");
  std::vector<std::uint8_t> wire;
  try {
    wire.resize(desc.packsiz);
  } catch (const std::bad_alloc&) {
    return Failed(ZWS_LOG, ZWS_NO_MEMORY, "ZWFileGetDataF: Cannot malloc buffer");
  }
  if (!wire.empty() && std::fread(wire.data(), wire.size(), 1, f) != 1)
    return Failed(ZWS_LOG, ZWS_SHORT_READ, "ZWFileGetDataF: fread");
  if (MV_Status st = Packer(desc.format, host, hostLen, wire.data(), wire.size(), TR_UNPACK); st != 0)
    return Failed(ZWS_LOG, st, "ZWFileGetDataF: Packer");
  return 0;
}

// Reads a block written as a 32-bit length and its bytes. The length comes from the file, so it is
// held against both the caller's limit and the bytes left before the vector grows: a length of
// 4000000000 in a file of 100 bytes fails without any allocation.
MV_Status ZWFileGetBlock(MV_ListHandle registry, std::FILE* f, std::uint32_t max,
                         std::vector<std::uint8_t>* block) {
  std::uint32_t n = 0;
  if (MV_Status st = ZWFileGetDataF(registry, f, I_U32, &n); st != 0) return st;
  if (n > max || n > ZwFileBytesLeft(f)) return Failed(ZWS_LOG, ZWS_SHORT_READ, "ZWFileGetBlock: block size");
  block->assign(n, 0);
  return ZWFileGetData(f, *block);
}

namespace {

// The packed size of a structure (0 when it is not registered).
std::uint64_t PackedSize(MV_ListHandle registry, std::uint32_t id) {
  TrStructDesc desc{};
  return GetStruct(registry, id, &desc) == 0 ? desc.packsiz : 0;
}

// Reads a count of elements of at least `each` packed bytes and checks that
// the file holds that many before the caller makes room for them.
MV_Status GetCount(ZwFileContext* ctx, std::uint64_t each, std::uint32_t* count, const char* step) {
  if (MV_Status st = ZWFileGetDataF(ctx->registry, ctx->file.get(), I_U32, count); st != 0)
    return Failed(ZWS_LOG, st, step);
  // Dividing the bytes left avoids a product that might overflow. With 100 bytes left and 30 per
  // element, 100 / 30 gives 3, so a count of 4 is refused. The test for zero comes first and keeps
  // the division defined when no size is known.
  if (each == 0 || *count > ZwFileBytesLeft(ctx->file.get()) / each) return Failed(ZWS_LOG, ZWS_SHORT_READ, step);
  return 0;
}

}  // namespace

// Reads back what ZwEventTreeWrite wrote, in the same order and with the same kind. Each vector is
// resized only after GetCount has checked its count against the file. On failure the tree may be
// partly filled and must not be used.
MV_Status ZwEventTreeRead(ZwFileContext* ctx, std::uint32_t kind, ZwEventTree* tree) {
  std::FILE* f = ctx->file.get();
  if (f == nullptr) return Failed(ZWS_LOG, ZWS_FILE_NOT_OPEN, "ZwEventTreeRead: file descriptor is NULL");
  MV_ListHandle reg = ctx->registry;
  // The packed sizes are fetched once, for the smallest space that one element of each list takes
  // in the file. They differ from the sizes of the host structures, which may contain padding.
  const std::uint64_t time = PackedSize(reg, I_TIME);
  const std::uint64_t key = PackedSize(reg, I_SYNCHKEY);
  *tree = ZwEventTree{};
  std::uint32_t n = 0;
  if (MV_Status st = GetCount(ctx, PackedSize(reg, I_ITEM) + time + key, &n, "ZwEventTreeRead: item count");
      st != 0)
    return st;
  if (n == 0) return Failed(ZWS_LOG, ZWS_EMPTY_ITEM_LIST, "ZwEventTreeRead: item count");
  tree->items.resize(n);
  for (ZwListItem& e : tree->items) {
    const ZwReadEntry entries[] = {{ZwReadEntry::kStruct, I_ITEM, &e.item, sizeof e.item, 0},
                                   {ZwReadEntry::kStruct, I_TIME, &e.timeStamp, sizeof e.timeStamp, 0},
                                   {ZwReadEntry::kStruct, I_SYNCHKEY, &e.key, sizeof e.key, 0}};
    if (MV_Status st = ZWFileGetDataFVarg(reg, f, entries); st != 0)
      return Failed(ZWS_LOG, st, "ZwEventTreeRead: item");
  }
  const ZwReadEntry head[] = {{ZwReadEntry::kStruct, I_EVENT, &tree->event, sizeof tree->event, 0},
                              {ZwReadEntry::kStruct, I_TIME, &tree->eventTime, sizeof tree->eventTime, 0}};
  if (MV_Status st = ZWFileGetDataFVarg(reg, f, head); st != 0)
    return Failed(ZWS_LOG, st, "ZwEventTreeRead: event");
  if (kind == ZW_TREE_INSTANCE) {
    if (MV_Status st = ZWFileGetDataF(reg, f, I_INSTANCEID, &tree->instanceId); st != 0)
      return Failed(ZWS_LOG, st, "ZwEventTreeRead: instance id");
  }
  const std::uint64_t left = ZwFileBytesLeft(f);
  // The attachment has no fixed limit of its own, only the rest of the file. ZWFileGetBlock takes
  // a 32-bit limit, so a larger rest is cut to the greatest 32-bit value instead of wrapping round
  // to a small one.
  const std::uint32_t most = left > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(left);
  if (MV_Status st = ZWFileGetBlock(reg, f, most, &tree->attachment); st != 0)
    return Failed(ZWS_LOG, st, "ZwEventTreeRead: attachment");
  // This first count is only kept for the comparison below; the vector is sized from the second
  // one, which GetCount checks against the file.
  std::uint32_t instances = 0;
  if (MV_Status st = ZWFileGetDataF(reg, f, I_U32, &instances); st != 0)
    return Failed(ZWS_LOG, st, "ZwEventTreeRead: instance count");
  if (MV_Status st = ZWFileGetBlock(reg, f, 32 * 1024 + 1, &tree->comment); st != 0)
    return Failed(ZWS_LOG, st, "ZwEventTreeRead: comment");
  if (MV_Status st = GetCount(ctx, PackedSize(reg, I_INSTANCE) + time, &n, "ZwEventTreeRead: instance count");
      st != 0)
    return st;
  // The count is written twice; two that differ mean a damaged file.
  if (n != instances) return Failed(ZWS_LOG, ZWS_FILE_REFUSED, "ZwEventTreeRead: instance counts differ");
  tree->instances.resize(n);
  for (ZwTreeInstance& i : tree->instances) {
    const ZwReadEntry entries[] = {{ZwReadEntry::kStruct, I_INSTANCE, &i.instance, sizeof i.instance, 0},
                                   {ZwReadEntry::kStruct, I_TIME, &i.timeStamp, sizeof i.timeStamp, 0}};
    if (MV_Status st = ZWFileGetDataFVarg(reg, f, entries); st != 0)
      return Failed(ZWS_LOG, st, "ZwEventTreeRead: instance");
  }
  if (MV_Status st =
          GetCount(ctx, PackedSize(reg, I_EVENTATTEND) + time + key, &n, "ZwEventTreeRead: attendance count");
      st != 0)
    return st;
  tree->attendances.resize(n);
  for (ZwTreeAttendance& a : tree->attendances) {
    const ZwReadEntry entries[] = {{ZwReadEntry::kStruct, I_EVENTATTEND, &a.attend, sizeof a.attend, 0},
                                   {ZwReadEntry::kStruct, I_TIME, &a.timeStamp, sizeof a.timeStamp, 0},
                                   {ZwReadEntry::kStruct, I_SYNCHKEY, &a.key, sizeof a.key, 0}};
    if (MV_Status st = ZWFileGetDataFVarg(reg, f, entries); st != 0)
      return Failed(ZWS_LOG, st, "ZwEventTreeRead: attendance");
  }
  return 0;
}

namespace {

// A string entry: its I_U16 length, then the text.
MV_Status ReadStringEntry(MV_ListHandle registry, std::FILE* f, const ZwReadEntry& e, MV_Status* soft,
                          const char** step) {
  // The length is the one stored in the file and includes the text's NUL, as the check at the end
  // expects.
  std::uint16_t n = 0;
  if (MV_Status st = ZWFileGetDataF(registry, f, I_U16, &n); st != 0) {
    *step = "ZWFileReadDataFVarg: ZWFileGetDataF";
    return st;
  }
  auto* buf = static_cast<std::uint8_t*>(e.host);
  const std::size_t size = e.hostLen;
  // Keeps only the first soft status of the whole entry list, since soft is shared by all entries
  // of one ZWFileReadDataFVarg call.
  auto note = [soft](MV_Status st) {
    if (*soft == 0) *soft = st;
  };
  *step = "ZWFileReadDataFVarg: ZWFileGetData";
  // With a buffer of 8 bytes and a length of 12, 8 bytes are read, the last of them is overwritten
  // with a NUL, and the other 4 are skipped. The caller gets a cut but terminated text, and
  // ZWS_STRING_TOO_LONG as a soft status.
  if (n > size) {
    note(ZWS_STRING_TOO_LONG);
    if (size > 0) {
      if (MV_Status st = ZWFileGetData(f, std::span<std::uint8_t>(buf, size)); st != 0) return st;
      buf[size - 1] = 0;
    }
    // The rest of the text is passed over, so that the next item is read
    // where it starts.
    const std::size_t rest = n - size;
    if (ZwFileBytesLeft(f) < rest || ::fseeko(f, static_cast<off_t>(rest), SEEK_CUR) != 0)
      return Failed(ZWS_LOG, ZWS_SHORT_READ, "ZWFileGetData: fread");
    return 0;
  }
  // The buffer is not touched for an empty string, so whatever the caller had in it stays there.
  if (n == 0) {
    note(ZWS_EMPTY_STRING);
    return 0;
  }
  if (MV_Status st = ZWFileGetData(f, std::span<std::uint8_t>(buf, n)); st != 0) return st;
  // The only NUL should be the last byte. For n = 4, "abc" and a NUL passes; four letters fail the
  // first test; "a", NUL, "c", NUL fails the second, because the text ends after 1 byte and not 3.
  // The status is soft, but in the four-letter case the buffer has no NUL from this read.
  if (buf[n - 1] != 0 || strnlen(reinterpret_cast<const char*>(buf), n) < static_cast<std::size_t>(n - 1))
    note(ZWS_STRING_NOT_TERMINATED);
  return 0;
}

// Reads e.count structures of one id into adjacent host slots. Here hostLen is the size of the
// whole array, not of one element. In the file the elements lie one packed size apart, in memory
// one host size apart.
MV_Status ReadArrayEntry(MV_ListHandle registry, std::FILE* f, const ZwReadEntry& e, const char** step) {
  TrStructDesc desc{};
  if (MV_Status st = GetStruct(registry, e.id, &desc); st != 0) {
    *step = "ZWFileReadDataFVarg: GetStruct";
    return st;
  }
  if (desc.hostsiz > 65535) {
    *step = "ZWFileReadDataFVarg: structure too big";
    return ZWS_STRUCT_TOO_BIG;
  }
  *step = "ZWFileReadDataFVarg: ZWFileGetDataF";
  // Both products are formed in 64 bits, so they cannot wrap. Checking the host array and the file
  // before the loop means that no slot is written when the whole array cannot be read.
  if (static_cast<std::uint64_t>(e.count) * desc.hostsiz > e.hostLen) return TR_PACK_SHORT_BUFFER;
  if (static_cast<std::uint64_t>(e.count) * desc.packsiz > ZwFileBytesLeft(f))
    return Failed(ZWS_LOG, ZWS_SHORT_READ, "ZWFileGetDataF: fread");
  auto* slot = static_cast<std::uint8_t*>(e.host);
  for (std::uint16_t i = 0; i < e.count; ++i, slot += desc.hostsiz)
    if (MV_Status st = ZWFileGetDataF(registry, f, e.id, slot, desc.hostsiz); st != 0) return st;
  return 0;
}

// These three mean that a string was odd but the file is still positioned at the next item, so
// reading can go on. All other statuses end the read at once.
bool IsSoft(MV_Status st) {
  return st == ZWS_STRING_NOT_TERMINATED || st == ZWS_STRING_TOO_LONG || st == ZWS_EMPTY_STRING;
}

}  // namespace

// Reads a list of entries in order, each by its kind. A hard error stops at that entry and logs
// its number, counted from 1; entries before it have already been stored. Soft string statuses do
// not stop the list, and the first of them is returned after the last entry, so a result other
// than 0 does not always mean that data is missing.
MV_Status ZWFileReadDataFVarg(MV_ListHandle registry, std::FILE* f, std::span<const ZwReadEntry> entries) {
  MV_Status soft = 0;
  std::uint32_t number = 0;
  for (const ZwReadEntry& e : entries) {
    ++number;
    const char* step = "ZWFileReadDataFVarg: ZWFileGetDataF";
    MV_Status st = 0;
    switch (e.kind) {
      case ZwReadEntry::kStruct: st = ZWFileGetDataF(registry, f, e.id, e.host, e.hostLen); break;
      case ZwReadEntry::kString: st = ReadStringEntry(registry, f, e, &soft, &step); break;
      case ZwReadEntry::kArray: st = ReadArrayEntry(registry, f, e, &step); break;
    }
    if (st != 0) {
      WriteErrLog(ZWS_LOG, st, step);
      WriteErrLogFormat(ZWS_LOG, "ZWFileReadDataFVarg: variable argument set %lu", number);
      return st;
    }
  }
  return soft;
}

// Passes a soft status on without logging it as a failure, so that a caller reading strings can
// decide for itself. Lists made only of kStruct entries cannot give a soft status from the string
// checks, so their callers may treat any result but 0 as an error.
MV_Status ZWFileGetDataFVarg(MV_ListHandle registry, std::FILE* f, std::span<const ZwReadEntry> entries) {
  const MV_Status st = ZWFileReadDataFVarg(registry, f, entries);
  if (st == 0 || IsSoft(st)) return st;
  return Failed(ZWS_LOG, st, "ZWFileGetDataFVarg: ZWFileReadDataFVarg");
}

// --- Received files --------------------------------------------------------------

namespace {

// One row ties a request code to the code of its reply. The simple flag tells whether the reply
// has the plain form that SimpleReplyFWrite produces.
struct ReplyRow {
  std::uint32_t request;
  std::uint32_t reply;
  bool simple;
};
// The two requests that fetch data, for node items and for the agenda, are the ones not marked
// simple. Adding and modifying security share one reply code, so the request kind cannot be told
// from the reply code alone.
constexpr ReplyRow kReplyCodes[] = {
    {TRCODE_ZWSEVENTATTEND, ZW_REPLY_EVENTATTEND, true},
    {TRCODE_ZWSEVENTDELETED, ZW_REPLY_EVENTDELETED, true},
    {TRCODE_ZWSEVENTCREATED, ZW_REPLY_EVENTCREATED, true},
    {TRCODE_ZWSITEMDELETED, ZW_REPLY_ITEMDELETED, true},
    {TRCODE_ZWSITEMMODIFIED, ZW_REPLY_ITEMMODIFIED, true},
    {TRCODE_ZWSNODEITEMSGET, ZW_REPLY_NODEITEMSGET, false},
    {TRCODE_ZWSAGENDAGET, ZW_REPLY_AGENDAGET, false},
    {TRCODE_ZWSATTENDADD, ZW_REPLY_ATTENDADD, true},
    {TRCODE_ZWSINSTANCEMODIFIED, ZW_REPLY_INSTANCEMODIFIED, true},
    {TRCODE_ZWSEVENTMODIFIED, ZW_REPLY_EVENTMODIFIED, true},
    {TRCODE_ZWSSECURITYDELETED, ZW_REPLY_SECURITYDELETED, true},
    {TRCODE_ZWSSECURITYMODIFIED, ZW_REPLY_SECURITYMODIFIED, true},
    {TRCODE_ZWSSECURITYADD, ZW_REPLY_SECURITYMODIFIED, true},
    {TRCODE_ZWSINSTANCEADDED, ZW_REPLY_INSTANCEADDED, true},
    {TRCODE_ZWSFOREIGNERDELETED, ZW_REPLY_FOREIGNERDELETED, true},
};

// The request kinds' handlers are not built yet: their rows refuse the file.
constexpr ZwTrRow kTrRows[] = {
    {TRCODE_ZWSEVENTATTEND, "ZWTR_EventAttend", nullptr, 0},
    {TRCODE_ZWSEVENTDELETED, "ZWTR_EventDeleted", nullptr, 0},
    {TRCODE_ZWSEVENTCREATED, "ZWTR_EventCreated", nullptr, 1},
    {TRCODE_ZWSITEMDELETED, "ZWTR_ItemDeleted", nullptr, 0},
    {TRCODE_ZWSITEMMODIFIED, "ZWTR_ItemModified", nullptr, 0},
    {TRCODE_ZWSNODEITEMSGET, "ZWTR_NodeItemsGet", nullptr, 0},
    {TRCODE_ZWSAGENDAGET, "ZWTR_AgendaGet", nullptr, 0},
    {TRCODE_ZWSATTENDADD, "ZWTR_AttendAdd", nullptr, 0},
    {TRCODE_ZWSINSTANCEMODIFIED, "ZWTR_InstanceModified", nullptr, 0},
    {TRCODE_ZWSEVENTMODIFIED, "ZWTR_EventModified", nullptr, 0},
    {ZW_REPLY_EVENTDELETED, "ZWTR_ReplySimple", ZWTR_ReplySimple, 0},
    {ZW_REPLY_EVENTCREATED, "ZWTR_ReplySimple", ZWTR_ReplySimple, 0},
    {ZW_REPLY_ITEMDELETED, "ZWTR_ReplySimple", ZWTR_ReplySimple, 0},
    {ZW_REPLY_ITEMMODIFIED, "ZWTR_ReplySimple", ZWTR_ReplySimple, 0},
    {ZW_REPLY_NODEITEMSGET, "ZWTR_ReplyNodeItemsGet", nullptr, 0},
    {ZW_REPLY_AGENDAGET, "ZWTR_ReplyAgendaGet", nullptr, 0},
    {ZW_REPLY_INSTANCEMODIFIED, "ZWTR_ReplySimple", ZWTR_ReplySimple, 0},
    {ZW_REPLY_EVENTMODIFIED, "ZWTR_ReplySimple", ZWTR_ReplySimple, 0},
    {ZW_REPLY_EVENTATTEND, "ZWTR_ReplySimple", ZWTR_ReplySimple, 0},
    {ZW_REPLY_ATTENDADD, "ZWTR_ReplySimple", ZWTR_ReplySimple, 0},
    {TRCODE_ZWSSECURITYDELETED, "ZWTR_SecurityDeleted", nullptr, 0},
    {TRCODE_ZWSSECURITYMODIFIED, "ZWTR_SecurityModified", nullptr, 0},
    {ZW_REPLY_SECURITYMODIFIED, "ZWTR_ReplySimple", ZWTR_ReplySimple, 0},
    {TRCODE_ZWSSECURITYADD, "ZWTR_SecurityModified", nullptr, 0},
    {TRCODE_ZWSINSTANCEADDED, "ZWTR_EventCreated", nullptr, 4},
    {ZW_REPLY_INSTANCEADDED, "ZWTR_ReplySimple", ZWTR_ReplySimple, 0},
    {ZW_REPLY_SECURITYDELETED, "ZWTR_ReplySimple", ZWTR_ReplySimple, 0},
    {TRCODE_ZWSFOREIGNERDELETED, "ZWTR_ForeignerDeleted", nullptr, 0},
    {ZW_REPLY_FOREIGNERDELETED, "ZWTR_ReplySimple", ZWTR_ReplySimple, 0},
};

// 16 NUL-padded bytes of a password text: nothing after its first NUL counts.
std::array<char, 16> Padded(std::span<const char> text) {
  // Copying stops at the first NUL, at 16 bytes or at the end of the input, whichever comes first.
  // Bytes left over after the NUL in a record therefore cannot make two equal passwords differ.
  std::array<char, 16> out{};
  for (std::size_t i = 0; i < out.size() && i < text.size() && text[i] != '\0'; ++i) out[i] = text[i];
  return out;
}

}  // namespace

// Looks up the reply code for a request. For an unknown code it returns false and leaves both
// outputs as they were, so the caller must test the result before using them.
bool ZwReplyCode(std::uint32_t requestCode, std::uint32_t* replyCode, bool* simple) {
  for (const ReplyRow& r : kReplyCodes) {
    if (r.request != requestCode) continue;
    *replyCode = r.reply;
    *simple = r.simple;
    return true;
  }
  return false;
}

// The result points into a constant table that lives as long as the program, so it need not be
// freed. A null result means that the code has no row at all, which differs from a row whose
// handler is null.
const ZwTrRow* ZwTrRowOf(std::uint32_t code) {
  for (const ZwTrRow& r : kTrRows)
    if (r.code == code) return &r;
  return nullptr;
}

// Decides whether a received file may be processed: the destination must be a local node, the
// sender must have a remote-node record there, and the password must be that of the local node.
// Each refusal gives the same status, and only the log tells them apart.
MV_Status ZwCheckReceived(const ZwsLocalTable& table, std::uint16_t destNode, std::uint16_t sender,
                          std::span<const char> password) {
  const ZwsLocalNode* local = nullptr;
  if (table.nodes != nullptr)
    for (const auto& n : *table.nodes)
      if (n->nodeId == destNode) local = n.get();
  if (local == nullptr) {
    WriteErrLogFormat(ZWS_LOG, "Received file for node %d refused: not a local node", destNode);
    return ZWS_FILE_REFUSED;
  }
  // A sender of 0 means that the caller has no sender to check. ZWTR_ReplySimple uses it because a
  // simple reply names no sender, and it checks the node of the stored request afterwards.
  if (sender != 0 && local->remoteNodes.find(sender) == local->remoteNodes.end()) {
    WriteErrLogFormat(ZWS_LOG, "Received file for node %d refused: node %d has no remote-node record", destNode,
                      sender);
    return ZWS_FILE_REFUSED;
  }
  std::array<char, 16> given = Padded(password);
  std::array<char, 16> expected = Padded(local->password);
  // The differences of all 16 bytes are gathered without leaving early, so the time taken does not
  // show where the first one lies. Equal bytes add 0, while 'a' against 'b' adds 3, and a bit once
  // set in diff stays set.
  volatile unsigned diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i)
    diff = diff |
           static_cast<unsigned>(static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(expected[i]));
  Wipe(&given);
  Wipe(&expected);
  if (diff != 0) {
    WriteErrLogFormat(ZWS_LOG, "Received file for node %d refused: wrong password", destNode);
    return ZWS_FILE_REFUSED;
  }
  return 0;
}

// Reads the head that ZwPutRequestHead wrote, keeps the node id and password in the context and
// then lets ZwCheckReceived decide. The fields of head are filled before that check, so they may
// be used only when the result is 0.
MV_Status ZwGetRequestHead(ZwFileContext* ctx, const ZwsLocalTable& table, bool fixed16, ZwRequestHead* head) {
  std::FILE* f = ctx->file.get();
  std::uint32_t pwLen = 0;
  const ZwReadEntry items[] = {
      {ZwReadEntry::kStruct, I_NODEID, &head->destNode, sizeof head->destNode, 0},
      {ZwReadEntry::kStruct, I_REQUESTID, &head->requestId, sizeof head->requestId, 0},
      {ZwReadEntry::kStruct, I_NODEID, &head->sender, sizeof head->sender, 0},
      {ZwReadEntry::kStruct, I_U32, &pwLen, sizeof pwLen, 0},
  };
  if (MV_Status st = ZWFileGetDataFVarg(ctx->registry, f, items); st != 0)
    return Failed(ZWS_LOG, st, "ZwGetRequestHead: ZWFileGetDataFVarg");
  // A password longer than the record's 16 bytes (and its NUL) is no password
  // of this system; it is refused before anything is read.
  if (pwLen == 0 || pwLen > ctx->filePassword.size() + 1 || pwLen > ZwFileBytesLeft(f))
    return Failed(ZWS_LOG, ZWS_SHORT_READ, "ZwGetRequestHead: ZWFileGetData");
  std::array<char, 17> pw{};
  if (MV_Status st = ZWFileGetData(f, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(pw.data()), pwLen));
      st != 0)
    return Failed(ZWS_LOG, st, "ZwGetRequestHead: ZWFileGetData");
  // The password is stored in its padded form, and the local copy is cleared before the form is
  // judged, so a refusal leaves no second copy on the stack.
  ctx->filePassword = Padded(pw);
  // pwLen is at least 1 here, so the index is valid. The fixed form must have exactly 16 bytes and
  // needs no NUL; the other form must end with one, so "abc" arrives with the length 4.
  const bool formed = fixed16 ? pwLen == 16 : pw[pwLen - 1] == '\0';
  Wipe(&pw);
  ctx->fileNodeId = head->destNode;
  if (!formed) return Failed(ZWS_LOG, ZWS_FILE_REFUSED, "ZwGetRequestHead: password of a wrong form");
  return ZwCheckReceived(table, head->destNode, head->sender, ctx->filePassword);
}

// Runs one transaction file from open to close: the header is read, and its code selects the
// handler. The context needs its file name and an enabled registry beforehand. Each failure is
// logged, but the file is still closed and the password cleared.
MV_Status ProcessTransactionFile(ZwFileContext* ctx, ZwsLocalTable* table) {
  MV_Status result = ZelvaneWideFileOpen(ctx);
  if (result != 0) {
    WriteErrLog(ZWS_LOG, result, "ProcessTransactionFile: ZelvaneWideFileOpen");
  } else {
    TrHeader header{};
    if ((result = ZWFileGetRequest(ctx->registry, ctx->file.get(), &header)) != 0)
      WriteErrLog(ZWS_LOG, result, "ProcessTransactionFile: ZWFileGetRequest");
    else if ((result = ZWReplyTrEngine(ctx, header, table)) != 0)
      WriteErrLog(ZWS_LOG, result, "ProcessTransactionFile: ZWReplyTrEngine");
  }
  if (ctx->file) {
    const MV_Status st = ZelvaneWideFileClose(ctx);
    if (st != 0) {
      WriteErrLog(ZWS_LOG, st, "ProcessTransactionFile: ZelvaneWideFileClose");
      // The first error is the one worth reporting, so a failed close becomes the result only when
      // everything before it went well.
      if (result == 0) result = st;
    }
  }
  // The handlers leave the received password in the context, so it is cleared here for success and
  // failure alike, and does not carry over to the next file.
  Wipe(&ctx->filePassword);
  return result;
}

// Finds the row for the header's code and calls its handler with the row's mode, which lets one
// handler serve several codes. The stream must stand just after the header, where the handler goes
// on reading.
MV_Status ZWReplyTrEngine(ZwFileContext* ctx, const TrHeader& header, ZwsLocalTable* table) {
  const ZwTrRow* row = ZwTrRowOf(header.code);
  if (row == nullptr)
    return Failed(ZWS_LOG, ZWS_NO_HANDLER,
                  header.code >= ZW_FIRST_APPLICATION_CODE
                      ? "ZWReplyTrEngine: undefined application transaction code"
                      : "ZWReplyTrEngine: undefined system transaction code");
  const std::string step = std::string("ZWReplyTrEngine: ") + row->name;
  // The code is known but has no handler, so the file is refused with the same status as an
  // unknown code. The extra log line names the code to tell the two cases apart.
  if (row->handler == nullptr) {
    WriteErrLogFormat(ZWS_LOG, "ZWReplyTrEngine: no handler for code %lu yet", header.code);
    return Failed(ZWS_LOG, ZWS_NO_HANDLER, step.c_str());
  }
  if (MV_Status st = row->handler(ctx, table, row->mode); st != 0) return Failed(ZWS_LOG, st, step.c_str());
  return 0;
}

// Handles a simple reply: it reads the body, checks the password, finds the request that was
// answered and deletes it. The order matters, because the database is opened only after
// ZwCheckReceived has accepted the file. The mode is not used.
MV_Status ZWTR_ReplySimple(ZwFileContext* ctx, ZwsLocalTable* table, std::uint32_t) {
  std::FILE* f = ctx->file.get();
  std::uint32_t requestId = 0;
  std::uint32_t replyStatus = 0;
  std::uint32_t pwLen = 0;
  const ZwReadEntry items[] = {
      {ZwReadEntry::kStruct, I_REQUESTID, &requestId, sizeof requestId, 0},
      {ZwReadEntry::kStruct, I_NODEID, &ctx->fileNodeId, sizeof ctx->fileNodeId, 0},
      {ZwReadEntry::kStruct, I_ERRCODE, &replyStatus, sizeof replyStatus, 0},
      {ZwReadEntry::kStruct, I_U32, &pwLen, sizeof pwLen, 0},
  };
  if (MV_Status st = ZWFileGetDataFVarg(ctx->registry, f, items); st != 0)
    return Failed(ZWS_LOG, st, "ZWTR_ReplySimple: ZWFileGetDataFVarg");
  // The password is a text of at most 16 bytes with its NUL after it, and
  // nothing may follow it.
  const std::uint64_t left = ZwFileBytesLeft(f);
  if (pwLen == 0 || pwLen > ctx->filePassword.size() + 1 || pwLen > left)
    return Failed(ZWS_LOG, ZWS_SHORT_READ, "ZWTR_ReplySimple: ZWFileGetData");
  // The password is the last field, so its length must equal the bytes left. A reply for "abc" has
  // pwLen 4 and exactly 4 bytes after it; a fifth byte has the file refused.
  if (pwLen != left) return Failed(ZWS_LOG, ZWS_FILE_REFUSED, "ZWTR_ReplySimple: bytes after the reply");
  std::array<std::uint8_t, 17> pw{};
  if (MV_Status st = ZWFileGetData(f, std::span<std::uint8_t>(pw.data(), pwLen)); st != 0)
    return Failed(ZWS_LOG, st, "ZWTR_ReplySimple: ZWFileGetData");
  const bool terminated = pw[pwLen - 1] == 0;
  ctx->filePassword.fill('\0');
  // The last byte is left out of the copy because it should be the NUL. With the greatest pwLen of
  // 17 this copies 16 bytes and fills the array, which then has no NUL.
  std::memcpy(ctx->filePassword.data(), pw.data(), std::min<std::size_t>(pwLen - 1, ctx->filePassword.size()));
  Wipe(&pw);
  if (!terminated) return Failed(ZWS_LOG, ZWS_FILE_REFUSED, "ZWTR_ReplySimple: password without its NUL");
  if (MV_Status st = ZwCheckReceived(*table, ctx->fileNodeId, 0, ctx->filePassword); st != 0) return st;

  BaseAccess* ba = nullptr;
  if (MV_Status st = g_fileCalls.getBaPtrForNode(&ba, ctx->fileNodeId, table); st != 0)
    return Failed(ZWS_LOG, st, "ZWTR_ReplySimple: GetBaPtrForNode");
  // The reply may only answer a request addressed to a node known here.
  KalRequest rq{};
  MV_Status st = ZwsCallsGet().requestGetById(ba, 0, &requestId, &rq);
  if (st == 0) {
    // The node that the request was addressed to stands in for the sender. It is set to 0 when the
    // local node has no remote-node record for it, and 0 is then refused before the request is
    // deleted. table->nodes cannot be null here, as ZwCheckReceived would have refused the file.
    std::uint16_t sender = rq.nodeId;
    for (const auto& n : *table->nodes)
      if (n->nodeId == ctx->fileNodeId && n->remoteNodes.find(sender) == n->remoteNodes.end()) sender = 0;
    if (sender == 0) {
      WriteErrLogFormat(ZWS_LOG, "Reply for requestId 0x%lx refused: node %d has no remote-node record", requestId,
                        rq.nodeId);
      return ZWS_FILE_REFUSED;
    }
    st = NotifyReplyArrived(ba, ctx->fileNodeId, requestId, replyStatus,
                            table->cfg != nullptr && table->cfg->trace);
  }
  // Both the lookup and the deletion can end here. A request that is already gone, for example
  // when the same reply comes twice, is logged and counts as handled, so the file is not reported
  // as failed.
  if (st == CAL_REQUEST_NOT_FOUND) {
    WriteErrLogFormat(ZWS_LOG, "NotifyReplyArrived(): ReqId 0x%lx (%ld) NOT found on node id %d", requestId,
                      requestId, ctx->fileNodeId);
    return 0;
  }
  if (st != 0) return Failed(ZWS_LOG, st, "ZWTR_ReplySimple: NotifyReplyArrived");
  return 0;
}

// Deletes the answered request. CAL_REQUEST_NOT_FOUND is returned without being logged as a
// failure, so that the caller can treat a late or repeated reply differently from a database
// error.
MV_Status NotifyReplyArrived(BaseAccess* ba, std::uint16_t localNode, std::uint32_t requestId,
                             MV_Status replyStatus, bool trace) {
  if (trace)
    WriteErrLogFormat(ZWS_LOG, "Reply mail for node %d: retCode 0x%lx has arrived for requestId 0x%lx", localNode,
                      replyStatus, requestId);
  const MV_Status st = ZwsCallsGet().requestDelete(ba, 0, &requestId);
  if (st != 0 && st != CAL_REQUEST_NOT_FOUND) return Failed(ZWS_LOG, st, "NotifyReplyArrived: RequestDeleteById");
  return st;
}

// Gives the live table and not a copy, so a replaced entry takes effect at the next call made
// through it and stays until ZwFileCallsReset.
ZwFileCalls& ZwFileCallsGet() { return g_fileCalls; }

void ZwFileCallsReset() {
  g_fileCalls = ZwFileCalls{SyncKeyForxItemIdGet, DefaultBaPtrForNode, EvInstCommentGet, NoAddress};
}
