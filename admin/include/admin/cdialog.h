// The dialog layer: a dialog whose controls are found by their ids (object
// names), whose buttons 1 and 2 run OnOK and OnCancel, and whose values move
// between controls and members through data exchange with validation; and a
// property sheet of pages on tabs.
#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QString>
#include <vector>

class QBoxLayout;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace admin {

enum : int { IDOK = 1, IDCANCEL = 2 };
// The standard buttons of a property sheet beside OK and Cancel.
enum : int { IDHELP = 9, ID_APPLY_NOW = 12321 };

// Names a control by its id.
void SetCtrlId(QWidget* control, int id);

class CDialog;

// One pass of data exchange: to the members (save) or to the controls.
class CDataExchange {
 public:
  CDataExchange(CDialog* dialog, bool save) : dialog_(dialog), save_(save) {}
  bool saving() const { return save_; }
  CDialog* dialog() const { return dialog_; }
  // The control of the last exchange, focused when validation fails.
  void PrepareCtrl(QWidget* control) { last_ = control; }
  // Tells the user nothing (the check did) and stops the pass.
  void Fail() { failed_ = true; }
  bool failed() const { return failed_; }
  QWidget* last() const { return last_; }

 private:
  CDialog* dialog_;
  bool save_;
  bool failed_ = false;
  QWidget* last_ = nullptr;
};

// The text of an edit, an editable combo box or a static by id.
void DDX_Text(CDataExchange* dx, int id, QString& value);
// A saved text longer than `max` characters fails validation with the
// length message.
void DDV_MaxChars(CDataExchange* dx, const QString& value, int max);
// Binds a member to the control of `id`.
template <class Control>
void DDX_Control(CDataExchange* dx, int id, Control*& control);

class CDialog : public QDialog {
  Q_OBJECT

 public:
  explicit CDialog(QWidget* parent = nullptr);

  // Connects buttons 1 and 2 and runs OnInitDialog, once.
  void Prepare();
  // Prepare, then the modal run (through Ui().RunModal); the result.
  int DoModal();
  void EndDialog(int result);
  QWidget* GetDlgItem(int id) const;
  // Runs DoDataExchange; false when a check failed (the control is focused).
  bool UpdateData(bool save = true);

  virtual bool OnInitDialog();
  // Saves the data and ends the dialog with IDOK; stays open when a check
  // fails.
  virtual void OnOK();
  virtual void OnCancel();
  virtual void DoDataExchange(CDataExchange* dx);

  // Controls named by their ids, children of `parent` (the dialog when null).
  QPushButton* MakeButton(int id, const QString& text, bool isDefault = false, QWidget* parent = nullptr);
  QLineEdit* MakeEdit(int id, bool password = false, QWidget* parent = nullptr);
  QLabel* MakeStatic(int id, const QString& text, QWidget* parent = nullptr);
  QComboBox* MakeCombo(int id, QWidget* parent = nullptr);
  QListWidget* MakeListBox(int id, QWidget* parent = nullptr);
  // Runs `handler` when the button of `id` is clicked.
  template <class Handler>
  void OnButton(int id, Handler handler);

  void reject() override;  // Escape and the close box go through OnCancel

 private:
  QAbstractButton* Button(int id) const;
  bool prepared_ = false;
};

template <class Control>
void DDX_Control(CDataExchange* dx, int id, Control*& control) {
  control = qobject_cast<Control*>(dx->dialog()->GetDlgItem(id));
}

template <class Handler>
void CDialog::OnButton(int id, Handler handler) {
  if (QAbstractButton* b = Button(id)) connect(b, &QAbstractButton::clicked, this, handler);
}

class CPropertySheet;

// A page of a property sheet: a dialog shown on a tab.
class CPropertyPage : public CDialog {
  Q_OBJECT

 public:
  explicit CPropertyPage(const QString& title, QWidget* parent = nullptr);
  ~CPropertyPage() override;
  QString title() const { return title_; }
  CPropertySheet* GetParentSheet() const { return sheet_; }
  virtual bool OnSetActive();
  // False keeps the page shown (its data did not pass).
  virtual bool OnKillActive();
  // The sheet is applied (its OK): runs OnOK; false keeps the sheet open.
  virtual bool OnApply();
  // The sheet closes with IDOK: the page keeps what it saved.
  void OnOK() override;
  void OnCancel() override;
  // The sheet's Help button is hidden while this page is shown.
  void RemoveHelp() { hasHelp_ = false; }
  bool HasHelp() const { return hasHelp_; }

 private:
  friend class CPropertySheet;
  QString title_;
  CPropertySheet* sheet_ = nullptr;
  bool hasHelp_ = true;
};

// Pages on tabs with OK and Cancel; OK saves every page that was shown.
class CPropertySheet : public CDialog {
  Q_OBJECT

 public:
  explicit CPropertySheet(const QString& caption, QWidget* parent = nullptr, int startPage = 0);
  ~CPropertySheet() override;
  void AddPage(CPropertyPage* page);
  int GetPageCount() const;
  CPropertyPage* GetPage(int index) const;
  CPropertyPage* GetActivePage() const;
  int GetActiveIndex() const;
  bool SetActivePage(int index);
  QTabWidget* GetTabControl() const { return tabs_; }
  bool OnInitDialog() override;
  // Saves the active page, applies every page that was shown (a page that
  // refuses is shown and the sheet stays open), then ends with IDOK.
  void OnOK() override;
  void OnCancel() override;

  // OK into the place of Cancel and Cancel into that of Apply Now, which is
  // hidden and disabled: the sheets that show only OK and Cancel.
  void MoveOkCancelRight();
  // Hides the sheet's Help button whatever page is shown.
  void RemoveHelp();

 protected:
  // The sheet's column: the tabs, then the button row. Sheets that show
  // more under the tabs insert it between them.
  QBoxLayout* SheetLayout() const { return layout_; }
  QHBoxLayout* ButtonRow() const { return buttons_; }

 private:
  friend class CPropertyPage;
  // A page going (the sheet is being destroyed): no page change runs any
  // more, and the sheet forgets the page.
  void PageGone(CPropertyPage* page);
  void UpdateHelp();
  QTabWidget* tabs_;
  QBoxLayout* layout_;
  QHBoxLayout* buttons_;
  bool helpRemoved_ = false;
  std::vector<CPropertyPage*> pages_;
  std::vector<bool> shown_;
  int start_;
  int current_ = -1;
};

}  // namespace admin
