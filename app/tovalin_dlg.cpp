#include "app/tovalin_dlg.h"
#include "platform/wait_cursor.h"

#include "app/about_dlg.h"
#include "convert/encoder_install.h"
#include "convert/settings_dlg.h"
#include "platform/dialog_builder.h"
#include "platform/folder_browser.h"
#include "platform/message_box.h"
#include "platform/program_icon.h"
#include "platform/resizable_layout.h"
#include "resources/string_table.h"
#include "settings/app_config.h"
#include "sites/page_video_info_event.h"
#include "sites/tovalin_sheet.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>
#include <QUrl>

#include <cstdio>
#include <filesystem>

namespace {
// Texts of the string table used here.
enum : unsigned {
    IDS_ABOUTBOX = 101,
    IDS_SITE_CAPTION_FIRST = 102,
    IDS_NO_FLV_URL = 111,
    IDS_CHOOSE_FOLDER = 112,
    IDS_NO_SAVE_FOLDER = 113,
    IDS_DOWNLOAD = 114,
    IDS_STOP = 115,
    IDS_SAVE_FOLDER_MISSING = 116,
    IDS_ALL_DONE = 117,
    IDS_CANCELLED = 118,
    IDS_CONVERT_FAILED = 119,
    IDS_DOWNLOADING = 120,
    IDS_CONVERTING = 121,
    IDS_NO_TITLE = 122,
    IDS_CLOSE_WHILE_BUSY = 123,
    IDS_FOLDER_NOT_FOUND = 125,
    IDS_NOTHING_TO_DOWNLOAD = 134,
};

// A report of the download worker, carried to the window's thread.
class DownloadReportEvent : public QEvent {
public:
    static QEvent::Type EventType()
    {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    DownloadReportEvent(int serial, int code, int percent, uint32_t bytesRead, uint32_t totalBytes)
        : QEvent(EventType()), serial(serial), code(code), percent(percent), bytesRead(bytesRead),
          totalBytes(totalBytes)
    {
    }
    int serial, code, percent;
    uint32_t bytesRead, totalBytes;
};

// An event of the converter, carried to the window's thread.
class ConvertReportEvent : public QEvent {
public:
    static QEvent::Type EventType()
    {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    explicit ConvertReportEvent(const ConvertEvent& e) : QEvent(EventType()), report(e) {}
    ConvertEvent report;
};

void DeleteFile(const std::string& path)
{
    std::error_code ec;
    if (!path.empty())
        std::filesystem::remove(path, ec);
}

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

}

CTovalinDlg::CTovalinDlg(ConfigValues& values, CAppConfig* config, QWidget* parent)
    : QDialog(parent)
    , m_values(values)
    , m_config(config)
{
    // 1. the dialog from its template
    BuildControls();
    // 2. no system menu of our own on this desktop: "Tovalin..." sits in the window's
    //    context menu instead (contextMenuEvent).
    // 3. the icon
    setWindowIcon(ProgramIcon());
    // 4. download reports
    downloader.SetCallback(&CTovalinDlg::OnDownloadNotify, this);
    downloader.SetPendingEventsProc([] { QCoreApplication::processEvents(); });
    // 5. the site sheet, showing the remembered tab first
    CreateSheet();
    // 6. anchors, taken at the template's size
    m_layout = new CResizableLayout(this);
    m_layout->AddAnchor(IDC_SHEET_FRAME, TOP_LEFT, BOTTOM_RIGHT);
    m_layout->AddAnchor(IDC_LIST, TOP_RIGHT, BOTTOM_RIGHT);
    for (int id : {int(IDC_DOWNLOAD), int(IDC_ADD), int(IDC_DELETE), 1028, int(IDC_STATUS), int(IDC_PROGRESS)})
        m_layout->AddAnchor(id, TOP_RIGHT);
    connect(m_layout, &CResizableLayout::Arranged, this, &CTovalinDlg::PlaceSheet);
    // 7. the sheet over frame 1005
    PlaceSheet();
    // 8. maximised
    setWindowState(windowState() | Qt::WindowMaximized);
    // 9. the save folder
    saveFolder = m_values.saveFolder;
    // 10. conversion reports
    converter.SetCallback(this, &CTovalinDlg::OnConvertEvent);
    // 11. without the encoder every job of this run stays an FLV job
    if (!IsEncoderInstalled())
        m_values.options.fileType = 0;
    // 12. the list columns
    m_list.SetupView(listCtrl);
    // 13.
    UpdateData(false);
    ConnectCommands();
    // The idle moment of the loop: the loop is about to wait for more events.
    if (auto* dispatcher = QAbstractEventDispatcher::instance(thread()))
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &CTovalinDlg::UpdateCommandUI);
    UpdateCommandUI();
}

CTovalinDlg::~CTovalinDlg()
{
    if (auto* dispatcher = QAbstractEventDispatcher::instance(thread()))
        disconnect(dispatcher, nullptr, this, nullptr);
    // 2. the active tab is remembered
    if (sheet) {
        m_values.window = sheet->GetActiveIndex();
        m_values.webAddress = sheet->WebAddress();
    }
    // 3. the configuration file; a failed write leaves the old file and says nothing
    if (m_config)
        m_config->Save();
    // 4. the jobs
    currentJob = nullptr;
    m_list.DeleteAllJobs();
    // 5. the sheet
    sheet.reset();
}

void CTovalinDlg::BuildControls()
{
    BuildDialog(this, IDD_TOVALIN_DIALOG);
    listCtrl = GetDlgItemAs<QTreeWidget>(this, IDC_LIST);
    progressCtrl = GetDlgItemAs<QProgressBar>(this, IDC_PROGRESS);
    m_flvEdit = GetDlgItemAs<QLineEdit>(this, IDC_FLV_URL);
    m_titleEdit = GetDlgItemAs<QLineEdit>(this, IDC_TITLE);
    m_folderEdit = GetDlgItemAs<QLineEdit>(this, IDC_SAVE_FOLDER);
    m_statusLabel = GetDlgItemAs<QLabel>(this, IDC_STATUS);
    m_sheetFrame = GetDlgItemAs<QFrame>(this, IDC_SHEET_FRAME);
    m_downloadButton = GetDlgItemAs<QPushButton>(this, IDC_DOWNLOAD);
    m_addButton = GetDlgItemAs<QPushButton>(this, IDC_ADD);
    m_deleteButton = GetDlgItemAs<QPushButton>(this, IDC_DELETE);
    if (progressCtrl) {
        progressCtrl->setRange(0, 100);
        progressCtrl->setValue(0);
    }
    // Enter must not press a button: no button becomes the default on focus.
    for (QPushButton* b : findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
        b->setAutoDefault(false);
}

void CTovalinDlg::ConnectCommands()
{
    struct Command {
        int id;
        void (CTovalinDlg::*handler)();
    };
    static constexpr Command kCommands[] = {
        {IDC_BACK, &CTovalinDlg::OnBack},
        {IDC_FORWARD, &CTovalinDlg::OnForward},
        {IDC_REFRESH, &CTovalinDlg::OnRefresh},
        {IDC_HOME, &CTovalinDlg::OnHome},
        {IDC_SETTINGS, &CTovalinDlg::OnSettings},
        {IDC_ABOUT, &CTovalinDlg::OnAbout},
        {IDC_BROWSE, &CTovalinDlg::OnBrowse},
        {IDC_OPEN_FOLDER, &CTovalinDlg::OnOpenFolder},
        {IDC_ADD, &CTovalinDlg::OnAdd},
        {IDC_DELETE, &CTovalinDlg::OnDelete},
        {IDC_DOWNLOAD, &CTovalinDlg::DownloadOrStop},
    };
    for (const Command& c : kCommands) {
        if (auto* button = GetDlgItemAs<QPushButton>(this, c.id)) {
            auto handler = c.handler;
            connect(button, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
        }
    }
}

void CTovalinDlg::CreateSheet()
{
    sheet = std::make_unique<CTovalinSheet>("", this, m_values.window, m_values.webAddress);
    sheet->show();
}

void CTovalinDlg::PlaceSheet()
{
    if (!sheet || !m_sheetFrame)
        return;
    sheet->setGeometry(m_sheetFrame->geometry());
    sheet->update();
}

void CTovalinDlg::UpdateData(bool fromControls)
{
    struct Binding {
        QLineEdit* edit;
        std::string* field;
    };
    const Binding bindings[] = {{m_flvEdit, &flvUrl}, {m_titleEdit, &title}, {m_folderEdit, &saveFolder}};
    for (const Binding& b : bindings) {
        if (!b.edit)
            continue;
        if (fromControls) {
            *b.field = b.edit->text().toStdString();
        } else {
            const QString text = Q(*b.field);
            if (b.edit->text() != text) {
                b.edit->setText(text);
                b.edit->setCursorPosition(0);
            }
        }
    }
}

void CTovalinDlg::UpdateCommandUI()
{
    UpdateData(true);
    auto enable = [](QWidget* w, bool on) {
        if (w && w->isEnabled() != on)
            w->setEnabled(on);
    };
    enable(m_downloadButton, m_list.RowCount() > 0);
    enable(m_addButton, !flvUrl.empty());
    enable(m_deleteButton, m_list.SelectedCount() > 0);
}

bool CTovalinDlg::event(QEvent* e)
{
    const int type = static_cast<int>(e->type());
    if (type == WM_START_NEXT_JOB) {
        StartNextJob();
        return true;
    }
    if (type == WM_PAGE_VIDEOINFO) {
        auto* info = static_cast<CPageVideoInfoEvent*>(e);
        OnPageVideoInfo(info->FlvUrl(), info->Title());
        return true;
    }
    if (e->type() == DownloadReportEvent::EventType()) {
        auto* r = static_cast<DownloadReportEvent*>(e);
        HandleDownloadReport(r->serial, r->code, r->percent, r->bytesRead, r->totalBytes);
        return true;
    }
    if (e->type() == ConvertReportEvent::EventType()) {
        HandleConvertEvent(static_cast<ConvertReportEvent*>(e)->report);
        return true;
    }
    return QDialog::event(e);
}

void CTovalinDlg::OnPageVideoInfo(const std::string& newFlvUrl, const std::string& newTitle)
{
    flvUrl = newFlvUrl;
    title = newTitle;
    UpdateData(false);
}

bool CTovalinDlg::FocusInsideSheet() const
{
    QWidget* focus = QApplication::focusWidget();
    return sheet && focus && (focus == sheet.get() || sheet->isAncestorOf(focus));
}

void CTovalinDlg::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        e->accept();  // Enter does nothing
        return;
    case Qt::Key_Escape:
        // Keys typed into the browser belong to the browser.
        if (FocusInsideSheet()) {
            e->accept();
            return;
        }
        reject();  // Esc closes at once, without the running-job question
        return;
    default:
        QDialog::keyPressEvent(e);
    }
}

void CTovalinDlg::closeEvent(QCloseEvent* e)
{
    if (busy) {
        if (ShowMessageBox(IDS_CLOSE_WHILE_BUSY, MB_ICONQUESTION | MB_YESNO, this) != IDYES) {
            e->ignore();
            return;
        }
        DownloadOrStop();
    }
    QDialog::closeEvent(e);
}

void CTovalinDlg::contextMenuEvent(QContextMenuEvent* e)
{
    const std::string text = LoadResString(IDS_ABOUTBOX);
    if (text.empty()) {
        QDialog::contextMenuEvent(e);
        return;
    }
    QMenu menu(this);
    QAction* about = menu.addAction(Q(text));
    if (menu.exec(e->globalPos()) == about)
        OnAbout();
}

// Browser buttons: only while the sheet is alive.
void CTovalinDlg::RunBrowserCommand(int (CTovalinSheet::*command)())
{
    if (!sheet)
        return;
    CWaitCursor wait;
    (sheet.get()->*command)();
}

void CTovalinDlg::OnBack()
{
    RunBrowserCommand(&CTovalinSheet::GoBack);
}

void CTovalinDlg::OnForward()
{
    RunBrowserCommand(&CTovalinSheet::GoForward);
}

void CTovalinDlg::OnRefresh()
{
    RunBrowserCommand(&CTovalinSheet::Refresh);
}

void CTovalinDlg::OnHome()
{
    RunBrowserCommand(&CTovalinSheet::GoHome);
}

void CTovalinDlg::OnSettings()
{
    CSettingsDlg dlg(m_values.options, this);
    dlg.DoModal();
}

void CTovalinDlg::OnAbout()
{
    CAboutDlg dlg(this);
    dlg.exec();
}

void CTovalinDlg::OnBrowse()
{
    CFolderBrowser browser;
    browser.SetTitle(LoadResString(IDS_CHOOSE_FOLDER).c_str());
    browser.SetInitialFolder(saveFolder);
    browser.ModifyFlags(BIF_EDITBOX | BIF_NEWDIALOGSTYLE, 0);
    char path[MAX_PATH];
    CopyTextToBuffer(saveFolder, path, sizeof path);
    browser.Browse(this, path);  // a cancel leaves the buffer as it was
    saveFolder = path;
    m_values.saveFolder = saveFolder;
    UpdateData(false);
}

bool CTovalinDlg::PathExists(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(path, ec);
}

void CTovalinDlg::OnOpenFolder()
{
    UpdateData(true);
    if (PathExists(saveFolder))
        QDesktopServices::openUrl(QUrl::fromLocalFile(Q(saveFolder)));
    else
        ShowMessageBox(IDS_FOLDER_NOT_FOUND, MB_ICONINFORMATION | MB_ICONERROR, this);
}

// The save-folder checks shared by Add and the start step; a failed check runs Browse.
bool CTovalinDlg::ValidateSaveFolder()
{
    if (saveFolder.empty()) {
        ShowMessageBox(IDS_NO_SAVE_FOLDER, MB_ICONINFORMATION, this);
        OnBrowse();
        return false;
    }
    if (!PathExists(saveFolder)) {
        ShowMessageBox(IDS_SAVE_FOLDER_MISSING, MB_ICONINFORMATION, this);
        OnBrowse();
        return false;
    }
    return true;
}

void CTovalinDlg::OnAdd()
{
    UpdateData(true);
    if (!ValidateSaveFolder())
        return;
    // A title needs at least one character that can name a file.
    if (title.empty() || !TitleMakesFileName(title)) {
        ShowMessageBox(IDS_NO_TITLE, MB_ICONWARNING, this);
        if (m_titleEdit)
            m_titleEdit->setFocus();
        return;
    }
    if (flvUrl.empty()) {
        ShowMessageBox(IDS_NO_FLV_URL, MB_ICONWARNING, this);
        return;
    }
    auto job = std::make_unique<DownloadJob>();
    job->id = nextId;
    job->title = title;
    job->videoUrl = flvUrl;
    job->settings = m_values;
    const DownloadJob& added = *job;
    m_list.AddJob(std::move(job));
    std::string caption;
    if (sheet)
        caption = sheet->TabCaption(sheet->GetActiveIndex());
    m_list.AppendRow(added, caption);
    ++nextId;
    if (!busy)
        PostStartNextJob();
}

void CTovalinDlg::OnDelete()
{
    for (int row = m_list.FirstSelectedRow(); row >= 0; row = m_list.FirstSelectedRow()) {
        if (busy && row == currentRow)
            m_list.SetRowSelected(row, false);  // the running job is never deleted here
        else
            m_list.RemoveRow(row);
    }
}

void CTovalinDlg::PostStartNextJob()
{
    QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(WM_START_NEXT_JOB)));
}

