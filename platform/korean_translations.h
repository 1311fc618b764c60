#pragma once
// Qt's own texts in Korean: standard buttons (확인, 예, 아니요, 취소), the folder chooser and
// the browser's menus, whatever the system locale is, since the program's own texts are
// Korean. Needs Debian's qt6-translations-l10n.
class QCoreApplication;

// Installs the Korean catalogues of Qt and its browser engine into app (they live as long as
// app) and makes Korean the default locale. false when Qt's base catalogue is missing; the
// standard texts then stay English.
bool InstallKoreanTranslations(QCoreApplication& app);
