// Items (users, resources and the operator items) and resources: reading,
// changing, deleting, selecting and enumerating them, questions answered
// from the base access alone, accessors of one group of settings, and the
// display name of an item.
//
// Ownership: lists an enumeration creates belong to the caller. Blocking:
// each request call waits for the engine's answer.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "client/baseaccess.h"
#include "client/ids.h"
#include "protocol/kal_structs.h"

// Item kinds.
enum : std::uint16_t { KAL_ITEM_RESOURCE = 1, KAL_ITEM_USER = 2 };
// The operator items.
enum : std::uint16_t { KAL_SYSOP_ITEM = 1, KAL_ZWSOP_ITEM = 2 };
// Node ids of foreign items.
inline constexpr std::uint16_t KAL_FOREIGN_NODE_FIRST = 60000;
// Both bounds lie above 32767, so a node id must stay unsigned: held in a signed 16-bit variable,
// 60000 would turn into -5536 and fail a range test. Counting both ends, the range covers 16
// nodes.
inline constexpr std::uint16_t KAL_FOREIGN_NODE_LAST = 60015;
// Display-name forms.
enum : std::uint32_t {
  // These values are what the form argument of the two ItemNameFormat calls takes. They are
  // consecutive numbers, not bits, so they cannot be combined with a bitwise or: 1 | 2 would be 3,
  // which is KAL_NAME_APPEND.
  KAL_NAME_PLAIN = 0,
  KAL_NAME_HEX = 1,
  KAL_NAME_UNITS = 2,
  KAL_NAME_APPEND = 3,
  KAL_NAME_REMOTE = 4
};
// Sizes of the texts the engine reads for a resource selection and an
// X.400 search (with the NUL).
inline constexpr std::uint32_t KAL_RESOURCE_NAME_SIZE = 33;
// The NUL is counted, so a number has at most 10 characters and a name at most 32. In an item
// record the first byte after the name field is at 221 + 33 = 254.
inline constexpr std::uint32_t KAL_RESOURCE_NUMBER_SIZE = 11;
inline constexpr std::uint32_t KAL_X400_SEARCH_SIZE = 2048;
// Where a resource's name lies among an item record's texts; its number
// follows it.
inline constexpr std::size_t KAL_RESOURCE_NAME_AT = 221;

// The 12-byte display block of an item record.
struct KalDisplayBlock {
  // The order of the fields leaves no padding: one 4-byte word, two 2-byte days at offsets 4 and
  // 6, and four single bytes from offset 8 to 11, which makes 12. Putting a byte field before the
  // days would move them and add a gap.
  std::uint32_t labelFlags;
  std::uint16_t startDay;
  std::uint16_t endDay;
  std::uint8_t display;
  std::uint8_t timeInc;
  std::uint8_t shownDays;
  std::uint8_t timeFormat;
};
// Stops the build when a change alters the size of the block. It does not notice fields of equal
// width changing places, for instance startDay and endDay, as the sum stays 12.
static_assert(sizeof(KalDisplayBlock) == 12);

[[nodiscard]] MV_Status NodeIdGetCurrent(BaseAccess* ba, std::uint16_t* node);
[[nodiscard]] MV_Status ItemIdxGetCurrent(BaseAccess* ba, XItemId* id);
[[nodiscard]] MV_Status ItemIdxGetSysop(BaseAccess* ba, XItemId* id);
[[nodiscard]] MV_Status ItemIdxGetZWS(BaseAccess* ba, XItemId* id);
// The answer is in *flag and the return value tells whether the call succeeded, so a caller has to
// test the status before it reads the flag. The two sibling questions below work the same way.
[[nodiscard]] MV_Status ItemIdxIsForeign(BaseAccess* ba, const XItemId* id, std::uint8_t* flag);
[[nodiscard]] MV_Status ItemIdxIsRemote(BaseAccess* ba, const XItemId* id, std::uint8_t* flag);
[[nodiscard]] MV_Status ItemIdxIsLocal(BaseAccess* ba, const XItemId* id, std::uint8_t* flag);

