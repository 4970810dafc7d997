// The two stores behind the result-set front end. Each works on the
// session's store and, for reading, on the session's copy of the current
// set's descriptor; the front end picks the store by the session's state.
// Engine and index-file failures are logged here, where they happen.
#pragma once

#include <cstdint>

#include "caldb/context.h"
#include "recorddb/db.h"

// The result-set database.
[[nodiscard]] MV_Status SetDbCreate(SessionContext& ctx, kaltmp::SetRec& descriptor);
[[nodiscard]] MV_Status SetDbDelete(SessionContext& ctx, std::uint32_t setId);
// Reads a set's stored descriptor: SET_NOT_FOUND when there is none.
[[nodiscard]] MV_Status SetDbLoad(SessionContext& ctx, std::uint32_t setId, kaltmp::SetRec& descriptor);
// Writes the reading state of a descriptor back into its stored copy.
[[nodiscard]] MV_Status SetDbSave(SessionContext& ctx, const kaltmp::SetRec& descriptor);
[[nodiscard]] MV_Status SetDbAdd(SessionContext& ctx, std::uint32_t setId, const std::uint8_t* memberKey,
                                 DB_ADDRESS address);
// The member after the current set's reading position: SET_END past its last.
[[nodiscard]] MV_Status SetDbNext(SessionContext& ctx, std::uint8_t* memberKey, DB_ADDRESS* address);

// The index-file store.
[[nodiscard]] MV_Status SetNdxCreate(IndexSetStore& store, kaltmp::SetRec& descriptor);
[[nodiscard]] MV_Status SetNdxDelete(IndexSetStore& store, std::uint32_t setId);
[[nodiscard]] MV_Status SetNdxLoad(IndexSetStore& store, std::uint32_t setId, kaltmp::SetRec& descriptor);
[[nodiscard]] MV_Status SetNdxSave(IndexSetStore& store, const kaltmp::SetRec& descriptor);
[[nodiscard]] MV_Status SetNdxAdd(IndexSetStore& store, std::uint32_t setId, const std::uint8_t* memberKey,
                                  DB_ADDRESS address);
// Puts the store's cursors of the current set where its descriptor says.
[[nodiscard]] MV_Status SetNdxPosition(IndexSetStore& store, const kaltmp::SetRec& current);
[[nodiscard]] MV_Status SetNdxNext(IndexSetStore& store, const kaltmp::SetRec& current, std::uint8_t* memberKey,
                                   DB_ADDRESS* address);
// The order number read last in the current set (0 without ndxorderset), and
// setting it back when a fetched position is restored: SET_NDX_INCONSISTENT
// when it exceeds the members added.
std::uint32_t SetNdxOrderNumber(const IndexSetStore& store);
[[nodiscard]] MV_Status SetNdxSetOrderNumber(IndexSetStore& store, std::uint32_t orderNumber);
