// The item selections: by node, group, grantee, grantor, list, X.400 search
// key and resource search, with the parsers of the last two.
#include "caldb/items.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dblog.h"
#include "caldb/groups.h"
#include "idkeys.h"
#include "caldb/idtypes.h"
#include "locksets.h"
#include "positioning.h"
#include "recaccess.h"
#include "caldb/recselect.h"
#include "caldb/sessions.h"
#include "setkeys.h"
#include "opframe.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "setframe.h"
#include "resultsets_internal.h"
#include "recselect_internal.h"
#include "itemselect_internal.h"
#include "items_internal.h"
#include "groups_internal.h"

using namespace kalvor;

namespace {

// The twelve keys of a search key in index order: the key's text, its value
// limit, where its part lies (name or address block) and the item key a walk
// by that part follows. Each part's field holds the limit plus one.
struct X400Key {
  const char* key;
  std::size_t limit;
  bool inName;
  std::size_t offset;
  std::int32_t itemKey;
};
constexpr X400Key kX400Keys[X400_PRMD] = {
    {"S", 40, true, offsetof(X400Name, surname), ITEMREC_x400Name},
    {"G", 16, true, offsetof(X400Name, givenName), ITEMREC_givenNameKey},
    {"I", 5, true, offsetof(X400Name, initials), ITEMREC_initialsKey},
    {"X", 3, true, offsetof(X400Name, generation), ITEMREC_generationKey},
    {"OU1", 32, false, offsetof(X400Address, ou1), ITEMREC_ou1Key},
    {"OU2", 32, false, offsetof(X400Address, ou2), ITEMREC_ou2Key},
    {"OU3", 32, false, offsetof(X400Address, ou3), ITEMREC_ou3Key},
    {"OU4", 32, false, offsetof(X400Address, ou4), ITEMREC_ou4Key},
    {"O", 64, false, offsetof(X400Address, org), ITEMREC_orgKey},
    {"C", 3, false, offsetof(X400Address, country), ITEMREC_countryKey},
    {"A", 16, false, offsetof(X400Address, admd), ITEMREC_admdKey},
    {"P", 16, false, offsetof(X400Address, prmd), ITEMREC_prmdKey},
};
static_assert(sizeof(X400Name) == 68 && sizeof(X400Address) == 235);

// The longest element of a search key ("key=value").
constexpr std::size_t kMaxElement = 68;

char* PartOf(X400Search& s, std::uint32_t index) {
  const X400Key& k = kX400Keys[index - 1];
  return (k.inName ? reinterpret_cast<char*>(&s.name) : reinterpret_cast<char*>(&s.address)) + k.offset;
}
// A part may fill its field without a NUL.
std::string_view PartText(X400Search& s, std::uint32_t index) {
  return {PartOf(s, index), ::strnlen(PartOf(s, index), kX400Keys[index - 1].limit + 1)};
}
void PartSet(X400Search& s, std::uint32_t index, std::string_view value) {
  char* part = PartOf(s, index);
  std::memset(part, 0, kX400Keys[index - 1].limit + 1);
  std::memcpy(part, value.data(), value.size());
}

// The item key value a walk starts from: the walked part, and for the name
// key the surname alone, so that the walk meets the first name with it.
struct KeyStart {
  std::uint8_t bytes[sizeof(X400Name)] = {};
};
KeyStart X400WalkStart(X400Search& s) {
  KeyStart start;
  if (s.walkKey == X400_SURNAME) {
    std::memcpy(start.bytes, s.name.surname, sizeof s.name.surname);
  } else {
    const std::string_view part = PartText(s, s.walkKey);
    std::memcpy(start.bytes, part.data(), part.size());
  }
  return start;
}

// Reads the items along `key` from its current position (`found`: one is
// there); visit(rec, &goOn) returns a failure or 0, and clears goOn to stop.
template <class Visit>
MV_Status ItemsAlongKey(SessionContext& ctx, const char* op, std::int32_t key, bool found, Visit&& visit) {
  while (found) {
    ItemRec rec{};
    if (const DB_STATUS dst = d_recread(&rec, ctx.task, ctx.nodeDb)) {
      return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, dst, op, "d_recread");
    }
    bool goOn = true;
    if (MV_Status st = visit(rec, &goOn)) return st;
    if (!goOn) return 0;
    if (MV_Status st = KeyPositionNext(ctx, key, &found)) return st;
  }
  return 0;
}

