#pragma once
// YouTube: the full-screen link in the watch page's markup; no network traffic of its own.
#include "sites/tovalin_page.h"

class CTovalinPageYouTube : public CTovalinPage {
    Q_OBJECT
public:
    explicit CTovalinPageYouTube(QWidget* parent = nullptr);
};