void CTovalinDlg::SetStatus(const std::string& text)
{
    if (m_statusLabel)
        m_statusLabel->setText(Q(text));
}

std::string CTovalinDlg::StatusText() const
{
    return m_statusLabel ? m_statusLabel->text().toStdString() : std::string();
}

int CTovalinDlg::ProgressPosition() const
{
    return progressCtrl ? progressCtrl->value() : 0;
}

std::string CTovalinDlg::DownloadButtonText() const
{
    return m_downloadButton ? m_downloadButton->text().toStdString() : std::string();
}

void CTovalinDlg::StartNextJob()
{
    currentJob = nullptr;
    UpdateData(true);
    if (m_list.RowCount() == 0) {
        ShowAllDone();
        return;
    }
    if (!ValidateSaveFolder())
        return;
    DownloadJob* job = m_list.NextJob();
    if (!job)
        return;
    stopRequested = 0;
    currentJob = job;
    currentRow = 0;
    m_conversionStarted = false;
    downloader.StopDownload(false);
    downloader.m_nJobId = ++m_downloadSerial;
    BuildJobPaths(*job, saveFolder);
    busy = 1;
    converting = 0;
    if (m_downloadButton)
        m_downloadButton->setText(Q(LoadResString(IDS_STOP)));
    // No worker could be started: no report will come, so the job is dropped as a failed
    // download is, and the queue goes on.
    if (!downloader.StartDownload(job->flvPath, job->videoUrl, 80, "GET"))
        HandleDownloadReport(m_downloadSerial, DN_FAIL, 0, 0, 0);
}