[[nodiscard]] MV_Status ItemGetById(BaseAccess* ba, const XItemId* id, KalItem* item);
// The do_ calls take a TrHandle where their namesakes take a BaseAccess; the remaining parameters
// are the same here.
[[nodiscard]] MV_Status do_ItemGetById(TrHandle trh, const XItemId* id, KalItem* item);
[[nodiscard]] MV_Status ItemAllocate(BaseAccess* ba, std::uint16_t kind, XItemId* id);
// The record is not const, unlike in ItemUpdateById, so a caller must expect its copy to be
// changed by the call.
[[nodiscard]] MV_Status ItemCreate(BaseAccess* ba, KalItem* item);
// There is no separate id argument: the item to change is named by the record itself, so its id
// must be filled in beforehand.
[[nodiscard]] MV_Status ItemUpdateById(BaseAccess* ba, const KalItem* item);
[[nodiscard]] MV_Status ItemDelete(BaseAccess* ba, const XItemId* id, const XItemId* replacing, std::uint32_t mode,
                                   std::uint32_t* c1, std::uint32_t* c2, std::uint32_t* c3);
[[nodiscard]] MV_Status do_ItemDelete(TrHandle trh, const XItemId* id, const XItemId* replacing,
                                      std::uint32_t mode, std::uint32_t* c1, std::uint32_t* c2, std::uint32_t* c3);
// Here mode is the last argument, whereas in most calls of this header that have one it comes
// before the ids and texts.
[[nodiscard]] MV_Status ItemIdByUserNameGet(BaseAccess* ba, const char* name, XItemId* id, std::uint32_t mode);
[[nodiscard]] MV_Status ForeignerDeleteByIdLoc(BaseAccess* ba, std::uint32_t mode, const XItemId* id,
                                               XItemId* newId);
// Unlike the Loc call, this one is given the item record and a time and puts out no new id.
[[nodiscard]] MV_Status ForeignerDeleteByIdRem(BaseAccess* ba, std::uint32_t mode, const XItemId* id,
                                               const KalItem* item, std::uint32_t time);
[[nodiscard]] MV_Status do_ForeignerDeleteByIdRem(TrHandle trh, std::uint32_t mode, const XItemId* id,
                                                  const KalItem* item, std::uint32_t time);
// The id is passed by value, so there is no null pointer to consider and the caller's own id
// cannot change.
[[nodiscard]] MV_Status ItemResidueDeleteById(BaseAccess* ba, std::uint32_t mode, XItemId id);
[[nodiscard]] MV_Status do_ItemResidueDeleteById(TrHandle trh, std::uint32_t mode, XItemId id);
[[nodiscard]] MV_Status EventResidueDeleteById(BaseAccess* ba, std::uint32_t mode, XEventId id);
[[nodiscard]] MV_Status do_EventResidueDeleteById(TrHandle trh, std::uint32_t mode, XEventId id);

// Gives a set id and a count, not records. The set id is then handed to ItemEnum, which delivers
// the items in pages. The masks include and exclude are neighbours of the same type, so a swap
// compiles and would turn the selection round.
[[nodiscard]] MV_Status ItemSelect(BaseAccess* ba, std::uint32_t mode, std::uint32_t include,
                                   std::uint32_t exclude, std::uint32_t* setId, std::uint32_t* count);
[[nodiscard]] MV_Status do_ItemSelect(TrHandle trh, std::uint32_t mode, std::uint32_t include,
                                      std::uint32_t exclude, std::uint32_t* setId, std::uint32_t* count);
[[nodiscard]] MV_Status ItemSelectLocals(BaseAccess* ba, std::uint32_t mode, std::uint32_t include,
                                         std::uint32_t exclude, std::uint32_t* setId, std::uint32_t* count);
[[nodiscard]] MV_Status do_ItemSelectLocals(TrHandle trh, std::uint32_t mode, std::uint32_t include,
                                            std::uint32_t exclude, std::uint32_t* setId, std::uint32_t* count);
