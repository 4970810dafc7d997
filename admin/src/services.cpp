/*
 * Lists the services with their status and startup type, and starts or stops the selected one.
 * OnRefresh reads the service table and writes each service as one tab-separated line; the
 * delegate splits that line again and draws the parts under the headings. Starting and stopping
 * both end in a refresh, so the list shows what the table reports and not what was asked for.
 */
#include "admin/services.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <array>

#include "admin/app.h"
#include "admin/resource.h"
#include "admin/strings.h"
#include "admin/ui.h"
#include "nodeadm/admtable.h"
#include "nodeadm/services.h"

namespace admin {

namespace {
// The size of the texts the service table hands out.
constexpr std::uint32_t kServiceTextSize = 260;
}  // namespace

// Draws a list line's tab-separated parts from the tab stops: the second
// and third columns start where the "Status" and "Startup" headings start,
// wherever the layout has put them.
class ServiceLineDelegate : public QStyledItemDelegate {
 public:
  ServiceLineDelegate(QListWidget* list, std::array<QWidget*, 2> headings)
      : QStyledItemDelegate(list), list_(list), headings_(headings) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // Empty parts are kept, so a service that is not started still gives three parts and its
    // startup type stays in the third column.
    const QStringList parts = opt.text.split(QLatin1Char('\t'));
    // With the text cleared, the style draws only the background, selection and focus; otherwise
    // the raw line would appear beneath the columns.
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget != nullptr ? widget->style() : nullptr;
    if (style != nullptr) style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    const QRect text = style != nullptr ? style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget)
                                        : opt.rect;
    painter->save();
    painter->setPen(opt.palette.color(QPalette::Normal, (opt.state & QStyle::State_Selected) != 0
                                                            ? QPalette::HighlightedText
                                                            : QPalette::Text));
    int left = text.left();
    for (qsizetype i = 0; i < parts.size(); ++i) {
      int right = text.right();
      // A part ends one pixel before the next heading, and the last part runs to the right edge.
      // With headings at 300 and 400 and the line starting at 0, the first part ends at 299, the
      // second covers 300 to 399, and the third starts at 400.
      if (i + 1 < parts.size() && static_cast<std::size_t>(i) < headings_.size())
        right = opt.rect.left() + TabStop(static_cast<std::size_t>(i)) - 1;
      // A heading may lie left of the text's start in a very narrow window; the width is then 0
      // instead of negative.
      const QRect cell(left, text.top(), std::max(0, right - left), text.height());
      painter->drawText(cell, Qt::AlignLeft | Qt::AlignVCenter, parts[i]);
      if (static_cast<std::size_t>(i) < headings_.size())
        left = opt.rect.left() + TabStop(static_cast<std::size_t>(i));
    }
    painter->restore();
  }

 private:
  // Pixels from the list's left edge to the heading's left edge.
  int TabStop(std::size_t i) const {
    // Headings and viewport have different parents, so their positions are compared in screen
    // coordinates. Working this out at every paint keeps the columns right after a resize.
    return headings_[i]->mapToGlobal(QPoint(0, 0)).x() - list_->viewport()->mapToGlobal(QPoint(0, 0)).x();
  }

  // Also the delegate's parent, which deletes it, so the pointer stays good for as long as lines
  // are painted.
  QListWidget* list_;
  std::array<QWidget*, 2> headings_;
};

