#include "app/tovalin_dlg.h"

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
    IDS_SAVE_FOLDER_MISSING = 116,
    IDS_NO_TITLE = 122,
    IDS_CLOSE_WHILE_BUSY = 123,
    IDS_FOLDER_NOT_FOUND = 125,
};

constexpr int kSiteCount = 4;

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Shows the wait cursor for the length of a navigation call.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};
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
    if (sheet)
        m_values.window = sheet->GetActiveIndex();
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
    if (progressCtrl)
        progressCtrl->setRange(0, 100);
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
    sheet = std::make_unique<CTovalinSheet>("", this, m_values.window);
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
    switch (static_cast<int>(e->type())) {
    case WM_START_NEXT_JOB:
        StartNextJob();
        return true;
    case WM_PAGE_VIDEOINFO: {
        auto* info = static_cast<CPageVideoInfoEvent*>(e);
        OnPageVideoInfo(info->FlvUrl(), info->Title());
        return true;
    }
    default:
        return QDialog::event(e);
    }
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
void CTovalinDlg::OnBack()
{
    if (!sheet)
        return;
    WaitCursor wait;
    sheet->GoBack();
}

void CTovalinDlg::OnForward()
{
    if (!sheet)
        return;
    WaitCursor wait;
    sheet->GoForward();
}

void CTovalinDlg::OnRefresh()
{
    if (!sheet)
        return;
    WaitCursor wait;
    sheet->Refresh();
}

void CTovalinDlg::OnHome()
{
    if (!sheet)
        return;
    WaitCursor wait;
    sheet->GoHome();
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
    if (sheet) {
        const int index = sheet->GetActiveIndex();
        if (index >= 0 && index < kSiteCount)
            caption = LoadResString(IDS_SITE_CAPTION_FIRST + index);
    }
    m_list.AppendRow(added, caption);
    ++nextId;
    if (!busy)
        QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(WM_START_NEXT_JOB)));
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

void CTovalinDlg::DownloadOrStop()
{
    // The queue runner follows.
}

void CTovalinDlg::StartNextJob()
{
    // The queue runner follows.
}
