// The layer's own functions behind the passwords operations of caldb/security.h: the
// steps, checks and cascades its db_ operations and the layer's other
// operations share.
// For the layer's sources and tests only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "caldb/context.h"
#include "caldb/security.h"
#include "caldb/status.h"
#include "schema/records.h"

// Whether `given` matches the 16-byte `stored` password under the engine's
// passwords setting (1 exact, 2 without regard to letter case; null options:
// 1). A given password that does not end within 16 bytes matches nothing.
bool PassWordCompare(const SessionContext& ctx, const char* given, const std::uint8_t* stored);

// Decodes a scrambled password as received with the sign-on: "##" is "#",
// "#0" a zero byte, then every byte is unscrambled with the session's key.
// A null `text` gives a null (empty optional) password and 0.
// CAL_BAD_PASSWORD_TEXT (not logged) for "#" before any other character or
// at the end.
[[nodiscard]] MV_Status PassWordEnCrypt(std::optional<std::string>* out, const char* text,
                                        std::uint32_t sessionId);

// The client's side: scrambles `password` for the session so that
// PassWordEnCrypt gives it back.
std::string PassWordScramble(std::string_view password, std::uint32_t sessionId);

// Blanks the password of an item record handed to a caller (the two flags
// stay).
void ItemPassWordBlank(kalvor::ItemRec& rec);