// The common frame of a selection: the operation's checks, the bracket
// and, in mode 0, the new set; each selected item is counted and added.
class ItemSelection {
 public:
  ItemSelection(SessionContext& ctx, OpFrame& op, std::uint32_t mode) : op_(op), mode_(mode), set_(ctx) {}

  [[nodiscard]] MV_Status Begin(std::int32_t lockSet, const char* trName, bool makeSet) {
    lockSet_ = lockSet;
    if (MV_Status st = set_.Begin(op_, lockSet, trName)) return st;
    if (makeSet) {
      step_ = "SetCreate";
      st_ = set_.Create(SETCLASS_ITEM);
    }
    return 0;
  }
  // The current record is the item `id`.
  [[nodiscard]] MV_Status Take(XItemId id) {
    if (mode_ == 0) {
      const MV_Status st = set_.Add(&id);
      // An item met twice counts once.
      if (st == SET_ALREADY_MEMBER) return 0;
      if (st != 0) return Failed(st, "SetSelectMemberToCurrent");
    }
    ++count_;
    return 0;
  }
  MV_Status Failed(MV_Status st, const char* step) {
    st_ = st;
    step_ = step;
    return st;
  }
  [[nodiscard]] MV_Status End(std::uint32_t* setId, std::uint32_t* count) {
    if (MV_Status st = set_.End(op_, lockSet_, st_, step_, setId)) return st;
    *count = count_;
    return 0;
  }

  [[nodiscard]] bool Ok() const { return st_ == 0; }
  [[nodiscard]] std::uint32_t Count() const { return count_; }

 private:
  OpFrame& op_;
  std::uint32_t mode_;
  SelectionSet set_;
  std::int32_t lockSet_ = 0;
  MV_Status st_ = 0;
  const char* step_ = "";
  std::uint32_t count_ = 0;
};

// Runs `walk` in a selection's frame and finishes the operation.
template <class Walk>
MV_Status RunSelection(SessionContext& ctx, OpFrame& op, std::uint32_t mode, std::int32_t lockSet,
                       const char* trName, bool makeSet, std::uint32_t* setId, std::uint32_t* count, Walk&& walk) {
  ItemSelection sel(ctx, op, mode);
  if (MV_Status st = sel.Begin(lockSet, trName, makeSet)) return st;
  if (sel.Ok()) {
    const char* step = "walk";
    if (MV_Status st = walk(sel, &step); st != 0 && sel.Ok()) (void)sel.Failed(st, step);
  }
  return sel.End(setId, count);
}

// ------------------------------------------------------------ by node

MV_Status ItemSelectByNodeId(SessionContext& ctx, std::uint32_t mode, std::uint16_t nodeId, std::uint32_t include,
                             std::uint32_t exclude, std::uint32_t* setId, std::uint32_t* count) {
  const char* name = "db_ItemSelectByNodeId";
  OpFrame op(ctx, name, CAL_DB_FAILED, {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NODE_NOT_FOUND});
  if (MV_Status st = op.Enter(0, OpRight::kAny)) return st;
  if (mode > 1) return op.Fail(CAL_BAD_MODE, "mode");
  return RunSelection(ctx, op, mode, kLockSetItemSelectByNodeId, "ItemSelectByNodeId", mode == 0, setId, count,
                      [&](ItemSelection& sel, const char** step) -> MV_Status {
                        const std::uint16_t local = ctx.nodeId;
                        const auto visit = [&](const ItemRec& rec, bool* goOn) -> MV_Status {
                          if (ItemSelectMatch(local, rec, nodeId, include, exclude)) return sel.Take(rec.xItemId);
                          // The id key holds one node's items together.
                          *goOn = nodeId == 0 || rec.xItemId.nodeId == nodeId;
                          return 0;
                        };
                        bool found = false;
                        if (nodeId == 0) {
                          *step = "RecPositionFirst";
                          MV_Status st = RecPositionFirst(ctx, ITEMREC, &found);
                          while (st == 0 && found) {
                            ItemRec rec{};
                            if (const DB_STATUS dst = d_recread(&rec, ctx.task, ctx.nodeDb)) {
                              return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, dst, name, "d_recread");
                            }
                            bool goOn = true;
                            if ((st = visit(rec, &goOn)) != 0) break;
                            *step = "RecPositionNext";
                            st = RecPositionNext(ctx, &found);
                          }
                          return st;
                        }
                        if (nodeId != local) {
                          *step = "RemoteNodeExist";
                          if (MV_Status st = RemoteNodeExist(ctx, nodeId)) return st;
                        }
                        *step = "KeyPositionFirst";
                        bool exact = false;
                        if (MV_Status st = KeyPositionFirst(ctx, ITEMREC_itemKey, XItemIdKey(0, nodeId).data(),
                                                            false, &found, &exact))
                          return st;
                        *step = "walk";
                        return ItemsAlongKey(ctx, name, ITEMREC_itemKey, found, visit);
                      });
}

