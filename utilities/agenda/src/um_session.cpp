// The session helpers: connecting to a host's engine and opening one of its
// nodes, signing on, and the search for one local user.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agenda/status.h"
#include "agenda/um_session.h"
#include "base/crc16.h"
#include "base/log.h"
#include "base/mv_list.h"
#include "client/baseaccess.h"
#include "client/items.h"
#include "client/passwords.h"
#include "client/requestq.h"
#include "client/requests.h"
#include "client/signon.h"
#include "client/status.h"
#include "protocol/eng_status.h"
#include "protocol/trn.h"
#include "um_program_name.h"

namespace {

// Builds a session in two steps, a connection to the engine and then an open node on it, and hands
// it to the caller only when both have worked. The sign-on, alias and search functions work on
// that session, and the disconnect takes the two steps back in reverse order. The three public
// sign-ons differ in the item and in where the password comes from, and share one routine.
// Failures the user can act on are printed to stderr behind the program name and come back as UM_
// codes, while failed engine calls are written to MASTER_LOG with the name of the step.
constexpr const char* kIni = "/users/kalvor/misc/kalvor.ini";
constexpr const char* kSection = "UTL";

// The blank prefix of the listings, freed with the scope.
struct BlankPrefix {
  // Null when the allocation failed; get() then yields an empty text, so a listing loses its
  // indent but is still printed.
  char* text = nullptr;
  explicit BlankPrefix(const char* program) {
    // The 2 stands for the ": " after the program name in the messages: a name of 6 characters
    // asks for 8 blanks, which lines the listing up under the message text.
    if (um_AllocBlankStr(static_cast<std::uint32_t>(std::strlen(program)) + 2, &text) != 0) text = nullptr;
  }
  ~BlankPrefix() { std::free(text); }
  BlankPrefix(const BlankPrefix&) = delete;
  BlankPrefix& operator=(const BlankPrefix&) = delete;
  const char* get() const { return text != nullptr ? text : ""; }
};

// Destroys the list on every return path. The engine calls fill the member through its address; if
// none was handed over it stays null and nothing is destroyed. Copying is barred because two
// owners would destroy the same list twice.
struct ListOwner {
  MV_ListHandle list = nullptr;
  ListOwner() = default;
  ~ListOwner() {
    if (list != nullptr) (void)MV_ListDestroy(&list);
  }
  ListOwner(const ListOwner&) = delete;
  ListOwner& operator=(const ListOwner&) = delete;
};

// Hands the status back unchanged, so a caller can log and return in one statement.
MV_Status LogFailure(MV_Status st, const char* step) {
  WriteErrLog(MASTER_LOG, st, step);
  return st;
}

// Lists every node id of the host with its aliases after the message that
// the choice of node failed.
void ListNodes(BaseAccess* ba, MV_ListHandle ids, const char* prefix) {
  std::uint16_t id = 0;
  // A non-zero status ends the walk, whether it means the end of the list or an error; the list
  // walks below work the same way.
  for (MV_Status w = MV_ListGetFirst(ids, &id, nullptr); w == 0; w = MV_ListGetNext(ids, &id, nullptr)) {
    std::fprintf(stderr, "%s%lu ", prefix, static_cast<unsigned long>(id));
    (void)um_PrintAliasesList(ba, stderr, id);
    std::fprintf(stderr, "\n");
  }
}

// Picks the node from the host's lists; prints why none could be chosen.
MV_Status NodeChoose(const char* program, const char* host, MV_ListHandle ids, MV_ListHandle names,
                     const char* alias, std::uint16_t wanted, std::uint16_t* chosen) {
  std::uint32_t count = 0;
  if (MV_Status st = MV_ListGetElemNum(ids, &count))
    return LogFailure(st, "um_HostConnectAndNodeOpen: MV_ListGetElemNum");
  if (count == 0) {
    std::fprintf(stderr, "%s: no nodes available on \"%s\"\n", program, host);
    return UM_NO_NODE;
  }
  // An empty alias counts as none given, and a wanted id of 0 means that the caller has no
  // preference.
  const bool byAlias = alias != nullptr && alias[0] != '\0';
  // Only this case is ambiguous. With a single node and no wish the search by id below takes that
  // node, and with an alias or an id the number of nodes does not matter.
  if (!byAlias && wanted == 0 && count > 1) {
    std::fprintf(stderr, "%s: multiple nodes available on \"%s\", available nodes are\n", program, host);
    return UM_SEVERAL_NODES;
  }
  // The alias goes before the id: when both are given, the wanted id is not looked at, not even if
  // the alias is not found.
  if (byAlias) {
    char name[KAL_NODE_NAME_SIZE] = {};
    std::uint16_t id = 0;
    for (MV_Status w = MV_ListGetFirst(names, name, &id); w == 0; w = MV_ListGetNext(names, name, &id)) {
      if (um_StrCaseCompare(name, alias) == 0) {
        *chosen = id;
        return 0;
      }
    }
    std::fprintf(stderr, "%s: node alias \"%s\" is not available on \"%s\", available nodes are\n", program, alias,
                 host);
    return UM_NODE_NOT_AVAILABLE;
  }
  std::uint16_t id = 0;
  for (MV_Status w = MV_ListGetFirst(ids, &id, nullptr); w == 0; w = MV_ListGetNext(ids, &id, nullptr)) {
    // With wanted 0 the first entry matches at once; the check above has made sure that it is the
    // only one.
    if (wanted == 0 || id == wanted) {
      *chosen = id;
      return 0;
    }
  }
  std::fprintf(stderr, "%s: node %lu is not available on \"%s\", available nodes are\n", program,
               static_cast<unsigned long>(wanted), host);
  return UM_NODE_NOT_AVAILABLE;
}

// Everything after the connection: the node lists, the choice and the open.
MV_Status NodeOpenOnHost(BaseAccess* ba, const char* program, const char* host, const char* alias,
                         std::uint16_t wanted) {
  ListOwner ids, names;
  // Names the call made last, so that the one failure branch below logs the right step whichever
  // of the two list calls failed.
  const char* step = "um_HostConnectAndNodeOpen: ServerNodeIdListGet";
  MV_Status st = ServerNodeIdListGet(ba, 0, kIni, &ids.list);
  if (st == 0) {
    step = "um_HostConnectAndNodeOpen: GetServerNodeIds";
    st = GetServerNodeIds(ba, 0, kIni, &names.list);
  }
  if (st == CAL_BASE_NOT_OPEN) {
    std::fprintf(stderr, "%s: operation not supported on \"%s\", pre-A.02.53 server\n", program, host);
    return UM_SERVER_TOO_OLD;
  }
  if (st != 0) return LogFailure(st, step);
  std::uint16_t node = 0;
  st = NodeChoose(program, host, ids.list, names.list, alias, wanted, &node);
  // For these two results the message already printed ends in "available nodes are", and this list
  // completes it. UM_NO_NODE is left out since there is nothing to list.
  if (st == UM_NODE_NOT_AVAILABLE || st == UM_SEVERAL_NODES) {
    const BlankPrefix prefix(program);
    ListNodes(ba, ids.list, prefix.get());
  }
  if (st != 0) return st;
  // The current protocol level first; an engine that does not know it is
  // asked again with the older one.
  const std::uint16_t chosen = node;
  st = BaseOpen(ba, A_01_02, &node);
  if (st == CAL_DB_VERSION_UNKNOWN) {
    // BaseOpen gets the node by address and may have changed it in the failed attempt, so the
    // retry starts again from the chosen id.
    node = chosen;
    st = BaseOpen(ba, A_01_01, &node);
  }
  if (st != 0) return LogFailure(st, "um_HostConnectAndNodeOpen: BaseOpen");
  return 0;
}

// The sign-on flags: the password travels scrambled where the engine takes
// it so, with the check value an engine that authenticates asks for.
std::uint32_t SignOnFlags(const char* password) { return PassWordCheckValue(password) | KAL_SIGNON_SCRAMBLED; }

// Shared by the public sign-ons; who is the name put before each logged step. It tests the
// password on a session already signed on, may ask for another, and then signs on as the item on
// the current node. The caller's password text must be writable, because it is wiped here.
MV_Status SignOn(int argc, char** argv, BaseAccess* session, std::uint16_t itemId, bool promptFlag, char* password,
                 const char* who) {
  // Copied out and cleared at once, so that no return path leaves it behind.
  char given[UM_PASSWORD_MAX + 1] = {};
  if (password != nullptr) {
    // Copies at most UM_PASSWORD_MAX characters into a zeroed buffer one longer, so the copy is
    // terminated even when a longer password is cut.
    std::strncpy(given, password, UM_PASSWORD_MAX);
    explicit_bzero(password, std::strlen(password));
  }
  // Wipes the local copy on every return from here on, including a password typed at the prompt.
  struct Clear {
    char* p;
    ~Clear() { explicit_bzero(p, UM_PASSWORD_MAX + 1); }
  } clear{given};
  const std::string step = std::string(who) + ": ";
  // Checked only after the wipe above, so the caller's password is cleared even when there is no
  // session.
  if (session == nullptr) return UM_NULL_ARGUMENT;
  const char* program = um::ProgramName(argc, argv);

  std::uint16_t node = 0;
  if (MV_Status st = NodeIdGetCurrent(session, &node)) return LogFailure(st, (step + "NodeIdGetCurrent").c_str());
  XItemId item{};
  XItemIdSet(&item, node, itemId);

  // The engine tests a password only for a session already signed on; on a
  // fresh one the sign-on itself is the test.
  std::uint8_t valid = 0;
  if (MV_Status st = ItemPassWordValid(session, 0, &item, given, &valid)) {
    if (st != CAL_NOT_SIGNED_ON) return LogFailure(st, (step + "ItemPassWordValid").c_str());
    valid = 1;
  }
  if (valid == 0 && argc > 1) {
    int pIndex = -1;
    (void)um_CommandLineArgIndexGet(argc, argv, "-p", false, &pIndex);
    // A wrong password that came with "-p" is final: asking is kept for callers who gave none.
    // Index 0 is the program name, so only a higher one counts as found.
    if (pIndex > 0) {
      std::fprintf(stderr, "%s: sorry, invalid password\n", program);
      return UM_BAD_PASSWORD;
    }
    if (given[0] == '\0' && promptFlag) {
      const MV_Status st = PassWordGet(promptFlag, given, sizeof given);
      if (st == UM_PASSWORD_REQUIRED) {
        std::fprintf(stderr, "%s: sorry, password required\n", program);
        return st;
      }
      if (st != 0) return LogFailure(st, (step + "PassWordGet").c_str());
      given[UM_PASSWORD_MAX] = '\0';
    }
  }

  // Runs also when the test above found the password right, since that test alone does not sign
  // the session on as the item. The flags are worked out from the same copy, after any prompt.
  const MV_Status st = SchedBaseOpenForItem(session, &item, given, SignOnFlags(given));
  if (st == CAL_ITEM_NOT_FOUND) return LogFailure(UM_NO_SUCH_ITEM, (step + "SchedBaseOpenForItem").c_str());
  if (st == CAL_NO_RIGHT) {
    std::fprintf(stderr, "%s: sorry, invalid password\n", program);
    return UM_BAD_PASSWORD;
  }
  if (st != 0) return LogFailure(st, (step + "SchedBaseOpenForItem").c_str());
  return 0;
}

}  // namespace

