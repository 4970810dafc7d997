// What the program asks of its user and of the help system, behind one
// interface that tests replace: message boxes, help requests, modal runs of
// dialogs and the state of the Shift key.
#pragma once

#include <QString>
#include <cstdint>

class QWidget;

namespace admin {

class CDialog;

// Message box types (a button set plus an icon) and its answers.
inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_OKCANCEL = 0x1;
inline constexpr unsigned MB_YESNOCANCEL = 0x3;
inline constexpr unsigned MB_YESNO = 0x4;
inline constexpr unsigned MB_ICONSTOP = 0x10;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONEXCLAMATION = 0x30;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
enum : int { IDYES = 6, IDNO = 7 };

// Help commands.
inline constexpr std::uint32_t HELP_CONTEXT = 0x1;
inline constexpr std::uint32_t HELP_INDEX = 0x3;
inline constexpr std::uint32_t HELP_FINDER = 0xB;
// Help data of a command is its id above this base; of a window, its
// resource id above the next one.
inline constexpr std::uint32_t HID_BASE_COMMAND = 0x10000;
inline constexpr std::uint32_t HID_BASE_RESOURCE = 0x20000;

struct UiHooks {
  virtual ~UiHooks() = default;
  // Shows `text` under `caption` (the application's title when empty);
  // returns the button pressed (IDOK, IDCANCEL, IDYES, IDNO).
  virtual int MessageBox(QWidget* parent, const QString& text, unsigned type, const QString& caption) = 0;
  virtual void WinHelp(std::uint32_t data, std::uint32_t command) = 0;
  // Runs a prepared dialog modally; returns its result.
  virtual int RunModal(CDialog& dialog) = 0;
  virtual bool ShiftHeld() = 0;
};

UiHooks& Ui();
// Null restores the real hooks (QMessageBox, exec()).
void SetUi(UiHooks* hooks);

// A message box over the active window with the application's title.
int ShowMessage(const QString& text, unsigned type = MB_OK, const QString& caption = {});

// The wait cursor while it lives.
class CWaitCursor {
 public:
  CWaitCursor();
  ~CWaitCursor();
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;
};

}  // namespace admin
