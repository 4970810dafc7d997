// Clearing a password from memory: the dialogs that take one overwrite the
// text they kept and the edit's own buffer before letting go of them.
#pragma once

#include <QString>
#include <string>

#include "admin/cdialog.h"

namespace admin {

// Overwrites the text in place, then empties it.
void Wipe(QString& text);
void Wipe(std::string& text);

// Overwrites the text of the dialog's line edit `id` (if it has one) and
// empties it, so that the edit no longer shares a buffer with a copy.
void WipeEdit(CDialog* dialog, int id);

}  // namespace admin
