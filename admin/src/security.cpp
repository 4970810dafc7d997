/*
 * Shows whom the system operator has granted rights and lets them be added, removed and changed.
 * Edits touch only the list rows, each with a state, and m_deleted, which remembers removed
 * grants; nothing is sent before OnApply. SendChanges then turns states and deletions into steps,
 * checks them against a fresh read, sends them in order, and reads the grants back to compare. If
 * a step or the comparison fails, the steps sent are undone in reverse. The grant for any unlisted
 * user sorts first, cannot be deleted, and serves as the pattern for new grants.
 */
#include "admin/security.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <array>
#include <cstdlib>
#include <cstring>

#include "admin/calls.h"
#include "admin/resource.h"
#include "admin/search.h"
#include "admin/strings.h"
#include "admin/ui.h"
#include "client/ids.h"
#include "client/status.h"
#include "nodeadm/admtable.h"
#include "nodeadm/status.h"
#include "nodeadm/status_text.h"

namespace admin {

namespace {

// Ties a bit of the first rights word to the check box that shows it.
struct Right {
  std::uint32_t bit;
  int id;
  const char* text;
};
// The constructor, Box and the selection handler all run over this table, so a further right needs
// only an entry here, a larger array size and a control id.
constexpr std::array<Right, 4> kRights{{
    {kRightHolidays, IDC_RIGHT_HOLIDAYS, "&Holidays"},
    {kRightResources, IDC_RIGHT_RESOURCES, "&Resources"},
    {kRightGroupsByAdministrator, IDC_RIGHT_GROUPS_ADMIN, "&Public Groups - Owned by administrator"},
    {kRightGroupsByUser, IDC_RIGHT_GROUPS_USER, "Public &Groups - Owned by user"},
}};

// The grantee item numbers the page treats apart.
constexpr std::uint16_t kAnyUnlistedUser = 0;
constexpr std::uint16_t kSystemOperator = 1;

// Both numbers count: the same item number on another node is another item.
bool SameItem(const KalXItemId& a, const KalXItemId& b) { return a.itemId == b.itemId && a.nodeId == b.nodeId; }

// Compared member by member, so padding bytes in the structures cannot make equal keys differ.
bool SameKey(const KalSecurityKey& a, const KalSecurityKey& b) {
  return SameItem(a.grantor, b.grantor) && SameItem(a.grantee, b.grantee) && a.securityType == b.securityType;
}

// Compares the whole rights array, including words the check boxes do not show.
bool SameGrant(const KalSecurity& a, const KalSecurity& b) {
  return SameKey(a.key, b.key) && std::memcmp(a.rights, b.rights, sizeof a.rights) == 0;
}

QString Field(const char* text, std::size_t size) {
  return QString::fromLatin1(text, static_cast<qsizetype>(strnlen(text, size)));
}

// The system operator's grants as the node holds them now.
MV_Status ReadGrants(BaseAccess* session, std::vector<KalSecurity>* grants) {
  // Starting empty lets SendChanges use the same vector again for its second read without mixing
  // old grants with new.
  grants->clear();
  MV_ListHandle list = nullptr;
  MV_Status st = adm_functions.ansi_SysopSecurityListGet(session, &list);
  std::uint32_t idSize = 0;
  std::uint32_t dataSize = 0;
  if (st == 0 && (MV_ListGetIdSize(list, &idSize) != 0 || MV_ListGetDataSize(list, &dataSize) != 0 ||
                  idSize != sizeof(KalSecurityKey) || dataSize != sizeof(KalSecurity)))
    st = ADM_ENUM_FAILED;  // elements of another shape would not fit the record
  if (st == 0) {
    KalSecurityKey key{};
    KalSecurity grant{};
    for (st = MV_ListGetFirst(list, &key, &grant); st == 0; st = MV_ListGetNext(list, &key, &grant))
      grants->push_back(grant);
    // Running off the end is how a complete read finishes, so it counts as success. Any other
    // status is returned, with the grants read up to then still in the vector.
    if (st == MV_LIST_END) st = 0;
  }
  // Released on every path, including the one where the element sizes did not match.
  if (list != nullptr) (void)MV_ListDestroy(&list);
  return st;
}

// The result points into the vector and is valid only until that vector changes; SendChanges
// copies the record out before it reads again.
const KalSecurity* Find(const std::vector<KalSecurity>& grants, const KalSecurityKey& key) {
  for (const KalSecurity& grant : grants)
    if (SameKey(grant.key, key)) return &grant;
  return nullptr;
}

// One change Apply sends, with the record that puts it back.
struct Step {
  enum Kind { kCreate, kUpdate, kDelete } kind;
  KalSecurity grant;
  // Filled by SendChanges from the grants read just before sending. A create leaves it blank,
  // because undoing a create needs only the key.
  KalSecurity old;
};

// Deleting needs only the key; the other two send the whole record.
MV_Status Send(BaseAccess* session, const Step& step) {
  const KalSecurityKey& key = step.grant.key;
  switch (step.kind) {
    case Step::kCreate: return kal_calls.SecurityCreate(session, 0, &step.grant);
    case Step::kUpdate: return kal_calls.SecurityUpdate(session, 0, &step.grant);
    case Step::kDelete:
      return kal_calls.SecurityDeleteByKey(session, 0, &key.grantor, &key.grantee, key.securityType);
  }
  return 0;
}

// Undoes the steps sent, last first; the first failure, after trying all.
MV_Status Undo(BaseAccess* session, const std::vector<Step>& steps, std::size_t sent) {
  MV_Status first = 0;
  // Counts down without letting the unsigned index pass 0: sent = 2 visits 1 and then 0, and sent
  // = 0 visits nothing.
  for (std::size_t i = sent; i-- > 0;) {
    const Step& step = steps[i];
    const KalSecurityKey& key = step.grant.key;
    MV_Status st = 0;
    switch (step.kind) {
      case Step::kCreate:
        st = kal_calls.SecurityDeleteByKey(session, 0, &key.grantor, &key.grantee, key.securityType);
        break;
      case Step::kUpdate: st = kal_calls.SecurityUpdate(session, 0, &step.old); break;
      case Step::kDelete: st = kal_calls.SecurityCreate(session, 0, &step.old); break;
    }
    // Keeps the first failure but goes on, so one step that cannot be undone does not leave the
    // others in place.
    if (first == 0) first = st;
  }
  return first;
}

}  // namespace

// What Apply came to: 0 and no message, or the failure and its message.
struct CInfoSecurityPage::Outcome {
  MV_Status status = 0;
  // This member, not the status, tells whether Apply failed: a read-back that differs gives status
  // 0 together with a message.
  std::uint32_t message = 0;
};

CInfoSecurityPage::CInfoSecurityPage(BaseAccess* session, QWidget* parent)
    : CPropertyPage(QStringLiteral("Security"), parent), m_session(session) {
  setObjectName(QString::number(IDD_NODE_SECURITY));
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("Grant To"), this));
  top->addStretch();
  top->addWidget(MakeButton(IDC_SECURITY_ADD, QStringLiteral("&Add...")));
  top->addWidget(MakeButton(IDC_SECURITY_DELETE, QStringLiteral("&Delete")));

  m_list = new CSearchResultListCtrl(this);
  SetCtrlId(m_list, IDC_SECURITY_GRANT_LIST);
  m_list->setMinimumSize(640, 150);

  auto* group = new QGroupBox(QStringLiteral("Rights to administer"), this);
  auto* boxes = new QVBoxLayout(group);
  for (const Right& right : kRights) {
    auto* box = new QCheckBox(QString::fromLatin1(right.text), group);
    SetCtrlId(box, right.id);
    boxes->addWidget(box);
    // The clicked signal comes from the user only. With toggled, setting the boxes for a newly
    // selected row would call OnRightClicked and mark the row as changed.
    connect(box, &QCheckBox::clicked, this, [this, bit = right.bit] { OnRightClicked(bit); });
  }

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(m_list, 1);
  layout->addWidget(group);

  OnButton(IDC_SECURITY_ADD, [this] { OnAdd(); });
  OnButton(IDC_SECURITY_DELETE, [this] { OnDelete(); });
  connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] { OnItemchangedGrantList(); });
}

