#pragma once
// Andu: the content key in the location, then the content document read as settings.
#include "sites/tovalin_page.h"

class CTovalinPageAndu : public CTovalinPage {
    Q_OBJECT
public:
    explicit CTovalinPageAndu(QWidget* parent = nullptr);
};
