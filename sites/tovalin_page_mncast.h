#pragma once
// MNCast: the movie id in the "mainCastFrame" frame, then the movie-information document.
#include "sites/tovalin_page.h"

class CTovalinPageMNCast : public CTovalinPage {
    Q_OBJECT
public:
    explicit CTovalinPageMNCast(QWidget* parent = nullptr);
};
