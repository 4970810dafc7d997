#include "admin/ui.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>

#include "admin/cdialog.h"
#include "admin/resource.h"
#include "admin/strings.h"

namespace admin {
namespace {

class RealUi final : public UiHooks {
 public:
  int MessageBox(QWidget* parent, const QString& text, unsigned type, const QString& caption) override {
    QMessageBox box(parent);
    box.setWindowTitle(caption.isEmpty() ? LoadString(IDS_APP_TITLE) : caption);
    box.setText(text);
    // Bits 4 to 7 select the icon and bits 0 to 3 the buttons; a type without an icon flag gets
    // the warning icon.
    switch (type & 0xF0u) {
      case MB_ICONSTOP: box.setIcon(QMessageBox::Critical); break;
      case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
      case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
      default: box.setIcon(QMessageBox::Warning); break;
    }
    struct Choice {
      QMessageBox::StandardButton button;
      int answer;
    };
    std::vector<Choice> choices;
    switch (type & 0xFu) {
      case MB_OKCANCEL: choices = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
      case MB_YESNOCANCEL:
        choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
        break;
      case MB_YESNO: choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
      default: choices = {{QMessageBox::Ok, IDOK}}; break;
    }
    QMessageBox::StandardButtons buttons;
    for (const Choice& c : choices) buttons |= c.button;
    box.setStandardButtons(buttons);
    const int pressed = box.exec();
    for (const Choice& c : choices)
      if (pressed == c.button) return c.answer;
    // Reached when the result matches no offered button: a box with a choice then answers
    // IDCANCEL, even a Yes/No one.
    return choices.size() > 1 ? IDCANCEL : IDOK;
  }
  // The program has no help file yet.
  void WinHelp(std::uint32_t /*data*/, std::uint32_t /*command*/) override {}
  int RunModal(CDialog& dialog) override { return dialog.exec(); }
  bool ShiftHeld() override { return (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) != 0; }
};

RealUi& Real() {
  static RealUi real;
  return real;
}

UiHooks* current = nullptr;

}  // namespace

UiHooks& Ui() { return current != nullptr ? *current : Real(); }

// The hooks are not owned and must outlive their use; null brings RealUi back.
void SetUi(UiHooks* hooks) { current = hooks; }

int ShowMessage(const QString& text, unsigned type, const QString& caption) {
  return Ui().MessageBox(QApplication::activeWindow(), text, type, caption);
}

// Qt keeps override cursors on a stack, so these objects can be nested.
CWaitCursor::CWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }

CWaitCursor::~CWaitCursor() { QApplication::restoreOverrideCursor(); }

}  // namespace admin
