// Sign-on with the scrambled password, identification, versions and what
// the engine tells about itself and its machine's initialisation files.

#include "client/signon.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/mv_date.h"
#include "client/requestq.h"
#include "client/requests.h"
#include "client/status.h"
#include "client_internal.h"

using kalclient::Fail;
using kalclient::Request;
using kalclient::Trh;

namespace {

// The transport scrambling shared with the engine: the key starts here and
// moves one step per byte; the escape marker doubles itself and, followed by
// the zero character, stands for a zero byte.
constexpr std::uint8_t kScrambleStart = 0x5Du;
constexpr std::uint8_t kScrambleStep = 1;
constexpr char kEscape = '#';
constexpr char kZeroByte = '0';
constexpr std::uint32_t kScrambleLogId = 309;

constexpr const char* kLibraryVersion = "A.02.00";
constexpr const char* kSocketVersion = "A.01.00 WinSock 1.1 standard library";
constexpr const char* kUnavailable = "X.00.00 Unavailable";
// The splitters fill buffers of this size, and do_KalVersionGet copies all 128 bytes to its
// caller, so a comment buffer passed in must be at least this long.
constexpr std::uint32_t kCommentSize = 128;
constexpr std::uint32_t kAliasesSize = 170;
constexpr std::uint32_t kLocalNodesSize = 64;
// Room for the five digits of 65535 and the NUL.
constexpr std::uint32_t kNodeTokenSize = 6;
constexpr std::uint32_t kLoginNodeSize = 32;
constexpr const char* kServerIni = "/users/kalvor/misc/kalvor.ini";

// Components whose version only the engine can tell, so asking for one costs a request;
// do_KalVersionGet answers the others locally.
bool IsEngineComponent(std::uint32_t c) {
  return c == 2 || c == 4 || c == KAL_VERSION_ENGINE || (c >= 18 && c <= 21);
}

// Sets an out-parameter of a version split when given.
template <class T>
void Put(T* out, T value) {
  if (out != nullptr) *out = value;
}

// Compares a component with a version text; ext also compares comments.
MV_Status VersionAtLeast(TrHandle trh, std::uint32_t mode, std::uint32_t component, const char* version,
                         bool ext) {
  if (trh == TR_NULL) return KAL_NULL_HANDLE;
  std::uint32_t wl = 0, wM = 0, wm = 0;
  char wantComment[kCommentSize] = {};
  // The wanted version is parsed first, so a text that cannot be split is reported before any
  // request goes to the engine.
  if (MV_Status st = MV_VersionSplit(0, version, &wl, &wM, &wm, wantComment)) return st;
  std::uint32_t l = 0, M = 0, m = 0;
  char comment[kCommentSize] = {};
  if (MV_Status st = do_KalVersionGet(trh, mode, component, &l, &M, &m, comment, nullptr)) return st;
  // With letter 0 on both sides, 1.14 against a wanted 1.15 differs only in the minor number and
  // is older. 2.0 against 1.15 is settled by the major number, and the smaller minor is not looked
  // at.
  if (l != wl) return l < wl ? MV_Status{KAL_VERSION_OLDER} : MV_Status{0};
  if (M != wM) return M < wM ? MV_Status{KAL_VERSION_OLDER} : MV_Status{0};
  if (m != wm) return m < wm ? MV_Status{KAL_VERSION_OLDER} : MV_Status{0};
  if (!ext) return 0;
  // With equal numbers the comments are ranked. A comment "beta 2" ranks 1002 and an empty one
  // 3000, so the beta counts as older than the plain version. Both values start at 0 because the
  // ranking leaves its output alone for a null comment.
  std::uint32_t have = 0, want = 0;
  (void)MV_VersionCommentValGet(&have, comment);
  (void)MV_VersionCommentValGet(&want, wantComment);
  return have < want ? MV_Status{KAL_VERSION_OLDER} : MV_Status{0};
}

// A node-name list: names of up to 32 characters, compared without case.
MV_Status NameList(MV_ListHandle* list, std::uint32_t dataSize) {
  // With a dataSize of 0 the list holds names only and needs the no-data flag; otherwise each name
  // carries a value, such as the node id in GetServerNodeIds. Uniqueness goes by NodeAliasCompare,
  // so names that differ only in case count as one.
  return MV_ListCreate(list, KAL_NODE_NAME_SIZE, dataSize,
                       std::uint32_t{MV_LIST_UNIQUE | MV_LIST_STRING_ID} |
                           (dataSize == 0 ? std::uint32_t{MV_LIST_NODATA} : 0u),
                       NodeAliasCompare, nullptr);
}

}  // namespace

// On success *out is a malloc'ed, NUL-terminated text that the caller must free. A null password
// is no error: the call returns 0 and *out stays null.
MV_Status PassWordEnCrypt(char** out, const char* password, std::uint32_t sessionId) {
  if (out != nullptr) *out = nullptr;
  if (password == nullptr) return 0;
  const std::size_t n = std::strlen(password);
  // In the worst case every byte needs an escape and takes two places, plus the NUL: a password of
  // 3 bytes needs at most 7.
  auto* text = static_cast<char*>(std::malloc(2 * n + 1));
  if (text == nullptr) {
    WriteErrLog(kScrambleLogId, KAL_SCRAMBLE_NOMEM, "PassWordEnCrypt: malloc");
    return KAL_SCRAMBLE_NOMEM;
  }
  std::uint32_t key = kScrambleStart;
  // The four bytes of the session id are added to the start key, so the same password scrambles
  // differently for most sessions. Session 0x01020304 gives 0x5D + 4 + 3 + 2 + 1 = 0x67.
  for (int shift = 0; shift < 32; shift += 8) key += (sessionId >> shift) & 0xFFu;
  std::size_t o = 0;
  for (std::size_t j = 0; j < n; ++j) {
    // Only the low 8 bits of the moving key are used, so it wraps after 0xFF. With session 0 the
    // first key byte is 0x5D: a leading '~' (0x7E) becomes 0x23, which is the escape marker, and
    // is written as "##"; a leading ']' (0x5D) becomes 0 and is written as "#0".
    const auto b = static_cast<char>(static_cast<std::uint8_t>(password[j]) ^
                                     static_cast<std::uint8_t>(key + j * kScrambleStep));
    if (b == kEscape) {
      text[o++] = kEscape;
      text[o++] = kEscape;
    } else if (b == '\0') {
      // A plain zero byte would end the text early for strlen and for anything that sends it as a
      // string.
      text[o++] = kEscape;
      text[o++] = kZeroByte;
    } else {
      text[o++] = b;
    }
  }
  text[o] = '\0';
  // Without an out-parameter nobody would own the text, so it is wiped and freed here.
  if (out == nullptr) {
    std::memset(text, 0, 2 * n + 1);
    std::free(text);
  } else {
    *out = text;
  }
  return 0;
}

