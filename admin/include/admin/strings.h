// The program's one string table: every text the program shows that is not
// a menu text, by its id (resource.h).
#pragma once

#include <QString>
#include <cstdint>

namespace admin {

// The text of `id`; false (and *text untouched) when the table has none.
bool LoadString(std::uint32_t id, QString* text);
// The text of `id`, empty when the table has none.
QString LoadString(std::uint32_t id);
// The text of `id` with "%1" replaced by `arg` (every occurrence, and only
// "%1": a "%" elsewhere in the text or in `arg` stays as it is).
QString FormatString(std::uint32_t id, const QString& arg);

}  // namespace admin
