// The search sheet: pages of criteria for users and resources of the node
// signed in to, one result list shared under their tabs with its "found"
// count, and in browse mode a row of buttons that act on the selected
// result (Properties, Copy, Delete). In selection mode it shows the users
// page only, to pick a grantee, and the caller reads the chosen record.
// The result list is also the grant list of the node security page.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

#include "admin/cdialog.h"
#include "admin/fullrowlist.h"
#include "base/mv_list.h"
#include "protocol/kal_structs.h"

struct BaseAccess;
class QLabel;
class QPushButton;

namespace admin {

class CSearchResultListCtrl : public CFullRowListCtrl {
  Q_OBJECT

 public:
  enum : int { kUsers = 0, kResources = 1 };
  // The bytes of an item record a row begins with.
  static constexpr std::uint32_t kItemSize = sizeof(KalItem);

  explicit CSearchResultListCtrl(QWidget* parent = nullptr);
  ~CSearchResultListCtrl() override;

  void SetSession(BaseAccess* session) { session_ = session; }
  // The buttons that need a selected item of the session's node.
  void SetButtons(std::vector<QWidget*> buttons) { buttons_ = std::move(buttons); }
  void SetCountLabel(QLabel* label) { count_ = label; }
  bool SetUserColumns();
  bool SetResourceColumns();
  // The rows become copies of the list's item records, sorted, row 0
  // selected; false when filling or sorting failed.
  bool Fill(MV_ListHandle list);
  void UpdateCount();
  void UpdateButtons() const;
  int Mode() const { return mode_; }
  // The record of a row (null for none).
  KalItem* Item(int row) const { return static_cast<KalItem*>(GetItemData(row)); }
  // Deletes a row and updates the buttons and the count.
  bool DeleteRow(int row);
  bool DeleteAllRows();

  // Users by surname (param 0) or given name; resources by resource name
  // (param 0) or resource number; without regard to case.
  static int CompareUsers(const void* a, const void* b, std::intptr_t param);
  static int CompareResources(const void* a, const void* b, std::intptr_t param);

  // The texts a record shows in each mode's columns.
  static std::vector<QByteArray> UserTexts(const KalItem& item);
  static std::vector<QByteArray> ResourceTexts(const KalItem& item);

 protected:
  void DrawItem(const DrawItemRecord& item) const override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  BaseAccess* session_ = nullptr;
  std::vector<QWidget*> buttons_;
  QLabel* count_ = nullptr;
  int mode_ = kUsers;
};

class CSearchSheet;

class CSearchUsersPage : public CPropertyPage {
  Q_OBJECT

 public:
  enum : int {
    IDD = 151,
    IDC_LAST_NAME = 1032,
    IDC_FIRST_NAME = 1040,
    IDC_INITIALS = 1020,
    IDC_GENERATION = 1029,
    IDC_ORG_UNIT1 = 1021,  // to 1024
    IDC_ORGANIZATION = 1025,
    IDC_COUNTRY = 1031,
    IDC_PRIVATE_DOMAIN = 1026,
    IDC_ADMIN_DOMAIN = 1027,
  };

  CSearchUsersPage(BaseAccess* session, CSearchResultListCtrl* list, QWidget* parent = nullptr);
  ~CSearchUsersPage() override;

  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  bool OnSetActive() override;
  bool OnKillActive() override;
  void OnSearch();
  void OnNext();
  void OnPrevious();
  void OnProperties();
  void OnCopy();
  void OnDelete();

  // The record of the row selected when the page was left.
  const KalItem& ChosenItem() const { return chosen_; }
  const KalItem& Criteria() const { return criteria_; }

 private:
  void Run(std::uint32_t mode);
  BaseAccess* session_;
  CSearchResultListCtrl* list_;
  KalItem criteria_{};
  MV_ListHandle markers_ = nullptr;
  QPushButton* right_ = nullptr;
  QPushButton* left_ = nullptr;
  KalItem chosen_{};
};

class CSearchResourcesPage : public CPropertyPage {
  Q_OBJECT

 public:
  enum : int { IDD = 152, IDC_RESOURCE_NUMBER = 1380, IDC_RESOURCE_NAME = 1381 };

  CSearchResourcesPage(BaseAccess* session, CSearchResultListCtrl* list, QWidget* parent = nullptr);
  ~CSearchResourcesPage() override;

  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  bool OnSetActive() override;
  bool OnKillActive() override;
  void OnSearch();
  void OnNext();
  void OnPrevious();
  void OnProperties();
  void OnCopy();
  void OnDelete();

 private:
  void Run(std::uint32_t mode);
  BaseAccess* session_;
  CSearchResultListCtrl* list_;
  MV_ListHandle markers_ = nullptr;
  KalItem criteria_{};
  QPushButton* right_ = nullptr;
  QPushButton* left_ = nullptr;
};

// Constructed with the sheet and never shown.
class CSearchGroupsPage : public CPropertyPage {
  Q_OBJECT

 public:
  enum : int { IDD = 153, IDC_GROUPS = 1036, IDC_PUBLIC = 1038, IDC_PRIVATE = 1039 };
  explicit CSearchGroupsPage(BaseAccess* session, QWidget* parent = nullptr);

 private:
  BaseAccess* session_;
};

class CSearchSheet : public CPropertySheet {
  Q_OBJECT

 public:
  enum : int {
    IDC_RESULTS = 101,
    IDC_COUNT = 65535,
    IDC_CLOSE = 8,
    IDC_PROPERTIES = 131,
    IDC_COPY = 132,
    IDC_DELETE = 133,
    IDC_HELP = 57670,
    IDC_SEARCH = 1007,
    IDC_NEXT = 1106,
    IDC_PREVIOUS = 1107,
  };
  // Page set bits; the menu's commands pass them all.
  enum : std::uint32_t { kUsersPage = 1, kResourcesPage = 2, kAllPages = 255 };

  // `pages`: the page set; `browse`: the five buttons instead of OK and
  // Cancel; `firstPage`: the index of the page shown first.
  CSearchSheet(BaseAccess* session, const QString& caption, QWidget* parent, std::uint32_t pages, bool browse,
               int firstPage = 0);
  CSearchSheet(BaseAccess* session, std::uint32_t caption, QWidget* parent, std::uint32_t pages, bool browse,
               int firstPage = 0);
  ~CSearchSheet() override;

  bool OnInitDialog() override;
  CSearchResultListCtrl& ResultList() { return *list_; }
  CSearchUsersPage& UsersPage() { return *users_; }
  CSearchResourcesPage& ResourcesPage() { return *resources_; }
  QLabel* CountLabel() const { return count_; }
  bool Browse() const { return browse_; }

 private:
  void OnPageCommand(int id);
  QLabel* count_ = nullptr;
  CSearchResultListCtrl* list_;
  CSearchUsersPage* users_;
  std::vector<QPushButton*> buttons_;
  CSearchGroupsPage* groups_;
  CSearchResourcesPage* resources_;
  BaseAccess* session_;
  bool browse_;
  std::uint32_t pages_;
};

}  // namespace admin
