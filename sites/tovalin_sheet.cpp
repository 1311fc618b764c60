#include "sites/tovalin_sheet.h"

#include <QCloseEvent>

#include "resources/string_table.h"

CTovalinSheet::CTovalinSheet(const std::string& caption, QWidget* parent, int selectedPage,
                             const std::string& webAddress)
    : QTabWidget(parent)
{
    setWindowTitle(QString::fromStdString(caption));
    m_pageWeb.SetStartAddress(webAddress);
    CTovalinPage* pages[kPageCount] = {&m_pageMNCast, &m_pageDaum, &m_pageAndu, &m_pageYouTube, &m_pageWeb};
    for (int i = 0; i < kPageCount; ++i) {
        pages[i]->SetVideoInfoReceiver(parent);
        addTab(pages[i], QString::fromStdString(TabCaption(i)));
    }
    if (selectedPage < 0 || selectedPage >= kPageCount)
        selectedPage = 0;
    setCurrentIndex(selectedPage);
    // Only now do tab changes activate pages, so the first tab added is not loaded by mistake.
    connect(this, &QTabWidget::currentChanged, this, [this](int index) {
        if (CTovalinPage* page = GetPage(index))
            page->OnSetActive();
    });
    GetPage(selectedPage)->OnSetActive();
}

CTovalinSheet::~CTovalinSheet()
{
    // The pages are members: take them out of the tab widget before they go.
    disconnect(this, &QTabWidget::currentChanged, nullptr, nullptr);
    while (count() > 0)
        removeTab(0);
    m_pageWeb.setParent(nullptr);
    m_pageYouTube.setParent(nullptr);
    m_pageAndu.setParent(nullptr);
    m_pageDaum.setParent(nullptr);
    m_pageMNCast.setParent(nullptr);
}

std::string CTovalinSheet::TabCaption(int index) const
{
    if (index == kWebPage)
        return kWebCaption;
    if (index < 0 || index >= kPageCount)
        return std::string();
    return LoadResString(102 + static_cast<unsigned>(index));
}

CTovalinPage* CTovalinSheet::GetPage(int index) const
{
    return qobject_cast<CTovalinPage*>(widget(index));
}

void CTovalinSheet::SetActivePage(int index)
{
    if (index < 0 || index >= count())
        return;
    if (index == currentIndex())
        GetPage(index)->OnSetActive();
    else
        setCurrentIndex(index);
}

void CTovalinSheet::SetVideoInfoReceiver(QObject* receiver)
{
    for (int i = 0; i < count(); ++i)
        GetPage(i)->SetVideoInfoReceiver(receiver);
}

int CTovalinSheet::RunOnActivePage(int (CTovalinPage::*command)())
{
    CTovalinPage* page = GetActivePage();
    return page ? (page->*command)() : 0;
}

int CTovalinSheet::GoBack()
{
    return RunOnActivePage(&CTovalinPage::GoBack);
}

int CTovalinSheet::GoForward()
{
    return RunOnActivePage(&CTovalinPage::GoForward);
}

int CTovalinSheet::Refresh()
{
    return RunOnActivePage(&CTovalinPage::Refresh);
}

int CTovalinSheet::GoHome()
{
    return RunOnActivePage(&CTovalinPage::GoHome);
}

void CTovalinSheet::closeEvent(QCloseEvent* event)
{
    // The sheet lives exactly as long as the main window.
    event->ignore();
}
