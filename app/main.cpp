#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("wanolog"));
    QApplication::setApplicationDisplayName(QStringLiteral("Wanolog"));
    QWidget w;
    w.setWindowTitle(QStringLiteral("Wanolog"));
    w.resize(354, 295);
    w.show();
    return app.exec();
}
