#pragma once
// The tabbed site sheet of the main window: the four service pages in a fixed order
// (MNCast, Daum, Andu, YouTube; captions 102 to 105), then the "web" tab for any address.
// A page's browser view and home page are created the first time its tab is shown. The
// pages send WM_PAGE_VIDEOINFO to the sheet's parent (the main window) unless another
// receiver is set.
//
//   m_pSheet = std::make_unique<CTovalinSheet>("", this, config.window, config.webAddress);
//   m_pSheet->setGeometry(frame1005->geometry());
//   ...
//   config.webAddress = m_pSheet->WebAddress();  // before the configuration is saved
#include <QTabWidget>
#include <string>

#include "sites/tovalin_page_andu.h"
#include "sites/tovalin_page_daum.h"
#include "sites/tovalin_page_mncast.h"
#include "sites/tovalin_page_web.h"
#include "sites/tovalin_page_youtube.h"

class CTovalinSheet : public QTabWidget {
    Q_OBJECT
public:
    static constexpr int kPageCount = 5;
    static constexpr int kWebPage = 4;  // the "web" tab's index
    static constexpr const char* kWebCaption = "웹";

    // Builds the five tabs and shows `selectedPage` (0 to 4; anything else shows tab 0),
    // which creates its view and loads its home page. `caption` is the sheet's window title.
    // `webAddress`: the web tab's last address of the previous run, loaded when that tab is
    // first shown (empty: its home page).
    CTovalinSheet(const std::string& caption, QWidget* parent, int selectedPage,
                  const std::string& webAddress = {});
    ~CTovalinSheet() override;

    CTovalinPage* GetPage(int index) const;
    CTovalinPageWeb* GetWebPage() { return &m_pageWeb; }
    // The web tab's last address (what the configuration keeps).
    std::string WebAddress() const { return m_pageWeb.LastAddress(); }
    // The caption of tab `index` (empty for none).
    std::string TabCaption(int index) const;
    int GetActiveIndex() const { return currentIndex(); }
    CTovalinPage* GetActivePage() const { return GetPage(currentIndex()); }
    // Shows tab `index`; activating the shown tab again resends its values.
    void SetActivePage(int index);

    // The receiver of every page's WM_PAGE_VIDEOINFO (the parent by default).
    void SetVideoInfoReceiver(QObject* receiver);

    // The active page's browser commands; 0 when it has no live view.
    int GoBack();
    int GoForward();
    int Refresh();
    int GoHome();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    int RunOnActivePage(int (CTovalinPage::*command)());

    CTovalinPageMNCast m_pageMNCast;
    CTovalinPageDaum m_pageDaum;
    CTovalinPageAndu m_pageAndu;
    CTovalinPageYouTube m_pageYouTube;
    CTovalinPageWeb m_pageWeb;
};
