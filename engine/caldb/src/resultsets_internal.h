// The layer's own functions behind the resultsets operations of caldb/sessions.h: the
// steps, checks and cascades its db_ operations and the layer's other
// operations share.
// For the layer's sources and tests only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "caldb/context.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
#include "recorddb/db.h"
#include "schema/records.h"

// Creates an empty set of the class (state 0) without making it current;
// `descriptor` (optional) receives it. SET_BAD_CLASS for an unknown class.
[[nodiscard]] MV_Status SetCreate(SessionContext& ctx, std::uint16_t setClass, kaltmp::SetRec* descriptor);

// Deletes a set with its members and gives its id back; SET_NOT_FOUND.
[[nodiscard]] MV_Status SetDelete(SessionContext& ctx, std::uint32_t setId);

// Saves the reading position of the set that was current and makes `setId`
// current at its own reading position; SET_NOT_FOUND.
[[nodiscard]] MV_Status SetMakeCurrent(SessionContext& ctx, std::uint32_t setId, kaltmp::SetRec* descriptor);

// Adds the node database's current record, whose identity is given, to the
// current set: SET_NONE_CURRENT, SET_NO_CURRENT_RECORD, SET_WRONG_RECORD_TYPE,
// SET_ALREADY_MEMBER.
[[nodiscard]] MV_Status SetSelectMemberToCurrent(SessionContext& ctx, const void* identity);

// Positions the current set before its first member.
[[nodiscard]] MV_Status SetResetContext(SessionContext& ctx);

// Reads the next member: 0 with its identity and record (each optional; the
// record buffer must be exactly the class's record size); SET_MEMBER_GONE when
// its record no longer exists (the position moved past it); SET_END past the
// last member; SET_NONE_CURRENT.
[[nodiscard]] MV_Status SetGetNextMemberInCurrent(SessionContext& ctx, void* identity,
                                                  std::span<std::byte> record);

// Saves the current set's reading position into 32 bytes (nothing without a
// place) and makes it the position again.
[[nodiscard]] MV_Status SetFetchContext(SessionContext& ctx, std::uint8_t* context);

[[nodiscard]] MV_Status SetRestoreContext(SessionContext& ctx, const std::uint8_t* context);

// One page of an enumeration, between the operation's db_SetOpBegin and
// db_SetOpEnd: page type 1 reads from the start, 2 continues. Appends up to
// `maxCount` records of the set (whose class must be `setClass`) to
// `records`, skipping members whose record is gone; `ended` is set when the
// set has no further member. CAL_BAD_PAGE_TYPE, CAL_ZERO_PAGE,
// CAL_NO_SUCH_SET, CAL_WRONG_SET_CLASS, CAL_PAGE_NOT_STARTED.
[[nodiscard]] MV_Status SetEnumPage(SessionContext& ctx, std::uint16_t setClass, std::uint32_t pageType,
                                    std::uint32_t setId, std::uint32_t maxCount, std::vector<std::byte>& records,
                                    std::uint32_t* count, bool* ended);

// Creates the store: the file `fileName` in `tmpDir` (created empty or
// truncated), the set-id counter at 1024 and the set-id index. On failure
// nothing stays allocated and *store is null: SET_NO_PLACE, SET_NO_MEMORY,
// SET_NDX_INCONSISTENT or the key-file index's status, logged.
[[nodiscard]] MV_Status IndexSetCreate(IndexSetStore** store, const IndexSetOptions& options,
                                       std::string_view tmpDir, std::string_view fileName);

// Releases every set, closes the file and frees the store; *store is cleared.
// Failures are logged and do not stop the release.
void IndexSetDestroy(IndexSetStore** store);

// Chooses the session's store when it opens: with ndx, the index-file store
// in `tmpDir`; when that cannot be created the failure is logged and the
// session keeps its sets in the result-set database.
void ResultSetsOpen(SessionContext& ctx, bool ndx, bool setByAddr, const IndexSetOptions& options,
                    std::string_view tmpDir, std::string_view fileName);

// Ends every set of the session: destroys the index-file store, and forgets
// the current set.
void ResultSetsClose(SessionContext& ctx);

// Copies the template result-set database (every file of `templateDir`) into
// the new directory `sessionDir`: 0, or SET_DB_FAILED logged.
[[nodiscard]] MV_Status ResultSetDbCopy(std::string_view templateDir, std::string_view sessionDir);

// Takes the session's exclusive locks on its open copy (database number
// `setDb`) and makes it the session's store: 0 or SET_DB_FAILED.
[[nodiscard]] MV_Status ResultSetDbAttach(SessionContext& ctx, std::int32_t setDb);

// Removes a session's copy (its files and its directory) once it is closed.
void ResultSetDbRemove(std::string_view sessionDir);
