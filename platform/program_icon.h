#pragma once
// The program icon (resource 128), in the sizes drawn for it.
#include <QIcon>

QIcon ProgramIcon();