MV_Status do_SessionIdGet(TrHandle trh, std::uint32_t mode, std::uint32_t* sessionId) {
  std::uint32_t id = 0;
  const MV_Status st = Request(trh, REQ_SessionIdGet, {TrPutStruct(I_MODE, &mode)}, {TrGetStruct<I_U32>(&id)},
                               "do_SessionIdGet: PutTrRequestVarg", "do_SessionIdGet: GetTrResponseVarg");
  // The output is written whatever the status is, so the caller must look at the status before
  // using the id. It starts at 0, which is what a request that got no answer leaves.
  if (sessionId != nullptr) *sessionId = id;
  return st;
}

MV_Status SessionIdGet(BaseAccess* ba, std::uint32_t mode, std::uint32_t* sessionId) {
  return do_SessionIdGet(Trh(ba), mode, sessionId);
}

MV_Status do_SchedBaseOpenForItem(TrHandle trh, std::uint16_t* itemIdx, const KalXItemId* item,
                                  const char* password, std::uint32_t flags) {
  // An engine older than KAL_NEWER_ENGINE gets the password as given. The flag is cleared in flags
  // itself, which is sent along, so the engine is told the form the password really has. Any other
  // failure of the check ends the sign-on, as the form could not be chosen.
  if ((flags & KAL_SIGNON_SCRAMBLED) != 0) {
    const MV_Status st = do_CurrentVersionAtLeastExt(trh, 0, KAL_VERSION_ENGINE, KAL_NEWER_ENGINE);
    if (st == KAL_VERSION_OLDER) flags &= ~KAL_SIGNON_SCRAMBLED;
    else if (st != 0) return Fail(st, "do_SchedBaseOpenForItem: do_CurrentVersionAtLeastExt");
  }
  char* scrambled = nullptr;
  if ((flags & KAL_SIGNON_SCRAMBLED) != 0) {
    // The session id goes into the key, so it must be fetched over the same handle before the
    // password is scrambled.
    std::uint32_t session = 0;
    if (MV_Status st = do_SessionIdGet(trh, 0, &session))
      return Fail(st, "do_SchedBaseOpenForItem: do_SessionIdGet");
    if (MV_Status st = PassWordEnCrypt(&scrambled, password, session))
      return Fail(st, "do_SchedBaseOpenForItem: PassWordEnCrypt");
  }
  // A null item is sent as an id whose fields are both 0.
  const KalXItemId id = item != nullptr ? *item : KalXItemId{0, 0};
  // For a null password scrambled is still null, so a null string is sent whether or not the flag
  // is set.
  const char* sent = (flags & KAL_SIGNON_SCRAMBLED) != 0 ? scrambled : password;
  const MV_Status st = Request(trh, REQ_dbSchedBaseOpenForItem,
                               {TrPutStruct(I_XITEMID, &id), TrPutString(sent), TrPutStruct(I_MODE, &flags)}, {},
                               "SchedBaseOpenForItem: PutTrRequestVarg",
                               "SchedBaseOpenForItem: GetTrResponseVarg");
  // This runs before the status is looked at, so the scrambled copy is wiped and freed on success
  // and on failure alike. strlen covers the whole text because zero bytes inside it were escaped.
  if (scrambled != nullptr) {
    std::memset(scrambled, 0, std::strlen(scrambled));
    std::free(scrambled);
  }
  // The item index is also stored when st is a nonzero status that IsApiStatus accepts. Other
  // failures leave the caller's value as it was.
  if ((st == 0 || IsApiStatus(st)) && itemIdx != nullptr) *itemIdx = id.itemId;
  return st;
}

MV_Status SchedBaseOpenForItem(BaseAccess* ba, const KalXItemId* item, const char* password, std::uint32_t flags) {
  // ba is tested here because the address of its itemIdx is taken below; that member receives the
  // opened item's index.
  if (ba == nullptr) return KAL_NOT_CONNECTED;
  return do_SchedBaseOpenForItem(ba->trh, &ba->itemIdx, item, password, flags);
}

