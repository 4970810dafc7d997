// The main window: menu 128, its accelerators, the status bar with the
// commands' prompts, the title; and the About box.
#pragma once

#include <QKeySequence>
#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <map>

#include "admin/cdialog.h"

class QAction;
class QMenu;
class QTimer;

namespace admin {

class CMainFrame : public QMainWindow {
  Q_OBJECT

 public:
  // Idle updates of the commands' enabling, in milliseconds.
  static constexpr int kIdleInterval = 1000;

  explicit CMainFrame(QWidget* parent = nullptr);
  // The menu item (or shortcut-only action) of a command id; null when none.
  QAction* Action(std::uint32_t id) const;
  // Enables every command as its handler says, as at idle time.
  void UpdateCommands();
  // The same for one menu, as when it opens.
  void UpdateMenu(QMenu* menu);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QAction* AddCommand(QMenu* menu, std::uint32_t id, const QString& text);
  void AddAccelerator(QKeyCombination key, std::uint32_t id);
  std::map<std::uint32_t, QAction*> actions_;
  QTimer* idle_;
};

class CAboutDlg : public CDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
  void DoDataExchange(CDataExchange* dx) override;
  // With Shift held the build text shows and the box stays open.
  void OnOK() override;

  QString m_build;
};

}  // namespace admin
