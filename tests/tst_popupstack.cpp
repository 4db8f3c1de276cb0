// The popup item stack: newest first, sized to its items, bottom on the work area's
// bottom; its contract checks and who owns what.
#include "popup/PopupStack.h"
#include "util/Errors.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QtTest>

using namespace wanolog;

namespace {

// An item of a given height.
class TTestOptions : public PopupStackOptions {
public:
    TTestOptions(const QString& sName, int iHeight, bool* pfDestroyed = nullptr)
        : iHeight(iHeight), pfDestroyed(pfDestroyed) {
        SetMessage(sName);
    }
    ~TTestOptions() override {
        if (pfDestroyed)
            *pfDestroyed = true;
    }
    int iHeight;
    bool* pfDestroyed;
};

// Options of the wrong class that report their end.
class TBaseOptions : public SlidingPopupOptions {
public:
    explicit TBaseOptions(bool* pfDestroyed) : pfDestroyed(pfDestroyed) {}
    ~TBaseOptions() override { *pfDestroyed = true; }
    bool* pfDestroyed;
};

// A 191 x 129 popup whose item stack sits 20 from the top and 9 from the bottom,
// so 29 pixels go to the frame.
class TTestStack : public PopupStack {
public:
    explicit TTestStack(bool fAssignStack = true) {
        wcBox = new QWidget(this);
        wcBox->setGeometry(4, 20, 183, 100);
        if (fAssignStack)
            SetItemStack(wcBox);
        xItemClass = [](QWidget* parent) { return new QWidget(parent); };
    }
    QWidget* Add(const QString& sName, int iHeight) {
        AddP(std::make_unique<TTestOptions>(sName, iHeight));
        return Item(sName);
    }
    QWidget* Item(const QString& sName) const {
        return wcBox->findChild<QWidget*>(sName, Qt::FindDirectChildrenOnly);
    }
    int Count() const { return int(xList.size()); }
    PopupStackOptions* At(int i) const { return xList.at(i).get(); }

    QWidget* wcBox = nullptr;

protected:
    void ItemSetupP(QWidget* xWc, PopupStackOptions* xOptions) override {
        PopupStack::ItemSetupP(xWc, xOptions);
        xWc->setObjectName(xOptions->Message());
        if (auto* xTest = dynamic_cast<TTestOptions*>(xOptions))
            xWc->setFixedHeight(xTest->iHeight);
    }
};

int WorkBottomEnd() {
    const QRect r = QGuiApplication::primaryScreen()->availableGeometry();
    return r.y() + r.height();
}

int BottomEnd(const QWidget& w) {
    return w.geometry().y() + w.geometry().height();
}

} // namespace

class TstPopupStack : public QObject {
    Q_OBJECT
private slots:
    void newestOnTop();
    void heightAndBottomFollowEveryAddAndShow();
    void emptyListLaysOutAtOffset();
    void hiddenItemTakesNoRoom();
    void maximumHeightCaps();
    void clearKeepsHeightUntilNextLayout();
    void assertionsBeforeAnyChange_data();
    void assertionsBeforeAnyChange();
    void optionsOwnTheirWidget();
    void addShowAndClearAndClose();
};

