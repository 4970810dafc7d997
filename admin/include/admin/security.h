// The Security page of the node's property sheet: the administration rights
// the node's system operator has granted, one row per grantee. Every change
// stays in the page until the sheet is applied; Apply checks what it can
// before sending anything and, when a call fails after others went through,
// puts back what was sent, so that the node ends either with all of the
// changes or with none of them.
#pragma once

#include <cstdint>
#include <vector>

#include "admin/cdialog.h"
#include "protocol/kal_structs.h"

struct BaseAccess;
class QCheckBox;

namespace admin {

class CSearchResultListCtrl;

enum : int {
  IDD_NODE_SECURITY = 146,
  IDC_SECURITY_DELETE = 4,
  IDC_SECURITY_ADD = 1099,
  IDC_SECURITY_GRANT_LIST = 1101,
  IDC_RIGHT_HOLIDAYS = 1102,
  IDC_RIGHT_RESOURCES = 1103,
  IDC_RIGHT_GROUPS_ADMIN = 1104,
  IDC_RIGHT_GROUPS_USER = 1105,
};

// The bits of a grant's first rights word the page switches.
enum : std::uint32_t {
  kRightHolidays = 16,
  kRightResources = 4,
  kRightGroupsByAdministrator = 2,
  kRightGroupsByUser = 1,
};

// What Apply has to do with a row.
enum : std::uint32_t { kGrantUnchanged = 0, kGrantToCreate = 1, kGrantToUpdate = 2 };

// The item data of a grant-list row: the grantee (what the list's user
// columns show), the grant, its state.
struct GrantRow {
  KalItem item;
  KalSecurity security;
  std::uint32_t state;
};
static_assert(sizeof(GrantRow) == 812);

class CInfoSecurityPage : public CPropertyPage {
  Q_OBJECT

 public:
  explicit CInfoSecurityPage(BaseAccess* session, QWidget* parent = nullptr);
  ~CInfoSecurityPage() override;

  bool OnInitDialog() override;
  bool OnApply() override;
  bool OnSetActive() override;
  bool OnKillActive() override;
  void DoDataExchange(CDataExchange* dx) override;

  // "Any Unlisted User" first, then by surname (param 0) or given name,
  // without regard to case.
  static int CompareGrants(const void* a, const void* b, std::intptr_t param);

  void OnItemchangedGrantList();
  void OnRightClicked(std::uint32_t bit);
  void OnAdd();
  void OnDelete();
  // A new grant for `item`, starting with the rights of "Any Unlisted User".
  void AddGrant(const KalItem& item);
  // The row of the grant list (its item data) and the selected row's index.
  GrantRow* Row(int index) const;
  int SelectedRow() const;

  BaseAccess* m_session;
  CSearchResultListCtrl* m_list = nullptr;
  // The grants deleted since the page was read (or last applied).
  std::vector<KalSecurity> m_deleted;

 private:
  struct Outcome;
  // Checks, sends and reads back the page's changes; undoes what was sent
  // when any of that fails.
  Outcome SendChanges();
  QCheckBox* Box(std::uint32_t bit) const;
};

}  // namespace admin
