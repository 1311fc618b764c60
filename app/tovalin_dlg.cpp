#include "app/tovalin_dlg.h"
#include "platform/wait_cursor.h"

#include "app/about_dlg.h"
#include "convert/encoder_install.h"
#include "convert/settings_dlg.h"
#include "platform/dialog_builder.h"
#include "platform/folder_browser.h"
#include "platform/message_box.h"
#include "platform/open_folder.h"
#include "platform/program_icon.h"
#include "platform/resizable_layout.h"
#include "resources/string_table.h"
#include "settings/app_config.h"
#include "sites/page_video_info_event.h"
#include "sites/tovalin_sheet.h"
#include "sites/video_finder.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>

#include <cstdio>
#include <filesystem>

namespace {
// Texts of the string table used here.
enum : unsigned {
    IDS_ABOUTBOX = 101,
    IDS_NO_FLV_URL = 111,
    IDS_CHOOSE_FOLDER = 112,
    IDS_NO_SAVE_FOLDER = 113,
    IDS_DOWNLOAD = 114,
    IDS_STOP = 115,
    IDS_SAVE_FOLDER_MISSING = 116,
    IDS_CANCELLED = 118,
    IDS_CONVERT_FAILED = 119,
    IDS_NO_TITLE = 122,
    IDS_CLOSE_WHILE_BUSY = 123,
    IDS_FOLDER_NOT_FOUND = 125,
    IDS_RESTORED = 409,
};

// How each message of the list is shown.
unsigned MessageStyle(unsigned stringId)
{
    switch (stringId) {
    case IDS_CANCELLED:
    case IDS_CONVERT_FAILED: return MB_ICONINFORMATION | MB_ICONERROR;
    default: return MB_ICONINFORMATION;
    }
}

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

}

CTovalinDlg::CTovalinDlg(ConfigValues& values, CAppConfig* config, QWidget* parent,
                         const std::string& journalPath)
    : QDialog(parent)
    , m_values(values)
    , m_config(config)
    , m_queue(std::make_unique<CDownloadQueue>(m_queueHost, static_cast<IQueueView&>(*this), journalPath))
{
    // 1. the dialog from its template
    BuildControls();
    // 2. no system menu of our own on this desktop: "Tovalin..." sits in the window's
    //    context menu instead (contextMenuEvent).
    // 3. the icon
    setWindowIcon(ProgramIcon());
    // 4. download reports reach the window through the queue's host; a stop keeps the
    //    window alive while it waits for the download's worker
    m_queue->SetPendingEventsProc([] { QCoreApplication::processEvents(); });
    m_queue->SetSessions(&m_sessions);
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
    m_queue->SetSaveFolder(saveFolder);
    // 11. without the encoder every job of this run stays an FLV job
    if (!IsEncoderInstalled())
        m_values.options.fileType = 0;
    // 12. the list columns, and the jobs an earlier run left unfinished: they wait for
    //     "다운로드"
    m_list.SetupView(listCtrl);
    if (const int restored = m_queue->Restore(); restored > 0)
        SetStatus(FormatResString(IDS_RESTORED, {std::to_string(restored)}));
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
    // 1. the list stops; its unfinished jobs stay in the journal for the next run
    m_queue.reset();
    // 2. the active tab is remembered
    if (sheet) {
        m_values.window = sheet->GetActiveIndex();
        m_values.webAddress = sheet->WebAddress();
    }
    // 3. the configuration file; a failed write leaves the old file and says nothing
    if (m_config)
        m_config->Save();
    // 4. the sheet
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
    // The address edit names what the shown tab finds: the services' FLV files, or any video.
    auto nameAddress = [this](int tab) {
        if (auto* label = GetDlgItemAs<QLabel>(this, IDC_FLV_URL_LABEL))
            label->setText(tab == CTovalinSheet::kWebPage ? QStringLiteral("동영상 경로: ") : QStringLiteral("FLV 경로: "));
    };
    connect(sheet.get(), &QTabWidget::currentChanged, this, nameAddress);
    nameAddress(sheet->GetActiveIndex());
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
    if (m_queue)
        m_queue->SetSaveFolder(saveFolder);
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
    if (CQueueHost::Run(e))
        return true;
    if (static_cast<int>(e->type()) == WM_PAGE_VIDEOINFO) {
        auto* info = static_cast<CPageVideoInfoEvent*>(e);
        OnPageVideoInfo(info->FlvUrl(), info->Title(), info->Kind(), info->PageUrl(), info->Referer());
        return true;
    }
    return QDialog::event(e);
}

