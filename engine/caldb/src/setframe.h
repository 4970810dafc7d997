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

  // Begins the selection: db_SetOpBegin of `lockSet` with the name `trName`;
  // a failure is reported by `op`.
  [[nodiscard]] MV_Status Begin(OpFrame& op, std::int32_t lockSet, const char* trName);
  [[nodiscard]] MV_Status Create(std::uint16_t setClass);
  // Adds the node database's current record with its identity.
  [[nodiscard]] MV_Status Add(const void* identity);
  // Ends the selection (db_SetOpEnd of `lockSet` with the walk's status `st`):
  // a failure is reported by `op` as the failing `step`; otherwise the set
  // now belongs to the caller and *setId is its id (0 when none was made).
  [[nodiscard]] MV_Status End(OpFrame& op, std::int32_t lockSet, MV_Status st, const char* step,
                              std::uint32_t* setId);
  // Hands the set to the caller without ending a bracket: its id (0 when
  // none was made).
  [[nodiscard]] std::uint32_t Release() {
    const std::uint32_t id = setId_;
    setId_ = 0;
    return id;
  }

 private:
  SessionContext& ctx_;
  std::uint32_t setId_ = 0;
};

// One record of a page on its way to the caller's list. The verdict may
// change the record in place, point id and data elsewhere (they must stay
// valid until the verdict's next call), or leave the record out (keep
// false). A verdict that returns a status fails the page with `step` named
// as the failing step.
struct PageEntry {
  std::byte* record;
  const void* id;    // MV_ListAddLast's id: the whole record unless the verdict says otherwise
  const void* data;  // and its data: none unless the verdict says otherwise
  bool keep = true;
  const char* step = nullptr;
};
using EnumVerdictFn = std::function<MV_Status(PageEntry& entry)>;

// What an enumeration operation is: its name for the log, its status for
// an engine failure, who may call it, the class of its sets, and its lock set
// and transaction name ("db_" + trName is the operation). endStep is the step
// a failure to end the bracket is logged as; nullptr names the step before it.
struct EnumOperation {
  const char* name;
  MV_Status dbFailed;
  OpRight right;
  std::uint16_t setClass;
  std::int32_t lockSet;
  const char* trName;
  const char* endStep;
};

// The generic enumeration: the session checks, page type 1 or 2, mode 0, a
// maximum count, the lock set between db_SetOpBegin and db_SetOpEnd; each
// record read is passed to `verdict` (when given) and, unless it leaves the
// record out, appended to `list`; *count is the number appended. The
// statuses of the result-set front end, returned without a log line;
// CAL_LIST_FAILED when the list takes no more. Outputs are 0 on failure.
[[nodiscard]] MV_Status EnumPageToList(SessionContext& ctx, const EnumOperation& what, std::uint32_t enumType,
                                       std::uint32_t mode, std::uint32_t setId, std::uint32_t maxCount,
                                       MV_ListHandle list, std::uint32_t* count, bool* ended,
                                       const EnumVerdictFn& verdict = {});