MV_Status ClientIdentifyToServer(BaseAccess* ba, std::uint32_t kind, const char* program, const char* version,
                                 const char* further) {
  // An older engine is not sent this request. That counts as success, so callers can identify
  // themselves without asking for the engine's version first.
  const MV_Status newer = CurrentVersionAtLeast(ba, 0, KAL_VERSION_ENGINE, KAL_NEWER_ENGINE);
  if (newer == KAL_VERSION_OLDER) return 0;
  if (newer != 0) return Fail(newer, "ClientIdentifyToServer: CurrentVersionAtLeast");
  char library[KAL_VERSION_TEXT_SIZE] = {};
  // Only the text is wanted, and the library's version is answered locally, so this sends no
  // request of its own.
  if (MV_Status st = KalVersionGet(ba, 0, KAL_VERSION_LIBRARY, nullptr, nullptr, nullptr, nullptr, library))
    return Fail(st, "ClientIdentifyToServer: KalVersionGet");
  // Null texts go out as empty strings, so the engine gets a string in each place.
  return Request(Trh(ba), REQ_ClientIdentifyToServer,
                 {TrPutStruct(I_MODE, &kind), TrPutString(program != nullptr ? program : ""),
                  TrPutString(version != nullptr ? version : ""), TrPutString(library),
                  TrPutString(further != nullptr ? further : "")},
                 {}, "ClientIdentifyToServer: PutTrRequestVarg", "ClientIdentifyToServer: GetTrResponseVarg");
}

MV_Status ServerVersionGet(TrHandle trh, std::uint32_t mode, std::uint32_t component, char* text,
                           std::uint16_t size) {
  const MV_Status st = Request(trh, REQ_VersionGet, {TrPutStruct(I_MODE, &mode), TrPutStruct<I_U32>(&component)},
                               {TrGetString(text, size)}, "ServerVersionGet: PutTrRequestVarg",
                               "ServerVersionGet: GetTrResponseVarg");
  // After a failure the caller finds an empty text and not a partly read one. With a size of 0
  // there is no room even for the NUL, so nothing is written.
  if (st != 0 && size != 0) text[0] = '\0';
  return st;
}

// The component chooses where the version text comes from; the text is then split once to serve
// all outputs. Each output may be null. A given text buffer must hold KAL_VERSION_TEXT_SIZE bytes.
MV_Status do_KalVersionGet(TrHandle trh, std::uint32_t mode, std::uint32_t component, std::uint32_t* letter,
                           std::uint32_t* major, std::uint32_t* minor, char* comment, char* text) {
  if (trh == TR_NULL) return KAL_NULL_HANDLE;
  std::string version;
  if (component == KAL_VERSION_LIBRARY) {
    version = kLibraryVersion;
  } else if (component == KAL_VERSION_LISTS) {
    char buf[KAL_VERSION_TEXT_SIZE] = {};
    // These parts only satisfy the call. The text in buf is split again below, so every component
    // goes through the same parsing.
    char l = 0, c[kCommentSize] = {};
    std::uint32_t M = 0, m = 0;
    (void)MV_ListGetVersion(&l, &M, &m, c, buf);
    version = buf;
  } else if (component == KAL_VERSION_SOCKETS) {
    version = kSocketVersion;
  } else if (IsEngineComponent(component)) {
    char buf[KAL_VERSION_TEXT_SIZE] = {};
    // When the engine cannot be asked, the call ends here and none of the caller's outputs are
    // written.
    if (MV_Status st = ServerVersionGet(trh, mode, component, buf, sizeof buf)) return st;
    version = buf;
  } else {
    version = kUnavailable;
  }
  std::uint32_t l = 0, M = 0, m = 0;
  char c[kCommentSize] = {};
  const MV_Status split = MV_VersionSplit(0, version.c_str(), &l, &M, &m, c);
  // A text from the engine is handed out only if it could be split, while the local texts are
  // handed out in any case. strncpy writes no NUL when it fills the buffer, so the last byte is
  // set separately.
  if (text != nullptr && (split == 0 || !IsEngineComponent(component))) {
    std::strncpy(text, version.c_str(), KAL_VERSION_TEXT_SIZE - 1);
    text[KAL_VERSION_TEXT_SIZE - 1] = '\0';
  }
  Put(letter, l);
  Put(major, M);
  Put(minor, m);
  if (comment != nullptr) std::memcpy(comment, c, kCommentSize);
  // Asking for the library's version succeeds even if its text could not be split; for the other
  // components the status of the split is returned.
  return component == KAL_VERSION_LIBRARY ? 0 : split;
}

MV_Status KalVersionGet(BaseAccess* ba, std::uint32_t mode, std::uint32_t component, std::uint32_t* letter,
                        std::uint32_t* major, std::uint32_t* minor, char* comment, char* text) {
  return do_KalVersionGet(Trh(ba), mode, component, letter, major, minor, comment, text);
}

MV_Status do_CurrentVersionAtLeast(TrHandle trh, std::uint32_t mode, std::uint32_t component,
                                   const char* version) {
  return VersionAtLeast(trh, mode, component, version, false);
}
MV_Status CurrentVersionAtLeast(BaseAccess* ba, std::uint32_t mode, std::uint32_t component, const char* version) {
  return VersionAtLeast(Trh(ba), mode, component, version, false);
}
MV_Status do_CurrentVersionAtLeastExt(TrHandle trh, std::uint32_t mode, std::uint32_t component,
                                      const char* version) {
  return VersionAtLeast(trh, mode, component, version, true);
}
MV_Status CurrentVersionAtLeastExt(BaseAccess* ba, std::uint32_t mode, std::uint32_t component,
                                   const char* version) {
  return VersionAtLeast(Trh(ba), mode, component, version, true);
}

