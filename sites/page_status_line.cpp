#include "sites/page_status_line.h"

#include <QHBoxLayout>
#include <QLabel>

#include "sites/video_finder.h"

CPageStatusLine::CPageStatusLine(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 1, 2, 1);
    layout->setSpacing(8);
    m_pAddress = new QLabel(this);
    m_pAddress->setTextFormat(Qt::PlainText);
    m_pAddress->setMinimumWidth(1);
    m_pAddress->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_pState = new QLabel(this);
    m_pState->setTextFormat(Qt::PlainText);
    m_pState->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(m_pAddress, 1);
    layout->addWidget(m_pState, 0);
    setFixedHeight(fontMetrics().height() + 4);
}

std::string CPageStatusLine::TextFor(State state, int percent, int kind)
{
    switch (state) {
    case Idle: return std::string();
    case Loading: return "불러오는 중 " + std::to_string(percent) + "%";
    case Resolving: return "동영상 찾는 중…";
    case Found:
        return kind == VIDEO_HLS    ? "동영상을 찾았습니다 (HLS 스트림)"
               : kind == VIDEO_DASH ? "동영상을 찾았습니다 (DASH 스트림)"
                                    : "동영상을 찾았습니다";
    case NotFound: return "이 페이지에서 동영상을 찾지 못했습니다";
    case Unsavable: return "이 페이지의 동영상은 저장할 수 없습니다.";
    case ClickToPlay: return "재생을 누르면 나타날 수 있습니다";
    case Failed: return "페이지를 열 수 없습니다";
    case BadAddress: return "http 또는 https 주소를 넣으세요";
    }
    return std::string();
}

void CPageStatusLine::SetAddress(const std::string& address)
{
    m_address = address;
    ShowAddress();
}

void CPageStatusLine::SetLoading(int percent)
{
    m_state = Loading;
    m_pState->setText(QString::fromStdString(TextFor(Loading, percent)));
}

void CPageStatusLine::SetState(State state, int kind)
{
    m_state = state;
    m_pState->setText(QString::fromStdString(TextFor(state, 0, kind)));
}

std::string CPageStatusLine::StateText() const
{
    return m_pState->text().toStdString();
}

void CPageStatusLine::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    ShowAddress();
}

void CPageStatusLine::ShowAddress()
{
    const QString full = QString::fromStdString(m_address);
    m_pAddress->setToolTip(full);
    m_pAddress->setText(m_pAddress->fontMetrics().elidedText(full, Qt::ElideMiddle, m_pAddress->width()));
}