int CTovalinDlg::OnDownloadNotify(int jobId, int code, int, int percent, uint32_t bytesRead,
                                  uint32_t totalBytes, void* notifyWnd)
{
    if (!notifyWnd)
        return -1;
    auto* window = static_cast<CTovalinDlg*>(notifyWnd);
    QCoreApplication::postEvent(window, new DownloadReportEvent(jobId, code, percent, bytesRead, totalBytes));
    return 0;
}

void CTovalinDlg::FinishCurrentRow()
{
    if (currentRow != -1) {
        m_list.RemoveRow(currentRow);
        currentJob = nullptr;
    }
}

void CTovalinDlg::HandleDownloadReport(int serial, int code, int percent, uint32_t bytesRead, uint32_t totalBytes)
{
    if (serial != m_downloadSerial)
        return;  // a late report of a download that was stopped
    switch (code) {
    case DN_START:
        if (progressCtrl)
            progressCtrl->setRange(0, 100);
        break;
    case DN_PROGRESS: {
        if (progressCtrl)
            progressCtrl->setValue(percent);
        char text[512];
        std::snprintf(text, sizeof text, "%s %uk / %uk (%3d %%)", LoadResString(IDS_DOWNLOADING).c_str(),
                      bytesRead / 1024, totalBytes / 1024, percent);
        SetStatus(text);
        break;
    }
    case DN_COMPLETE:
        if (currentJob) {
            if (currentJob->settings.options.fileType != 0) {
                StartConversion();
            } else {
                FinishCurrentRow();  // the FLV stays in the save folder
                PostStartNextJob();
            }
        }
        break;
    case DN_FAIL:
        if (!stopRequested && currentJob) {
            FinishCurrentRow();  // a failed download drops its job without a message
            PostStartNextJob();
        }
        break;
    default:
        break;
    }
}

