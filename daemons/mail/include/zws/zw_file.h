// Transaction files: the framing every file exchanged by mail between two
// daemons uses. A file is a 12-byte header (I_HEADER: the code, 0, a data
// size) followed by packed items of the registered structures (big-endian, no
// padding, no tags) and raw blocks, each behind an I_U32 length. Requests and
// replies travel in the same framing and are told apart only by the code.
//
// A file's context carries the keys of the daemon's section, the open file
// and what the writer knows about the remote node. The reading side opens a
// received file, reads its header and hands the file to the handler of its
// code through one table. A received file is applied only when its
// destination is a local node, its sender is known there and the password it
// carries is that node's propagation operator's; anything else is logged and
// answered with nothing. Every length and count read from a file is checked
// against what is left of the file before anything is allocated or read.
//
// Everything runs on the daemon's one working thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/mv_list.h"
#include "base/status.h"
#include "client/baseaccess.h"
#include "protocol/kal_structs.h"
#include "protocol/tr_struct.h"
#include "protocol/zws_status.h"
#include "zws/zws.h"

struct ZwsMailContext;

// The log id of the daemon's general failures (the file operations that talk
// to the engine or the file system log here; the framing itself logs under
// ZWS_LOG).
inline constexpr std::uint32_t ZW_LOG_GENERAL = 2;

// The installation's directory of temporary files (a suite path).
inline constexpr const char* ZW_TMP_DIR = "/users/kalvor/tmp";
// The installation's initialisation file (a suite path).
inline constexpr const char* ZW_INI_FILE = "/users/kalvor/misc/kalvor.ini";
// Prefixes of temporary names: a request written, a reply written, a mail read.
inline constexpr const char* ZW_PREFIX_REQUEST = "ZWRQ";
inline constexpr const char* ZW_PREFIX_REPLY = "ZWRP";
inline constexpr const char* ZW_PREFIX_MAIL = "ZWFM";

// The reply codes (a request's code is its queued request's, protocol/trcodes.h).
enum : std::uint32_t {
  ZW_REPLY_EVENTDELETED = 1297,
  ZW_REPLY_EVENTCREATED = 1298,
  ZW_REPLY_ITEMDELETED = 1300,
  ZW_REPLY_ITEMMODIFIED = 1301,
  ZW_REPLY_NODEITEMSGET = 1302,
  ZW_REPLY_AGENDAGET = 1304,
  ZW_REPLY_INSTANCEMODIFIED = 1309,
  ZW_REPLY_EVENTMODIFIED = 1310,
  ZW_REPLY_EVENTATTEND = 1312,
  ZW_REPLY_ATTENDADD = 1314,
  ZW_REPLY_SECURITYMODIFIED = 1318,
  ZW_REPLY_INSTANCEADDED = 1322,
  ZW_REPLY_SECURITYDELETED = 1323,
  ZW_REPLY_FOREIGNERDELETED = 1326,
};
// Codes from this one up are the application's; below, the system's.
inline constexpr std::uint32_t ZW_FIRST_APPLICATION_CODE = 1280;

// --- Files ---------------------------------------------------------------------

struct ZwFileCloser {
  void operator()(std::FILE* f) const noexcept;
};
// An open transaction file (null while closed).
using ZwFileHandle = std::unique_ptr<std::FILE, ZwFileCloser>;

// A temporary file made exclusively (mode 0600) in a directory; the file is
// removed when the object goes (or on Remove()).
class ZwTempFile {
 public:
  ZwTempFile() = default;
  ZwTempFile(const ZwTempFile&) = delete;
  ZwTempFile& operator=(const ZwTempFile&) = delete;
  ZwTempFile(ZwTempFile&& other) noexcept;
  ZwTempFile& operator=(ZwTempFile&& other) noexcept;
  ~ZwTempFile();
  // The file's native path; empty when there is none.
  [[nodiscard]] const std::string& name() const { return name_; }
  void Remove() noexcept;

 private:
  friend MV_Status TempFileName(const char* dir, const char* prefix, ZwTempFile* out);
  std::string name_;
};

// Makes a new empty file named by the prefix and a unique tail in the
// directory (a suite path, mapped by the platform layer); ZWS_FILE_OPEN_FAILED
// when it cannot be made. Any file *out held before is removed first.
[[nodiscard]] MV_Status TempFileName(const char* dir, const char* prefix, ZwTempFile* out);

// --- The context -----------------------------------------------------------------

