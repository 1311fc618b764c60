// The bare counterpart of `tovalin --resolve` for the benchmark: a program that loads one
// address in a plain QWebEngineView without a window and ends when the page has loaded.
//   bare_page_load URL    exit 0 loaded, 1 load failed, 2 usage
#include <QApplication>
#include <QWebEngineView>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QWebEngineView view;
    QObject::connect(&view, &QWebEngineView::loadFinished, &app, [](bool ok) { QCoreApplication::exit(ok ? 0 : 1); });
    view.setUrl(QUrl(QString::fromLocal8Bit(argv[1])));
    return app.exec();
}