CServicesDlg::CServicesDlg(QWidget* parent) : CDialog(parent) {
  setWindowTitle(QStringLiteral("Services"));
  setObjectName(QString::number(IDD_SERVICES));
  QLabel* services = MakeStatic(IDC_SERVICES_LABEL, QStringLiteral("Ser&vices"));
  QLabel* status = MakeStatic(IDC_STATUS_LABEL, QStringLiteral("Status"));
  QLabel* startup = MakeStatic(IDC_STARTUP_LABEL, QStringLiteral("Startup"));
  QListWidget* list = MakeListBox(IDC_SERVICE_LIST);
  services->setBuddy(list);
  list->setMinimumWidth(480);
  // A line is drawn in its columns, never wider than the list.
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setMinimumHeight(110);
  // The order given here is the order of the columns after the first: status, then startup.
  delegate_ = new ServiceLineDelegate(list, {status, startup});
  list->setItemDelegate(delegate_);

  auto* headings = new QHBoxLayout;
  // The stretch factors 7, 2 and 2 share the width: of 550 pixels about 350, 100 and 100. The
  // delegate follows the headings, so changing these moves the columns too.
  headings->addWidget(services, 7);
  headings->addWidget(status, 2);
  headings->addWidget(startup, 2);
  auto* left = new QVBoxLayout;
  left->addLayout(headings);
  left->addWidget(list);

  auto* buttons = new QVBoxLayout;
  buttons->addWidget(MakeButton(IDC_SERVICES_CLOSE, QStringLiteral("&Close"), true));
  buttons->addWidget(MakeButton(IDC_SERVICE_START, QStringLiteral("&Start")));
  buttons->addWidget(MakeButton(IDC_SERVICE_STOP, QStringLiteral("S&top")));
  buttons->addWidget(MakeButton(IDC_SERVICE_REFRESH, QStringLiteral("&Refresh")));
  buttons->addStretch();

  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 1);
  layout->addLayout(buttons);

  OnButton(IDC_SERVICES_CLOSE, [this] { OnClose(); });
  OnButton(IDC_SERVICE_START, [this] { OnStart(); });
  OnButton(IDC_SERVICE_STOP, [this] { OnStop(); });
  OnButton(IDC_SERVICE_REFRESH, [this] { OnRefresh(); });
}

void CServicesDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  // Binds m_list to the list box. Until an exchange has run, m_list is null.
  DDX_Control(dx, IDC_SERVICE_LIST, m_list);
}

bool CServicesDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  OnRefresh();
  return true;
}

// Gives -1 when nothing is selected: OnStart and OnStop then do nothing, and OnRefresh selects the
// first line.
int CServicesDlg::SelectedLine() const {
  const QList<QListWidgetItem*> selected = m_list->selectedItems();
  return selected.isEmpty() ? -1 : m_list->row(selected.front());
}

void CServicesDlg::OnClose() { EndDialog(IDOK); }

void CServicesDlg::OnRefresh() {
  // Runs the exchange that binds m_list if that has not happened yet, since everything below uses
  // it.
  if (m_list == nullptr) UpdateData(false);
  // A failed status query leaves the old lines standing. This return comes before updates are
  // switched off, so the list cannot be left frozen.
  if (adm_functions.adm_Kalstatus() != 0) return;
  // Must be read before clear, which drops the selection.
  const int selected = SelectedLine();
  m_list->setUpdatesEnabled(false);
  m_list->clear();
  const QString started = LoadString(IDS_SERVICE_STARTED);
  int row = 0;
  // The row variable is the cursor: each call moves it on and the getters below read the service
  // it names. Any nonzero status ends the loop.
  for (MV_Status st = GetFirstService(&row); st == 0; st = GetNextService(&row)) {
    char name[kServiceTextSize] = {};
    char type[kServiceTextSize] = {};
    std::uint32_t instances = 0;
    if (GetServiceDisplayName(row, name, sizeof name) != 0 || GetServiceInstances(row, &instances) != 0 ||
        GetServiceStartType(row, type, sizeof type) != 0)
      continue;
    // The delegate depends on this form: name, status and startup type, parted by tabs. The status
    // part is empty unless at least one instance runs.
    m_list->addItem(QString::fromLocal8Bit(name) + QLatin1Char('\t') + (instances > 0 ? started : QString()) +
                    QLatin1Char('\t') + QString::fromLocal8Bit(type));
  }
  m_list->setCurrentRow(selected >= 0 ? selected : 0);
  m_list->setUpdatesEnabled(true);
}

void CServicesDlg::OnStart() {
  CWaitCursor wait;
  const int row = SelectedLine();
  if (row < 0) return;
  (void)adm_functions.adm_Kalstart(row);
  // The result of the start is not looked at; the refreshed status column shows whether the
  // service runs.
  OnRefresh();
}

void CServicesDlg::OnStop() {
  CWaitCursor wait;
  int row = SelectedLine();
  if (row < 0) return;
  // The session lives in the engine, which needs the lock manager.
  MV_Status st = 0;
  // Signing out comes first, while both services still run. If it fails, the service is not
  // stopped and the session stays usable; other services are stopped without a sign-out.
  if (row == kLockManagerRow || row == kEngineRow) st = theApp().SignOut();
  if (st == 0) (void)adm_functions.adm_Kalstop(&row);
  OnRefresh();
}

}  // namespace admin