// ------------------------------------------------------------ by group

MV_Status ItemSelectByGroupId(SessionContext& ctx, std::uint32_t mode, XGroupId group, std::uint32_t include,
                              std::uint32_t exclude, std::uint32_t* setId, std::uint32_t* count) {
  const char* name = "db_ItemSelectByGroupId";
  OpFrame op(ctx, name, CAL_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_GROUP_NOT_FOUND, CAL_ITEM_NOT_FOUND});
  if (MV_Status st = op.Enter(mode, OpRight::kAny)) return st;
  return RunSelection(ctx, op, mode, kLockSetItemSelectByGroupId, "ItemSelectByGroupId", true, setId, count,
                      [&](ItemSelection& sel, const char** step) -> MV_Status {
                        GroupRec rec{};
                        *step = "CanAccessGroup";
                        if (MV_Status st = CanAccessGroup(ctx, ctx.actingItem, group, &rec)) return st;
                        // The members first: reading their items moves the set's position.
                        std::vector<XItemId> members;
                        *step = "GroupGetByXGroupId";
                        if (MV_Status st = GroupGetByXGroupId(ctx, group.id, group.nodeId, nullptr)) return st;
                        bool found = false;
                        *step = "SetPositionFirst";
                        MV_Status st = SetPositionFirst(ctx, GROUPMEMBERSET, true, true, &found);
                        while (st == 0 && found) {
                          MemberRec m{};
                          if (const DB_STATUS dst = d_recread(&m, ctx.task, ctx.nodeDb)) {
                            return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, dst, name, "d_recread");
                          }
                          members.push_back(m.member);
                          *step = "SetPositionNext";
                          st = SetPositionNext(ctx, GROUPMEMBERSET, &found);
                        }
                        if (st != 0) return st;
                        *step = "ItemGetByXItemId";
                        for (const XItemId& id : members) {
                          ItemRec item{};
                          if ((st = ItemGetByXItemId(ctx, id, &item)) != 0) return st;
                          if (!ItemSelectMatch(ctx.nodeId, item, 0, include, exclude)) continue;
                          if ((st = sel.Take(id)) != 0) return st;
                        }
                        return 0;
                      });
}

// ------------------------------------------------------------ by rights

struct RightsMasks {
  std::uint32_t include, exclude, secInclude, secExclude;
};

// Walks the security records of `item` as grantee (the grantors are
// selected) or as grantor (the grantees are): each record the security
// masks take names the other item, which is selected once when it passes the
// item masks. Everybody (0, 0) names no item and is passed over.
MV_Status ItemSelectForRights(SessionContext& ctx, const char* name, bool asGrantee, std::uint32_t mode,
                              XItemId item, const RightsMasks& m, std::uint32_t* setId, std::uint32_t* count) {
  OpFrame op(ctx, name, CAL_DB_FAILED, {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND});
  if (MV_Status st = op.Enter(0, OpRight::kAny)) return st;
  if (mode > 1) return op.Fail(CAL_BAD_MODE, "mode");
  const std::int32_t lockSet = asGrantee ? kLockSetItemSelectForGrantee : kLockSetItemSelectForGrantor;
  const std::int32_t key = asGrantee ? SECURITYREC_granteeKey : SECURITYREC_grantorKey;
  const char* trName = asGrantee ? "ItemSelectForGrantee" : "ItemSelectForGrantor";
  return RunSelection(ctx, op, mode, lockSet, trName, mode == 0, setId, count,
                      [&](ItemSelection& sel, const char** step) -> MV_Status {
                        *step = "XItemIdExist";
                        if (MV_Status st = XItemIdExist(ctx, item)) return st;
                        const IdKey start = SecurityIdKey(item.itemId, item.nodeId, 0, 0, 0);
                        bool found = false;
                        bool exact = false;
                        *step = "KeyPositionFirst";
                        MV_Status st = KeyPositionFirst(ctx, key, start.data(), false, &found, &exact);
                        XItemId last{};
                        bool any = false;
                        *step = "walk";
                        while (st == 0 && found) {
                          SecurityRec rec{};
                          if (const DB_STATUS dst = d_recread(&rec, ctx.task, ctx.nodeDb)) {
                            return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, dst, name, "d_recread");
                          }
                          const XItemId self = asGrantee ? rec.securityKey.grantee : rec.securityKey.grantor;
                          const XItemId other = asGrantee ? rec.securityKey.grantor : rec.securityKey.grantee;
                          if (!SameItem(self, item)) break;
                          if (!IsNobody(other) && !(any && SameItem(other, last)) &&
                              SecuritySelectMatch(rec, m.secInclude, m.secExclude)) {
                            ItemRec found_item{};
                            *step = "ItemGetByXItemId";
                            if ((st = ItemGetByXItemId(ctx, other, &found_item)) != 0) return st;
                            if (ItemSelectMatch(ctx.nodeId, found_item, 0, m.include, m.exclude)) {
                              if ((st = sel.Take(other)) != 0) return st;
                              last = other;
                              any = true;
                            }
                            *step = "walk";
                          }
                          st = KeyPositionNext(ctx, key, &found);
                        }
                        return st;
                      });
}

