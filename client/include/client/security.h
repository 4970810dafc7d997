// Security records: the rights one item (the grantor) grants another
// (the grantee). Creating, reading, changing, selecting, enumerating and
// deleting them. Lists an enumeration creates belong to the caller.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "client/baseaccess.h"
#include "client/ids.h"
#include "protocol/kal_structs.h"
#include "protocol/tr_handle.h"

// No id is handed back: the calls below name a record by grantor, grantee and kind together.
[[nodiscard]] MV_Status SecurityCreate(BaseAccess* ba, std::uint32_t mode, const KalSecurity* rec);
// The signature is the same as SecurityCreate's, so the two can be confused without a compiler
// error.
[[nodiscard]] MV_Status SecurityUpdate(BaseAccess* ba, std::uint32_t mode, const KalSecurity* rec);
// The group is a separate XGroupId argument, a type of its own beside the record.
[[nodiscard]] MV_Status SecuritySetForGroup(BaseAccess* ba, std::uint32_t mode, const KalSecurity* rec,
                                            const XGroupId* group);
// Grantor and grantee have the same type. Swapped, the call asks for what B grants A instead of
// what A grants B, and nothing in the types shows it.
[[nodiscard]] MV_Status SecurityGet(BaseAccess* ba, std::uint32_t mode, const XItemId* grantor,
                                    const XItemId* grantee, std::uint32_t kind, KalSecurity* rec);
// For callers that hold a TrHandle rather than a BaseAccess; the remaining arguments match
// SecurityGet.
[[nodiscard]] MV_Status do_SecurityGet(TrHandle trh, std::uint32_t mode, const XItemId* grantor,
                                       const XItemId* grantee, std::uint32_t kind, KalSecurity* rec);
// The key is complete with all three parts, so the kind matters: the same pair of items can be
// named with different kinds.
[[nodiscard]] MV_Status SecurityDeleteByKey(BaseAccess* ba, std::uint32_t mode, const XItemId* grantor,
                                            const XItemId* grantee, std::uint32_t kind);
[[nodiscard]] MV_Status do_SecurityDeleteByKey(TrHandle trh, std::uint32_t mode, const XItemId* grantor,
                                               const XItemId* grantee, std::uint32_t kind);
// Takes exactly the arguments of SecurityDeleteByKey and differs in name by a few letters, so
// check which of the two a call site means.
[[nodiscard]] MV_Status SecurityDeleted(BaseAccess* ba, std::uint32_t mode, const XItemId* grantor,
                                        const XItemId* grantee, std::uint32_t kind);
[[nodiscard]] MV_Status do_SecurityDeleted(TrHandle trh, std::uint32_t mode, const XItemId* grantor,
                                           const XItemId* grantee, std::uint32_t kind);
// Selects by grantor without a grantee or kind; the set id it writes is what SecurityEnum takes.
[[nodiscard]] MV_Status SecuritySelect(BaseAccess* ba, std::uint32_t mode, std::uint32_t mask1,
                                       std::uint32_t mask2, const XItemId* grantor, std::uint32_t* setId,
                                       std::uint32_t* count);
[[nodiscard]] MV_Status do_SecuritySelect(TrHandle trh, std::uint32_t mode, std::uint32_t mask1,
                                          std::uint32_t mask2, const XItemId* grantor, std::uint32_t* setId,
                                          std::uint32_t* count);
// The step precedes the mode, as in RequestEnum; both are 32-bit numbers, so the compiler accepts
// them in either order.
[[nodiscard]] MV_Status SecurityEnum(BaseAccess* ba, std::uint32_t step, std::uint32_t mode, std::uint32_t setId,
                                     std::uint32_t pageSize, MV_ListHandle* list, std::uint8_t* end);
[[nodiscard]] MV_Status do_SecurityEnum(TrHandle trh, std::uint32_t step, std::uint32_t mode, std::uint32_t setId,
                                        std::uint32_t pageSize, MV_ListHandle* list, std::uint8_t* end);