// The list outlives this part of the page and empties itself as it goes; its
// selection changes must not reach a page that is gone.
CInfoSecurityPage::~CInfoSecurityPage() { QObject::disconnect(m_list, nullptr, this, nullptr); }

void CInfoSecurityPage::DoDataExchange(CDataExchange* dx) { CPropertyPage::DoDataExchange(dx); }

bool CInfoSecurityPage::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  (void)m_list->SetUserColumns();
  std::vector<KalSecurity> grants;
  (void)ReadGrants(m_session, &grants);
  // This grant has no item to look up, so its row gets a display text in place of a surname.
  const QByteArray unlisted = LoadString(IDS_ANY_UNLISTED_USER).toLatin1();
  int next = 0;
  for (const KalSecurity& grant : grants) {
    const KalXItemId& grantee = grant.key.grantee;
    if (grantee.itemId == kSystemOperator) continue;  // the operator's own rights are not the page's
    // Zeroed memory gives empty names and terminated fields. The row belongs to this function
    // until InsertRow accepts it, so each failure before that must free it.
    auto* row = static_cast<GrantRow*>(std::calloc(1, sizeof(GrantRow)));
    if (row == nullptr) break;
    row->security = grant;
    row->state = kGrantUnchanged;
    if (grantee.itemId == kAnyUnlistedUser) {
      // Copying at most size - 1 bytes into zeroed memory keeps the last byte 0, however long the
      // text is.
      std::strncpy(row->item.x400Name.surname, unlisted.constData(), sizeof row->item.x400Name.surname - 1);
    } else if (const MV_Status st = kal_calls.ItemGetById(m_session, &grantee, &row->item); st != 0) {
      std::free(row);
      // A grant that outlived its grantee hides no other grant.
      if (st == CAL_ITEM_NOT_FOUND) continue;
      break;
    }
    if (m_list->InsertRow(next, row) < 0) {
      std::free(row);
      break;
    }
    // Advances only for inserted rows, so skipped grants leave no gaps. With the operator, the
    // unlisted user, a vanished grantee and a user, the rows used are 0 and 1.
    ++next;
  }
  (void)m_list->SortItems(CompareGrants, 0);
  (void)m_list->SelectRow(0, false);
  return true;
}