MV_Status um_HostConnectAndNodeOpen(int argc, char** argv, const char* host, const char* nodeAlias,
                                    std::uint16_t nodeId, BaseAccess** session) {
  // A session pointer that is not null is refused, because overwriting it would lose a connection
  // that is still open. It is set only on success and stays null on failure.
  if (session == nullptr || *session != nullptr) return UM_NULL_ARGUMENT;
  const char* program = um::ProgramName(argc, argv);
  // A null host becomes an empty text, and a name longer than UM_HOST_MAX is cut; the messages
  // show the cut name, the one really used.
  const std::string hostKept = std::string(host != nullptr ? host : "").substr(0, UM_HOST_MAX);

  BaseAccess* ba = nullptr;
  MV_Status st = ConnectToService(&ba, KAL_KEEP_LOGGING | A_01_01, kIni, kSection, hostKept.c_str());
  // A failed connect leaves its base access for the caller to free.
  if (st != 0 && ba != nullptr) (void)DisconnectFromService(&ba);
  // A local pipe that nobody listens on ends its connect as a time-out.
  if (st == TRN_CONNECT_FAILED || st == TRN_TIMEOUT) {
    std::fprintf(stderr, "%s: can't connect on \"%s\", server may be down\n", program, hostKept.c_str());
    return UM_NO_CONNECTION;
  }
  if (st != 0) return LogFailure(st, "um_HostConnectAndNodeOpen: ConnectToService");

  st = NodeOpenOnHost(ba, program, hostKept.c_str(), nodeAlias, nodeId);
  if (st != 0) {
    // The caller gets no session, so none may stay open behind it.
    if (MV_Status d = DisconnectFromService(&ba))
      WriteErrLog(MASTER_LOG, d, "um_HostConnectAndNodeOpen: DisconnectFromService");
    return st;
  }
  *session = ba;
  return 0;
}

