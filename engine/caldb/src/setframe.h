// What the selections and enumerations of the db_ operations share: a
// selection's new set (made current, and removed again when the selection
// fails), and one page of an enumeration handed to the caller's list.
// Both run between the operation's db_SetOpBegin and db_SetOpEnd.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/context.h"
#include "opframe.h"

// A set of `setClass` for a selection, made current; a set that the
// selection does not hand out is deleted again, so that a failed selection
// leaves nothing in the session's store.
class SelectionSet {
 public:
  explicit SelectionSet(SessionContext& ctx) : ctx_(ctx) {}
  ~SelectionSet();
  SelectionSet(const SelectionSet&) = delete;
  SelectionSet& operator=(const SelectionSet&) = delete;

  [[nodiscard]] MV_Status Create(std::uint16_t setClass);
  // Adds the node database's current record with its identity.
  [[nodiscard]] MV_Status Add(const void* identity);
  // The set now belongs to the caller: its id.
  std::uint32_t Keep();

 private:
  SessionContext& ctx_;
  std::uint32_t setId_ = 0;
};

// A whole record of the page, changed in place before it goes to the list.
using EnumMemberFn = std::function<void(std::byte* record)>;

// The generic enumeration of `op` over sets of `setClass`: page type 1 or 2,
// mode 0, a maximum count, lock set `lockSet` between db_SetOpBegin and
// db_SetOpEnd with the name `trName`; each record read is passed to `member`
// (when given) and appended to `list`. The statuses of the result-set front
// end; CAL_RQ_LIST_ADD_FAILED when the list takes no more.
[[nodiscard]] MV_Status EnumPageToList(SessionContext& ctx, OpFrame& op, std::uint16_t setClass,
                                       std::int32_t lockSet, const char* trName, std::uint32_t enumType,
                                       std::uint32_t mode, std::uint32_t setId, std::uint32_t maxCount,
                                       MV_ListHandle list, std::uint32_t* count, bool* ended,
                                       const EnumMemberFn& member = {});
