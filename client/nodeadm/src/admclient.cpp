// The administrator's session and the composite operations on it.
#include "nodeadm/admclient.h"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "base/mv_list.h"
#include "client/items.h"
#include "client/passwords.h"
#include "client/requestq.h"
#include "client/requests.h"
#include "client/security.h"
#include "client/snc.h"
#include "client/signon.h"
#include "client/status.h"
#include "nodeadm/services.h"
#include "nodeadm/settings.h"

namespace {

constexpr std::uint32_t kAdmProtocol = 0x80000001u;
constexpr std::uint32_t kBaseLevel = 1;
// Select masks of the two passes of ansi_ItemDefaultsApply.
constexpr std::uint32_t kAsSysop = 704;
constexpr std::uint32_t kAsItem = 1343;
constexpr std::uint32_t kNodePage = 50;
constexpr std::uint32_t kSncAdd = 1;

MV_Status logged(MV_Status st, const char* text) {
  if (st != 0) WriteErrLog(ADM_LOG, st, text);
  return st;
}

bool all_digits(const char* s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// The node id of a node text: digits, or an alias the engine's "kalvor.ini" lists.
MV_Status node_of(BaseAccess* ba, const char* node, std::uint16_t* id) {
  if (node == nullptr) return ADM_UNKNOWN_NODE;
  if (all_digits(node)) return StrToNodeId(node, id);
  MV_ListHandle ids = nullptr;
  MV_Status st = GetServerNodeIds(ba, 0, kKalvorIni, &ids);
  if (st == 0) {
    char alias[KAL_NODE_NAME_SIZE] = {};
    std::strncpy(alias, node, sizeof alias - 1);
    st = MV_ListGet(ids, alias, id);
    if (st == MV_LIST_NOT_FOUND) st = ADM_UNKNOWN_NODE;
  }
  if (ids != nullptr) (void)MV_ListDestroy(&ids);
  return st;
}

void copy_texts(const KalItem& from, KalItem* to) {
  to->x400Name = from.x400Name;
  to->x400Address = from.x400Address;
  std::memcpy(to->passWord, from.passWord, sizeof to->passWord);
  std::memcpy(to->texts, from.texts, sizeof to->texts);
}

bool has_password(const KalItem& item) { return item.passWord[0] != '\0'; }

// The password field as a C string: it fills its 16 bytes when it is 16
// characters long.
std::string password_of(const KalItem& item) { return std::string(item.passWord, strnlen(item.passWord, 16)); }

}  // namespace

MV_Status ansi_NodeOpen(const char* host, const char* node, const char* password, BaseAccess** ba) {
  *ba = nullptr;
  if (MV_Status st = ConnectToServiceAdm(ba, kAdmProtocol, kKalvorIni, "UTL", host); st != 0)
    return logged(st, "ansi_NodeOpen: ConnectToServiceAdm");
  std::uint16_t id = 0;
  if (MV_Status st = node_of(*ba, node, &id); st != 0) return logged(st, "ansi_NodeOpen: node");
  if (MV_Status st = BaseOpen(*ba, kBaseLevel, &id); st != 0) return logged(st, "ansi_NodeOpen: BaseOpen");
  if (MV_Status st = ClientIdentifyToServer(*ba, 0, "Windows/32/Dorvanix", "1.0", ""); st != 0)
    return logged(st, "ansi_NodeOpen: ClientIdentifyToServer");
  XItemId sysop{};
  if (MV_Status st = ItemIdxGetSysop(*ba, &sysop); st != 0) return logged(st, "ansi_NodeOpen: ItemIdxGetSysop");
  const MV_Status st = SchedBaseOpenForItem(*ba, &sysop, password != nullptr ? password : "", 0);
  if (st == 0) {
    (*ba)->sysopSession = true;
    (*ba)->sysopPassWord = password != nullptr ? password : "";
  }
  if (st == CAL_NO_RIGHT) (void)ansi_NodeClose(ba);
  return logged(st, "ansi_NodeOpen: SchedBaseOpenForItem");
}

MV_Status ansi_NodeClose(BaseAccess** ba) {
  if (ba == nullptr || *ba == nullptr) return 0;
  return SchedBaseClose(ba);
}

MV_Status ansi_SysopPassWordChange(BaseAccess* ba, std::uint16_t, const char* old_password,
                                   const char* new_password) {
  if (ba == nullptr) return ADM_NO_SESSION;
  XItemId sysop{};
  XItemIdSet(&sysop, ba->nodeId, KAL_SYSOP_ITEM);
  const MV_Status st = ItemPassWordChange(ba, 0, &sysop, old_password, new_password);
  if (st == 0 && ba->sysopSession) ba->sysopPassWord = new_password != nullptr ? new_password : "";
  return logged(st, "ansi_SysopPassWordChange: ItemPassWordChange");
}

MV_Status ansi_ItemUpdate(BaseAccess* ba, KalItem* item) {
  if (MV_Status st = ItemUpdateById(ba, item); st != 0) return logged(st, "ansi_ItemUpdate: ItemUpdateById");
  if (!has_password(*item)) return 0;
  return logged(ItemPassWordSet(ba, 0, &item->xItemId, password_of(*item).c_str()),
                "ansi_ItemUpdate: ItemPassWordSet");
}

MV_Status ansi_ItemDelete(BaseAccess* ba, const XItemId* item) {
  XItemId none{};
  XItemIdSetNull(&none);
  std::uint32_t c1 = 0, c2 = 0, c3 = 0;
  return logged(ItemDelete(ba, item, &none, 0, &c1, &c2, &c3), "ansi_ItemDelete: ItemDelete");
}

MV_Status ansi_ItemDefaultsApply(BaseAccess* ba, KalItem* item, std::uint16_t kind, const char* file,
                                 std::uint32_t exclude) {
  // Only the administrator's session knows the password to sign on as SYSOP
  // again with; any other would end up signed on as the new item.
  if (ba == nullptr || !ba->sysopSession) return logged(ADM_NO_SESSION, "ansi_ItemDefaultsApply");
  XItemId sysop{};
  MV_Status st = ItemIdxGetSysop(ba, &sysop);
  if (st != 0) return logged(st, "ansi_ItemDefaultsApply: ItemIdxGetSysop");
  ItemSettings settings{};
  st = ItemSettingGetFromIniFile(ba, 0, file, "GEN", 0, 0, &settings);
  XItemId id{};
  KalItem created{};
  if (st == 0) st = logged(ItemAllocate(ba, kind, &id), "ansi_ItemDefaultsApply: ItemAllocate");
  if (st == 0) st = logged(ItemGetById(ba, &id, &created), "ansi_ItemDefaultsApply: ItemGetById");
  if (st == 0) {
    copy_texts(*item, &created);
    st = logged(ItemUpdateById(ba, &created), "ansi_ItemDefaultsApply: ItemUpdateById");
  }
  if (st == 0 && has_password(*item))
    st =
        logged(ItemPassWordSet(ba, 0, &id, password_of(*item).c_str()), "ansi_ItemDefaultsApply: ItemPassWordSet");
  if (st == 0) st = ItemSettingApply(ba, 0, kAsSysop, exclude, &id, &settings);
  if (st == 0) {
    // The item's own settings are made by the item itself.
    st = logged(SchedBaseOpenForItem(ba, &id, password_of(*item).c_str(), 0),
                "ansi_ItemDefaultsApply: SchedBaseOpenForItem(item)");
    if (st == 0) st = ItemSettingApply(ba, 0, kAsItem, 0, &id, &settings);
    const MV_Status back = logged(SchedBaseOpenForItem(ba, &sysop, ba->sysopPassWord.c_str(), 0),
                                  "ansi_ItemDefaultsApply: SchedBaseOpenForItem(SYSOP)");
    if (st == 0) st = back;
  }
  (void)ItemSettingFree(&settings);
  if (st == 0) item->xItemId = id;
  return st;
}

MV_Status ansi_UserDefaultsApply(BaseAccess* ba, KalItem* item) {
  return ansi_ItemDefaultsApply(ba, item, KAL_ITEM_USER, "/users/kalvor/misc/user.ini", 128);
}

MV_Status ansi_ResourceDefaultsApply(BaseAccess* ba, KalItem* item) {
  return ansi_ItemDefaultsApply(ba, item, KAL_ITEM_RESOURCE, "/users/kalvor/misc/resource.ini", 192);
}

MV_Status ansi_GetUserDefaults(BaseAccess* ba, KalItem* item) {
  ItemSettings settings{};
  if (ItemSettingGetFromIniFile(ba, 0, "/users/kalvor/misc/user.ini", "GEN", 128, 0, &settings) == 0)
    ItemSettingCopyOrgName(settings, item);
  (void)ItemSettingFree(&settings);
  return 0;
}

MV_Status ansi_SysopSecurityListGet(BaseAccess* ba, MV_ListHandle* list) {
  if (list == nullptr) return ADM_BAD_ARGUMENT;
  if (*list != nullptr) return ADM_LIST_NOT_EMPTY;
  XItemId sysop{};
  std::uint32_t set = 0, count = 0;
  MV_Status st = ItemIdxGetSysop(ba, &sysop);
  if (st == 0) st = SecuritySelect(ba, 0, 0, 0, &sysop, &set, &count);
  std::uint8_t end = 0;
  if (st == 0) {
    st = SecurityEnum(ba, KAL_ENUM_FIRST, 0, set, 0xFFFFFFFFu, list, &end);
    (void)SetDeleteById(ba, 0, set);
  }
  if (st == MV_LIST_END) st = 0;
  if (st != 0 && *list != nullptr) (void)MV_ListDestroy(list);
  return logged(st, "ansi_SysopSecurityListGet");
}

MV_Status ansi_GetRemoteNodes(BaseAccess* ba, MV_ListHandle* list) {
  if (ba == nullptr) return ADM_NO_SESSION;
  if (*list != nullptr) (void)MV_ListDestroy(list);
  std::uint32_t set = 0, count = 0;
  MV_Status st = NodeSelect(ba, 0, 0, 0, &set, &count);
  if (st != 0) return logged(st, "ansi_GetRemoteNodes: NodeSelect");
  std::uint8_t end = 0;
  st = NodeEnum(ba, KAL_ENUM_FIRST, 0, set, kNodePage, list, &end);
  while (st == 0 && end == 0) {
    MV_ListHandle page = nullptr;
    st = NodeEnum(ba, KAL_ENUM_NEXT, 0, set, kNodePage, &page, &end);
    if (st == 0) st = MV_ListMerge(*list, page);
    if (page != nullptr) (void)MV_ListDestroy(&page);
  }
  (void)SetDeleteById(ba, 0, set);
  return logged(st, "ansi_GetRemoteNodes: NodeEnum");
}

namespace {

// The node connection daemon learns the node; its absence is no failure:
// it reads the records when it starts. The engine reports the daemon absent
// as a refused TCP connect, or as the failed connection over the drive's
// local pipe.
bool snc_absent(MV_Status st) { return st == KAL_ENG_SNC_NOT_RUNNING || st == CAL_RN_CONNECTION_FAILED; }

MV_Status configure(BaseAccess* ba, const KalRemoteNode* node) {
  const MV_Status st = SNC_Configure(ba, kSncAdd, node->nodeId, node->host, node->service, 0, 0);
  return snc_absent(st) ? MV_Status{0} : st;
}

}  // namespace

MV_Status ansi_AddRemoteNode(BaseAccess* ba, const KalRemoteNode* node) {
  if (MV_Status st = NodeAdd(ba, 0, node); st != 0) return logged(st, "ansi_AddRemoteNode: NodeAdd");
  if (MV_Status st = configure(ba, node); st != 0) return logged(st, "ansi_AddRemoteNode: SNC_Configure");
  std::uint32_t request = 0;
  return logged(RemoteNodeItemsReq(ba, 0, node->nodeId, &request), "ansi_AddRemoteNode: RemoteNodeItemsReq");
}

MV_Status ansi_ModifyRemoteNode(BaseAccess* ba, const KalRemoteNode* node) {
  if (MV_Status st = NodeUpdate(ba, 0, node); st != 0) return logged(st, "ansi_ModifyRemoteNode: NodeUpdate");
  return logged(configure(ba, node), "ansi_ModifyRemoteNode: SNC_Configure");
}

MV_Status ansi_DeleteRemoteNode(BaseAccess* ba, std::uint16_t node) {
  // The client library's deletion walks the node's items and queued
  // requests the same way; what it reports as quiet counts as done here.
  // Telling the node connection daemon comes after the record is gone; an
  // absent daemon reads the records when it starts.
  const MV_Status st = RemoteNodeDeleteById(ba, 0, node);
  if (st == CAL_NO_RIGHT || st == CAL_NODE_NOT_FOUND || st == CAL_NODE_IN_USE || snc_absent(st)) return 0;
  return st;
}

MV_Status ansi_GetRemoteNodesStats(BaseAccess* ba, MV_ListHandle* list) {
  if (ba == nullptr) return ADM_NO_SESSION;
  if (list == nullptr) return ADM_BAD_ARGUMENT;
  if (*list != nullptr) (void)SncStatsListDestroy(list);
  return logged(SNC_StatsGet(ba, KAL_SNC_BY_NODE, nullptr, nullptr, list),
                "ansi_GetRemoteNodesStats: SNC_StatsGet");
}

MV_Status ItemEnumFirst(BaseAccess* ba, std::uint32_t mode, std::uint32_t setId, std::uint32_t page,
                        MV_ListHandle* list, std::uint8_t* end) {
  return ItemEnum(ba, KAL_ENUM_FIRST, mode, setId, page, list, end);
}

MV_Status ItemEnumNextMerge(BaseAccess* ba, std::uint32_t mode, std::uint32_t setId, std::uint32_t page,
                            MV_ListHandle list, std::uint8_t* end) {
  if (list == nullptr) return ADM_BAD_ARGUMENT;
  // The enumeration adds to a list of its shape: the page lands in `list`
  // without a second copy.
  return ItemEnum(ba, KAL_ENUM_NEXT, mode, setId, page, &list, end);
}

namespace {

// The user search's mask, which the engine applies as exclusions: no remote
// items, resources or operator items.
constexpr std::uint32_t kUserSearchMask = 22;
// Exclude mask of the resource search: no remote items, users or operator
// items.
constexpr std::uint32_t kResourceSearchExclude = 26;
constexpr std::uint32_t kPatternSize = 1560;
constexpr std::uint32_t kEnumPage = 25;
constexpr std::size_t kResourceNumberAt = KAL_RESOURCE_NAME_AT + KAL_RESOURCE_NAME_SIZE;

// A selection made: its set (0 when none) and where the walk stopped.
struct Selected {
  std::uint32_t set = 0;
  std::uint32_t count = 0;
  std::uint8_t more = 0;
  XItemId last{};
};

// Selects one page starting after `start`; `exact` on a first page.
using SelectFn = MV_Status (*)(BaseAccess* ba, const KalItem& pattern, bool exact, const XItemId& start,
                               Selected* out);

std::string_view field(const char* text, std::size_t size) { return {text, strnlen(text, size)}; }

// A value that holds nothing but wildcards and separators says nothing.
bool says_nothing(std::string_view value) { return value.find_first_not_of("*/\\") == std::string_view::npos; }

// X400PatternBuild: "KEY=value[*]/" for each part that says something; '/'
// would end the part early and becomes '_', '*' and '\' are dropped so that
// the pattern means only what the record says.
MV_Status x400_pattern(const KalItem& item, bool wild, std::string* out) {
  const KalX400Name& n = item.x400Name;
  const KalX400Address& a = item.x400Address;
  const std::pair<const char*, std::string_view> parts[] = {
      {"S=", field(n.surname, sizeof n.surname)},
      {"G=", field(n.givenName, sizeof n.givenName)},
      {"I=", field(n.initials, sizeof n.initials)},
      {"X=", field(n.generation, sizeof n.generation)},
      {"O=", field(a.organisation, sizeof a.organisation)},
      {"OU1=", field(a.orgUnit[0], sizeof a.orgUnit[0])},
      {"OU2=", field(a.orgUnit[1], sizeof a.orgUnit[1])},
      {"OU3=", field(a.orgUnit[2], sizeof a.orgUnit[2])},
      {"OU4=", field(a.orgUnit[3], sizeof a.orgUnit[3])},
      {"A=", field(a.admd, sizeof a.admd)},
      {"P=", field(a.prmd, sizeof a.prmd)},
      {"C=", field(a.country, sizeof a.country)},
  };
  out->clear();
  for (const auto& [key, value] : parts) {
    if (says_nothing(value)) continue;
    *out += key;
    for (const char c : value) {
      if (c == '/') *out += '_';
      else if (c != '*' && c != '\\') *out += c;
    }
    if (wild) *out += '*';
    *out += '/';
  }
  return out->size() < kPatternSize ? MV_Status{0} : ADM_PATH_TOO_LONG;
}

MV_Status select_users(BaseAccess* ba, const KalItem& pattern, bool exact, const XItemId& start, Selected* out) {
  std::string text;
  if (exact) {
    MV_Status st = x400_pattern(pattern, false, &text);
    if (st == 0 && !text.empty()) {
      st = ItemSelectByX400Ext(ba, 0, text.c_str(), kUserSearchMask, ADM_SEARCH_PAGE, 0, &start, &out->set,
                               &out->count, &out->more, &out->last);
    }
    if (st != 0 || out->count != 0) return st;
    if (out->set != 0) (void)SetDeleteById(ba, 0, out->set);
    *out = Selected{};
  }
  if (MV_Status st = x400_pattern(pattern, true, &text); st != 0) return st;
  if (text.empty()) text = "S=*";
  return ItemSelectByX400Ext(ba, 0, text.c_str(), kUserSearchMask, ADM_SEARCH_PAGE, 0, &start, &out->set,
                             &out->count, &out->more, &out->last);
}

// SearchTextFilter: the text without wildcards and separators, then '*' for
// a prefix search; a text that fills its field gives up its last character
// to the '*' rather than make the search fail.
std::string search_text(std::string_view value, std::size_t size, bool wild) {
  std::string out;
  for (const char c : value)
    if (c != '*' && c != '/' && c != '\\') out += c;
  if (wild) {
    if (out.size() > size - 2) out.resize(size - 2);
    out += '*';
  }
  return out;
}

MV_Status select_resources(BaseAccess* ba, const KalItem& pattern, bool exact, const XItemId& start,
                           Selected* out) {
  const std::string_view name = field(pattern.texts + KAL_RESOURCE_NAME_AT, KAL_RESOURCE_NAME_SIZE);
  const std::string_view number = field(pattern.texts + kResourceNumberAt, KAL_RESOURCE_NUMBER_SIZE);
  const auto select = [&](bool wild) {
    const std::string n = search_text(name, KAL_RESOURCE_NAME_SIZE, wild);
    const std::string m = search_text(number, KAL_RESOURCE_NUMBER_SIZE, wild);
    return ResourceSelectExt(ba, 0, nullptr, n.c_str(), m.c_str(), 0, kResourceSearchExclude, ADM_SEARCH_PAGE, 0,
                             &start, &out->set, &out->count, &out->more);
  };
  if (exact && !(search_text(name, KAL_RESOURCE_NAME_SIZE, false).empty() &&
                 search_text(number, KAL_RESOURCE_NUMBER_SIZE, false).empty())) {
    if (MV_Status st = select(false); st != 0 || out->count != 0) return st;
    if (out->set != 0) (void)SetDeleteById(ba, 0, out->set);
    *out = Selected{};
  }
  return select(true);
}

// ItemSetToList: the whole set, page by page, into a new item list.
MV_Status set_to_list(BaseAccess* ba, std::uint32_t set, MV_ListHandle* list) {
  MV_Status st = ItemListCreate(list);
  std::uint8_t end = 0;
  if (st == 0) st = ItemEnumFirst(ba, 0, set, kEnumPage, list, &end);
  while (st == 0 && end == 0) st = ItemEnumNextMerge(ba, 0, set, kEnumPage, *list, &end);
  if (st != 0 && *list != nullptr) (void)MV_ListDestroy(list);
  return st;
}

// The paging both searches share: the page markers are the last item of
// each page shown, so a page starts after the last marker.
MV_Status search(const char* call, BaseAccess* ba, std::uint32_t mode, const KalItem* pattern,
                 MV_ListHandle* result, MV_ListHandle* markers, SelectFn select, bool paged, std::uint8_t* first,
                 std::uint8_t* last) {
  const std::string name = call;
  if (ba == nullptr || pattern == nullptr || result == nullptr || markers == nullptr || mode < ADM_PAGE_FIRST ||
      mode > ADM_PAGE_PREVIOUS)
    return logged(ADM_BAD_ARGUMENT, call);
  if (*result != nullptr) return logged(ADM_LIST_NOT_EMPTY, call);
  if (mode == ADM_PAGE_FIRST) {
    if (*markers != nullptr) return logged(ADM_LIST_NOT_EMPTY, call);
    if (MV_Status st = MV_ListCreate(markers, sizeof(XItemId), 0, MV_LIST_UNIQUE | MV_LIST_NODATA,
                                     MV_ListCompareBytes, nullptr);
        st != 0)
      return logged(st, (name + ": MV_ListCreate").c_str());
  } else if (*markers == nullptr) {
    return logged(ADM_BAD_ARGUMENT, call);
  }
  XItemId marker{};
  if (mode == ADM_PAGE_PREVIOUS) {
    for (int i = 0; i < 2 && MV_ListGetLast(*markers, &marker, nullptr) == 0; ++i)
      (void)MV_ListDeleteFrom(*markers, &marker, nullptr);
  }
  XItemId start{};
  if (MV_ListGetLast(*markers, &marker, nullptr) == 0) start = marker;

  Selected sel;
  MV_Status st = select(ba, *pattern, mode == ADM_PAGE_FIRST, start, &sel);
  if (st != 0) return logged(st, (name + ": select").c_str());
  st = set_to_list(ba, sel.set, result);
  (void)SetDeleteById(ba, 0, sel.set);
  if (st != 0) return logged(st, (name + ": ItemSetToList").c_str());

  std::uint32_t shown = 0;
  if (paged) {
    (void)MV_ListGetElemNum(*markers, &shown);
    st = MV_ListAddLast(*markers, &sel.last, nullptr);
    if (st != 0) {
      (void)MV_ListDestroy(result);
      return logged(st, (name + ": MV_ListAddLast").c_str());
    }
  }
  if (first != nullptr) *first = !paged || shown == 0 ? 1 : 0;
  if (last != nullptr) *last = !paged || sel.more == 0 ? 1 : 0;
  return 0;
}

}  // namespace

MV_Status ansi_UserSearch(BaseAccess* ba, std::uint32_t mode, const KalItem* pattern, MV_ListHandle* result,
                          MV_ListHandle* markers, std::uint8_t* first, std::uint8_t* last) {
  return search("ansi_UserSearch", ba, mode, pattern, result, markers, select_users, true, first, last);
}

MV_Status ansi_ResourceSearch(BaseAccess* ba, std::uint32_t mode, const KalItem* pattern, MV_ListHandle* result,
                              MV_ListHandle* markers, std::uint8_t* first, std::uint8_t* last) {
  return search("ansi_ResourceSearch", ba, mode, pattern, result, markers, select_resources, false, first, last);
}