MV_Status MV_VersionCommentValGet(std::uint32_t* value, const char* comment) {
  // A null comment leaves *value untouched, so callers set it beforehand.
  if (comment == nullptr) return 0;
  auto has = [comment](std::initializer_list<const char*> words) {
    for (const char* w : words)
      if (std::strstr(comment, w) != nullptr) return true;
    return false;
  };
  // The word in the comment picks a band: alpha 0, beta 1000, xlr 2000, no known word 3000, patch
  // 4000. The number added below is at most 9, so it orders comments within a band and never moves
  // one into the next. If several words occur, the first one tested wins.
  std::uint32_t base = 3000;
  if (has({"ALPHA", "Alpha", "alpha"})) base = 0;
  else if (has({"BETA", "Beta", "beta"})) base = 1000;
  else if (has({"XLR", "xlr"})) base = 2000;
  else if (has({"PATCH", "Patch", "patch"})) base = 4000;
  struct Number {
    std::uint32_t value;
    const char* digit;
    const char* roman;
  };
  // The search is by substring and stops at the first hit, so the order matters: "VIII" also
  // contains VII, VI, V and I, and "IV" contains V, which is why 4 stands before 5. "beta VIII"
  // misses 9, hits 8 and gives 1008.
  static constexpr Number kNumbers[] = {{9, "9", "IX"},  {8, "8", "VIII"}, {7, "7", "VII"},
                                        {6, "6", "VI"},  {4, "4", "IV"},   {5, "5", "V"},
                                        {3, "3", "III"}, {2, "2", "II"},   {1, "1", "I"}};
  std::uint32_t number = 0;
  for (const Number& n : kNumbers) {
    if (has({n.digit, n.roman})) {
      number = n.value;
      break;
    }
  }
  *value = base + number;
  return 0;
}

MV_Status HostNameServerGet(BaseAccess* ba, char* text, std::uint16_t size) {
  const MV_Status st = Request(Trh(ba), REQ_GetHostName, {}, {TrGetString(text, size)},
                               "HostNameServerGet: PutTrRequestVarg", "HostNameServerGet: GetTrResponseVarg");
  // As in ServerVersionGet, a failed request leaves an empty text if there is room for one.
  if (st != 0 && size != 0) text[0] = '\0';
  return st;
}

MV_Status BaseAccessInfoGet(BaseAccess* ba, char* host, std::uint32_t hostSize, char* service,
                            std::uint32_t serviceSize, char* third, std::uint32_t thirdSize, char* serverHost,
                            std::uint16_t serverHostSize) {
  // Copies at most size - 1 characters and always ends the text, so a longer name is cut. An
  // output that is null or has size 0 is skipped.
  auto copy = [](char* out, std::uint32_t size, const char* in) {
    if (out == nullptr || size == 0) return;
    std::strncpy(out, in, size - 1);
    out[size - 1] = '\0';
  };
  copy(host, hostSize, ba->host);
  copy(service, serviceSize, ba->service);
  copy(third, thirdSize, "");
  // This is the only part that asks the engine. Its failure is not reported: the call still
  // returns 0, and an empty serverHost is the only sign.
  if (serverHost != nullptr) (void)HostNameServerGet(ba, serverHost, serverHostSize);
  return 0;
}

MV_Status ConnectionKindGet(BaseAccess* ba, std::uint32_t, std::uint32_t* kind) {
  *kind = 0;
  // *kind has already been set to 0, so a caller that ignores the status sees no known kind. A
  // connection that is neither pipe nor TCP also gives 0, but with status 0.
  if (ba == nullptr || ba->trh == TR_NULL) return CAL_BASE_NOT_OPEN;
  *kind = ba->connKind == TRN_CONN_PIPE  ? KAL_CONN_PIPE
          : ba->connKind == TRN_CONN_TCP ? std::uint32_t{KAL_CONN_TCP}
                                         : 0u;
  return 0;
}

// Sends count bytes and reads the answer into echo, which must hold count bytes. Only the length
// is checked here; comparing the contents is left to the caller.
MV_Status ServiceEcho(BaseAccess* ba, const void* data, void* echo, std::uint32_t count) {
  TrHandle trh = Trh(ba);
  // A step may fail with a message half written or half read, so each failure gives up the
  // transaction before it is reported.
  auto failed = [trh](MV_Status st, const char* text) {
    (void)AbortTr(trh);
    return Fail(st, text);
  };
  if (MV_Status st = kalclient::RequestOpen(trh, REQ_Echo, count)) return failed(st, "Service Echo: PutTrRequest");
  if (count != 0)
    if (MV_Status st = PutTrData(trh, data, count)) return failed(st, "Service Echo: PutTrData()");
  TrHeader r{};
  if (MV_Status st = kalclient::ResponseGet(trh, &r)) return failed(st, "Service Echo : GetTrResponse");
  // An answer longer than the buffer is read no further than the buffer.
  std::uint32_t n = r.datsiz < count ? r.datsiz : count;
  if (n != 0)
    if (MV_Status st = GetTrData(trh, echo, &n)) return failed(st, "Service Echo : GetTrData(OutMem)");
  // With count 10, an answer of 16 bytes has 10 read and 6 left, which are dropped with AbortTr.
  // An answer of 4 is read in full and needs no abort. Both return KAL_ECHO_LENGTH.
  if (r.datsiz != count) {
    if (trh->datleft != 0) (void)AbortTr(trh);
    return KAL_ECHO_LENGTH;
  }
  return 0;
}