int CInfoSecurityPage::CompareGrants(const void* a, const void* b, std::intptr_t param) {
  const auto* left = static_cast<const GrantRow*>(a);
  const auto* right = static_cast<const GrantRow*>(b);
  // The row of any user not listed is known by its grantee, whatever a
  // user may be called.
  const bool leftFirst = left->security.key.grantee.itemId == kAnyUnlistedUser;
  const bool rightFirst = right->security.key.grantee.itemId == kAnyUnlistedUser;
  // Puts the unlisted user before a user of any name, which is why the other methods can expect it
  // in row 0. Names are compared only when both rows are of the same kind.
  if (leftFirst != rightFirst) return leftFirst ? -1 : 1;
  const KalX400Name& l = left->item.x400Name;
  const KalX400Name& r = right->item.x400Name;
  // A param of 0 sorts by surname, any other value by given name.
  if (param == 0)
    return Field(l.surname, sizeof l.surname).compare(Field(r.surname, sizeof r.surname), Qt::CaseInsensitive);
  return Field(l.givenName, sizeof l.givenName)
      .compare(Field(r.givenName, sizeof r.givenName), Qt::CaseInsensitive);
}

GrantRow* CInfoSecurityPage::Row(int index) const { return static_cast<GrantRow*>(m_list->GetItemData(index)); }

// Gives -1 when nothing is selected. The callers pass that straight to Row and count on a null row
// coming back.
int CInfoSecurityPage::SelectedRow() const {
  const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
  return selected.isEmpty() ? -1 : m_list->indexOfTopLevelItem(selected.front());
}

QCheckBox* CInfoSecurityPage::Box(std::uint32_t bit) const {
  for (const Right& right : kRights)
    if (right.bit == bit) return qobject_cast<QCheckBox*>(GetDlgItem(right.id));
  return nullptr;
}

