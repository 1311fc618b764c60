#pragma once
// Daum: the video id in the page's markup, then two location documents. No title.
#include "sites/tovalin_page.h"

class CTovalinPageDaum : public CTovalinPage {
    Q_OBJECT
public:
    explicit CTovalinPageDaum(QWidget* parent = nullptr);
};