MV_Status SessionsInfoGet(BaseAccess* ba, std::uint32_t mode, MV_ListHandle* list, std::uint32_t* count) {
  if (ba == nullptr) return KAL_NO_BASE_ACCESS;
  *list = nullptr;
  *count = 0;
  TrHandle trh = ba->trh;
  // Every failure after this point leaves through here, so the caller gets a null list and a count
  // of 0, never a half-filled list. A null text is for errors that have already been reported, so
  // that Fail does not run for them twice.
  auto fail = [&](MV_Status st, const char* text) {
    if (*list != nullptr && MV_ListDestroy(list) != 0)
      WriteErrLog(MASTER_LOG, st, "SessionsInfoGet: MV_ListDestroy");
    *list = nullptr;
    *count = 0;
    return text != nullptr ? Fail(st, text) : st;
  };
  if (MV_ListCreate(list, sizeof(KalSessionInfo), 0, MV_LIST_NODATA, nullptr, nullptr) != 0)
    return fail(KAL_BAD_LIST, "SessionsInfoGet: MV_ListCreate");
  std::uint32_t n = 0;
  const MV_Status st = Request(trh, REQ_dbSessionsInfoGet, {TrPutStruct(I_MODE, &mode)}, {TrGetStruct<I_U32>(&n)},
                               "SessionsInfoGet: PutTrRequestVarg", "SessionsInfoGet: GetTrResponseVarg");
  // A status that IsApiStatus accepts does not stop the reading: the entries are still taken from
  // the answer, and the status is returned after the loop.
  if (!IsApiStatus(st) && st != 0) return fail(st, nullptr);
  // The count comes from the answer, so it is checked against the data before it drives the loop.
  if (!kalclient::CountFits(trh, I_SESSIONINFO, n))
    return fail(kalclient::BadReply(trh, "SessionsInfoGet: GetTrDataF"), nullptr);
  for (std::uint32_t i = 0; i < n; ++i) {
    KalSessionInfo info{};
    if (MV_Status g = GetTrDataF(trh, I_SESSIONINFO, &info)) return fail(g, "SessionsInfoGet: GetTrDataF");
    if (MV_ListAddLast(*list, &info, nullptr) != 0) {
      (void)AbortTr(trh);
      return fail(KAL_LIST_ADD_FAILED, "SessionsInfoGet: GetTrDataF");
    }
  }
  // Here the engine's own status is returned. The list that was read is dropped, because entries
  // are handed out only with status 0.
  if (st != 0) return fail(st, nullptr);
  *count = n;
  return 0;
}

MV_Status Server_GetProfileStr(BaseAccess* ba, std::uint32_t mode, const char* file, const char* section,
                               const char* key, char* text, std::uint16_t size, const char* def) {
  // def travels with the request and is not copied into text here. Callers that ignore the status
  // therefore pass a zeroed buffer, which then reads as empty after a failed request.
  TrHandle trh = Trh(ba);
  if (MV_Status st = kalclient::RequestSend(trh, REQ_GetProfileStr, TrPutStruct(I_MODE, &mode), TrPutString(file),
                                            TrPutString(section), TrPutString(key), TrPutString(def))) {
    (void)AbortTr(trh);
    return Fail(st, "Server_GetProfileStr: PutTrRequestVarg");
  }
  // There are two results: st tells whether the exchange worked, and engine is the status the
  // engine put into its answer.
  MV_Status engine = 0;
  const MV_Status st = kalclient::ResponseGet(trh, TrGetStruct<I_ERRCODE>(&engine), TrGetString(text, size));
  // An answer with an engine error may carry a null string in place of the text. Then the engine's
  // status is the one to report, and the transaction is not aborted. A null string with engine
  // status 0 is treated as a failed exchange.
  if (st == TR_NULL_STRING && engine != 0) return engine;
  if (st != 0) {
    (void)AbortTr(trh);
    return Fail(st, "Server_GetProfileStr: GetTrResponseVarg");
  }
  return engine;
}

MV_Status Server_GetProfileBasic(BaseAccess* ba, std::uint32_t mode, const char* file, const char* section,
                                 const char* key, std::uint32_t kind, std::uint32_t* value, std::uint32_t def) {
  std::uint32_t v = 0;
  const MV_Status st = Request(Trh(ba), REQ_GetProfileBasic,
                               {TrPutStruct(I_MODE, &mode), TrPutString(file), TrPutString(section),
                                TrPutString(key), TrPutStruct<I_U32>(&kind), TrPutStruct<I_U32>(&def)},
                               {TrGetStruct<I_U32>(&v)}, "Server_GetProfileBasic: PutTrRequestVarg",
                               "Server_GetProfileBasic: GetTrResponseVarg");
  // v starts at 0 and def is only sent to the engine, so a request that got no answer leaves 0 in
  // *value and not the default.
  if (value != nullptr) *value = v;
  return st;
}

MV_Status Server_GetProfileU32(BaseAccess* ba, std::uint32_t mode, const char* file, const char* section,
                               const char* key, std::uint32_t* value, std::uint32_t def) {
  return Server_GetProfileBasic(ba, mode, file, section, key, KAL_PROFILE_U32, value, def);
}

MV_Status Server_GetProfileBool(BaseAccess* ba, std::uint32_t mode, const char* file, const char* section,
                                const char* key, std::uint32_t* flag, std::uint32_t def) {
  std::uint32_t v = 0;
  const MV_Status st = Server_GetProfileBasic(ba, mode, file, section, key, KAL_PROFILE_BOOL, &v, def);
  // Any nonzero answer becomes 1, so callers may compare the flag with 1.
  if (flag != nullptr) *flag = v != 0 ? 1 : 0;
  return st;
}

