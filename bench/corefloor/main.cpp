// A second yardstick for bench/service.sh: bench/coreapp plus, once each, the Qt Core
// facilities the watch cannot do without: the settings' date text in the regional format
// (read and written), a file read and a path made absolute, a socket notifier (signals, the
// network watch), a URL (the services' hosts) and one child process read to its end (the
// HTTP helper). What it takes above bench/coreapp is what Qt Core itself costs the service
// before any code of its own.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <unistd.h>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QString kept; // so that nothing is optimised away

    const QLocale locale;
    const QString dateFormat = locale.dateFormat(QLocale::ShortFormat);
    const QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    const QDateTime now = QDateTime::currentDateTime();
    const QDate date = locale.toDate(locale.toString(now.date(), dateFormat), dateFormat);
    const QTime time = locale.toTime(locale.toString(now.time(), timeFormat), timeFormat);
    kept += locale.toString(QDateTime(date, time).toLocalTime(), dateFormat + QLatin1Char(' ') + timeFormat);

    QFile file(QStringLiteral("/proc/self/stat"));
    if (file.open(QIODevice::ReadOnly))
        kept += QString::fromLatin1(file.readAll().left(8));
    kept += QDir::cleanPath(QFileInfo(QStringLiteral("data/../data")).absoluteFilePath());

    int pipeFds[2] = {-1, -1};
    if (::pipe(pipeFds) == 0) {
        auto* notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, [] {});
    }

    kept += QUrl(QStringLiteral("http://127.0.0.1:8080/")).host();

    QProcess child;
    QObject::connect(&child, &QProcess::finished, [&] { kept += child.readAllStandardOutput(); });
    child.start(QStringLiteral("/bin/echo"), {QStringLiteral("203.0.113.7")});

    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { kept.truncate(64); });
    timer.start(60000);
    return app.exec();
}
