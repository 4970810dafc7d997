/*
 * Builds a new result set, or copies one page of an existing set into a caller's list, between
 * db_SetOpBegin and db_SetOpEnd. A SelectionSet is used in the order Begin, Create, Add per
 * member, End; a nonzero setId_ means the object still owns the set and its destructor may delete
 * it. EnumPageToList does its whole job in one call: it checks the arguments, reads the page into
 * a buffer, passes the records through the optional verdict and appends those that are kept.
 */
#include "setframe.h"

#include <vector>

#include "caldb/sessions.h"
#include "resultsets_internal.h"

SelectionSet::~SelectionSet() {
  // The result-set database's db_SetOpEnd drops a failed bracket's set; the
  // index file keeps it. A set that cannot be deleted ends with the session.
  if (setId_ != 0 && ctx_.sets.ndx != nullptr) {
    (void)SetDelete(ctx_, setId_);
  }
}

MV_Status SelectionSet::Begin(OpFrame& op, std::int32_t lockSet, const char* trName) {
  const MV_Status st = db_SetOpBegin(ctx_, lockSet, trName);
  return st == 0 ? 0 : op.Fail(st, "db_SetOpBegin");
}

MV_Status SelectionSet::Create(std::uint16_t setClass) {
  kaltmp::SetRec d{};
  if (MV_Status st = SetCreate(ctx_, setClass, &d)) return st;
  // The id is stored before the set is made current, so that the destructor also finds the set
  // when SetMakeCurrent fails.
  setId_ = d.setId;
  return SetMakeCurrent(ctx_, setId_, nullptr);
}

MV_Status SelectionSet::Add(const void* identity) { return SetSelectMemberToCurrent(ctx_, identity); }

MV_Status SelectionSet::End(OpFrame& op, std::int32_t lockSet, MV_Status st, const char* step,
                            std::uint32_t* setId) {
  *setId = 0;
  // On failure setId_ keeps its value and the destructor deletes the set; clearing it below is
  // what passes ownership to the caller.
  if ((st = db_SetOpEnd(ctx_, lockSet, st, false)) != 0) return op.Fail(st, step);
  *setId = setId_;
  setId_ = 0;
  return 0;
}

MV_Status EnumPageToList(SessionContext& ctx, const EnumOperation& what, std::uint32_t enumType,
                         std::uint32_t mode, std::uint32_t setId, std::uint32_t maxCount, MV_ListHandle list,
                         std::uint32_t* count, bool* ended, const EnumVerdictFn& verdict) {
  *count = 0;
  *ended = false;
  // Only an operation that asks for a right can be refused one; for the
  // others a refusal from a verdict's step is logged like any failure.
  OpFrame op = what.right == OpRight::kAny
                   ? OpFrame(ctx, what.name, what.dbFailed,
                             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_BAD_PAGE_TYPE, CAL_PAGE_NOT_STARTED,
                              CAL_NO_SUCH_SET, CAL_WRONG_SET_CLASS, CAL_ZERO_PAGE})
                   : OpFrame(ctx, what.name, what.dbFailed,
                             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_BAD_PAGE_TYPE,
                              CAL_PAGE_NOT_STARTED, CAL_NO_SUCH_SET, CAL_WRONG_SET_CLASS, CAL_ZERO_PAGE});
  if (MV_Status st = op.Enter(0, what.right)) return st;
  const std::uint16_t setClass = what.setClass;
  const std::int32_t lockSet = what.lockSet;
  const char* trName = what.trName;
  if (enumType != 1 && enumType != 2) return op.Fail(CAL_BAD_PAGE_TYPE, "enumeration type");
  if (mode != 0) return op.Fail(CAL_BAD_MODE, "mode");
  if (maxCount == 0) return op.Fail(CAL_ZERO_PAGE, "maximum count");
  // The argument checks come before this call because they return directly. From here on errors
  // only set `st` and `step`, so that control always reaches db_SetOpEnd.
  if (MV_Status st = db_SetOpBegin(ctx, lockSet, trName)) return op.Fail(st, "db_SetOpBegin");
  std::vector<std::byte> records;
  std::uint32_t read = 0;
  bool end = false;
  MV_Status st = SetEnumPage(ctx, setClass, enumType, setId, maxCount, records, &read, &end);
  const char* step = "SetEnumPage";
  if (st == 0 && read != 0) {
    // The buffer holds equal-sized records back to back: 80 bytes for 10 records gives 8 each. The
    // test for read != 0 also keeps this division from dividing by zero.
    const std::size_t size = records.size() / read;
    for (std::uint32_t i = 0; i < read; ++i) {
      PageEntry entry{records.data() + i * size, records.data() + i * size, nullptr};
      if (verdict) {
        if ((st = verdict(entry)) != 0) {
          step = entry.step;
          break;
        }
        // A record left out is not counted, so a page can yield fewer than `read` entries, even
        // none, while *ended is still false.
        if (!entry.keep) continue;
      }
      if (MV_ListAddLast(list, entry.id, entry.data) != 0) {
        st = CAL_LIST_FAILED;
        step = "MV_ListAddLast";
        break;
      }
      ++*count;
    }
  }
  // The bracket is closed whatever happened above, but its status counts only when the page itself
  // succeeded, so the first failure is the one reported.
  if (const MV_Status done = db_SetOpEnd(ctx, lockSet, st, false); st == 0 && done != 0) {
    st = done;
    if (what.endStep != nullptr) step = what.endStep;
  }
  if (st != 0) {
    *count = 0;
    return op.Fail(st, step);
  }
  *ended = end;
  return 0;
}