// A null session inside a valid pointer counts as success, so a second call after the first does
// nothing.
MV_Status um_HostDisconnectAndNodeClose(BaseAccess** session) {
  if (session == nullptr) return UM_NULL_ARGUMENT;
  if (*session == nullptr) return 0;
  MV_Status first = BaseClose(*session);
  if (first != 0) WriteErrLog(MASTER_LOG, first, "um_HostDisconnectAndNodeClose: BaseClose");
  // Done even when closing the node failed, so the connection is not left open. The first error is
  // the one returned; a later one is only logged.
  if (MV_Status st = DisconnectFromService(session)) {
    WriteErrLog(MASTER_LOG, st, "um_HostDisconnectAndNodeClose: DisconnectFromService");
    if (first == 0) first = st;
  }
  *session = nullptr;
  return first;
}

// Writes the aliases as one group, such as "(a,b)" for two of them, and nothing at all for a node
// without aliases. No line end is written; that is left to the caller.
MV_Status um_PrintAliasesList(BaseAccess* session, std::FILE* stream, std::uint16_t nodeId) {
  if (session == nullptr || stream == nullptr) return UM_NULL_ARGUMENT;
  ListOwner aliases;
  const MV_Status st = Server_GetServerNodeIds(session, 0, kIni, nodeId, &aliases.list);
  // Returned without a log entry, unlike the other failures.
  if (st == CAL_NODE_NOT_SERVED) return st;
  if (st != 0) return LogFailure(st, "um_PrintAliasesList: Server_GetServerNodeIds");
  char name[KAL_NODE_NAME_SIZE] = {};
  bool first = true;
  for (MV_Status w = MV_ListGetFirst(aliases.list, name, nullptr); w == 0;
       w = MV_ListGetNext(aliases.list, name, nullptr)) {
    std::fprintf(stream, first ? "(%s" : ",%s", name);
    first = false;
  }
  if (!first) std::fprintf(stream, ")");
  return 0;
}

