/*
 * Builds dialogs and tabbed sheets on Qt widgets that are found by number: an id is stored as the
 * widget's object name and looked up again from it. One DoDataExchange per dialog moves values
 * both ways, and UpdateData picks the direction and reports whether validation passed. DoModal
 * prepares a dialog once, then hands it to Ui() to run. A sheet prepares each page when it is
 * first shown, and a page can refuse to be left or applied, which keeps the sheet open.
 */
#include "admin/cdialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "admin/resource.h"
#include "admin/strings.h"
#include "admin/ui.h"

namespace admin {

void SetCtrlId(QWidget* control, int id) { control->setObjectName(QString::number(id)); }

// The exchange object decides the direction. An id with no widget, or a widget of another kind,
// leaves `value` untouched.
void DDX_Text(CDataExchange* dx, int id, QString& value) {
  QWidget* w = dx->dialog()->GetDlgItem(id);
  if (w == nullptr) return;
  dx->PrepareCtrl(w);
  if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    if (dx->saving()) value = edit->text();
    else edit->setText(value);
  } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
    if (dx->saving()) value = combo->currentText();
    else combo->setEditText(value);
  } else if (auto* label = qobject_cast<QLabel*>(w)) {
    if (dx->saving()) value = label->text();
    else label->setText(value);
  }
}

// Checks only while saving, and stays quiet once the pass has failed, so the user sees one
// message. The limit is inclusive: with max 15, 15 characters pass and 16 fail.
void DDV_MaxChars(CDataExchange* dx, const QString& value, int max) {
  if (!dx->saving() || dx->failed() || value.size() <= max) return;
  ShowMessage(FormatString(IDS_TEXT_TOO_LONG, QString::number(max)), MB_ICONEXCLAMATION);
  dx->Fail();
}

CDialog::CDialog(QWidget* parent) : QDialog(parent) {}

QAbstractButton* CDialog::Button(int id) const { return qobject_cast<QAbstractButton*>(GetDlgItem(id)); }

// Runs once per object. A second run would connect OK and Cancel again and call their handlers
// twice per click, so a dialog run again also skips OnInitDialog.
void CDialog::Prepare() {
  if (prepared_) return;
  prepared_ = true;
  if (QAbstractButton* ok = Button(IDOK)) connect(ok, &QAbstractButton::clicked, this, [this] { OnOK(); });
  if (QAbstractButton* cancel = Button(IDCANCEL))
    connect(cancel, &QAbstractButton::clicked, this, [this] { OnCancel(); });
  (void)OnInitDialog();
}

int CDialog::DoModal() {
  Prepare();
  return Ui().RunModal(*this);
}

// Goes straight to QDialog::done. Ending through reject() would loop, because reject() leads to
// OnCancel, which ends here.
void CDialog::EndDialog(int result) { QDialog::done(result); }

// The search covers all descendants, so an id must be unique across a sheet and the pages in its
// tabs.
QWidget* CDialog::GetDlgItem(int id) const { return findChild<QWidget*>(QString::number(id)); }

// A failed pass puts the focus on the exchange's last control. Members exchanged before the
// failure keep their new values.
bool CDialog::UpdateData(bool save) {
  CDataExchange dx(this, save);
  DoDataExchange(&dx);
  if (dx.failed()) {
    if (dx.last() != nullptr) dx.last()->setFocus();
    return false;
  }
  return true;
}

bool CDialog::OnInitDialog() { return UpdateData(false); }