// ------------------------------------------------------------ by X.400 name

MV_Status ItemSelectByX400(SessionContext& ctx, std::uint32_t mode, const char* text, std::uint32_t include,
                           std::uint32_t maxCount, std::uint32_t walkKey, XItemId start, std::uint32_t* setId,
                           std::uint32_t* count, bool* more, XItemId* last) {
  const char* name = "db_ItemSelectByX400";
  OpFrame op(ctx, name, CAL_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_X400_KEY_INVALID,
              CAL_X400_WALK_KEY_INVALID});
  if (MV_Status st = op.Enter(0, OpRight::kAny)) return st;
  if (mode > 1) return op.Fail(CAL_BAD_MODE, "mode");
  if (walkKey > X400_PRMD) return op.Fail(CAL_X400_WALK_KEY_INVALID, "walk key index");
  X400Search search{};
  std::string copy = text != nullptr ? text : "";
  if (MV_Status st = CheckX400SearchKey(text != nullptr ? copy.data() : nullptr, walkKey, &search)) {
    return op.Fail(st, "CheckX400SearchKey");
  }
  const std::int32_t key = kX400Keys[search.walkKey - 1].itemKey;
  const std::uint16_t local = ctx.nodeId;
  return RunSelection(ctx, op, mode, kLockSetItemSelectByX400, "ItemSelectByX400", mode == 0, setId, count,
                      [&](ItemSelection& sel, const char** step) -> MV_Status {
                        bool found = false;
                        if (!IsNobody(start)) {
                          ItemRec rec{};
                          *step = "KeyPositionByXItemIdSet";
                          if (MV_Status st = KeyPositionByXItemIdSet(ctx, key, start, true, &found, &rec))
                            return st;
                        } else {
                          const KeyStart value = X400WalkStart(search);
                          bool exact = false;
                          *step = "KeyPositionFirst";
                          if (MV_Status st = KeyPositionFirst(ctx, key, value.bytes, false, &found, &exact))
                            return st;
                        }
                        *step = "walk";
                        return ItemsAlongKey(ctx, name, key, found,
                                             [&](const ItemRec& rec, bool* goOn) -> MV_Status {
                                               // The request's mask is the predicate's exclusion mask: a
                                               // user search sends 22 to leave out remote items, resources
                                               // and operator items.
                                               if (!ItemX400Match(rec, search.name, search.address, 0, local,
                                                                  include, search.walkKey, search.exact, goOn)) {
                                                 return 0;
                                               }
                                               if (maxCount != 0 && sel.Count() >= maxCount) {
                                                 *more = true;
                                                 *goOn = false;
                                                 return 0;
                                               }
                                               *last = rec.xItemId;
                                               return sel.Take(rec.xItemId);
                                             });
                      });
}

// ------------------------------------------------------------ resources