MV_Status Server_GetProfileSections(BaseAccess* ba, std::uint32_t mode, const char* file, MV_ListHandle* list) {
  TrHandle trh = Trh(ba);
  *list = nullptr;
  // Gives up the transaction and destroys the names read so far, so a failure leaves the caller
  // with a null list.
  auto fail = [&](MV_Status st, const char* text) {
    (void)AbortTr(trh);
    if (*list != nullptr) (void)MV_ListDestroy(list);
    *list = nullptr;
    return Fail(st, text);
  };
  if (MV_ListCreate(list, KAL_NODE_NAME_SIZE, 0, MV_LIST_NODATA, nullptr, nullptr) != 0)
    return fail(KAL_BAD_LIST, "Server_GetProfileSections: MV_ListCreate");
  std::uint32_t n = 0;
  if (MV_Status st =
          kalclient::RequestSend(trh, REQ_GetProfileSections, TrPutStruct(I_MODE, &mode), TrPutString(file)))
    return fail(st, "Server_GetProfileSections: PutTrRequestVarg");
  MV_Status engine = 0;
  if (MV_Status st = kalclient::ResponseGet(trh, TrGetStruct<I_ERRCODE>(&engine), TrGetStruct<I_U32>(&n)))
    return fail(st, "Server_GetProfileSections: GetTrResponseVarg");
  // Each name takes at least its length word and NUL.
  if (std::uint64_t{n} * 3 > trh->datleft) return fail(KAL_BAD_REPLY, "Server_GetProfileSections: count");
  for (std::uint32_t i = 0; i < n; ++i) {
    // The buffer has the list's key size, as MV_ListAddLast takes a key from it.
    char name[KAL_NODE_NAME_SIZE] = {};
    if (MV_Status st = GetTrDataFVarg(trh, TrGetString(name)))
      return fail(st, "Server_GetProfileSections: GetTrDataF");
    if (MV_ListAddLast(*list, name, nullptr) != 0)
      return fail(KAL_LIST_ADD_FAILED, "Server_GetProfileSections: MV_ListAddLast");
  }
  // The engine's status is acted on only after the names have been read off the connection. The
  // list is then dropped without an abort.
  if (engine != 0) {
    (void)MV_ListDestroy(list);
    *list = nullptr;
  }
  return engine;
}

MV_Status Server_GetProfileSection(BaseAccess* ba, std::uint32_t mode, const char* file, const char* section,
                                   MV_ListHandle* list) {
  TrHandle trh = Trh(ba);
  *list = nullptr;
  auto fail = [&](MV_Status st, const char* text) {
    (void)AbortTr(trh);
    if (*list != nullptr) (void)MV_ListDestroy(list);
    *list = nullptr;
    return Fail(st, text);
  };
  // Keys are unique strings and the values are strings too, so a key that is refused as a
  // duplicate fails the whole call.
  if (MV_ListCreate(list, KAL_NODE_NAME_SIZE, KAL_PROFILE_VALUE_SIZE,
                    MV_LIST_UNIQUE | MV_LIST_STRING_ID | MV_LIST_STRING_DATA, nullptr, nullptr) != 0)
    return fail(KAL_BAD_LIST, "Server_GetProfileSection: MV_ListCreate");
  std::uint32_t n = 0;
  if (MV_Status st = kalclient::RequestSend(trh, REQ_GetProfileSection, TrPutStruct(I_MODE, &mode),
                                            TrPutString(file), TrPutString(section)))
    return fail(st, "Server_GetProfileSection: PutTrRequestVarg");
  MV_Status engine = 0;
  if (MV_Status st = kalclient::ResponseGet(trh, TrGetStruct<I_ERRCODE>(&engine), TrGetStruct<I_U32>(&n)))
    return fail(st, "Server_GetProfileSection: GetTrResponseVarg");
  // Each entry is counted as at least 4 bytes, so a count of 100 needs 400 bytes left. The product
  // is taken in 64 bits because in 32 bits a count of 0x40000000 would wrap to 0 and pass.
  if (std::uint64_t{n} * 4 > trh->datleft) return fail(KAL_BAD_REPLY, "Server_GetProfileSection: count");
  for (std::uint32_t i = 0; i < n; ++i) {
    char key[KAL_NODE_NAME_SIZE] = {};
    char value[KAL_PROFILE_VALUE_SIZE] = {};
    if (MV_Status st = GetTrDataFVarg(trh, TrGetString(key)))
      return fail(st, "Server_GetProfileSection: GetTrDataF");
    // A null string is a valid value here: the key is listed with null data, which keeps it apart
    // from a key with an empty value.
    const MV_Status v = GetTrDataFVarg(trh, TrGetString(value));
    if (v != 0 && v != TR_NULL_STRING) return fail(v, "Server_GetProfileSection: GetTrDataF");
    if (MV_ListAddLast(*list, key, v == TR_NULL_STRING ? nullptr : value) != 0)
      return fail(KAL_LIST_ADD_FAILED, "Server_GetProfileSection: MV_ListAddLast");
  }
  if (engine != 0) {
    (void)MV_ListDestroy(list);
    *list = nullptr;
  }
  return engine;
}

// Finds out by a trial request with dummy names. Only CAL_BASE_NOT_OPEN sets the flag; every other
// outcome, other errors included, gives 0. The text itself is not used, so one byte is enough for
// it.
MV_Status Server_ProfileUnsupported(BaseAccess* ba, std::uint32_t mode, std::uint32_t* flag) {
  char one[1] = {};
  *flag = Server_GetProfileStr(ba, mode, "x", "x", "x", one, sizeof one, "") == CAL_BASE_NOT_OPEN ? 1 : 0;
  return 0;
}

MV_Status KalEngSysEnabled(BaseAccess* ba, std::uint32_t subsystem, std::uint8_t* enabled) {
  // 1 is the only subsystem number accepted; others are refused before anything is sent.
  if (subsystem != 1) return KAL_SUBSYSTEM;
  std::uint32_t l = 0, M = 0, m = 0;
  if (MV_Status st = KalVersionGet(ba, 0, KAL_VERSION_ENGINE, &l, &M, &m, nullptr, nullptr))
    return Fail(st, "KalEngSysEnabled: KalVersionGet");
  // With letter 0 the engine must be at least 1.15: 0.99 and 1.14 are refused, 1.15 and 2.0 pass.
  // A higher letter passes whatever its numbers are.
  if (l == 0 && (M < 1 || (M == 1 && m < 15))) return KAL_ENGINE_TOO_OLD;
  std::uint8_t byte = 0;
  const MV_Status st = Request(Trh(ba), REQ_KalEngSysEnabled, {TrPutStruct(I_MODE, &subsystem)},
                               {TrGetStruct<I_U8>(&byte)}, "KalEngSysEnabled: PutTrRequestVarg",
                               "KalEngSysEnabled: GetTrResponseVarg");
  // *enabled is written only on success, so the caller's value survives a failure.
  if (st == 0 && enabled != nullptr) *enabled = byte;
  return st;
}