// One per transaction file written or read. Passwords are cleared when the
// context goes; the registry is freed then too.
struct ZwFileContext {
  ZwFileContext() = default;
  ZwFileContext(const ZwFileContext&) = delete;
  ZwFileContext& operator=(const ZwFileContext&) = delete;
  ~ZwFileContext();

  std::string iniFile = ZW_INI_FILE;
  std::string section = "ZWS";
  std::string fileName;  // the transaction file's native path
  ZwFileHandle file;
  std::uint32_t zwsleep = 3;
  std::array<char, 205> omfrom{};       // commas replaced by ZW_ADDRESS_SEPARATOR
  std::array<char, 205> destAddress{};  // the remote node's mail address
  std::array<char, 10> ompassword{};    // for a mail backend that signs on with it
  std::array<char, 81> subject{};
  std::array<char, 100> hostname{};
  std::uint16_t fileNodeId = 0;  // the node a received file is addressed to
  MV_ListHandle registry = nullptr;
  std::array<char, 16> filePassword{};  // given at set-up, or carried by a received file
  std::uint16_t remoteNodeId = 0;
  std::array<char, 16> remotePassword{};  // NUL-terminated
  ZwsMailContext* mail = nullptr;
};

// The separator of an address's parts that replaces each comma of omfrom.
inline constexpr char ZW_ADDRESS_SEPARATOR = '\x1D';

// Fills the context from the keys of its section (see iniFile and section;
// set them first to read another file or section) and registers the
// structure formats; password (may be null) becomes the file password.
// "ompassword" keeps its default "pelmar" as a setting of the section.
[[nodiscard]] MV_Status InitializeFBA(ZwFileContext* ctx, const char* password);
// Frees the structure registry.
void FreeFBA(ZwFileContext* ctx);
// Opens ctx->fileName for update at its start, creating it empty when it does
// not exist (it is never cut short).
[[nodiscard]] MV_Status ZelvaneWideFileOpen(ZwFileContext* ctx);
[[nodiscard]] MV_Status ZelvaneWideFileClose(ZwFileContext* ctx);

// --- Writing ---------------------------------------------------------------------

[[nodiscard]] MV_Status ZWFilePutRequest(MV_ListHandle registry, std::FILE* f, const TrHeader& header);
// Packs one host value of structure id (hostLen bytes at host) and writes it.
[[nodiscard]] MV_Status ZWFilePutDataF(MV_ListHandle registry, std::FILE* f, std::uint32_t id, const void* host,
                                       std::size_t hostLen);
template <class T>
[[nodiscard]] MV_Status ZWFilePutDataF(MV_ListHandle registry, std::FILE* f, std::uint32_t id, const T& value) {
  return ZWFilePutDataF(registry, f, id, &value, sizeof value);
}
[[nodiscard]] MV_Status ZWFilePutRawData(std::FILE* f, std::span<const std::uint8_t> bytes);

// The whole simple reply: header, request id, the node it goes to, the status
// and the context's remote password with its NUL.
[[nodiscard]] MV_Status SimpleReplyFWrite(ZwFileContext* ctx, std::uint32_t replyCode, MV_Status status,
                                          std::uint32_t requestId, std::uint16_t destNodeId);

// One element of an item list: the item and its time stamp (and, as read
// from a file, its synchronisation key).
struct ZwListItem {
  KalItem item{};
  std::uint32_t timeStamp = 0;
  KalSynchKey key{};
};
// Writes the count, then each item, its time stamp and its synchronisation
// key; ZWS_EMPTY_ITEM_LIST when there is none.
[[nodiscard]] MV_Status WriteItemList(BaseAccess* ba, ZwFileContext* ctx, std::span<const ZwListItem> items);

// The kinds of an event tree: a created event, added attendees, an agenda
// reply, an added instance (which carries the instance's id).
enum : std::uint32_t {
  ZW_TREE_CREATED = 1,
  ZW_TREE_ATTENDEES = 2,
  ZW_TREE_AGENDA = 3,
  ZW_TREE_INSTANCE = 4,
};
// An event with what travels with it: its items, its time stamp, its first
// instance's attachment and comment, its instances and attendances (each
// with its time stamp; an attendance also with its item's key as read).
struct ZwTreeInstance {
  KalInstance instance{};
  std::uint32_t timeStamp = 0;
};
struct ZwTreeAttendance {
  KalEventAttend attend{};
  std::uint32_t timeStamp = 0;
  KalSynchKey key{};
};
struct ZwEventTree {
  std::vector<ZwListItem> items;
  KalEvent event{};
  std::uint32_t eventTime = 0;
  std::uint16_t instanceId = 0;  // ZW_TREE_INSTANCE only
  std::vector<std::uint8_t> attachment;
  std::vector<std::uint8_t> comment;
  std::vector<ZwTreeInstance> instances;
  std::vector<ZwTreeAttendance> attendances;
};
// Writes a gathered tree: the item list, the event and its instances
// stripped for sending, the attachment and comment blocks, the instances,
// the attendances with their items' keys.
[[nodiscard]] MV_Status ZwEventTreeWrite(BaseAccess* ba, ZwFileContext* ctx, std::uint32_t kind,
                                         const ZwEventTree& tree);

