#include "app/about_dlg.h"

#include "platform/dialog_builder.h"
#include "util/system_helpers.h"

#include <QLabel>
#include <QPushButton>

namespace {
constexpr int IDC_VERSION = 1024;
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    BuildDialog(this, IDD_ABOUTBOX);
    connect(GetDlgItemAs<QPushButton>(this, IDOK), &QPushButton::clicked, this, &CAboutDlg::accept);
}

int CAboutDlg::DoModal()
{
    return exec();
}

void CAboutDlg::showEvent(QShowEvent* event)
{
    // Initialised once, just before it first appears, however it is shown.
    if (!m_initialised) {
        m_initialised = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void CAboutDlg::OnInitDialog()
{
    m_version = QStringLiteral("Version : %1").arg(QString::fromUtf8(GetModuleVersionText().c_str()));
    GetDlgItemAs<QLabel>(this, IDC_VERSION)->setText(m_version);
}
