/*
 * Builds the administrator's main window with its menus, status bar and keyboard shortcuts, and
 * the about box. Menu tables become actions marked with a command id; triggering one, or pressing
 * a shortcut, passes that id to the application object's OnCommand. In the other direction the
 * window asks OnUpdateCommand whether a command is enabled, both when a menu is about to open and
 * each time a timer fires. Exit and the status bar toggle bypass OnCommand, because the window
 * handles them itself.
 */
#include "admin/mainframe.h"

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include "admin/app.h"
#include "admin/resource.h"
#include "admin/strings.h"
#include "admin/ui.h"

namespace admin {

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent), idle_(new QTimer(this)) {
  SetCtrlId(this, IDR_MAINFRAME);
  QMenuBar* bar = menuBar();
  struct Item {
    std::uint32_t id;  // 0: a separator
    const char* text;
  };
  struct Popup {
    const char* title;
    std::vector<Item> items;
  };
  const Popup popups[] = {
      {"&Node",
       {{ID_NODE_SIGNIN, "&Sign-In..."},
        {ID_NODE_NEWLOCALNODE, "&New Local Node..."},
        {0, nullptr},
        {ID_NODE_PROPERTIES, "&Properties..."},
        {0, nullptr},
        {ID_NODE_CHANGEPASSWORD, "C&hange Password..."},
        {0, nullptr},
        {ID_APP_EXIT, "E&xit"}}},
      {"&User",
       {{ID_USER_NEW, "New &User..."},
        {0, nullptr},
        {ID_USER_PROPERTIES, "&Properties..."},
        {ID_USER_COPY, "&Copy..."},
        {ID_USER_DELETE, "&Delete..."}}},
      {"&Resource",
       {{ID_RESOURCE_NEW, "New &Resource..."},
        {0, nullptr},
        {ID_RESOURCE_PROPERTIES, "&Properties..."},
        {ID_RESOURCE_COPY, "&Copy..."},
        {ID_RESOURCE_DELETE, "&Delete..."}}},
      {"&Connections",
       {{ID_CONNECTIONS_NEW, "&New Node Connection..."},
        {0, nullptr},
        {ID_CONNECTIONS_PROPERTIES, "&Properties..."},
        {ID_CONNECTIONS_DELETE, "&Delete..."}}},
      {"&Services", {{ID_SERVICES_PROPERTIES, "&Properties..."}}},
      {"&Window", {{ID_VIEW_STATUS_BAR, "&Status Bar"}}},
      {"&Help",
       {{ID_HELP_CONTENTS, "&Contents"},
        {ID_HELP_SEARCH, "&Search..."},
        {0, nullptr},
        {ID_APP_ABOUT, "&About Vodezuze Virodu Administrator..."}}},
  };
  for (const Popup& p : popups) {
    QMenu* menu = bar->addMenu(QString::fromUtf8(p.title));
    for (const Item& item : p.items) {
      // The zero id has to be caught first: a separator has null text and no command to register.
      if (item.id == 0) menu->addSeparator();
      else AddCommand(menu, item.id, QString::fromUtf8(item.text));
    }
    // Refreshing here keeps an opening menu from showing states left over from the last timer
    // tick.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { UpdateMenu(menu); });
    // An open popup receives the key presses itself, so the filter has to sit on each menu for
    // eventFilter to see F1.
    menu->installEventFilter(this);
  }

  // The status bar: the prompt pane and the CAP, NUM and SCRL indicators.
  QStatusBar* status = statusBar();
  SetCtrlId(status, ID_VIEW_STATUS_BAR);
  for (const std::uint32_t id : {ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL}) {
    auto* pane = new QLabel(LoadString(id), status);
    SetCtrlId(pane, static_cast<int>(id));
    status->addPermanentWidget(pane);
  }
  status->showMessage(LoadString(IDS_IDLE_PROMPT));
  // Action returns null for an id that was not added, so this lookup and the one for ID_APP_EXIT
  // depend on the menu loop above having run.
  QAction* bar_item = Action(ID_VIEW_STATUS_BAR);
  bar_item->setCheckable(true);
  // Checked before toggled is connected, so setting the initial mark does not call setVisible.
  bar_item->setChecked(true);
  connect(bar_item, &QAction::toggled, status, &QStatusBar::setVisible);
  connect(Action(ID_APP_EXIT), &QAction::triggered, this, &QWidget::close);

  // Several commands have two keys: Ctrl+C and Ctrl+Insert both send ID_EDIT_COPY.
  const struct {
    QKeyCombination key;
    std::uint32_t id;
  } accelerators[] = {
      {Qt::CTRL | Qt::Key_C, ID_EDIT_COPY},
      {Qt::CTRL | Qt::Key_N, ID_FILE_NEW},
      {Qt::CTRL | Qt::Key_O, ID_FILE_OPEN},
      {Qt::CTRL | Qt::Key_S, ID_FILE_SAVE},
      {Qt::CTRL | Qt::Key_V, ID_EDIT_PASTE},
      {Qt::ALT | Qt::Key_Backspace, ID_EDIT_UNDO},
      {Qt::SHIFT | Qt::Key_Delete, ID_EDIT_CUT},
      {Qt::Key_F1, ID_HELP},
      {Qt::Key_F6, ID_NEXT_PANE},
      {Qt::SHIFT | Qt::Key_F6, ID_PREV_PANE},
      {Qt::CTRL | Qt::Key_Insert, ID_EDIT_COPY},
      {Qt::SHIFT | Qt::Key_Insert, ID_EDIT_PASTE},
      {Qt::CTRL | Qt::Key_X, ID_EDIT_CUT},
      {Qt::CTRL | Qt::Key_Z, ID_EDIT_UNDO},
  };
  for (const auto& a : accelerators) AddAccelerator(a.key, a.id);

  connect(idle_, &QTimer::timeout, this, &CMainFrame::UpdateCommands);
  idle_->start(kIdleInterval);
  resize(640, 480);
}