MV_Status ResourceSelect(SessionContext& ctx, std::uint32_t mode, ResourceSearch& search, std::uint32_t include,
                         std::uint32_t exclude, std::uint32_t maxCount, std::uint32_t* setId, std::uint32_t* count,
                         bool* more) {
  const char* name = "db_ResourceSelect";
  OpFrame op(ctx, name, CAL_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NODE_NOT_FOUND, CAL_X400_KEY_INVALID,
              CAL_RESOURCE_SEARCH_TYPE_INVALID});
  if (MV_Status st = op.Enter(0, OpRight::kAny)) return st;
  if (mode > 1) return op.Fail(CAL_BAD_MODE, "mode");
  return RunSelection(
      ctx, op, mode, kLockSetResourceSelect, "ResourceSelect", mode == 0, setId, count,
      [&](ItemSelection& sel, const char** step) -> MV_Status {
        ResourceWalk walk;
        *step = "ResourceSearchKeyCheck";
        if (MV_Status st = ResourceSearchKeyCheck(ctx, search, &walk)) return st;
        bool found = false;
        if (!IsNobody(search.start)) {
          ItemRec rec{};
          *step = "KeyPositionByXItemIdSet";
          if (MV_Status st = KeyPositionByXItemIdSet(ctx, walk.key, search.start, true, &found, &rec)) return st;
        } else {
          bool exact = false;
          *step = "KeyPositionFirst";
          if (MV_Status st = KeyPositionFirst(ctx, walk.key, walk.start, false, &found, &exact)) return st;
        }
        *step = "SelectResourceBySearchKey";
        return ItemsAlongKey(ctx, name, walk.key, found, [&](const ItemRec& rec, bool* goOn) -> MV_Status {
          const MV_Status st =
              SelectResourceBySearchKey(ctx.nodeId, walk.key, rec, search, include, exclude, walk.exact, goOn);
          if (!*goOn || st == CAL_NOT_SELECTED) return 0;
          if (st != 0) return st;
          if (maxCount != 0 && sel.Count() >= maxCount) {
            *more = true;
            *goOn = false;
            return 0;
          }
          return sel.Take(rec.xItemId);
        });
      });
}

// The text of a fixed buffer, at most its size.
template <std::size_t N>
std::string_view BufferText(const char (&text)[N]) {
  return {text, ::strnlen(text, N)};
}

// Drops a trailing "*" of the walked text: the walk then takes it as a prefix.
bool WalkedText(char* text, std::size_t size, ResourceWalk* walk) {
  std::size_t n = ::strnlen(text, size);
  const bool prefix = n > 0 && text[n - 1] == '*';
  if (prefix) text[--n] = '\0';
  std::memcpy(walk->start, text, n);
  return !prefix;
}

}  // namespace

// ------------------------------------------------------------ parsers

MV_Status CheckX400SearchKey(char* text, std::uint32_t requested, X400Search* out) {
  *out = X400Search{};
  if (text == nullptr) return CAL_X400_KEY_INVALID;
  if (*text == '\0') {
    out->walkKey = requested != 0 ? requested : X400_SURNAME;
    out->exact = true;
    return 0;
  }
  X400Search s{};
  for (std::uint32_t i = X400_SURNAME; i <= X400_PRMD; ++i) PartSet(s, i, "*");
  s.walkKey = X400_SURNAME;
  s.exact = false;
  char* p = text;
  while (*p != '\0') {
    if (*p == '/') return CAL_X400_KEY_INVALID;  // an empty element
    // The element runs to the next slash that no backslash escapes; each
    // escaped slash becomes a plain one in place.
    char* const begin = p;
    char* w = p;
    while (*p != '\0' && *p != '/') {
      if (p[0] == '\\' && p[1] == '/') {
        *w++ = '/';
        p += 2;
      } else {
        *w++ = *p++;
      }
    }
    if (*p == '/') ++p;
    const std::string_view element(begin, static_cast<std::size_t>(w - begin));
    if (element.size() > kMaxElement) return CAL_X400_KEY_INVALID;
    const std::size_t eq = element.find('=');
    if (eq == std::string_view::npos) return CAL_X400_KEY_INVALID;
    const std::string_view key = element.substr(0, eq);
    std::string_view value = element.substr(eq + 1);
    std::uint32_t index = 0;
    for (std::uint32_t i = 0; i < X400_PRMD && index == 0; ++i) {
      if (key == kX400Keys[i].key) index = i + 1;
    }
    if (index == 0 || value.empty()) return CAL_X400_KEY_INVALID;
    const std::size_t limit = kX400Keys[index - 1].limit;
    const std::size_t star = value.find('*');
    const bool trailingStar = star == value.size() - 1;
    if (value.size() > limit + 1 || (value.size() == limit + 1 && !trailingStar) ||
        (star != std::string_view::npos && !trailingStar)) {
      return CAL_X400_KEY_INVALID;
    }
    if (PartText(s, index) != "*") return CAL_X400_KEY_INVALID;  // the key given twice
    if (PartText(s, s.walkKey) == "*" && value != "*" && (requested == 0 || requested == index)) {
      s.walkKey = index;
      s.exact = !trailingStar;
      if (trailingStar) value.remove_suffix(1);
    }
    PartSet(s, index, value);
  }
  if (PartText(s, s.walkKey) == "*") PartSet(s, s.walkKey, "");
  *out = s;
  return 0;
}