// Writes the item's synchronisation key as I_SYNCHKEY (33 zero bytes when
// the item has none).
[[nodiscard]] MV_Status WriteSynchKeyForItem(BaseAccess* ba, ZwFileContext* ctx, const KalXItemId& item);

void EventStripForSend(KalEvent* event, bool full);
void InstanceStripForSend(KalInstance* instance, bool full);

// The request head that every request file carries after its header: the
// destination node, the request id, the sending node and the destination
// node's password (its text with its NUL, or fixed16: 16 bytes).
struct ZwRequestHead {
  std::uint16_t destNode = 0;
  std::uint32_t requestId = 0;
  std::uint16_t sender = 0;
};
// Writes the head for ctx->remoteNodeId with ctx->remotePassword.
[[nodiscard]] MV_Status ZwPutRequestHead(ZwFileContext* ctx, std::uint32_t requestId, std::uint16_t sender,
                                         bool fixed16);
// The comment of an instance (up to 32768 bytes; none: length 0) as an I_U32
// length and its bytes.
[[nodiscard]] MV_Status InstCommentStreamPutOnFile(BaseAccess* ba, ZwFileContext* ctx, const KalXInstanceId& id,
                                                   std::uint32_t* length);

// Reads the remote node's record: ctx->remoteNodeId, ctx->remotePassword and
// ctx->destAddress; password (16 bytes, may be null) gets the password too.
[[nodiscard]] MV_Status GetRemoteNodeInfo(BaseAccess* ba, ZwFileContext* ctx, std::uint16_t localNode,
                                          std::uint16_t remoteNode, char* password);
// Rewrites a queued request with a new status; a request that is gone is no error.
[[nodiscard]] MV_Status UpdateRequestStructure(BaseAccess* ba, std::uint32_t requestId, std::uint32_t status);
// Deletes the request an error reply answers; a request that is gone is no error.
[[nodiscard]] MV_Status ReplyErrorReturn(BaseAccess* ba, std::uint16_t localNode, MV_Status status,
                                         std::uint32_t requestId, bool trace);

// --- Reading ---------------------------------------------------------------------

// The bytes left between the file's position and its end.
[[nodiscard]] std::uint64_t ZwFileBytesLeft(std::FILE* f);
[[nodiscard]] MV_Status ZWFileGetRequest(MV_ListHandle registry, std::FILE* f, TrHeader* header);
// Reads exactly bytes.size() bytes; ZWS_SHORT_READ when fewer are left.
[[nodiscard]] MV_Status ZWFileGetData(std::FILE* f, std::span<std::uint8_t> bytes);
[[nodiscard]] MV_Status ZWFileGetDataF(MV_ListHandle registry, std::FILE* f, std::uint32_t id, void* host,
                                       std::size_t hostLen);
template <class T>
[[nodiscard]] MV_Status ZWFileGetDataF(MV_ListHandle registry, std::FILE* f, std::uint32_t id, T* value) {
  return ZWFileGetDataF(registry, f, id, value, sizeof *value);
}
// Reads an I_U32 length and that many raw bytes, refusing (ZWS_SHORT_READ) a
// length beyond max or beyond what is left of the file before allocating.
[[nodiscard]] MV_Status ZWFileGetBlock(MV_ListHandle registry, std::FILE* f, std::uint32_t max,
                                       std::vector<std::uint8_t>* block);

// Reads a tree as ZwEventTreeWrite writes it; every count and length is
// checked against what is left of the file before anything is allocated.
[[nodiscard]] MV_Status ZwEventTreeRead(ZwFileContext* ctx, std::uint32_t kind, ZwEventTree* tree);

