#include "wipe.h"

#include <string.h>  // explicit_bzero

#include <QLineEdit>

namespace admin {

void Wipe(QString& text) {
  if (!text.isEmpty()) explicit_bzero(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
  text.clear();
}

void Wipe(std::string& text) {
  if (!text.empty()) explicit_bzero(text.data(), text.size());
  text.clear();
}

void WipeEdit(CDialog* dialog, int id) {
  // The edit lets go of its text first, so that a member holding the same
  // text is the only reference to that buffer and is overwritten in place.
  if (auto* edit = qobject_cast<QLineEdit*>(dialog->GetDlgItem(id))) {
    edit->setText(QString(edit->text().size(), QLatin1Char(' ')));
    edit->clear();
  }
}

}  // namespace admin
