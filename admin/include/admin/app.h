// The application object: the one administration session, the log file,
// the profile, the title, help and the commands of the main menu.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <string>

#include "base/mv_list.h"

struct BaseAccess;

namespace admin {

class CMainFrame;

// One command's menu item (or shortcut) as its enabling handler sees it.
struct CCmdUI {
  std::uint32_t m_nID = 0;
  bool enabled = true;
  void Enable(bool on = true) { enabled = on; }
};

class CDorvanixApp : public QObject {
  Q_OBJECT

 public:
  CDorvanixApp();
  ~CDorvanixApp() override;

  // The main frame shown with a blank title, then logging and the node
  // version check (failures are silent); false when the frame cannot be made.
  bool InitInstance();
  // Closes the session, then stops logging; 0.
  int ExitInstance();
  void UpdateTitle(const QString& text);
  // Closes the session (null in any case) and blanks the title; the close's
  // status (0 when none was open).
  MV_Status SignOut();
  // Help, except for the commands that have none.
  void WinHelp(std::uint32_t data, std::uint32_t command = 0x1);

  // Runs the command's handler; false for a command nobody handles.
  bool OnCommand(std::uint32_t id);
  // Runs the command's enabling handler; false when it has none (always on).
  bool OnUpdateCommand(CCmdUI* ui);

  void OnAppAbout();
  void OnServicesProperties();
  void OnNodeSignIn();
  void OnNodeChangePassword();
  void OnNodeNewLocalNode();
  void OnNodeProperties();
  void OnUserNew();
  void OnResourceNew();
  void OnUserProperties();
  void OnResourceProperties();
  void OnConnectionsNew();
  void OnConnectionsProperties();

  void OnUpdateNodeSignIn(CCmdUI* ui);
  void OnUpdateConnections(CCmdUI* ui);
  void OnUpdateSignedIn(CCmdUI* ui);

  // The profile: sections are keys below the program's key of the current
  // user ("Software\<500>\<501>\<57344>").
  int GetProfileInt(const QString& section, const QString& entry, int dflt) const;
  QString GetProfileString(const QString& section, const QString& entry, const QString& dflt = {}) const;
  bool WriteProfileInt(const QString& section, const QString& entry, int value);
  bool WriteProfileString(const QString& section, const QString& entry, const QString& value);
  std::string ProfileKey() const;

  BaseAccess* m_session = nullptr;
  // The log of the administration library; empty until InitInstance finds
  // the installation's log directory.
  std::string m_logFile;
  CMainFrame* m_pMainWnd = nullptr;
};

CDorvanixApp& theApp();

}  // namespace admin
