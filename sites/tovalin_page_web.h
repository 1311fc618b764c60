#pragma once
// The "web" tab: any http or https page, typed into an address line above the browser. No
// service rule: the general video finder answers for every page. Its home is a page of the
// program's own that says what the tab is for (no network). The first showing loads the
// last address of the previous run, when there is one.
#include "sites/tovalin_page.h"

class QLineEdit;

class CTovalinPageWeb : public CTovalinPage {
    Q_OBJECT
public:
    explicit CTovalinPageWeb(QWidget* parent = nullptr);

    // The address the first showing loads instead of the home page (an http or https
    // address; anything else is ignored).
    void SetStartAddress(const std::string& address);
    // The last http or https address the tab showed (or the start address): what the
    // configuration keeps.
    const std::string& LastAddress() const { return m_strLastAddress; }

    QLineEdit* AddressLine() const { return m_pAddressLine; }
    // Loads the address line's text (Enter does this). A bare host gets "https://"; any
    // other scheme is refused with a note in the status line. false when refused.
    bool LoadTypedAddress();

    // The markup of the home page.
    static std::string HomeHtml();

protected:
    void ShowHome(CHtmlViewEx& view) override;
    void OnLocationChanged(const std::string& location) override;
    std::string DisplayAddress(const std::string& location) const override;

private:
    QLineEdit* m_pAddressLine = nullptr;
    std::string m_strLastAddress;
    bool m_bStartPending = false;  // the first showing loads m_strLastAddress
};