void CInfoSecurityPage::OnItemchangedGrantList() {
  const GrantRow* row = Row(SelectedRow());
  // With nothing selected the boxes keep their last state; a click on them then changes no grant.
  if (row == nullptr) return;
  for (const Right& right : kRights)
    if (QCheckBox* box = Box(right.bit)) box->setChecked((row->security.rights[0] & right.bit) != 0);
}

void CInfoSecurityPage::OnRightClicked(std::uint32_t bit) {
  GrantRow* row = Row(SelectedRow());
  const QCheckBox* box = Box(bit);
  if (row == nullptr || box == nullptr) return;
  // The box has already taken its new state when the click arrives, so the state is copied into
  // the bit rather than the bit being flipped. The other bits of the word are kept.
  switch (box->checkState()) {
    case Qt::Checked: row->security.rights[0] |= bit; break;
    case Qt::Unchecked: row->security.rights[0] &= ~bit; break;
    case Qt::PartiallyChecked: return;
  }
  // A row still to be created must stay so: as an update it would be refused by SendChanges, since
  // the node does not hold it yet.
  if (row->state == kGrantUnchanged) row->state = kGrantToUpdate;
}

void CInfoSecurityPage::OnAdd() {
  CSearchSheet sheet(m_session, IDS_SEARCH, this, CSearchSheet::kUsersPage, false, 0);
  if (sheet.DoModal() != IDOK) return;
  const KalItem& chosen = sheet.UsersPage().ChosenItem();
  // A null id means that no user was chosen on the page.
  if (!XItemIdIsNull(chosen.xItemId)) AddGrant(chosen);
}

void CInfoSecurityPage::OnDelete() {
  const int index = SelectedRow();
  const GrantRow* row = Row(index);
  if (row == nullptr) return;
  // Row 0 has to remain because AddGrant copies its grantor, security type and rights, and adds
  // nothing to an empty list.
  if (index == 0 || row->security.key.grantee.itemId == kAnyUnlistedUser) {
    ShowMessage(LoadString(IDS_SECURITY_ENTRY_FIXED));
    return;
  }
  // A grant still to be created is not on the node.
  if (row->state != kGrantToCreate) m_deleted.push_back(row->security);
  (void)m_list->DeleteRow(index);
}

void CInfoSecurityPage::AddGrant(const KalItem& item) {
  const GrantRow* first = Row(0);
  if (first == nullptr) return;
  // A second row for the same grantee could only fail on Apply.
  for (int i = 0; i < m_list->GetItemCount(); ++i) {
    if (SameItem(Row(i)->security.key.grantee, item.xItemId)) {
      (void)m_list->SelectRow(i);
      return;
    }
  }
  auto* row = static_cast<GrantRow*>(std::calloc(1, sizeof(GrantRow)));
  if (row == nullptr) return;
  row->item = item;
  // The whole grant is copied first and the grantee replaced after it, so the new user starts with
  // the rights of row 0.
  row->security = first->security;
  row->security.key.grantee = item.xItemId;
  row->state = kGrantToCreate;
  // A grantee deleted and added again keeps its grant, with the new rights.
  for (auto it = m_deleted.begin(); it != m_deleted.end(); ++it) {
    if (SameKey(it->key, row->security.key)) {
      m_deleted.erase(it);
      // The old grant is still on the node, as deletions are sent only on Apply. A create would
      // find it there and be refused, so the row becomes an update.
      row->state = kGrantToUpdate;
      break;
    }
  }
  // Row 0 is only a landing place. The sort that follows puts the unlisted user back on top, where
  // OnDelete and the next AddGrant look for it.
  if (m_list->InsertRow(0, row) < 0) {
    std::free(row);
    return;
  }
  (void)m_list->SortItems(CompareGrants, 0);
}

