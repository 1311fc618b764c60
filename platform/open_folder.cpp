#include "platform/open_folder.h"

#include "platform/message_box.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

bool OpenFolder(const std::string& folder, QWidget* owner)
{
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder))))
        return true;
    ShowMessageBoxFormat(IDS_CANNOT_OPEN_FOLDER, {folder}, MB_ICONWARNING, owner);
    return false;
}
