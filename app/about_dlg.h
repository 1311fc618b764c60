#pragma once
// The about box "Tovalin 정보" (template 100): icon, version line and the maker lines.
// OK and Esc close it; nothing is returned or stored.
#include <QDialog>
#include <QString>

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    // Runs the box modally. Showing it in any way (exec(), show()) first runs OnInitDialog.
    int DoModal();
    // "Version : %s" with GetModuleVersionText(), copied into label 1024.
    void OnInitDialog();

    QString m_version;  // starts empty

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool m_initialised = false;
};