CInfoSecurityPage::Outcome CInfoSecurityPage::SendChanges() {
  std::vector<Step> steps;
  for (int i = 0; i < m_list->GetItemCount(); ++i) {
    const GrantRow* row = Row(i);
    if (row->state == kGrantToCreate) steps.push_back({Step::kCreate, row->security, {}});
    else if (row->state == kGrantToUpdate) steps.push_back({Step::kUpdate, row->security, {}});
  }
  // Deletions come last, after all creates and updates.
  for (const KalSecurity& grant : m_deleted) steps.push_back({Step::kDelete, grant, {}});
  if (steps.empty()) return {};

  // Everything that can be known to fail is found before anything is sent.
  std::vector<KalSecurity> held;
  if (MV_Status st = ReadGrants(m_session, &held); st != 0) return {st, IDS_GRANTS_NOT_APPLIED};
  std::vector<Step> sending;
  for (Step& step : steps) {
    const KalSecurity* now = Find(held, step.grant.key);
    // Refuses a second create or update for a key already queued. Deletions are exempt from this
    // test.
    for (const Step& earlier : sending)
      if (step.kind != Step::kDelete && SameKey(earlier.grant.key, step.grant.key))
        return {CAL_SECURITY_EXISTS, IDS_GRANTS_NOT_APPLIED};
    if (step.kind == Step::kCreate && now != nullptr) return {CAL_SECURITY_EXISTS, IDS_GRANTS_NOT_APPLIED};
    if (step.kind == Step::kUpdate && now == nullptr) return {CAL_SECURITY_NOT_FOUND, IDS_GRANTS_NOT_APPLIED};
    if (step.kind == Step::kDelete && now == nullptr) continue;  // gone already, as wanted
    // Kept before anything is sent, as this is the only copy Undo can restore from.
    if (now != nullptr) step.old = *now;
    sending.push_back(step);
  }

  for (std::size_t i = 0; i < sending.size(); ++i) {
    if (MV_Status st = Send(m_session, sending[i]); st != 0) {
      // Passing i undoes the steps before the failed one and not that step itself: if step 2
      // fails, steps 1 and 0 are undone.
      if (Undo(m_session, sending, i) != 0) return {st, IDS_GRANTS_NOT_UNDONE};
      return {st, IDS_GRANTS_NOT_APPLIED};
    }
  }

  // What the node holds now must be what was sent.
  MV_Status st = ReadGrants(m_session, &held);
  bool same = st == 0;
  for (const Step& step : sending) {
    if (!same) break;
    const KalSecurity* now = Find(held, step.grant.key);
    // A deleted grant must be absent; a created or updated one must be present with exactly the
    // rights that were sent.
    same = step.kind == Step::kDelete ? now == nullptr : now != nullptr && SameGrant(*now, step.grant);
  }
  if (same) return {};
  // Every step was accepted here, so all are undone. A failed read is reported ahead of a failed
  // undo, being the first thing to go wrong.
  if (MV_Status undo = Undo(m_session, sending, sending.size()); undo != 0)
    return {st != 0 ? st : undo, IDS_GRANTS_NOT_UNDONE};
  if (st != 0) return {st, IDS_GRANTS_NOT_APPLIED};
  return {0, IDS_GRANTS_READ_BACK};
}

bool CInfoSecurityPage::OnApply() {
  Outcome outcome;
  {
    // The scope ends the wait cursor before the message box opens.
    CWaitCursor wait;
    outcome = SendChanges();
  }
  if (outcome.message != 0) {
    const QString words = QString::fromStdString(AdmStatusText(outcome.status));
    ShowMessage(FormatString(outcome.message, words), MB_OK | MB_ICONSTOP);
    // States and m_deleted are left alone, so the edits remain pending and can be applied again.
    return false;
  }
  // The rows now match the node. Without this reset and the clearing of m_deleted, the next Apply
  // would send the same creates again and be refused.
  for (int i = 0; i < m_list->GetItemCount(); ++i) Row(i)->state = kGrantUnchanged;
  m_deleted.clear();
  return CPropertyPage::OnApply();
}

bool CInfoSecurityPage::OnSetActive() { return CPropertyPage::OnSetActive(); }

bool CInfoSecurityPage::OnKillActive() { return CPropertyPage::OnKillActive(); }

}  // namespace admin
