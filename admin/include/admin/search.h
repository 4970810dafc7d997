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
#include "base/status.h"
#include "protocol/kal_structs.h"

struct BaseAccess;
class QLabel;
class QLayout;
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

// What the users and resources pages share: a search paged by the arrows
// into the sheet's list, and the list's Properties, Copy and Delete. A page
// says what differs: its search call, its sheet, its copy and its question.
class CSearchItemPage : public CPropertyPage {
  Q_OBJECT

 public:
  ~CSearchItemPage() override;

  bool OnInitDialog() override;
  bool OnKillActive() override;
  void OnSearch();
  void OnNext();
  void OnPrevious();
  void OnProperties();
  void OnCopy();
  void OnDelete();

  const KalItem& Criteria() const { return criteria_; }

 protected:
  CSearchItemPage(const QString& title, BaseAccess* session, CSearchResultListCtrl* list, QWidget* parent);
  // Lays out the page: `criteria` above, the arrows and Search below.
  void Lay(QLayout* criteria);

  // One search step into `result`, as the library's searches do.
  virtual MV_Status Search(std::uint32_t mode, MV_ListHandle* result, std::uint8_t* atStart,
                           std::uint8_t* atEnd) = 0;
  // Shows the item's sheet under `caption`; true with `item` replaced on OK.
  virtual bool Edit(const KalItem& source, std::uint32_t caption, KalItem* item) = 0;
  virtual std::uint32_t PropertiesCaption() const = 0;
  virtual std::uint32_t CopyCaption() const = 0;
  // Makes the copy's names differ from the original's.
  virtual void MarkCopy(KalItem* copy) const = 0;
  virtual QString DeleteQuestion(const KalItem& item) const = 0;

  BaseAccess* session_;
  CSearchResultListCtrl* list_;
  KalItem criteria_{};
  MV_ListHandle markers_ = nullptr;

 private:
  void Run(std::uint32_t mode);
  QPushButton* right_ = nullptr;
  QPushButton* left_ = nullptr;
};

class CSearchUsersPage : public CSearchItemPage {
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

  void DoDataExchange(CDataExchange* dx) override;
  bool OnSetActive() override;
  bool OnKillActive() override;

  // The record of the row selected when the page was left.
  const KalItem& ChosenItem() const { return chosen_; }

 protected:
  MV_Status Search(std::uint32_t mode, MV_ListHandle* result, std::uint8_t* atStart, std::uint8_t* atEnd) override;
  bool Edit(const KalItem& source, std::uint32_t caption, KalItem* item) override;
  std::uint32_t PropertiesCaption() const override;
  std::uint32_t CopyCaption() const override;
  void MarkCopy(KalItem* copy) const override;
  QString DeleteQuestion(const KalItem& item) const override;

 private:
  KalItem chosen_{};
};

class CSearchResourcesPage : public CSearchItemPage {
  Q_OBJECT

 public:
  enum : int { IDD = 152, IDC_RESOURCE_NUMBER = 1380, IDC_RESOURCE_NAME = 1381 };

  CSearchResourcesPage(BaseAccess* session, CSearchResultListCtrl* list, QWidget* parent = nullptr);

  void DoDataExchange(CDataExchange* dx) override;
  bool OnSetActive() override;

 protected:
  MV_Status Search(std::uint32_t mode, MV_ListHandle* result, std::uint8_t* atStart, std::uint8_t* atEnd) override;
  bool Edit(const KalItem& source, std::uint32_t caption, KalItem* item) override;
  std::uint32_t PropertiesCaption() const override;
  std::uint32_t CopyCaption() const override;
  void MarkCopy(KalItem* copy) const override;
  QString DeleteQuestion(const KalItem& item) const override;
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