void CTovalinDlg::OnPageVideoInfo(const std::string& newFlvUrl, const std::string& newTitle, int kind,
                                  const std::string& pageUrl, const std::string& referer)
{
    m_pageUrl = pageUrl;
    m_referer = referer;
    m_shownFlvUrl = newFlvUrl;
    m_mediaKind = kind == VIDEO_HLS ? MediaKind::Hls : kind == VIDEO_DASH ? MediaKind::Dash : MediaKind::File;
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
        // Esc closes as Close does: while the list runs it asks first, so a stray key
        // cannot lose the running download.
        if (!m_queue->IsRunning() || ConfirmClose())
            reject();
        return;
    default:
        QDialog::keyPressEvent(e);
    }
}

bool CTovalinDlg::ConfirmClose()
{
    // While the question is open the list starts nothing new and says nothing else.
    m_queue->SetHold(true);
    const bool yes = ShowMessageBox(IDS_CLOSE_WHILE_BUSY, MB_ICONQUESTION | MB_YESNO, this) == IDYES;
    if (yes)
        m_queue->Stop(true);
    m_queue->SetHold(false);
    return yes;
}

void CTovalinDlg::closeEvent(QCloseEvent* e)
{
    if (m_queue->IsRunning() && !ConfirmClose()) {
        e->ignore();
        return;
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
        OpenFolder(saveFolder, this);  // says so when no file manager can be started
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
    DownloadJob job;
    job.title = title;
    job.videoUrl = flvUrl;
    job.settings = m_values;
    job.site = sheet ? sheet->GetActiveIndex() : -1;
    job.mediaKind = m_mediaKind;
    // An address typed or changed by hand has no page to come back to.
    if (flvUrl == m_shownFlvUrl) {
        job.pageUrl = m_pageUrl;
        job.referer = m_referer;
    }
    // The video keeps its own container: an MP4 is saved as .mp4, a stream as .mp4.
    job.extension = VideoFileExtension(flvUrl, static_cast<int>(m_mediaKind));
    m_queue->Add(std::move(job));
}

void CTovalinDlg::OnDelete()
{
    // The running jobs are never deleted here: their rows only lose the selection.
    for (uint32_t id : m_list.SelectedJobIds())
        if (!m_queue->Delete(id))
            m_list.SetRowSelected(m_list.RowOfJob(id), false);
}

void CTovalinDlg::DownloadOrStop()
{
    UpdateData(true);
    m_queue->DownloadOrStop();
}

void CTovalinDlg::ResumeRestoredList()
{
    if (!m_queue->Jobs().empty() && !m_queue->IsRunning())
        DownloadOrStop();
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

std::string CTovalinDlg::SiteCaption(int site) const
{
    if (!sheet || site < 0 || site >= sheet->count())
        return {};
    return sheet->TabCaption(site);
}

// ---------------------------------------------------------------------------------------
// What the queue shows.

void CTovalinDlg::OnJobAdded(const DownloadJob& job)
{
    m_list.AppendRow(job, SiteCaption(job.site), CDownloadQueue::StateText(job));
}

void CTovalinDlg::OnJobRemoved(uint32_t id)
{
    m_list.RemoveJobRow(id);
}

void CTovalinDlg::OnJobChanged(const DownloadJob& job)
{
    m_list.UpdateRow(job, CDownloadQueue::StateText(job));
}

void CTovalinDlg::OnProgress(const std::string& label, int percent)
{
    // The label and the bar always show one step at one percentage.
    SetStatus(label);
    if (progressCtrl && progressCtrl->value() != percent)
        progressCtrl->setValue(percent);
}

void CTovalinDlg::OnRunningChanged(bool running)
{
    if (m_downloadButton)
        m_downloadButton->setText(Q(LoadResString(running ? IDS_STOP : IDS_DOWNLOAD)));
}

void CTovalinDlg::OnMessage(unsigned stringId, const std::string& text)
{
    if (stringId)
        ShowMessageBox(stringId, MessageStyle(stringId), this);
    else
        ShowMessageBoxText(text, MB_ICONINFORMATION, this);
}

void CTovalinDlg::OnSaveFolderProblem(unsigned stringId)
{
    ShowMessageBox(stringId, MB_ICONINFORMATION, this);
    OnBrowse();
}
