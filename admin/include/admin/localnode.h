// The node property sheet, for two commands: "New Local Node" makes a node
// database on this computer (services stopped when needed, the node made
// through the node administration library, the services started again and
// the new node's system operator given a password of the administrator's
// choosing); "Node Properties" shows the signed-in node's computer, node id,
// alias and time zone, lets the alias be changed on the node's own computer
// and shows the node's grants on a second page. Zones and their regions come
// from "timezone.ini". Construction for an existing node and the new node's
// steps block on the engine, the disk and the services.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include "admin/cdialog.h"
#include "admin/security.h"
#include "base/status.h"

struct BaseAccess;
class QComboBox;
class QListWidget;

namespace admin {

class CInfoLocalNodesGeneralPage : public CPropertyPage {
  Q_OBJECT

 public:
  enum : int {
    IDD = 141,
    IDC_NODE_ID = 1049,
    IDC_ALIAS = 1050,
    IDC_COMPUTER_NAME = 1051,
    IDC_TIME_ZONE = 1080,
    IDC_REGION = 1081,
  };
  // What can be typed; the fields hold one more byte.
  static constexpr int kComputerNameMax = 64;
  static constexpr int kNodeIdMax = 19;
  static constexpr int kAliasMax = 32;
  static constexpr int kTimeZoneMax = 19;
  static constexpr int kNodeIdLowest = 10000;
  static constexpr int kNodeIdHighest = 20000;
  // A region's item data: the zone's index, with this added for the zone's
  // main region.
  static constexpr std::uint32_t kMainRegion = 65536;

  // With a session the values are those of the session's node, read here.
  explicit CInfoLocalNodesGeneralPage(BaseAccess* session, QWidget* parent = nullptr);

  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  // The sheet is applied: the alias written, or the new node made.
  void OnOK() override;
  void OnSelchangeTimeZone();
  void OnSelchangeRegion();
  // False when the flow must end: the services' state unknown, the
  // administrator keeping them running, or stopping them failed.
  bool StopServicesPrompt();
  // Starts the services, opens the new node as its system operator and has
  // the administrator set that operator's password; the first failing
  // status, 0 when all succeeded.
  MV_Status InitializeNode(const QString& nodeId);

  BaseAccess* m_session;
  QString m_computerName;
  QString m_nodeId = QStringLiteral("10000");
  QString m_alias;
  QString m_timeZone = QStringLiteral("EST5EDT");
  bool m_newNode;

  QComboBox* m_timeZones = nullptr;
  QListWidget* m_regions = nullptr;

 private:
  // The zones and regions of "timezone.ini"; false when the file or one of
  // its sections cannot be read (the lists are then empty).
  bool LoadTimeZones();
  void ReadNodeValues();
  // Shows the password dialog until a password is set or the administrator
  // gives up, who is then told what password the node keeps: `current`, the
  // one it signed on with, from `passwordFile` (none when empty).
  void SetNodePassword(BaseAccess* session, const QString& caption, const std::string& current,
                       const std::string& passwordFile);
};

class CInfoLocalNodesSheet : public CPropertySheet {
  Q_OBJECT

 public:
  // Without a session the sheet makes a new local node and has no Security
  // page.
  CInfoLocalNodesSheet(std::uint32_t caption, BaseAccess* session, QWidget* parent = nullptr, int firstPage = 0);
  CInfoLocalNodesSheet(const QString& caption, BaseAccess* session, QWidget* parent = nullptr, int firstPage = 0);

  bool OnInitDialog() override;

  CInfoLocalNodesGeneralPage m_generalPage;
  CInfoSecurityPage m_securityPage;
};

}  // namespace admin