MV_Status ResourceSearchKeyCheck(SessionContext& ctx, ResourceSearch& search, ResourceWalk* walk) {
  *walk = ResourceWalk{};
  if (search.searchType > 3) return CAL_RESOURCE_SEARCH_TYPE_INVALID;
  std::vector<std::uint16_t> nodes;
  if (search.nodes != nullptr) {
    std::uint16_t node = 0;
    for (MV_Status st = MV_ListGetFirst(search.nodes, &node, nullptr); st == 0;
         st = MV_ListGetNext(search.nodes, &node, nullptr)) {
      nodes.push_back(node);
    }
  }
  if (search.searchType == 1 && nodes.size() > 1) return CAL_X400_KEY_INVALID;
  for (const std::uint16_t node : nodes) {
    if (node == ctx.nodeId) continue;
    if (MV_Status st = RemoteNodeExist(ctx, node)) return st;
  }
  search.name[sizeof search.name - 1] = '\0';
  search.number[sizeof search.number - 1] = '\0';
  const std::string_view name = BufferText(search.name);
  const std::string_view number = BufferText(search.number);
  std::int32_t key = ITEMREC_itemTypeKey;
  switch (search.searchType) {
    case 1: break;
    case 2: key = ITEMREC_resourceNumber; break;
    case 3: key = ITEMREC_resourceName; break;
    default:
      if (name == "*" && number == "*") {
        key = nodes.size() <= 1 ? ITEMREC_itemTypeKey : ITEMREC_resourceName;
      } else if (number != "*" && (name == "*" || name.size() < number.size())) {
        key = ITEMREC_resourceNumber;
      } else {
        key = ITEMREC_resourceName;
      }
  }
  walk->key = key;
  if (key == ITEMREC_resourceName) {
    walk->exact = WalkedText(search.name, sizeof search.name, walk);
  } else if (key == ITEMREC_resourceNumber) {
    walk->exact = WalkedText(search.number, sizeof search.number, walk);
  } else {
    search.typeKeyType = ITEM_RESOURCE;
    search.typeKeyNode = nodes.size() == 1 ? nodes.front() : 0;
    const IdKey value = IdKey().u16(search.typeKeyType).u16(search.typeKeyNode);
    std::memcpy(walk->start, value.data(), value.size());
    walk->exact = false;
  }
  return 0;
}

MV_Status ItemByListSelect(SessionContext& ctx, std::uint32_t mode, std::span<const XItemId> items,
                           std::uint32_t* setId, std::uint32_t* count) {
  *setId = 0;
  *count = 0;
  SelectionSet set(ctx);
  if (MV_Status st = set.Create(SETCLASS_ITEM)) return st;
  std::uint32_t n = 0;
  for (const XItemId& id : items) {
    MV_Status st = ItemGetByXItemId(ctx, id, nullptr);
    if (st == CAL_ITEM_NOT_FOUND && mode == 1) continue;
    if (st == 0) st = set.Add(&id);
    if (st == SET_ALREADY_MEMBER) continue;
    if (st != 0) return st;
    ++n;
  }
  // The set is the caller's now.
  *setId = set.Release();
  *count = n;
  return 0;
}

// ------------------------------------------------------------ operations

MV_Status db_ItemSelectByNodeId(SessionContext& ctx, std::uint32_t mode, std::uint16_t nodeId,
                                std::uint32_t include, std::uint32_t exclude, std::uint32_t* setId,
                                std::uint32_t* count) {
  *setId = 0;
  *count = 0;
  return ItemOperationEnd(ctx, "db_ItemSelectByNodeId",
                          ItemSelectByNodeId(ctx, mode, nodeId, include, exclude, setId, count));
}

