// The administrator's session and the composite operations on it.
#include "nodeadm/admclient.h"

#include <cstring>
#include <map>
#include <string>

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

// The password each open session signed on as SYSOP with, so that
// ansi_ItemDefaultsApply can sign on as SYSOP again: the engine never sends
// a stored password back. Held in memory only, for the session's lifetime.
std::map<const BaseAccess*, std::string>& sysop_passwords() {
  static std::map<const BaseAccess*, std::string> passwords;
  return passwords;
}

std::string sysop_password(const BaseAccess* ba) {
  const auto it = sysop_passwords().find(ba);
  return it != sysop_passwords().end() ? it->second : std::string();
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
  if (st == 0) sysop_passwords()[*ba] = password != nullptr ? password : "";
  if (st == KAL_ENG_NO_RIGHT) (void)ansi_NodeClose(ba);
  return logged(st, "ansi_NodeOpen: SchedBaseOpenForItem");
}

MV_Status ansi_NodeClose(BaseAccess** ba) {
  if (ba == nullptr || *ba == nullptr) return 0;
  sysop_passwords().erase(*ba);
  return SchedBaseClose(ba);
}

MV_Status ansi_SysopPassWordChange(BaseAccess* ba, std::uint16_t, const char* old_password,
                                   const char* new_password) {
  if (ba == nullptr) return ADM_NO_SESSION;
  XItemId sysop{};
  XItemIdSet(&sysop, ba->nodeId, KAL_SYSOP_ITEM);
  const MV_Status st = ItemPassWordChange(ba, 0, &sysop, old_password, new_password);
  if (st == 0 && sysop_passwords().count(ba) != 0) sysop_passwords()[ba] = new_password;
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
    const MV_Status back = logged(SchedBaseOpenForItem(ba, &sysop, sysop_password(ba).c_str(), 0),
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

// The node connection daemon learns the node; its absence is no failure.
MV_Status configure(BaseAccess* ba, const KalRemoteNode* node) {
  const MV_Status st = SNC_Configure(ba, kSncAdd, node->nodeId, node->host, node->service, 0, 0);
  return st == KAL_ENG_SNC_NOT_RUNNING ? MV_Status{0} : st;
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
  const MV_Status st = RemoteNodeDeleteById(ba, 0, node);
  if (st == KAL_ENG_NO_RIGHT || st == KAL_ENG_NODE_NOT_FOUND || st == KAL_ENG_QUIET_524) return 0;
  return st;
}