[[nodiscard]] MV_Status ItemSelectByNodeId(BaseAccess* ba, std::uint32_t mode, std::uint16_t node,
                                           std::uint32_t include, std::uint32_t exclude, std::uint32_t* setId,
                                           std::uint32_t* count);
[[nodiscard]] MV_Status ItemSelectByGroupId(BaseAccess* ba, std::uint32_t mode, const XGroupId* group,
                                            std::uint32_t include, std::uint32_t exclude, std::uint32_t* setId,
                                            std::uint32_t* count);
// The search text may have 2047 characters, as KAL_X400_SEARCH_SIZE counts the NUL. There is no
// exclude mask: the argument after include is maximum, so an argument list carried over from
// ItemSelect would pass its mask as the limit.
[[nodiscard]] MV_Status ItemSelectByX400(BaseAccess* ba, std::uint32_t mode, const char* search,
                                         std::uint32_t include, std::uint32_t maximum, std::uint32_t* setId,
                                         std::uint32_t* count, std::uint8_t* more);
// *last has the type that start takes, so the item one call ends on can be given as the start of
// the next.
[[nodiscard]] MV_Status ItemSelectByX400Ext(BaseAccess* ba, std::uint32_t mode, const char* search,
                                            std::uint32_t include, std::uint32_t maximum, std::uint32_t key,
                                            const XItemId* start, std::uint32_t* setId, std::uint32_t* count,
                                            std::uint8_t* more, XItemId* last);
// An array parameter is only a pointer in C++, so the 4 is not checked: the caller must supply
// four words, and a shorter array would still compile.
[[nodiscard]] MV_Status ItemSelectForGrantee(BaseAccess* ba, std::uint32_t mode, const XItemId* item,
                                             const std::uint32_t words[4], std::uint32_t* setId,
                                             std::uint32_t* count);
[[nodiscard]] MV_Status ItemSelectForGrantor(BaseAccess* ba, std::uint32_t mode, const XItemId* item,
                                             const std::uint32_t words[4], std::uint32_t* setId,
                                             std::uint32_t* count);
// The texts are bounded by KAL_RESOURCE_NAME_SIZE and KAL_RESOURCE_NUMBER_SIZE, that is 32 and 10
// characters before the NUL.
[[nodiscard]] MV_Status ResourceSelect(BaseAccess* ba, std::uint32_t mode, std::uint16_t node, const char* name,
                                       const char* number, std::uint32_t include, std::uint32_t exclude,
                                       std::uint32_t maximum, std::uint32_t* setId, std::uint32_t* count,
                                       std::uint8_t* more);
// Takes a list of nodes in place of the single node of ResourceSelect. It accepts a start item
// but, unlike ItemSelectByX400Ext, puts out no last one, so the caller has to take the starting id
// from elsewhere.
[[nodiscard]] MV_Status ResourceSelectExt(BaseAccess* ba, std::uint32_t mode, MV_ListHandle nodes,
                                          const char* name, const char* number, std::uint32_t include,
                                          std::uint32_t exclude, std::uint32_t maximum, std::uint32_t search,
                                          const XItemId* start, std::uint32_t* setId, std::uint32_t* count,
                                          std::uint8_t* more);
[[nodiscard]] MV_Status ItemSelectByXItemIdList(BaseAccess* ba, std::uint32_t mode, MV_ListHandle ids,
                                                std::uint32_t* setId, std::uint32_t* count);
// The set made here holds event instances, so it belongs to EvInstEnum and not to ItemEnum. after
// and *last are both instance ids, so a selection can go on from where the previous one ended.
[[nodiscard]] MV_Status EvInstSelectForOwner(BaseAccess* ba, std::uint32_t mode, std::uint32_t include,
                                             std::uint32_t exclude, const XItemId* item, std::uint32_t start,
                                             std::uint32_t end, const XInstanceId* after, std::uint32_t maximum,
                                             std::uint32_t* setId, std::uint32_t* count, std::uint8_t* more,
                                             XInstanceId* last);

