#include "support/MainFixture.h"
#include <QtTest>
#include <QFontInfo>
#include <QTabWidget>
#include <QTabBar>
using namespace wanolog;
using namespace wanolog::test;
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void dump() {
        MainFixture fx;
        qDebug() << fx.fm->font().family() << fx.fm->tshMain->font().family() << fx.fm->Label5->parentWidget()->objectName() << fx.fm->font().pixelSize();
        for (QWidget* w : fx.fm->findChildren<QWidget*>()) qDebug() << w->objectName() << w->metaObject()->className() << w->font().family() << w->font().pixelSize() << w->testAttribute(Qt::WA_SetFont);
        qDebug() << QFontInfo(fx.fm->Label5->font()).family() << fx.fm->Label5->font().family() << QFont::substitutes("MS Sans Serif");
        fx.fm->show();
        QTest::qWait(50);
        qDebug() << QFontInfo(fx.fm->Label5->font()).family() << fx.fm->tshOptions->size() << fx.fm->pc->tabBar()->size();
    }
};
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