MV_Status um_ContextSetForItem(int argc, char** argv, BaseAccess* session, std::uint16_t itemId, bool promptFlag,
                               char* password) {
  return SignOn(argc, argv, session, itemId, promptFlag, password, "um_ContextSetForItem");
}

MV_Status um_ContextSetForSysOp(int argc, char** argv, BaseAccess* session, bool promptFlag, char* password) {
  return SignOn(argc, argv, session, KAL_SYSOP_ITEM, promptFlag, password, "um_ContextSetForSysOp");
}

// Takes no password from the caller: it reads it from the engine and signs on with it, with
// prompting turned off.
MV_Status um_ContextSetForZwsOp(int argc, char** argv, BaseAccess* session) {
  if (session == nullptr) return UM_NULL_ARGUMENT;
  char password[UM_PASSWORD_MAX + 1] = {};
  if (MV_Status st = SpecialInfoGet(session, 0, nullptr, password, sizeof password)) {
    explicit_bzero(password, sizeof password);
    return LogFailure(st, "um_ContextSetForZwsOp: SpecialInfoGet");
  }
  // The sign-on measures the password with strlen, so the end is set here in case the text fills
  // the buffer.
  password[UM_PASSWORD_MAX] = '\0';
  const MV_Status st = SignOn(argc, argv, session, KAL_ZWSOP_ITEM, false, password, "um_ContextSetForZwsOp");
  // The sign-on wipes only up to the end of the text; this clears the whole buffer.
  explicit_bzero(password, sizeof password);
  return st;
}