// The id is kept as the action's data, which UpdateMenu and eventFilter read back, and as the key
// in actions_, which Action searches. Adding an id twice would leave the map pointing at the later
// action.
QAction* CMainFrame::AddCommand(QMenu* menu, std::uint32_t id, const QString& text) {
  auto* action = menu->addAction(text);
  action->setObjectName(QString::number(id));
  action->setData(id);
  action->setStatusTip(LoadString(id));
  actions_[id] = action;
  // The constructor connects these two to the window directly, so connecting them here as well
  // would also send them to OnCommand.
  if (id != ID_VIEW_STATUS_BAR && id != ID_APP_EXIT)
    connect(action, &QAction::triggered, this, [id] { (void)theApp().OnCommand(id); });
  return action;
}

// The shortcut is separate from any menu action, so the enabled state set by UpdateMenu does not
// hold it back.
void CMainFrame::AddAccelerator(QKeyCombination key, std::uint32_t id) {
  auto* shortcut = new QShortcut(QKeySequence(key), this);
  shortcut->setObjectName(QString::number(id));
  shortcut->setProperty("command", id);
  connect(shortcut, &QShortcut::activated, this, [id] { (void)theApp().OnCommand(id); });
}

QAction* CMainFrame::Action(std::uint32_t id) const {
  const auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

void CMainFrame::UpdateMenu(QMenu* menu) {
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    CCmdUI ui;
    ui.m_nID = action->data().toUInt();
    // The flag is copied only if OnUpdateCommand returns true; otherwise the action keeps the
    // state it had.
    if (theApp().OnUpdateCommand(&ui)) action->setEnabled(ui.enabled);
  }
}

void CMainFrame::UpdateCommands() {
  // addMenu makes each popup a child of the menu bar, which is how findChildren reaches them.
  for (QMenu* menu : menuBar()->findChildren<QMenu*>()) UpdateMenu(menu);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  // F1 on an open menu asks help for the highlighted command.
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
    if (auto* menu = qobject_cast<QMenu*>(watched); menu != nullptr && menu->activeAction() != nullptr) {
      // Read before the menu closes, since closing can clear the active action.
      const std::uint32_t id = menu->activeAction()->data().toUInt();
      menu->close();
      theApp().WinHelp(HID_BASE_COMMAND + id, HELP_CONTEXT);
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

CAboutDlg::CAboutDlg(QWidget* parent) : CDialog(parent), m_build(QString::fromUtf8(kBuildText)) {
  SetCtrlId(this, IDD_ABOUTBOX);
  setWindowTitle(QStringLiteral("About ") + LoadString(IDS_APP_TITLE));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(MakeStatic(0, QStringLiteral("Vodezuze Virodu Administrator Version 1.0")));
  QLabel* build = MakeStatic(IDC_BUILD, QStringLiteral("Build"));
  // The label starts hidden and disabled; OnOK reveals it.
  build->setVisible(false);
  build->setEnabled(false);
  layout->addWidget(build);
  layout->addWidget(MakeButton(IDOK, QStringLiteral("OK"), true), 0, Qt::AlignRight);
}

void CAboutDlg::DoDataExchange(CDataExchange* dx) { DDX_Text(dx, IDC_BUILD, m_build); }

// With Shift held, OK shows the build label and returns before the base class handler, so the
// dialog stays open. Without Shift it goes on to CDialog::OnOK as usual.
void CAboutDlg::OnOK() {
  if (Ui().ShiftHeld()) {
    QWidget* build = GetDlgItem(IDC_BUILD);
    build->setEnabled(true);
    build->setVisible(true);
    return;
  }
  CDialog::OnOK();
}

}  // namespace admin
