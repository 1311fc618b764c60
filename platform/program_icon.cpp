#include "platform/program_icon.h"

#include <QtGlobal>

QIcon ProgramIcon()
{
    // The images live in a static library: register them before the first use.
    static const bool registered = [] {
        Q_INIT_RESOURCE(platform);
        return true;
    }();
    Q_UNUSED(registered);
    QIcon icon;
    for (int size : {16, 32, 48, 256})
        icon.addFile(QStringLiteral(":/tovalin/icons/tovalin-%1.png").arg(size), QSize(size, size));
    return icon;
}