// Differs from ItemEnum in its fourth argument, which is not a set id here. The two names are one
// letter apart and their argument types are identical, so the compiler does not catch a mix-up.
[[nodiscard]] MV_Status ItemsEnum(BaseAccess* ba, std::uint32_t step, std::uint32_t mode, std::uint32_t third,
                                  std::uint32_t pageSize, MV_ListHandle* list, std::uint8_t* end);
// Walks a set made by one of the item selections. *end tells the caller when to stop asking for
// pages. Each list received has to be released by the caller, also the one that comes with the
// last page.
[[nodiscard]] MV_Status ItemEnum(BaseAccess* ba, std::uint32_t step, std::uint32_t mode, std::uint32_t setId,
                                 std::uint32_t pageSize, MV_ListHandle* list, std::uint8_t* end);
[[nodiscard]] MV_Status do_ItemEnum(TrHandle trh, std::uint32_t step, std::uint32_t mode, std::uint32_t setId,
                                    std::uint32_t pageSize, MV_ListHandle* list, std::uint8_t* end);
// One call fills three lists, and the caller owns all three; releasing just the events would leak
// the instances and attendances.
[[nodiscard]] MV_Status EvInstEnum(BaseAccess* ba, std::uint32_t step, std::uint32_t mode, std::uint32_t setId,
                                   std::uint32_t pageSize, MV_ListHandle* events, MV_ListHandle* instances,
                                   MV_ListHandle* attendances, std::uint32_t* minVol, std::uint8_t* end);

[[nodiscard]] MV_Status ItemIdxIsInvited(BaseAccess* ba, const XItemId* item, const XInstanceId* instance,
                                         std::uint8_t* invited);
// minutes comes before on, and both are 16-bit numbers, so a swapped pair compiles: (15, 1) means
// 15 minutes, switched on.
[[nodiscard]] MV_Status ItemRefreshSet(BaseAccess* ba, const XItemId* item, std::uint16_t minutes,
                                       std::uint16_t on);
[[nodiscard]] MV_Status ItemRefreshGet(BaseAccess* ba, const XItemId* item, std::uint16_t* minutes,
                                       std::uint16_t* on);
[[nodiscard]] MV_Status ItemMailNotificationSet(BaseAccess* ba, const XItemId* item, std::uint32_t value);
[[nodiscard]] MV_Status ItemMailNotificationGet(BaseAccess* ba, const XItemId* item, std::uint32_t* value);
// The block is passed whole, with no mark for fields to be left alone. To change one field, read
// the block with ItemDisplaySettingsGet, alter it and pass it back.
[[nodiscard]] MV_Status ItemDisplaySettingsSet(BaseAccess* ba, const XItemId* item, const KalDisplayBlock* block);
[[nodiscard]] MV_Status ItemDisplaySettingsGet(BaseAccess* ba, const XItemId* item, KalDisplayBlock* block);
[[nodiscard]] MV_Status ItemKindGet(BaseAccess* ba, const XItemId* item, std::uint16_t* kind);
// Whether the item exists is told by *exists; the returned status must be checked separately
// before that answer is used.
[[nodiscard]] MV_Status ItemExist(BaseAccess* ba, std::uint32_t ignored, const XItemId* item,
                                  std::uint8_t* exists);
[[nodiscard]] MV_Status ItemNameFormatFromItemId(BaseAccess* ba, const XItemId* item, char* buffer,
                                                 std::uint32_t size, std::uint32_t form);
// For a caller that already holds the record; with an id alone use ItemNameFormatFromItemId. size
// is the capacity of buffer, and form is one of the KAL_NAME_ values.
[[nodiscard]] MV_Status ItemNameFormatFromItemRec(BaseAccess* ba, const KalItem* item, char* buffer,
                                                  std::uint32_t size, std::uint32_t form);