// Succeeds only when exactly one user matches; itemId and itemRecord are written in that case
// alone. printFlag governs the messages for no match and for several, while an invalid filter is
// reported regardless.
MV_Status um_LocalUserByX400SearchStrGet(int argc, char** argv, BaseAccess* session, const char* searchText,
                                         std::uint32_t pageSize, bool printFlag, XItemId* itemId,
                                         KalItem* itemRecord) {
  if (session == nullptr || itemId == nullptr || itemRecord == nullptr) return UM_NULL_ARGUMENT;
  const char* program = um::ProgramName(argc, argv);
  MV_Status st = CurrentVersionAtLeastExt(session, 0, KAL_VERSION_ENGINE, KAL_NEWER_ENGINE);
  if (st == KAL_VERSION_OLDER) return UM_SERVER_TOO_OLD;
  if (st != 0) return LogFailure(st, "um_LocalUserByX400SearchStrGet: CurrentVersionAtLeastExt");
  if ((st = um_X400SearchStrVerify(searchText)) != 0) return st;
  // The adjustment works in place, so it is given a copy and the caller's text stays as it was.
  std::string search = searchText;
  (void)um_X400SearchStrAdjust(search.data());

  std::uint32_t set = 0, count = 0;
  std::uint8_t more = 0;
  st = ItemSelectByX400Ext(session, 0, search.c_str(), UM_USER_SEARCH_MASK, pageSize, 0, nullptr, &set, &count,
                           &more, nullptr);
  if (st == CAL_X400_KEY_INVALID) {
    std::fprintf(stderr, "%s: invalid search filter\n", program);
    return UM_BAD_FILTER;
  }
  if (st != 0) return LogFailure(st, "um_LocalUserByX400SearchStrGet: ItemSelectByX400Ext");

  ListOwner users;
  // The selection leaves a set on the engine that must be deleted whatever comes of it. The lambda
  // gathers all the outcomes, so that each of its returns still reaches the SetDeleteById below.
  st = [&]() -> MV_Status {
    if (count == 0) {
      if (printFlag) std::fprintf(stderr, "%s: no matching user found\n", program);
      return UM_NO_MATCHING_USER;
    }
    std::uint8_t end = 0;
    if (MV_Status s = ItemEnum(session, KAL_ENUM_FIRST, 0, set, pageSize, &users.list, &end))
      return LogFailure(s, "um_LocalUserByX400SearchStrGet: ItemEnum");
    XItemId id{};
    KalItem rec{};
    // A count of 1 with more set is still ambiguous, because the count covers only what was
    // selected within pageSize.
    if (count > 1 || more != 0) {
      if (printFlag) {
        std::fprintf(stderr, "%s: multiple users found, %s", program, more != 0 ? "some are\n" : "they are\n");
        const BlankPrefix prefix(program);
        for (MV_Status w = MV_ListGetFirst(users.list, &id, &rec); w == 0;
             w = MV_ListGetNext(users.list, &id, &rec)) {
          char* text = nullptr;
          // A user whose text cannot be built is left out and the listing goes on; each text built
          // is freed after printing.
          if (um_UserX400DataFormat(&rec, &text) != 0) continue;
          std::fprintf(stderr, "%s%s\n", prefix.get(), text);
          std::free(text);
        }
      }
      return UM_SEVERAL_USERS;
    }
    if (MV_Status s = MV_ListGetFirst(users.list, &id, &rec))
      return LogFailure(s, "um_LocalUserByX400SearchStrGet: MV_ListGetFirst");
    *itemId = id;
    *itemRecord = rec;
    return 0;
  }();
  // A failed delete is only logged and does not replace the result of the search.
  if (MV_Status d = SetDeleteById(session, 0, set))
    WriteErrLog(MASTER_LOG, d, "um_LocalUserByX400SearchStrGet: SetDeleteById");
  return st;
}

MV_Status PassWordGet(bool, char*, std::uint32_t) { return 0; }
