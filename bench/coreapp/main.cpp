// The yardstick for bench/service.sh: the least a Qt 6 program without a window does, a
// QCoreApplication and one timer (by default once a minute, the most a quiet daemon wakes).
// Usage: bench_coreapp [interval-ms]
#include <QCoreApplication>
#include <QTimer>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    bool ok = false;
    const int interval = argc > 1 ? QByteArray(argv[1]).toInt(&ok) : 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [] {});
    timer.start(ok && interval > 0 ? interval : 60000);
    return app.exec();
}