void CTovalinDlg::StartConversion()
{
    if (!currentJob)
        return;
    const int preset = currentJob->settings.options.preset;
    if (preset < 0 || preset >= PRESET_COUNT) {
        // No request can be made: the queue stops with the job kept, as after a failed
        // conversion (taking the same job again would fail again, for ever).
        ShowConversionFailed();
        return;
    }
    const ConvertRequest request = FillConvertRequest(currentJob->settings.options, saveFolder, currentJob->flvPath);
    const std::string path = converter.Convert(request);
    currentJob->outputPath = path;
    if (!path.empty()) {
        m_conversionStarted = true;
        converting = 1;
    }
    // An empty path: the converter has reported its failure (state 3), which stops the
    // queue with the job kept.
}

int CTovalinDlg::OnConvertEvent(void* context, const ConvertEvent* event)
{
    if (context && event)
        QCoreApplication::postEvent(static_cast<CTovalinDlg*>(context), new ConvertReportEvent(*event));
    return 0;
}

void CTovalinDlg::ShowConversionFailed()
{
    if (progressCtrl)
        progressCtrl->setValue(0);
    SetStatus("");
    busy = 0;
    converting = 0;
    stopRequested = 1;
    if (m_downloadButton)
        m_downloadButton->setText(Q(LoadResString(IDS_DOWNLOAD)));
    ShowMessageBox(IDS_CONVERT_FAILED, MB_ICONINFORMATION | MB_ICONERROR, this);
}

