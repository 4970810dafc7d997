#include "admin/security.h"

namespace admin {

CInfoSecurityPage::CInfoSecurityPage(BaseAccess* session, QWidget* parent)
    : CPropertyPage(QStringLiteral("Security"), parent), m_session(session) {
  setObjectName(QString::number(IDD_NODE_SECURITY));
}

CInfoSecurityPage::~CInfoSecurityPage() = default;

bool CInfoSecurityPage::OnInitDialog() { return CPropertyPage::OnInitDialog(); }
bool CInfoSecurityPage::OnApply() { return CPropertyPage::OnApply(); }
bool CInfoSecurityPage::OnSetActive() { return CPropertyPage::OnSetActive(); }
bool CInfoSecurityPage::OnKillActive() { return CPropertyPage::OnKillActive(); }
void CInfoSecurityPage::DoDataExchange(CDataExchange* dx) { CPropertyPage::DoDataExchange(dx); }
void CInfoSecurityPage::OnItemchangedGrantList() {}
void CInfoSecurityPage::OnRightClicked(std::uint32_t /*bit*/) {}
void CInfoSecurityPage::OnAdd() {}
void CInfoSecurityPage::OnDelete() {}
void CInfoSecurityPage::AddGrant(const KalItem& /*item*/) {}

}  // namespace admin
