// Tovalin: the application object reads the configuration first, then runs the window.
#include "app/tovalin_app.h"

int main(int argc, char** argv)
{
    CTovalinApp theApp;
    return theApp.Run(argc, argv);
}
