#include "sites/tovalin_page_web.h"

#include <QLineEdit>
#include <QWebEngineView>

#include "sites/web_address.h"

CTovalinPageWeb::CTovalinPageWeb(QWidget* parent) : CTovalinPage(parent)
{
    SetServices({}, kWebSite);
    m_pAddressLine = new QLineEdit(this);
    m_pAddressLine->setPlaceholderText(QStringLiteral("주소 (http:// 또는 https://)"));
    m_pAddressLine->setClearButtonEnabled(true);
    connect(m_pAddressLine, &QLineEdit::returnPressed, this, &CTovalinPageWeb::LoadTypedAddress);
    SetTopBar(m_pAddressLine);
}

void CTovalinPageWeb::SetStartAddress(const std::string& address)
{
    if (!IsHttpAddress(address))
        return;
    m_strLastAddress = address;
    m_bStartPending = true;
    m_pAddressLine->setText(QString::fromStdString(address));
}

bool CTovalinPageWeb::LoadTypedAddress()
{
    const std::string address = NormalizeTypedAddress(m_pAddressLine->text().toStdString());
    if (address.empty()) {
        SetStatus(CPageStatusLine::BadAddress);
        return false;
    }
    m_pAddressLine->setText(QString::fromStdString(address));
    if (!HasLiveView())
        OnSetActive();
    m_bStartPending = false;
    m_pHtmlView->Navigate2(address);
    return true;
}

std::string CTovalinPageWeb::HomeHtml()
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>웹</title>"
           "<style>body{font-family:sans-serif;margin:24px;color:#333}h2{font-size:18px}"
           "p{font-size:14px;line-height:1.6}</style></head><body>"
           "<h2>웹: 어느 사이트에서나 동영상 받기</h2>"
           "<p>동영상이 있는 웹 페이지의 주소를 위 주소 칸에 넣고 Enter를 누르세요.</p>"
           "<p>페이지에서 동영상을 찾으면 제목과 주소가 창의 칸에 나타나고, "
           "추가 버튼으로 목록에 넣어 받을 수 있습니다. "
           "아래 줄에 페이지를 읽는 상태와 동영상을 찾았는지가 보입니다.</p>"
           "</body></html>";
}

void CTovalinPageWeb::ShowHome(CHtmlViewEx& view)
{
    if (m_bStartPending) {
        m_bStartPending = false;
        view.Navigate2(m_strLastAddress);
        return;
    }
    view.Browser()->setHtml(QString::fromStdString(HomeHtml()));
}

void CTovalinPageWeb::OnLocationChanged(const std::string& location)
{
    if (IsHttpAddress(location)) {
        m_strLastAddress = location;
        m_pAddressLine->setText(QString::fromStdString(location));
    } else {
        m_pAddressLine->clear();
    }
}

std::string CTovalinPageWeb::DisplayAddress(const std::string& location) const
{
    return IsHttpAddress(location) ? location : std::string();
}