// Takes one name from a comma-separated list and moves *position behind it. From " a1, b2 " the
// calls give "a1", then "b2", then *end = 1. *end is set only when no name was found, so callers
// test it before using the token. Blanks inside a name are kept. size must be at least 2, or no
// character is taken and the position cannot move on.
void NextListToken(char* token, std::uint32_t size, const char** position, std::uint32_t* end) {
  // The copy below stops at size - 1 characters, so this zeroing also provides the closing NUL.
  if (size != 0) std::memset(token, 0, size);
  const char* p = *position;
  while (*p == ' ' || *p == '\t' || *p == ',') ++p;
  if (*p == '\0') {
    *end = 1;
    *position = p;
    return;
  }
  std::uint32_t n = 0;
  while (*p != '\0' && *p != ',' && n + 1 < size) token[n++] = *p++;
  // Trailing blanks belong to no name.
  while (n > 0 && (token[n - 1] == ' ' || token[n - 1] == '\t')) token[--n] = '\0';
  *end = 0;
  *position = p;
}

// text must have room for 6 bytes, as "65535" with its NUL is the longest result.
void NodeIdToStr(std::uint16_t nodeId, char* text) { std::strcpy(text, std::to_string(nodeId).c_str()); }

MV_Status StrToNodeId(const char* text, std::uint16_t* nodeId) {
  *nodeId = 0;
  if (text == nullptr || text[0] == '\0') return KAL_NODE_EMPTY;
  std::uint64_t v = 0;
  bool digits = true;
  // The loop runs to the end even after a wrong character, so a text such as "70000x" is reported
  // as not decimal and not as too large.
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') {
      digits = false;
      continue;
    }
    // Once v has reached 0x10000 it stops growing, so digits of any length cannot overflow it. For
    // "999999" it stays at 99999 after the fifth digit, which is enough to be refused below. "0"
    // is accepted and gives node 0.
    if (v < 0x10000) v = v * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  if (!digits) return KAL_NODE_NOT_DECIMAL;
  if (v >= 0x10000) return KAL_NODE_TOO_LARGE;
  *nodeId = static_cast<std::uint16_t>(v);
  return 0;
}

// The length argument is ignored, so both names must end with a NUL. The characters are read as
// unsigned because toupper is not defined for negative values other than EOF.
int NodeAliasCompare(const void* a, const void* b, std::uint32_t) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (;; ++x, ++y) {
    const int cx = std::toupper(*x), cy = std::toupper(*y);
    // Testing only x for the end is enough: if y ends first, the characters differ and the loop
    // returns there.
    if (cx != cy || *x == '\0') return cx - cy;
  }
}

// Builds a list from names to node ids, which the caller must destroy. Each section name is itself
// a node id and is listed along with its aliases: section "12" with the aliases "red, blue" gives
// 12, red and blue, each with the value 12.
MV_Status GetServerNodeIds(BaseAccess* ba, std::uint32_t mode, const char* file, MV_ListHandle* list) {
  *list = nullptr;
  MV_ListHandle names = nullptr;
  if (MV_Status st = NameList(&names, sizeof(std::uint16_t)))
    return Fail(st, "Server_GetServerNodeIds: Can't create list of Nodes");
  MV_ListHandle sections = nullptr;
  MV_Status st = Server_GetProfileSections(ba, 1, file, &sections);
  // A base that is not open is left out of the log, but like the other errors it is still returned
  // below.
  if (st != 0 && st != CAL_BASE_NOT_OPEN)
    WriteErrLog(MASTER_LOG, st, "GetServerNodeIds: Server_GetProfileNumericSections");
  char section[KAL_NODE_NAME_SIZE] = {};
  // If the sections could not be read there is no list to walk, so the loop starts at its end and
  // st keeps the error.
  for (MV_Status w = st == 0 ? MV_ListGetFirst(sections, section, nullptr) : MV_LIST_END; w == 0;
       w = MV_ListGetNext(sections, section, nullptr)) {
    std::uint16_t node = 0;
    // st carries the error out of the loop, so a single section name that is no node id makes the
    // whole call fail and the names gathered so far are dropped.
    if ((st = StrToNodeId(section, &node)) != 0) {
      WriteErrLog(MASTER_LOG, st, "GetServerNodeIds: Cant convert, StrToNodeId");
      break;
    }
    if ((st = MV_ListAddTo(names, section, &node)) != 0) {
      WriteErrLog(MASTER_LOG, st, "GetServerNodeIds: Cant Add NodeId as alias");
      break;
    }
    // The status is ignored on purpose of the zeroed buffer: a node whose aliases cannot be read
    // has an empty list and is known by its number only.
    char aliases[kAliasesSize] = {};
    (void)Server_GetProfileStr(ba, mode, file, section, "aliases", aliases, sizeof aliases, "");
    const char* pos = aliases;
    std::uint32_t end = 0;
    char token[KAL_NODE_NAME_SIZE];
    for (NextListToken(token, sizeof token, &pos, &end); end == 0; NextListToken(token, sizeof token, &pos, &end))
      (void)MV_ListAddTo(names, token, &node);
  }
  if (sections != nullptr) (void)MV_ListDestroy(&sections);
  if (st != 0) {
    (void)MV_ListDestroy(&names);
    return st;
  }
  *list = names;
  return 0;
}