void TstPopupStack::newestOnTop() {
    TTestStack fly;
    QCOMPARE(fly.HeighOffset(), 29);
    QWidget* a = fly.Add("A", 10);
    QWidget* b = fly.Add("B", 20);
    QWidget* c = fly.Add("C", 30);
    QVERIFY(a && b && c);
    QCOMPARE(c->geometry(), QRect(0, 0, 183, 30));
    QCOMPARE(b->geometry(), QRect(0, 30, 183, 20));
    QCOMPARE(a->geometry(), QRect(0, 50, 183, 10));
    QCOMPARE(fly.height(), 29 + 60);
    QCOMPARE(BottomEnd(fly), WorkBottomEnd());
    QCOMPARE(c->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(!c->isHidden());
    QCOMPARE(fly.At(0)->Message(), QStringLiteral("A")); // oldest first in the list
}

void TstPopupStack::heightAndBottomFollowEveryAddAndShow() {
    TTestStack fly;
    fly.Add("A", 10);
    // Moved away, the next AddP puts the bottom back and grows the window upwards.
    fly.setGeometry(fly.geometry().x(), 7, fly.width(), fly.height());
    fly.Add("B", 15);
    QCOMPARE(fly.height(), 29 + 25);
    QCOMPARE(BottomEnd(fly), WorkBottomEnd());

    // ShowP too, and the layout leaves the fly-in's left edge and width alone.
    fly.setGeometry(fly.geometry().x(), 7, fly.width(), fly.height());
    fly.ShowP();
    QCOMPARE(fly.FlyState(), fsFlyIn);
    QCOMPARE(BottomEnd(fly), WorkBottomEnd());
    QCOMPARE(fly.width(), 5);
    const int iLeft = fly.geometry().x();

    // While flying in and while open the items keep their full width.
    fly.tmFlyInTimer();
    fly.Add("C", 20);
    QCOMPARE(fly.height(), 29 + 45);
    QCOMPARE(BottomEnd(fly), WorkBottomEnd());
    QCOMPARE(fly.geometry().x(), iLeft - 5);
    QCOMPARE(fly.width(), 10);
    QCOMPARE(fly.Item("C")->width(), 183);
}

void TstPopupStack::emptyListLaysOutAtOffset() {
    TTestStack fly;
    fly.ShowP();
    QCOMPARE(fly.height(), fly.HeighOffset());
    QCOMPARE(BottomEnd(fly), WorkBottomEnd());
}

void TstPopupStack::hiddenItemTakesNoRoom() {
    TTestStack fly;
    QWidget* a = fly.Add("A", 10);
    QWidget* b = fly.Add("B", 20);
    const QRect xOldB = b->geometry();
    b->hide();
    QWidget* c = fly.Add("C", 30);
    QCOMPARE(c->y(), 0);
    QCOMPARE(a->y(), 30);
    QCOMPARE(b->geometry(), xOldB);
    QCOMPARE(fly.height(), 29 + 40);
}

void TstPopupStack::maximumHeightCaps() {
    TTestStack fly;
    fly.setMaximumHeight(60);
    fly.Add("A", 10);
    QWidget* b = fly.Add("B", 40);
    QCOMPARE(fly.height(), 60);
    QCOMPARE(BottomEnd(fly), WorkBottomEnd());
    QCOMPARE(b->y(), 0); // the newest stays on top; the oldest is cut off below
}

void TstPopupStack::clearKeepsHeightUntilNextLayout() {
    TTestStack fly;
    QPointer<QWidget> a = fly.Add("A", 10);
    QPointer<QWidget> b = fly.Add("B", 20);
    const int iHeight = fly.height();
    fly.ClearP();
    QCOMPARE(fly.Count(), 0);
    QVERIFY(a.isNull() && b.isNull());
    QCOMPARE(fly.height(), iHeight);
    fly.ShowP();
    QCOMPARE(fly.height(), fly.HeighOffset());
}

void TstPopupStack::assertionsBeforeAnyChange_data() {
    QTest::addColumn<bool>("fStack");
    QTest::addColumn<int>("iOptions"); // 0 none, 1 base class, 2 stack options
    QTest::addColumn<QString>("sMessage");
    QTest::newRow("no item stack") << false << 2 << "Fly: No item stack defined";
    QTest::newRow("options of the base class") << true << 1 << "Fly: Invalid option class";
    QTest::newRow("no options") << true << 0 << "Fly: Invalid option class";
}

void TstPopupStack::assertionsBeforeAnyChange() {
    QFETCH(bool, fStack);
    QFETCH(int, iOptions);
    QFETCH(QString, sMessage);
    TTestStack fly(fStack);
    if (fStack)
        fly.Add("A", 10);
    const int iCount = fly.Count();
    const QRect xGeometry = fly.geometry();
    const qsizetype iChildren = fly.wcBox->children().size();

    bool fDestroyed = false;
    std::unique_ptr<SlidingPopupOptions> xOptions;
    if (iOptions == 1)
        xOptions = std::make_unique<TBaseOptions>(&fDestroyed);
    else if (iOptions == 2)
        xOptions = std::make_unique<TTestOptions>("B", 20, &fDestroyed);

    try {
        fly.AddP(std::move(xOptions));
        QFAIL("no assertion failure");
    } catch (const EAssertionFailed& e) {
        QCOMPARE(e.Text(), sMessage);
        QVERIFY2(e.File().endsWith("PopupStack.cpp"), qPrintable(e.File()));
        QVERIFY(e.Line() > 0);
    }
    QCOMPARE(fly.Count(), iCount);
    QCOMPARE(fly.geometry(), xGeometry);
    QCOMPARE(fly.wcBox->children().size(), iChildren);
    // The popup took the options, so they did not outlive the failure.
    QCOMPARE(fDestroyed, iOptions != 0);
}

void TstPopupStack::optionsOwnTheirWidget() {
    QPointer<QWidget> wc = new QWidget;
    auto xOptions = std::make_unique<PopupStackOptions>();
    xOptions->xWc = wc.data();
    xOptions.reset();
    QVERIFY(wc.isNull());

    // A widget that went with its parent first is not deleted again (ASan would tell).
    auto* xParent = new QWidget;
    xOptions = std::make_unique<PopupStackOptions>();
    xOptions->xWc = new QWidget(xParent);
    delete xParent;
    QVERIFY(xOptions->xWc.isNull());
    xOptions.reset();
}

void TstPopupStack::addShowAndClearAndClose() {
    TTestStack fly;
    fly.AddShowP(QStringLiteral("Hello"));
    QCOMPARE(fly.Count(), 1);
    QCOMPARE(fly.At(0)->Message(), QStringLiteral("Hello"));
    QVERIFY(fly.Item("Hello"));
    QVERIFY(fly.isVisible());
    QCOMPARE(fly.FlyState(), fsFlyIn);

    // Closes as a plain close: hidden, items gone, the fly state left as it was.
    fly.ClearAndClose();
    QCOMPARE(fly.Count(), 0);
    QVERIFY(fly.isHidden());
    QCOMPARE(fly.FlyState(), fsFlyIn);
}

QTEST_MAIN(TstPopupStack)
#include "tst_popupstack.moc"