// One entry of a several-item read: a structure (id, host, hostLen), a string
// (kString: buffer host of hostLen bytes, behind an I_U16 length) or an array
// (kArray: count values of structure id into consecutive host slots).
struct ZwReadEntry {
  enum Kind { kStruct, kString, kArray } kind = kStruct;
  std::uint32_t id = 0;
  void* host = nullptr;
  std::size_t hostLen = 0;
  std::uint16_t count = 0;
};
// Reads the entries in order; a hard error stops the list, else the first
// soft status (ZWS_STRING_NOT_TERMINATED, ZWS_STRING_TOO_LONG,
// ZWS_EMPTY_STRING) is returned after the whole list was read.
[[nodiscard]] MV_Status ZWFileReadDataFVarg(MV_ListHandle registry, std::FILE* f,
                                            std::span<const ZwReadEntry> entries);
[[nodiscard]] MV_Status ZWFileGetDataFVarg(MV_ListHandle registry, std::FILE* f,
                                           std::span<const ZwReadEntry> entries);

// --- Received files --------------------------------------------------------------

// What the reading side works with: the local nodes (with their operators'
// passwords and remote-node tables), the ini file and the configuration.
struct ZwsLocalTable {
  ZwsLocalNodes* nodes = nullptr;
  const char* ini = ZW_INI_FILE;
  const ZwsConfig* cfg = nullptr;
};

// The reply code of a request code and whether the reply is a simple one;
// false for a code that has no reply.
[[nodiscard]] bool ZwReplyCode(std::uint32_t requestCode, std::uint32_t* replyCode, bool* simple);

using ZwTrHandler = MV_Status (*)(ZwFileContext* ctx, ZwsLocalTable* table, std::uint32_t mode);
// A row of the dispatcher's table; handler null while the kind's handler is
// not built (the file is then refused with ZWS_NO_HANDLER).
struct ZwTrRow {
  std::uint32_t code;
  const char* name;
  ZwTrHandler handler;
  std::uint32_t mode;
};
// The row of a code, or null.
[[nodiscard]] const ZwTrRow* ZwTrRowOf(std::uint32_t code);

// Opens ctx->fileName, reads the header and hands the file to its handler;
// the file is closed in every case (removing it is the caller's, whatever
// the result).
[[nodiscard]] MV_Status ProcessTransactionFile(ZwFileContext* ctx, ZwsLocalTable* table);
[[nodiscard]] MV_Status ZWReplyTrEngine(ZwFileContext* ctx, const TrHeader& header, ZwsLocalTable* table);
[[nodiscard]] MV_Status ZWTR_ReplySimple(ZwFileContext* ctx, ZwsLocalTable* table, std::uint32_t mode);
[[nodiscard]] MV_Status NotifyReplyArrived(BaseAccess* ba, std::uint16_t localNode, std::uint32_t requestId,
                                           MV_Status replyStatus, bool trace);

// Whether a received file may be applied: destNode is a local node, sender
// (when the kind carries one; 0 otherwise) has a remote-node record there and
// password (as carried, NUL-padded) equals that node's propagation operator's
// (compared in constant time). ZWS_FILE_REFUSED, logged, otherwise.
// Reads the request head (the password into ctx->filePassword, the
// destination into ctx->fileNodeId) and checks it with ZwCheckReceived.
[[nodiscard]] MV_Status ZwGetRequestHead(ZwFileContext* ctx, const ZwsLocalTable& table, bool fixed16,
                                         ZwRequestHead* head);

[[nodiscard]] MV_Status ZwCheckReceived(const ZwsLocalTable& table, std::uint16_t destNode, std::uint16_t sender,
                                        std::span<const char> password);

// The calls the framing makes that tests stand in for: the engine's
// synchronisation key of an item, the engine session of a local node, an
// instance's comment and the mail backend's address builder (the backend
// that builds none leaves the address empty).
struct ZwFileCalls {
  MV_Status (*syncKeyForxItemIdGet)(BaseAccess* ba, std::uint32_t mode, const KalXItemId* item, KalSynchKey* key);
  MV_Status (*getBaPtrForNode)(BaseAccess** ba, std::uint16_t node, ZwsLocalTable* table);
  MV_Status (*evInstCommentGet)(BaseAccess* ba, std::uint32_t mode, const KalXInstanceId* id, char* buffer,
                                std::uint32_t size, std::uint32_t* length);
  void (*mailAddressBuild)(ZwsMailContext* mail, const KalX400Name& name, const KalX400Address& org,
                           std::string* address);
};
[[nodiscard]] ZwFileCalls& ZwFileCallsGet();
void ZwFileCallsReset();
