// Item passwords: the check value a client sends with its sign-on, the
// decoding of a password that travels scrambled, the comparison with a
// stored password, and the operations that test, change and clear an item's
// password and its two flags.
//
// A password is never written to a log line, and no operation hands a stored
// password to a caller except db_ZWPassWordGet (the propagation operator's,
// which the mail and remote-request daemon needs to sign on elsewhere). The
// stored field stays 16 bytes. The db_ operations block on the engine's
// files; the other functions are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "caldb/context.h"
#include "caldb/status.h"
#include "schema/records.h"

inline constexpr std::size_t kPassWordSize = 16;

// The 32-bit check value of `password` (null or empty allowed), whose low
// byte is always 0; clients compute the same.
std::uint32_t PassWordCheckValueGet(const char* password);

// ---- operations (mode must be 0)
//
// The changing ones need a signed-on session and pass the owner guard: the
// item needs no password, or the given one matches, or the acting item is the
// local SYSOP and the item lets SYSOP write its password. A password may be
// set on an item that has none only by that item itself or by the local
// SYSOP. A refused change leaves the item unchanged. The test of a password
// needs a signed-on session too. A wrong password given to a test or to the
// owner guard is logged and slowed down as at the sign-on
// (caldb/signonguard.h). On failure every answer is 0.

[[nodiscard]] MV_Status db_ItemPassWordChange(SessionContext& ctx, std::uint32_t mode, kalvor::XItemId item,
                                              const char* oldPassWord, const char* newPassWord);
[[nodiscard]] MV_Status db_ItemPassWordValid(SessionContext& ctx, std::uint32_t mode, kalvor::XItemId item,
                                             const char* passWord, std::uint8_t* valid);
[[nodiscard]] MV_Status db_ItemPassWordRequired(SessionContext& ctx, std::uint32_t mode, kalvor::XItemId item,
                                                std::uint8_t* required);
[[nodiscard]] MV_Status db_ItemPassWordSetNotRequired(SessionContext& ctx, std::uint32_t mode,
                                                      kalvor::XItemId item, const char* passWord);
[[nodiscard]] MV_Status db_ItemPassWordChgSysopCanSet(SessionContext& ctx, std::uint32_t mode,
                                                      kalvor::XItemId item, const char* passWord,
                                                      std::uint32_t value);
[[nodiscard]] MV_Status db_ItemPassWordChgSysopCanGet(SessionContext& ctx, std::uint32_t mode,
                                                      kalvor::XItemId item, std::uint8_t* value);
// The stored password of the local ZWSOP (item 2) into 16 bytes.
[[nodiscard]] MV_Status db_ZWPassWordGet(SessionContext& ctx, std::uint32_t mode, std::uint8_t* passWord);