void CDialog::OnOK() {
  if (!UpdateData(true)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::DoDataExchange(CDataExchange* /*dx*/) {}

// Qt calls this for Escape and the window's close button, so those take the same path as the
// Cancel button.
void CDialog::reject() { OnCancel(); }

QPushButton* CDialog::MakeButton(int id, const QString& text, bool isDefault, QWidget* parent) {
  auto* b = new QPushButton(text, parent != nullptr ? parent : this);
  SetCtrlId(b, id);
  b->setDefault(isDefault);
  // Qt makes dialog buttons auto-default, so a focused one would take Enter away from the default
  // button.
  b->setAutoDefault(isDefault);
  return b;
}

QLineEdit* CDialog::MakeEdit(int id, bool password, QWidget* parent) {
  auto* e = new QLineEdit(parent != nullptr ? parent : this);
  SetCtrlId(e, id);
  if (password) e->setEchoMode(QLineEdit::Password);
  return e;
}

QLabel* CDialog::MakeStatic(int id, const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent != nullptr ? parent : this);
  if (id != 0) SetCtrlId(l, id);
  return l;
}

QComboBox* CDialog::MakeCombo(int id, QWidget* parent) {
  auto* c = new QComboBox(parent != nullptr ? parent : this);
  SetCtrlId(c, id);
  // DDX_Text loads through setEditText, which has no effect on a combo that is not editable.
  c->setEditable(true);
  c->setInsertPolicy(QComboBox::NoInsert);
  return c;
}

QListWidget* CDialog::MakeListBox(int id, QWidget* parent) {
  auto* l = new QListWidget(parent != nullptr ? parent : this);
  SetCtrlId(l, id);
  return l;
}

CPropertyPage::CPropertyPage(const QString& title, QWidget* parent) : CDialog(parent), title_(title) {}

// Sheets hold their pages as members, so a page goes while its sheet is
// being destroyed: its tab's removal must not run the page change on pages
// already gone.
CPropertyPage::~CPropertyPage() {
  if (sheet_ != nullptr) sheet_->PageGone(this);
}

bool CPropertyPage::OnSetActive() { return true; }

// Saves the page's widgets into its members; false keeps the user on this page.
bool CPropertyPage::OnKillActive() { return UpdateData(true); }

bool CPropertyPage::OnApply() {
  OnOK();
  return true;
}

// Empty so that neither OK nor Escape closes the page itself; only the sheet ends the dialog.
void CPropertyPage::OnOK() {}

void CPropertyPage::OnCancel() {}

CPropertySheet::CPropertySheet(const QString& caption, QWidget* parent, int startPage)
    : CDialog(parent),
      tabs_(new QTabWidget(this)),
      layout_(new QVBoxLayout(this)),
      buttons_(new QHBoxLayout),
      start_(startPage) {
  setWindowTitle(caption);
  layout_->addWidget(tabs_);
  buttons_->addStretch();
  buttons_->addWidget(MakeButton(IDOK, QStringLiteral("OK"), true));
  buttons_->addWidget(MakeButton(IDCANCEL, QStringLiteral("Cancel")));
  // Apply Now stays greyed: the sheets apply at OK.
  QPushButton* apply = MakeButton(ID_APPLY_NOW, QStringLiteral("&Apply"));
  apply->setEnabled(false);
  buttons_->addWidget(apply);
  QPushButton* help = MakeButton(IDHELP, QStringLiteral("Help"));
  connect(help, &QAbstractButton::clicked, this, [] { Ui().WinHelp(0, HELP_CONTEXT); });
  buttons_->addWidget(help);
  layout_->addLayout(buttons_);
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
    if (index == current_ || index < 0) return;
    // The page being left saves first. If it refuses, the old tab is restored with signals
    // blocked, so this handler does not run again.
    if (current_ >= 0 && shown_[static_cast<std::size_t>(current_)] &&
        !pages_[static_cast<std::size_t>(current_)]->OnKillActive()) {
      const QSignalBlocker block(tabs_);
      tabs_->setCurrentIndex(current_);
      return;
    }
    CPropertyPage* page = pages_[static_cast<std::size_t>(index)];
    if (!shown_[static_cast<std::size_t>(index)]) {
      shown_[static_cast<std::size_t>(index)] = true;
      page->Prepare();
    }
    // Must precede UpdateHelp, which asks for the active page through current_.
    current_ = index;
    UpdateHelp();
    (void)page->OnSetActive();
  });
}