void CTovalinDlg::HandleConvertEvent(const ConvertEvent& event)
{
    if (event.kind != CONVERT_EVENT_KIND)
        return;
    switch (event.state) {
    case CONVERT_STARTED:
        converting = 1;
        stopRequested = 0;
        if (progressCtrl)
            progressCtrl->setValue(0);
        break;
    case CONVERT_PROGRESS: {
        if (!busy)
            break;  // a late report after the job was stopped
        if (progressCtrl)
            progressCtrl->setValue(event.value);
        char text[256];
        std::snprintf(text, sizeof text, "%s %3d %%", LoadResString(IDS_CONVERTING).c_str(), event.value);
        SetStatus(text);
        break;
    }
    case CONVERT_FAILED:
        // One failure can come with several reports (112 before 113, 105 before 111):
        // the first one ends the job's run, the others have nothing left to stop.
        if (busy)
            ShowConversionFailed();
        break;
    case CONVERT_FINISHED:
        if (stopRequested)
            break;
        if (event.code != CE_OK) {
            // The encoder ended before the end of the video: the file is incomplete. The
            // job and its download are kept, as after any failed conversion.
            if (currentJob && m_conversionStarted)
                DeleteFile(currentJob->outputPath);
            if (busy)
                ShowConversionFailed();
            break;
        }
        if (currentJob) {
            DeleteFile(currentJob->flvPath);
            FinishCurrentRow();
        }
        PostStartNextJob();
        break;
    default:
        break;
    }
}