MV_Status db_ItemSelectByGroupId(SessionContext& ctx, std::uint32_t mode, XGroupId group, std::uint32_t include,
                                 std::uint32_t exclude, std::uint32_t* setId, std::uint32_t* count) {
  *setId = 0;
  *count = 0;
  return ItemOperationEnd(ctx, "db_ItemSelectByGroupId",
                          ItemSelectByGroupId(ctx, mode, group, include, exclude, setId, count));
}

MV_Status db_ItemSelectForGrantee(SessionContext& ctx, std::uint32_t mode, XItemId item, std::uint32_t include,
                                  std::uint32_t exclude, std::uint32_t secInclude, std::uint32_t secExclude,
                                  std::uint32_t* setId, std::uint32_t* count) {
  *setId = 0;
  *count = 0;
  const char* name = "db_ItemSelectForGrantee";
  return ItemOperationEnd(ctx, name,
                          ItemSelectForRights(ctx, name, true, mode, item,
                                              {include, exclude, secInclude, secExclude}, setId, count));
}

MV_Status db_ItemSelectForGrantor(SessionContext& ctx, std::uint32_t mode, XItemId item, std::uint32_t include,
                                  std::uint32_t exclude, std::uint32_t secInclude, std::uint32_t secExclude,
                                  std::uint32_t* setId, std::uint32_t* count) {
  *setId = 0;
  *count = 0;
  const char* name = "db_ItemSelectForGrantor";
  return ItemOperationEnd(ctx, name,
                          ItemSelectForRights(ctx, name, false, mode, item,
                                              {include, exclude, secInclude, secExclude}, setId, count));
}

MV_Status db_ItemSelectByXItemIdList(SessionContext& ctx, std::uint32_t mode, std::span<const XItemId> items,
                                     std::uint32_t* setId, std::uint32_t* count) {
  *setId = 0;
  *count = 0;
  const char* name = "db_ItemSelectByXItemIdList";
  OpFrame op(ctx, name, CAL_DB_FAILED, {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND});
  MV_Status st = op.Enter(0, OpRight::kAny);
  if (st == 0 && mode > 1) st = op.Fail(CAL_BAD_MODE, "mode");
  if (st == 0 && (st = db_SetOpBegin(ctx, kLockSetItemSelectByXItemIdList, "ItemSelectByXItemIdList")) != 0) {
    st = op.Fail(st, "db_SetOpBegin");
  } else if (st == 0) {
    std::uint32_t id = 0;
    std::uint32_t n = 0;
    st = ItemByListSelect(ctx, mode, items, &id, &n);
    if ((st = db_SetOpEnd(ctx, kLockSetItemSelectByXItemIdList, st, false)) != 0) {
      if (id != 0) (void)SetDelete(ctx, id);  // the selection's failure is what is reported
      st = op.Fail(st, "ItemByListSelect");
    } else {
      *setId = id;
      *count = n;
    }
  }
  return ItemOperationEnd(ctx, name, st);
}

MV_Status db_ItemSelectByX400(SessionContext& ctx, std::uint32_t mode, const char* text, std::uint32_t include,
                              std::uint32_t maxCount, std::uint32_t walkKey, XItemId start, std::uint32_t* setId,
                              std::uint32_t* count, bool* more, XItemId* last) {
  *setId = 0;
  *count = 0;
  *more = false;
  *last = {};
  const MV_Status st =
      ItemSelectByX400(ctx, mode, text, include, maxCount, walkKey, start, setId, count, more, last);
  if (st != 0) {
    *more = false;
    *last = {};
  }
  return ItemOperationEnd(ctx, "db_ItemSelectByX400", st);
}

MV_Status db_ResourceSelect(SessionContext& ctx, std::uint32_t mode, ResourceSearch& search, std::uint32_t include,
                            std::uint32_t exclude, std::uint32_t maxCount, std::uint32_t* setId,
                            std::uint32_t* count, bool* more) {
  *setId = 0;
  *count = 0;
  *more = false;
  const MV_Status st = ResourceSelect(ctx, mode, search, include, exclude, maxCount, setId, count, more);
  if (st != 0) *more = false;
  return ItemOperationEnd(ctx, "db_ResourceSelect", st);
}
