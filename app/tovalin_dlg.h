#pragma once
// The main window: site sheet, video facts of the shown page, save folder, download list
// and progress, and the commands that turn them into jobs.
#include "app/download_list.h"
#include "app/job_sessions.h"
#include "app/queue_host.h"
#include "queue/download_queue.h"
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

class CTovalinDlg : public QDialog, private IQueueView {
    Q_OBJECT
public:
    // Control ids of template 102.
    enum : int {
        IDC_SHEET_FRAME = 1005,
        IDC_BACK = 1006,
        IDC_FORWARD = 1007,
        IDC_REFRESH = 1008,
        IDC_FLV_URL = 1010,
        IDC_FLV_URL_LABEL = 1029,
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
    // journalPath: where the download list is kept between runs.
    CTovalinDlg(ConfigValues& values, CAppConfig* config, QWidget* parent = nullptr,
                const std::string& journalPath = CQueueJournal::DefaultPath());
    // Stops the list (its unfinished jobs stay in the journal), stores the active tab,
    // writes the configuration and destroys the sheet.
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
    // Starts the jobs an earlier run left, when there are any and the list is idle.
    void ResumeRestoredList();

    // Enabling of 1013, 1027 and 1026; run whenever the event loop is about to wait.
    void UpdateCommandUI();

    // fromControls: copy the three edits into the fields; else show the fields.
    void UpdateData(bool fromControls);

    // The page facts: what WM_PAGE_VIDEOINFO carries (kind: VIDEO_FILE or VIDEO_HLS).
    void OnPageVideoInfo(const std::string& flvUrl, const std::string& title, int kind = 0,
                         const std::string& pageUrl = {}, const std::string& referer = {});

    CDownloadList& List() { return m_list; }
    CDownloadQueue& Queue() { return *m_queue; }
    CTovalinSheet* Sheet() const { return sheet.get(); }
    const std::string& FlvUrl() const { return flvUrl; }
    const std::string& Title() const { return title; }
    const std::string& SaveFolder() const { return saveFolder; }
    bool IsBusy() const { return m_queue->IsRunning(); }
    bool IsConverting() const { return m_queue->IsConverting(); }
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
    void SetStatus(const std::string& text);
    // Closing while the list runs asks first; true when the window may go.
    bool ConfirmClose();
    bool FocusInsideSheet() const;
    std::string SiteCaption(int site) const;
    static bool PathExists(const std::string& path);

    // What the queue shows.
    void OnJobAdded(const DownloadJob& job) override;
    void OnJobRemoved(uint32_t id) override;
    void OnJobChanged(const DownloadJob& job) override;
    void OnProgress(const std::string& label, int percent) override;
    void OnRunningChanged(bool running) override;
    void OnMessage(unsigned stringId, const std::string& text) override;
    void OnSaveFolderProblem(unsigned stringId) override;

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
    MediaKind m_mediaKind = MediaKind::File;  // of the video the page shows
    std::string m_pageUrl;  // the page the shown video was found on
    std::string m_referer;  // the page or frame its requests name as Referer
    std::string m_shownFlvUrl;  // the address the page gave, before any edit

    // Outlives the queue, which asks it for sessions and fresh addresses.
    CJobSessions m_sessions;

    // Declared last: destroyed first, it stops its engines before anything else goes.
    CQueueHost m_queueHost{this};
    std::unique_ptr<CDownloadQueue> m_queue;
};