void CPropertySheet::MoveOkCancelRight() {
  QWidget* ok = GetDlgItem(IDOK);
  QWidget* cancel = GetDlgItem(IDCANCEL);
  QWidget* apply = GetDlgItem(ID_APPLY_NOW);
  if (ok == nullptr || cancel == nullptr || apply == nullptr) return;
  // An empty slot keeps OK's old place so the two move one place right.
  auto* gap = new QWidget(this);
  gap->setFixedWidth(ok->sizeHint().width());
  buttons_->removeWidget(ok);
  buttons_->removeWidget(cancel);
  // With OK and Cancel taken out, the row is stretch 0, Apply 1, Help 2. The gap goes to 1, OK to
  // 2 and Cancel to 3, ahead of the hidden Apply.
  const int at = buttons_->indexOf(apply);
  buttons_->insertWidget(at, gap);
  buttons_->insertWidget(at + 1, ok);
  buttons_->insertWidget(at + 2, cancel);
  apply->hide();
  apply->setEnabled(false);
}

void CPropertySheet::RemoveHelp() {
  helpRemoved_ = true;
  UpdateHelp();
}

void CPropertySheet::UpdateHelp() {
  QWidget* help = GetDlgItem(IDHELP);
  if (help == nullptr) return;
  const CPropertyPage* page = GetActivePage();
  const bool shown = !helpRemoved_ && (page == nullptr || page->HasHelp());
  help->setVisible(shown);
  help->setEnabled(shown);
}

// Pages the tabs own go after this; they must not reach the sheet.
CPropertySheet::~CPropertySheet() {
  tabs_->blockSignals(true);
  for (CPropertyPage* page : pages_)
    if (page != nullptr) page->sheet_ = nullptr;
}

// The slot is cleared, not erased, so the indexes of pages_ and shown_ still match.
void CPropertySheet::PageGone(CPropertyPage* page) {
  tabs_->blockSignals(true);
  for (CPropertyPage*& p : pages_)
    if (p == page) p = nullptr;
}

void CPropertySheet::AddPage(CPropertyPage* page) {
  page->sheet_ = this;
  pages_.push_back(page);
  shown_.push_back(false);
  // The first tab added becomes current and would signal a page change, preparing the page before
  // the sheet is started.
  const QSignalBlocker block(tabs_);
  tabs_->addTab(page, page->title());
}

int CPropertySheet::GetPageCount() const { return static_cast<int>(pages_.size()); }

CPropertyPage* CPropertySheet::GetPage(int index) const {
  return index >= 0 && index < GetPageCount() ? pages_[static_cast<std::size_t>(index)] : nullptr;
}

CPropertyPage* CPropertySheet::GetActivePage() const { return GetPage(current_); }

int CPropertySheet::GetActiveIndex() const { return current_; }

bool CPropertySheet::SetActivePage(int index) {
  if (GetPage(index) == nullptr) return false;
  // Before any page is shown this only records where to start. Later the result tells whether the
  // old page let go.
  if (current_ < 0) {
    start_ = index;
    return true;
  }
  tabs_->setCurrentIndex(index);
  return current_ == index;
}

bool CPropertySheet::OnInitDialog() {
  // A start index outside the pages falls back to 0, for example 5 in a sheet of three.
  const int first = GetPage(start_) != nullptr ? start_ : 0;
  if (GetPage(first) == nullptr) return true;
  if (tabs_->currentIndex() == first) {
    // No change signal for the tab already current.
    shown_[static_cast<std::size_t>(first)] = true;
    pages_[static_cast<std::size_t>(first)]->Prepare();
    current_ = first;
    UpdateHelp();
    (void)pages_[static_cast<std::size_t>(first)]->OnSetActive();
  } else {
    tabs_->setCurrentIndex(first);
  }
  return true;
}

// Only the active page still needs saving, since the others were saved when left. Pages never
// shown are skipped. The first page to refuse is brought forward, but those before it have already
// applied.
void CPropertySheet::OnOK() {
  if (CPropertyPage* page = GetActivePage(); page != nullptr && !page->OnKillActive()) return;
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    if (!shown_[i] || pages_[i]->OnApply()) continue;
    (void)SetActivePage(static_cast<int>(i));
    return;
  }
  EndDialog(IDOK);
}

void CPropertySheet::OnCancel() {
  for (std::size_t i = 0; i < pages_.size(); ++i)
    if (shown_[i]) pages_[i]->OnCancel();
  EndDialog(IDCANCEL);
}

}  // namespace admin
