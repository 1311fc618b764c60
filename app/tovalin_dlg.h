#pragma once
// The main window: site sheet, video facts of the shown page, save folder, download list
// and progress, and the commands that turn them into jobs.
#include "app/download_list.h"
#include "convert/video_converter.h"
#include "download/internet_download.h"
#include "settings/config_values.h"

#include <QDialog>
#include <QEvent>

#include <cstdint>
#include <memory>
#include <string>

class CAppConfig;
class CResizableLayout;
class CTovalinSheet;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

// Posted by the window to itself: start the job of row 0.
inline constexpr int WM_START_NEXT_JOB = 2028;

class CTovalinDlg : public QDialog {
    Q_OBJECT
public:
    // Control ids of template 102.
    enum : int {
        IDC_SHEET_FRAME = 1005,
        IDC_BACK = 1006,
        IDC_FORWARD = 1007,
        IDC_REFRESH = 1008,
        IDC_FLV_URL = 1010,
        IDC_TITLE = 1011,
        IDC_PROGRESS = 1012,
        IDC_DOWNLOAD = 1013,
        IDC_STATUS = 1014,
        IDC_SETTINGS = 1015,
        IDC_HOME = 1016,
        IDC_SAVE_FOLDER = 1017,
        IDC_BROWSE = 1018,
        IDC_ABOUT = 1019,
        IDC_OPEN_FOLDER = 1020,
        IDC_LIST = 1025,
        IDC_DELETE = 1026,
        IDC_ADD = 1027,
    };

    // values: the program's configuration; config writes it at destruction (may be null).
    CTovalinDlg(ConfigValues& values, CAppConfig* config, QWidget* parent = nullptr);
    // Stores the active tab, writes the configuration, destroys the jobs and the sheet.
    ~CTovalinDlg() override;

    // Commands.
    void OnBack();
    void OnForward();
    void OnRefresh();
    void OnHome();
    void OnSettings();
    void OnAbout();
    void OnBrowse();
    void OnOpenFolder();
    void OnAdd();
    void OnDelete();
    void DownloadOrStop();

    // The queue runner. Reports of the download worker and the encoder threads are posted
    // to the window as events and handled here, on the window's thread, in arrival order.
    void StartNextJob();
    void StartConversion();
    void ShowAllDone();
    void ShowCancelled();
    static int OnDownloadNotify(int jobId, int code, int reserved, int percent, uint32_t bytesRead,
                                uint32_t totalBytes, void* notifyWnd);
    static int OnConvertEvent(void* context, const ConvertEvent* event);

    // Enabling of 1013, 1027 and 1026; run whenever the event loop is about to wait.
    void UpdateCommandUI();

    // fromControls: copy the three edits into the fields; else show the fields.
    void UpdateData(bool fromControls);

    // The page facts: what WM_PAGE_VIDEOINFO carries.
    void OnPageVideoInfo(const std::string& flvUrl, const std::string& title);

    CDownloadList& List() { return m_list; }
    CTovalinSheet* Sheet() const { return sheet.get(); }
    const std::string& FlvUrl() const { return flvUrl; }
    const std::string& Title() const { return title; }
    const std::string& SaveFolder() const { return saveFolder; }
    bool IsBusy() const { return busy != 0; }
    bool IsConverting() const { return converting != 0; }
    std::string StatusText() const;
    int ProgressPosition() const;
    std::string DownloadButtonText() const;

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    // Enter never closes the window.
    void accept() override {}

private:
    friend struct TovalinDlgTestAccess;

    void BuildControls();
    void ConnectCommands();
    void CreateSheet();
    void PlaceSheet();
    // A browser command of the sheet, under the wait cursor; nothing without a sheet.
    void RunBrowserCommand(int (CTovalinSheet::*command)());
    bool ValidateSaveFolder();
    void HandleDownloadReport(int serial, int code, int percent, uint32_t bytesRead, uint32_t totalBytes);
    void HandleConvertEvent(const ConvertEvent& event);
    void ShowConversionFailed();
    void SetIdle();
    void SetStatus(const std::string& text);
    void FinishCurrentRow();
    void PostStartNextJob();
    bool FocusInsideSheet() const;
    static bool PathExists(const std::string& path);

    ConfigValues& m_values;
    CAppConfig* m_config;

    // Bound controls.
    QTreeWidget* listCtrl = nullptr;
    QProgressBar* progressCtrl = nullptr;
    QLineEdit* m_flvEdit = nullptr;
    QLineEdit* m_titleEdit = nullptr;
    QLineEdit* m_folderEdit = nullptr;
    QLabel* m_statusLabel = nullptr;
    QFrame* m_sheetFrame = nullptr;
    QPushButton* m_downloadButton = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_deleteButton = nullptr;
    CResizableLayout* m_layout = nullptr;

    std::string flvUrl;
    std::string title;
    std::string saveFolder;

    CDownloadList m_list;
    std::unique_ptr<CTovalinSheet> sheet;

    // Queue state.
    uint32_t nextId = 1;
    DownloadJob* currentJob = nullptr;
    int currentRow = -1;
    int busy = 0;
    int converting = 0;
    int stopRequested = 0;

    // The download the reports belong to: m_nJobId of the downloader is set to it at every
    // start, so a late report of a stopped download is told apart from the next one.
    int m_downloadSerial = 0;
    // The running job's conversion was started (its outputPath is the converter's).
    bool m_conversionStarted = false;
    bool m_stopping = false;

    // Declared last: destroyed first, they stop their threads before anything else goes.
    CVideoConverter converter;
    CInternetDownload downloader;
};
