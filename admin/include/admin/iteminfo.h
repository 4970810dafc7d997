// The user and resource property sheets: each owns one copy of an item
// record that its pages write into; OK creates the item when the record has
// no id (with the node's defaults for its class) and updates it otherwise.
// OK blocks on the engine.
#pragma once

#include <QString>
#include <cstdint>

#include "admin/cdialog.h"
#include "base/status.h"
#include "protocol/kal_structs.h"

struct BaseAccess;
class QPlainTextEdit;

namespace admin {

enum : int {
  IDD_INFO_USER = 564,
  IDD_INFO_RESOURCE = 531,
  IDD_INFO_X400 = 133,
  // The user page (its names also on the X.400 page).
  IDC_SURNAME = 1032,
  IDC_GIVENNAME = 1040,
  IDC_INITIALS = 1020,
  IDC_USER_EMPLOYEE = 1439,
  IDC_ITEM_PHONE = 1019,
  IDC_ITEM_EXTENSION = 1013,
  IDC_ITEM_FAX = 1022,
  IDC_USER_JOBTITLE = 1023,
  IDC_ITEM_ADDRESS = 1384,
  IDC_ITEM_PASSWORD = 1024,
  IDC_ITEM_CONFIRM = 1025,
  // The resource page.
  IDC_RESOURCE_NAME = 1381,
  IDC_RESOURCE_NUMBER = 1380,
  IDC_RESOURCE_CAPACITY = 1382,
  IDC_RESOURCE_SURNAME = 1386,
  IDC_RESOURCE_GIVENNAME = 1387,
  // The X.400 page beside the names.
  IDC_X400_GENERATION = 1029,
  IDC_X400_ORGUNIT1 = 1021,  // to 1024 for the fourth
  IDC_X400_ORGANIZATION = 1025,
  IDC_X400_COUNTRY = 1031,
  IDC_X400_PRIVATE_DOMAIN = 1026,
  IDC_X400_ADMIN_DOMAIN = 1027,
};

// The password and its confirmation, common to the user and resource pages.
class CInfoItemPage : public CPropertyPage {
  Q_OBJECT

 public:
  explicit CInfoItemPage(const QString& title, QWidget* parent = nullptr);
  ~CInfoItemPage() override;
  // Points the page at the sheet's record; the page has no Help button.
  void SetItem(KalItem* item);
  void DoDataExchange(CDataExchange* dx) override;

  QString m_password;
  QString m_confirm;
  KalItem* m_item = nullptr;
};

class CInfoUserPage : public CInfoItemPage {
  Q_OBJECT

 public:
  explicit CInfoUserPage(QWidget* parent = nullptr);
  bool OnInitDialog() override;
  bool OnSetActive() override;
  void DoDataExchange(CDataExchange* dx) override;
};

class CInfoResourcePage : public CInfoItemPage {
  Q_OBJECT

 public:
  explicit CInfoResourcePage(QWidget* parent = nullptr);
  bool OnInitDialog() override;
  bool OnSetActive() override;
  void DoDataExchange(CDataExchange* dx) override;
};

class CInfoX400Page : public CPropertyPage {
  Q_OBJECT

 public:
  explicit CInfoX400Page(QWidget* parent = nullptr);
  void SetItem(KalItem* item);
  bool OnInitDialog() override;
  bool OnSetActive() override;
  void DoDataExchange(CDataExchange* dx) override;

  KalItem* m_item = nullptr;
};

// What the user and resource sheets share: the record their pages edit, a
// password in it wiped when the sheet goes, and OK creating the item when it
// has no id (with the node's defaults for its class) and updating it
// otherwise.
class CInfoItemSheet : public CPropertySheet {
  Q_OBJECT

 public:
  ~CInfoItemSheet() override;
  bool OnInitDialog() override;
  void OnOK() override;
  // The sheet's record; after an OK that created an item, with its id.
  const KalItem& Item() const { return m_item; }

  BaseAccess* m_session = nullptr;
  KalItem m_item{};

 protected:
  CInfoItemSheet(const QString& caption, QWidget* parent, int firstPage);
  // Takes the session and the source's record (none: an empty one); false
  // without a session.
  bool Take(BaseAccess* session, const KalItem* source);
  // Creates the item of the sheet's class from `item`.
  virtual MV_Status Create(BaseAccess* session, KalItem* item) = 0;
};

class CInfoUserSheet : public CInfoItemSheet {
  Q_OBJECT

 public:
  // `source` null: a new user, filled with the node's user defaults.
  CInfoUserSheet(BaseAccess* session, const KalItem* source, const QString& caption, QWidget* parent = nullptr,
                 int firstPage = 0);
  CInfoUserSheet(BaseAccess* session, const KalItem* source, std::uint32_t caption, QWidget* parent = nullptr,
                 int firstPage = 0);
  void SetItem(BaseAccess* session, const KalItem* source);

  CInfoUserPage m_userPage;
  CInfoX400Page m_x400Page;

 protected:
  MV_Status Create(BaseAccess* session, KalItem* item) override;
};

class CInfoResourceSheet : public CInfoItemSheet {
  Q_OBJECT

 public:
  CInfoResourceSheet(BaseAccess* session, const KalItem* source, const QString& caption, QWidget* parent = nullptr,
                     int firstPage = 0);
  CInfoResourceSheet(BaseAccess* session, const KalItem* source, std::uint32_t caption, QWidget* parent = nullptr,
                     int firstPage = 0);
  void SetItem(BaseAccess* session, const KalItem* source);

  CInfoResourcePage m_resourcePage;

 protected:
  MV_Status Create(BaseAccess* session, KalItem* item) override;
};

}  // namespace admin
