// The yardstick for bench/run.sh: the least a Qt 6 tray program with a tabbed window of
// Wanolog's size does, plus a one-second timer like Wanolog's clock.
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Minimal"));
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        p.setBrush(QColor(58, 142, 230));
        p.drawEllipse(2, 1, 12, 12);
    }
    QSystemTrayIcon tray{QIcon(pm)};
    tray.setToolTip(QStringLiteral("Minimal"));
    tray.show();

    QWidget w;
    w.setWindowTitle(QStringLiteral("Minimal"));
    w.resize(354, 295);
    auto* layout = new QVBoxLayout(&w);
    auto* tabs = new QTabWidget(&w);
    for (const char* name : {"Main", "History", "Check", "Action"})
        tabs->addTab(new QLabel(QString::fromLatin1(name)), QString::fromLatin1(name));
    layout->addWidget(tabs);
    QLabel* clock = new QLabel(&w);
    layout->addWidget(clock);

    QTimer tick;
    int n = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] { clock->setText(QString::number(++n)); });
    tick.start(1000);
    w.show();
    return app.exec();
}