MV_Status ServerNodeIdListGet(BaseAccess* ba, std::uint32_t, const char* file, MV_ListHandle* list) {
  *list = nullptr;
  MV_ListHandle ids = nullptr;
  if (MV_Status st =
          MV_ListCreate(&ids, sizeof(std::uint16_t), 0, MV_LIST_UNIQUE | MV_LIST_NODATA, nullptr, nullptr))
    return Fail(st, "ServerNodeIdListGet: Can't create list of Nodes");
  MV_ListHandle sections = nullptr;
  // Walks the sections as GetServerNodeIds does, but keeps only the ids and reads no aliases. The
  // caller's mode is not used; the sections are always read with mode 1.
  MV_Status st = Server_GetProfileSections(ba, 1, file, &sections);
  if (st != 0 && st != CAL_BASE_NOT_OPEN)
    WriteErrLog(MASTER_LOG, st, "ServerNodeIdListGet: Server_GetProfileNumericSections");
  char section[KAL_NODE_NAME_SIZE] = {};
  for (MV_Status w = st == 0 ? MV_ListGetFirst(sections, section, nullptr) : MV_LIST_END; w == 0;
       w = MV_ListGetNext(sections, section, nullptr)) {
    std::uint16_t node = 0;
    if ((st = StrToNodeId(section, &node)) != 0) {
      WriteErrLog(MASTER_LOG, st, "ServerNodeIdListGet: Cant convert, StrToNodeId");
      break;
    }
    if ((st = MV_ListAddTo(ids, &node, nullptr)) != 0) {
      WriteErrLog(MASTER_LOG, st, "ServerNodeIdListGet: Cant add to list of nodes");
      break;
    }
  }
  if (sections != nullptr) (void)MV_ListDestroy(&sections);
  if (st != 0) {
    (void)MV_ListDestroy(&ids);
    return st;
  }
  *list = ids;
  return 0;
}

MV_Status Server_GetServerNodeIds(BaseAccess* ba, std::uint32_t mode, const char* file, std::uint16_t nodeId,
                                  MV_ListHandle* list) {
  *list = nullptr;
  MV_ListHandle names = nullptr;
  if (MV_Status st = NameList(&names, 0)) return Fail(st, "Server_GetServerNodeIds: Can't add to list");
  char section[KAL_NODE_NAME_SIZE] = {};
  // The section of a node is named by its decimal id. That id is not put into the list here, which
  // holds the aliases alone.
  NodeIdToStr(nodeId, section);
  char aliases[kAliasesSize] = {};
  (void)Server_GetProfileStr(ba, mode, file, section, "aliases", aliases, sizeof aliases, "");
  const char* pos = aliases;
  std::uint32_t end = 0;
  char token[KAL_NODE_NAME_SIZE];
  for (NextListToken(token, sizeof token, &pos, &end); end == 0; NextListToken(token, sizeof token, &pos, &end)) {
    const MV_Status st = MV_ListAddTo(names, token, nullptr);
    // A repeated alias is no error, even in other case: "red, RED" gives one entry. Any other
    // status drops the list.
    if (st != 0 && st != MV_LIST_DUPLICATE) {
      (void)MV_ListDestroy(&names);
      return Fail(st, "Server_GetServerNodeIds: Can't add to list");
    }
  }
  *list = names;
  return 0;
}

MV_Status ServerLogicalLocalNodesGet(BaseAccess* ba, std::uint32_t mode, const char* file, MV_ListHandle* list) {
  *list = nullptr;
  MV_ListHandle ids = nullptr;
  if (MV_Status st =
          MV_ListCreate(&ids, sizeof(std::uint16_t), 0, MV_LIST_UNIQUE | MV_LIST_NODATA, nullptr, nullptr))
    return Fail(st, "ServerLogicalLocalNodesGet: MV_ListAddTo");
  // The node's own id goes in first, so the list is never empty on success, even when nothing is
  // configured.
  if (MV_Status st = MV_ListAddTo(ids, &ba->nodeId, nullptr)) {
    (void)MV_ListDestroy(&ids);
    return Fail(st, "ServerLogicalLocalNodesGet: Cant Add NodeId as alias");
  }
  char section[KAL_NODE_NAME_SIZE] = {};
  NodeIdToStr(ba->nodeId, section);
  char nodes[kLocalNodesSize] = {};
  (void)Server_GetProfileStr(ba, mode, file, section, "localnodes", nodes, sizeof nodes, "");
  const char* pos = nodes;
  std::uint32_t end = 0;
  char token[kNodeTokenSize];
  for (NextListToken(token, sizeof token, &pos, &end); end == 0; NextListToken(token, sizeof token, &pos, &end)) {
    std::uint16_t node = 0;
    // A token that is no node id is skipped, not reported. continue still runs the loop's
    // NextListToken, so the walk moves on.
    if (StrToNodeId(token, &node) != 0) continue;
    KalRemoteNode rec{};
    // Only nodes that NodeGetById finds are listed; rec serves the lookup alone. For node 5 with
    // "5, 7, x" the list holds 5, and also 7 if it is found.
    if (NodeGetById(ba, 0, node, &rec) != 0) continue;
    const MV_Status st = MV_ListAddTo(ids, &node, nullptr);
    if (st != 0 && st != MV_LIST_DUPLICATE) {
      (void)MV_ListDestroy(&ids);
      return Fail(st, "ServerLogicalLocalNodesGet: MV_ListAddTo");
    }
  }
  *list = ids;
  return 0;
}

MV_Status DefaultLoginNodeIdGet(BaseAccess* ba, std::uint32_t mode, std::uint16_t* nodeId) {
  *nodeId = 0;
  char text[kLoginNodeSize] = {};
  if (MV_Status st =
          Server_GetProfileStr(ba, mode, kServerIni, "TOPOLOGY", "DefaultLoginNodeId", text, sizeof text, ""))
    return st;
  // An empty text ends as KAL_NODE_EMPTY with *nodeId 0, so callers can tell a login node that is
  // not set from a request that failed.
  return StrToNodeId(text, nodeId);
}
