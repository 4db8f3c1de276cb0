// Start-up load of history.log at three file sizes, side by side, and the cost of one
// screenful of history rows. Not a test: it prints figures and always succeeds.
//   history_bench [repetitions]

#include "gui/HistoryDelegate.h"
#include "history/HistoryLog.h"
#include "support/SparseFile.h"
#include "util/DateTime.h"
#include "util/TextFormats.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

using namespace wanolog;

namespace {

constexpr int kScreenRows = 30;

// Record lines as the program writes them, one hour apart, oldest first.
QByteArray RecordLines(int count) {
    QByteArray b;
    const TDateTime start = FromDate(QDate(2019, 3, 5));
    for (int i = 0; i < count; ++i) {
        const TDateTime x = start + i * (1.0 / 24.0); // an hour apart
        b += (DateTimeStamp(x) + QStringLiteral(";1;203.0.113.%1;Check by interval").arg(i % 256))
                 .toLocal8Bit() +
             "\r\n";
    }
    return b;
}

struct Figures {
    double medianUs = 0, minUs = 0;
};

Figures Summary(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us.front()};
}

template <class F> Figures Time(int reps, F&& f) {
    f(); // warm-up
    std::vector<double> us;
    us.reserve(size_t(reps));
    QElapsedTimer t;
    for (int i = 0; i < reps; ++i) {
        t.start();
        f();
        us.push_back(double(t.nsecsElapsed()) / 1000.0);
    }
    return Summary(std::move(us));
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }

    struct Case {
        const char* name;
        qint64 size;
    };
    const Case cases[] = {
        {"10 KB", 10240}, {"100 MB", qint64(100) << 20}, {"1 GB", qint64(1) << 30}};
    // The sizes take turns run by run, so warm-up, allocator and machine load hit all alike.
    QStringList paths;
    std::vector<qsizetype> lines;
    std::vector<qint64> bytesRead;
    for (const Case& c : cases) {
        const QString path = dir.filePath(QStringLiteral("history-%1.log").arg(c.size));
        if (!test::MakeSparseFileF(path, c.size, RecordLines(400))) {
            std::fprintf(stderr, "cannot make %s\n", qPrintable(path));
            return 1;
        }
        paths << path;
        const qint64 r0 = test::BytesReadByProcessF();
        lines.push_back(LoadHistoryTail(path).size());
        bytesRead.push_back(test::BytesReadByProcessF() - r0);
    }
    std::vector<std::vector<double>> us(paths.size());
    QElapsedTimer t;
    for (int i = 0; i < reps; ++i) {
        for (qsizetype k = 0; k < paths.size(); ++k) {
            t.start();
            LoadHistoryTail(paths[k]);
            us[size_t(k)].push_back(double(t.nsecsElapsed()) / 1000.0);
        }
    }
    std::printf("history.log start-up load (LoadHistoryTail), %d runs each\n", reps);
    std::printf("%-8s %14s %12s %12s %8s %12s\n", "size", "bytes", "median us", "min us", "lines",
                "bytes read");
    // "bytes read": what the process read during one load, /proc/self/io's own ~100 included.
    double base = 0;
    for (qsizetype k = 0; k < paths.size(); ++k) {
        const Figures f = Summary(us[size_t(k)]);
        if (base == 0)
            base = f.medianUs;
        std::printf("%-8s %14lld %12.1f %12.1f %8lld %12lld   (%+.1f %% vs 10 KB)\n", cases[k].name,
                    static_cast<long long>(cases[k].size), f.medianUs, f.minUs,
                    static_cast<long long>(lines[size_t(k)]),
                    static_cast<long long>(bytesRead[size_t(k)]),
                    (f.medianUs / base - 1.0) * 100.0);
    }

    // One screenful of rows: what they show, then the delegate painting them.
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    const QFontMetrics fm(font);
    const std::array<int, 3> caps = HistoryColWidthsF(fm);
    QStringList rows;
    ReverseStrings(SplitLines(QString::fromLocal8Bit(RecordLines(kScreenRows))), rows);
    const int listWidth = 500;

    // The list parses the file's lines once, when it is filled; a paint draws from fields.
    std::vector<HistoryRow> parsed;
    for (const QString& row : rows)
        parsed.push_back(HistoryRow::FromFileLine(row));
    const Figures texts = Time(reps, [&] {
        for (size_t i = 0; i < parsed.size(); ++i)
            HistoryRowTextsF(parsed[i], i > 0 ? &parsed[i - 1] : nullptr, listWidth, caps, fm);
    });

    QListWidget lw;
    lw.setFont(font);
    lw.resize(listWidth, kScreenRows * kHistoryRowHeight);
    HistoryDelegate delegate(&caps);
    for (const HistoryRow& row : parsed)
        lw.addItem(new HistoryItem(row));
    QImage img(listWidth, kScreenRows * kHistoryRowHeight, QImage::Format_ARGB32_Premultiplied);
    QStyleOptionViewItem opt;
    opt.initFrom(&lw);
    opt.widget = &lw;
    opt.font = font;
    opt.state = QStyle::State_Enabled | QStyle::State_Active;
    const Figures paint = Time(reps, [&] {
        QPainter p(&img);
        for (int i = 0; i < rows.size(); ++i) {
            opt.rect = QRect(0, i * kHistoryRowHeight, listWidth, kHistoryRowHeight);
            delegate.paint(&p, opt, lw.model()->index(i, 0));
        }
    });

    std::printf("\none screenful (%d rows, list %d px wide), %d runs each\n", kScreenRows,
                listWidth, reps);
    std::printf("%-28s %12s %12s %12s\n", "", "median us", "min us", "us per row");
    std::printf("%-28s %12.1f %12.1f %12.2f\n", "HistoryRowTextsF", texts.medianUs, texts.minUs,
                texts.medianUs / kScreenRows);
    std::printf("%-28s %12.1f %12.1f %12.2f\n", "HistoryDelegate::paint", paint.medianUs,
                paint.minUs, paint.medianUs / kScreenRows);
    return 0;
}