void CTovalinDlg::SetIdle()
{
    if (progressCtrl)
        progressCtrl->setValue(0);
    SetStatus("");
    busy = 0;
    converting = 0;
    if (m_downloadButton)
        m_downloadButton->setText(Q(LoadResString(IDS_DOWNLOAD)));
}

void CTovalinDlg::ShowAllDone()
{
    SetIdle();
    ShowMessageBox(IDS_ALL_DONE, MB_ICONINFORMATION, this);
}

void CTovalinDlg::ShowCancelled()
{
    SetIdle();
    ShowMessageBox(IDS_CANCELLED, MB_ICONINFORMATION | MB_ICONERROR, this);
    if (currentJob) {
        DeleteFile(currentJob->flvPath);
        const bool ownOutput = currentJob->settings.options.fileType == 0 || m_conversionStarted;
        if (ownOutput && currentJob->outputPath != currentJob->flvPath)
            DeleteFile(currentJob->outputPath);
    }
}

void CTovalinDlg::DownloadOrStop()
{
    if (m_stopping)
        return;  // pressed again while the stop waits for the worker
    if (busy) {
        m_stopping = true;
        stopRequested = 1;
        if (converting) {
            converter.Abort();
            // Abort has reported its failure: show it (message 119) before the cancel.
            QCoreApplication::sendPostedEvents(this, ConvertReportEvent::EventType());
        } else {
            downloader.StopDownload(false);
        }
        ShowCancelled();
        m_stopping = false;
    } else if (m_list.RowCount() == 0) {
        ShowMessageBox(IDS_NOTHING_TO_DOWNLOAD, MB_ICONINFORMATION, this);
    } else {
        PostStartNextJob();
    }
}
