// Building the main window's controls: names, captions, defaults, ranges, places.
#include "gui/MainWindow.h"

#include "gui/HistoryDelegate.h"
#include "platform/core/Autostart.h"
#include "platform/desktop/Resources.h"
#include "util/AppEvents.h"
#include "util/TextFormats.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace wanolog {

namespace {

// The size is in pixels because the pages are laid out at fixed pixel positions; a point size
// would grow with the screen's dots per inch and push captions out of their places.
QFont PixelFont(const QString& family, int px, bool bold = false) {
    QFont f(family);
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

// Named, and with its parent's font: under a style sheet a widget does not take over
// its parent's font by itself.
template <class T> T* Named(T* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    // A widget that already has a font of its own keeps it. One without a parent, such as a tab
    // page before addTab, is passed over here and gets its font in BuildControlsP.
    if (QWidget* parent = w->parentWidget();
        parent && !w->testAttribute(Qt::WA_SetFont) && w->font() != parent->font())
        w->setFont(parent->font());
    return w;
}

// The option and main pages have no layout, so each label is placed by hand and sized to the text
// it is given here. A caller that sets a longer text later must call adjustSize again or have set
// a minimum width.
QLabel* MakeLabel(QWidget* page, const char* name, const QString& text, int x, int y) {
    auto* l = Named(new QLabel(text, page), name);
    l->setTextFormat(Qt::PlainText);
    l->move(x, y);
    l->adjustSize();
    return l;
}

// Navy bold section headings.
QLabel* MakeHeading(QWidget* page, const char* name, const QString& text, int x, int y) {
    QLabel* l = MakeLabel(page, name, text, x, y);
    l->setFont(PixelFont(page->font().family(), 13, true));
    l->setStyleSheet(QStringLiteral("color: #000080;")); // navy whatever the style says
    // MakeLabel measured the text in the page's normal font; the bold 13 pixel font needs more
    // room, and without this second call the heading could be cut off.
    l->adjustSize();
    return l;
}

void MakeGrey(QLabel* l) {
    // Grey whatever the style says.
    l->setStyleSheet(QStringLiteral("color: #808080;"));
}

// The default is set before the caller can connect anything to the box, so it sets off no handler.
QCheckBox* MakeCheck(QWidget* page, const char* name, const QString& text, int x, int y,
                     bool checked) {
    auto* c = Named(new QCheckBox(text, page), name);
    c->move(x, y);
    c->setChecked(checked);
    c->adjustSize();
    return c;
}

UpDown* MakeUpDown(QWidget* page, const char* name, const char* editName, int x, int y,
                   int editWidth, int min, int max, int step, int value) {
    auto* u = Named(new UpDown(page), name);
    u->Edit()->setObjectName(QString::fromLatin1(editName));
    u->Edit()->setFont(u->font());
    // The range must come before the value, as a spin box clips its value to the range in force.
    // With Qt's initial range of 0 to 99, a hop timeout of 400 set first would become 99 and then
    // be lifted to 100 by the range 100 to 10000.
    u->setRange(min, max);
    u->setSingleStep(step);
    u->setValue(value);
    // The 16 extra pixels hold the arrows. An hour box at x 184 with an edit width of 21 is 37
    // wide and ends at 221, just before the minutes box at 224.
    u->setGeometry(x, y, editWidth + 16, 21);
    u->setAccelerated(false);
    return u;
}

QLineEdit* MakeEdit(QWidget* page, const char* name, int x, int y, int width,
                    const QString& text = QString()) {
    auto* e = Named(new QLineEdit(text, page), name);
    e->setGeometry(x, y, width, 21);
    return e;
}

} // namespace

void UpDown::stepBy(int steps) {
    QSpinBox::stepBy(steps);
    if (OnClick)
        RunGuarded([this] { OnClick(); });
}

void ClickLabel::mousePressEvent(QMouseEvent* event) {
    QLabel::mousePressEvent(event);
    if (event->button() == Qt::LeftButton && OnClick) {
        event->accept(); // the click is this control's, not its page's
        RunGuarded([this] { OnClick(); });
    }
}

void MainWindow::BuildControlsP() {
    // The layout was made for "MS Sans Serif"; where it is missing, a sans of similar
    // widths keeps the captions inside their places.
    static const bool fSubstituted = [] {
        QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                                   {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                    QStringLiteral("Nimbus Sans"), QStringLiteral("Helvetica"),
                                    QStringLiteral("DejaVu Sans")});
        return true;
    }();
    Q_UNUSED(fSubstituted);
    // The program's font is the window's: under the style sheet every widget starts from
    // the application's font, and one that already has the right font needs no change of
    // font, which would lay it out once more.
    const QFont xFont = PixelFont(QStringLiteral("MS Sans Serif"), 11);
    if (QApplication::font() != xFont)
        QApplication::setFont(xFont);
    setObjectName(QStringLiteral("fmMain"));
    setWindowTitle(QStringLiteral("Wanolog"));
    setFont(xFont);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setStyleSheet(QStringLiteral("MainWindow { background: #ffffff; }"));
    // Customized, so the window manager leaves out the maximize button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    resize(354, 295);
    // The outer minimum of 368 x 329 holds a 354 x 295 client area inside a frame.
    setMinimumSize(354, 295);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    pc = Named(new QTabWidget(this), "pc");
    layout->addWidget(pc, 1);
    edStat = Named(new QLineEdit(this), "edStat");
    edStat->setReadOnly(true);
    edStat->setFrame(false);
    edStat->setFixedHeight(21);
    edStat->setFocusPolicy(Qt::ClickFocus);
    layout->addWidget(edStat);

    mainPage = Named(new QWidget, "mainPage");
    historyPage = Named(new QWidget, "historyPage");
    checkPage = Named(new QWidget, "checkPage");
    actionPage = Named(new QWidget, "actionPage");
    routeProbePage = Named(new QWidget, "routeProbePage");
    pc->addTab(mainPage, QStringLiteral("Main"));
    pc->addTab(historyPage, QStringLiteral("History"));
    pc->addTab(checkPage, QStringLiteral("Check"));
    pc->addTab(actionPage, QStringLiteral("Action"));
    pc->addTab(routeProbePage, QStringLiteral("IP"));
    for (QWidget* page : {mainPage, historyPage, checkPage, actionPage, routeProbePage})
        page->setFont(font());

    // The pages of options wait until the window is on the screen (BuildOptionPagesP).
    BuildMainPageP();
    BuildHistoryPageP();
    InheritFontsP();
}

// One pass is enough to carry the font down to nested parts, since each widget takes it from a
// parent already handled. Controls with a font of their own, such as the bold address box, are
// left alone.
void MainWindow::InheritFontsP() {
    // The inner parts (tab bar, scroll bars, list viewport, spin box edits) get the font as
    // well; parents come before their children here.
    for (QWidget* w : findChildren<QWidget*>())
        if (!w->testAttribute(Qt::WA_SetFont) && w->parentWidget() &&
            w->font() != w->parentWidget()->font())
            w->setFont(w->parentWidget()->font());
}

void MainWindow::BuildOptionPagesP() {
    // The first control BuildCheckPageP makes serves as the mark that the pages are built. A
    // second run would put duplicate controls on the pages and connect them too.
    if (cbxMinimize)
        return;
    BuildCheckPageP();
    BuildActionPageP();
    BuildConnectPageP();
    InheritFontsP();
    // Has to follow the three build calls, as the controls to connect are null before them.
    ConnectControlsP();
    // The version numbers come through the desktop opener
    lbVersion->setText(VersionText(QString()));
    lbVersion->adjustSize();
    // Comes last, when every control exists. The values given at creation hold only until here,
    // where the options the engine has by now take their place; the engine must therefore have
    // been created and started before.
    OptionsToControls(engine->Options());
}

void MainWindow::BuildMainPageP() {
    BuildAddressRowsP();
    BuildPicturesP();
    btnTestLog = Named(new QPushButton(QStringLiteral("test log"), mainPage), "btnTestLog");
    btnTestLog->setGeometry(232, 110, 56, 25);
    btnTestLog->hide();

    mainPage->installEventFilter(this); // a press on the free area of the page
}

// The address, when it was checked and since when it is active; the IPv6 prefix below.
void MainWindow::BuildAddressRowsP() {
    QWidget* p = mainPage;
    addressCaption = MakeLabel(p, "addressCaption", QStringLiteral("Your current IP is:"), 3, 6);
    edIpAddress = MakeEdit(p, "edIpAddress", 144, 5, 149, QStringLiteral("0.0.0.0"));
    edIpAddress->setFixedHeight(22);
    edIpAddress->setReadOnly(true);
    edIpAddress->setFrame(false);
    edIpAddress->setFont(PixelFont(QStringLiteral("Arial"), 16, true));
    edIpAddress->setToolTip(QStringLiteral("doubleclick to copy"));
    edIpAddress->installEventFilter(this);
    lbRunLastT = MakeLabel(p, "lbRunLastT", QStringLiteral("checked at"), 3, 26);
    // "-" until the first clock tick; sized for one line of text from the start.
    lbRunLast = MakeLabel(p, "lbRunLast", QStringLiteral("-"), 3, 41);
    lbTActiveSince =
        MakeLabel(p, "lbTActiveSince", QStringLiteral("and is active at least since"), 3, 63);
    lbIpActiveDate = MakeLabel(p, "lbIpActiveDate", QStringLiteral("-"), 3, 79);
    lbRunLast->setMinimumWidth(340);
    lbIpActiveDate->setMinimumWidth(340);
    // The IPv6 prefix under the address, hidden until the option shows it (PrefixRowP); in
    // the form's font, as a prefix is much longer than an address.
    prefixCaption = MakeLabel(p, "prefixCaption", QStringLiteral("Your IPv6 prefix is:"), 3, 101);
    edIpv6Prefix = MakeEdit(p, "edIpv6Prefix", 144, 99, 205);
    edIpv6Prefix->setReadOnly(true);
    edIpv6Prefix->setFrame(false);
    edIpv6Prefix->setToolTip(QStringLiteral("doubleclick to copy"));
    edIpv6Prefix->installEventFilter(this);
    lbIpv6PrefixDate = MakeLabel(p, "lbIpv6PrefixDate", QStringLiteral("-"), 3, 121);
    lbIpv6PrefixDate->setMinimumWidth(340);
    prefixCaption->hide();
    edIpv6Prefix->hide();
    lbIpv6PrefixDate->hide();
}

// The maker's logo and line, the two product pictures, the tray icon's two pictures.
void MainWindow::BuildPicturesP() {
    QWidget* p = mainPage;
    imgOstrel = Named(new ClickLabel(p), "imgOstrel");
    imgOstrel->setPixmap(LoadPngF(QStringLiteral(":/logo_maker.png")));
    imgOstrel->move(0, 103);
    imgOstrel->adjustSize();
    imgOstrel->setCursor(Qt::PointingHandCursor);
    imgOstrel->setToolTip(QStringLiteral("goto this webpage"));

    makerLink =
        Named(new ClickLabel(QStringLiteral("Wanolog is made by the Wanolog developers"), p),
              "makerLink");
    makerLink->setTextFormat(Qt::PlainText);
    makerLink->move(3, 132);
    makerLink->adjustSize();
    makerLink->setCursor(Qt::PointingHandCursor);
    MakeGrey(makerLink);
    creatorCaption = MakeLabel(p, "creatorCaption", QStringLiteral("creator of"), 1, 163);
    MakeGrey(creatorCaption);
    supportCaption = MakeLabel(p, "supportCaption", QStringLiteral("support by"), 142, 163);
    MakeGrey(supportCaption);

    imgFennimore = Named(new ClickLabel(p), "imgFennimore");
    imgFennimore->setPixmap(LoadPngF(QStringLiteral(":/promo_fennimore.png")));
    imgFennimore->move(0, 173);
    imgFennimore->adjustSize();
    imgFennimore->setCursor(Qt::PointingHandCursor);
    imgFennimore->setToolTip(QStringLiteral("goto this webpage"));

    imgTallwick = Named(new ClickLabel(p), "imgTallwick");
    imgTallwick->setPixmap(LoadPngF(QStringLiteral(":/promo_tallwick.png")));
    imgTallwick->move(142, 172);
    imgTallwick->adjustSize();
    imgTallwick->setCursor(Qt::PointingHandCursor);
    imgTallwick->setToolTip(QStringLiteral("goto this webpage"));

    imgError = Named(new QLabel(p), "imgError");
    imgError->setPixmap(LoadPngF(QStringLiteral(":/globe_error.png")));
    imgError->setGeometry(3, 0, 16, 16);
    imgError->hide();
    imgOk = Named(new QLabel(p), "imgOk");
    imgOk->setPixmap(LoadPngF(QStringLiteral(":/globe_ok.png")));
    imgOk->setGeometry(24, 1, 16, 16);
    imgOk->hide();

    // The small grey captions stay readable above the pictures' top edge.
    creatorCaption->raise();
    supportCaption->raise();
}

void MainWindow::BuildHistoryPageP() {
    auto* layout = new QVBoxLayout(historyPage);
    layout->setContentsMargins(0, 0, 0, 0);
    lbxHistory = Named(new QListWidget(historyPage), "lbxHistory");
    lbxHistory->setFrameShape(QFrame::NoFrame);
    lbxHistory->setUniformItemSizes(true);
    lbxHistory->setToolTip(QStringLiteral("Doubleclick to open full log in editor"));
    lbxHistory->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lbxHistory->setTextElideMode(Qt::ElideNone);
    xHistoryDelegate = new HistoryDelegate(&aiColWidth, lbxHistory);
    lbxHistory->setItemDelegate(xHistoryDelegate);
    // A double click anywhere on the list opens the log, below the last row and on an
    // empty list too: watched on the viewport, not through the items.
    lbxHistory->viewport()->installEventFilter(this);
    layout->addWidget(lbxHistory);
}

void MainWindow::BuildCheckPageP() {
    QWidget* p = checkPage;
    cbxMinimize =
        MakeCheck(p, "cbxMinimize", QStringLiteral("Minimize after first check"), 8, 9, true);
    lbCheck = MakeHeading(p, "lbCheck", QStringLiteral("Check for IP"), 8, 33);
    btnCheckNow = Named(new QPushButton(QStringLiteral("check now"), p), "btnCheckNow");
    btnCheckNow->setGeometry(184, 30, 77, 25);
    cbxCheckStartup =
        MakeCheck(p, "cbxCheckStartup", QStringLiteral("On every start"), 8, 56, true);
    cbxCheckInterval =
        MakeCheck(p, "cbxCheckInterval", QStringLiteral("Cyclic, every [h/m] "), 8, 80, false);
    udCheckIntervalHour =
        MakeUpDown(p, "udCheckIntervalHour", "edCheckIntervalHour", 184, 78, 21, 0, 23, 1, 4);
    udCheckIntervalMinutes =
        MakeUpDown(p, "udCheckIntervalMinutes", "edCheckIntervalMinutes", 224, 78, 21, 0, 59, 1, 0);
    cbxCheckDaily =
        MakeCheck(p, "cbxCheckDaily", QStringLiteral("Every day at [h/m] "), 8, 104, false);
    udCheckDailyHour =
        MakeUpDown(p, "udCheckDailyHour", "edCheckDailyHour", 184, 102, 21, 0, 23, 1, 0);
    udCheckDailyMinutes =
        MakeUpDown(p, "udCheckDailyMinutes", "edCheckDailyMinutes", 224, 102, 21, 0, 59, 1, 0);
    cbxCheckNetChange =
        MakeCheck(p, "cbxCheckNetChange", QStringLiteral("When the network changes"), 8, 128, true);
    cbxCheckNetChange->setToolTip(
        QStringLiteral("Check 5 seconds after a route or an address changes, and after a wake-up"));
    // Off by default: it sends datagrams to the gateway.
    cbxAskRouter =
        MakeCheck(p, "cbxAskRouter", QStringLiteral("Ask the router first"), 184, 128, false);
    cbxAskRouter->setToolTip(QStringLiteral(
        "Ask the router for its public address (NAT-PMP, UPnP) before the echo services"));
    cbxConfirmChange =
        MakeCheck(p, "cbxConfirmChange",
                  QStringLiteral("Confirm a new address with a second service"), 8, 152, true);
    cbxConfirmChange->setToolTip(
        QStringLiteral("Ask a service on another host before a new address counts"));
    cbxWatchIpv6 =
        MakeCheck(p, "cbxWatchIpv6", QStringLiteral("Watch the IPv6 prefix too"), 8, 176, false);
    // Always enabled, as the interval and daily spinners are: set first, ticked later.
    udIpv6PrefixLength =
        MakeUpDown(p, "udIpv6PrefixLength", "edIpv6PrefixLength", 184, 174, 27, 1, 128, 1, 64);
    lbIpv6PrefixLength = MakeLabel(p, "lbIpv6PrefixLength", QStringLiteral("bits"), 231, 178);
    const QString prefixHint =
        QStringLiteral("Addresses that rotate inside this prefix are no change");
    udIpv6PrefixLength->setToolTip(prefixHint);
    lbIpv6PrefixLength->setToolTip(prefixHint);
    // Not a setting: the entry in the autostart folder is the state, so an entry removed
    // by hand shows at the next start. Only the user's clicks write or remove it.
    cbxAutostart = MakeCheck(p, "cbxAutostart", QStringLiteral("Start with the desktop"), 8, 200,
                             AutostartEnabled());
    connect(cbxAutostart, &QCheckBox::clicked, this,
            Guarded([this](bool) { cbxAutostartClick(); }));
    lbVersionT = MakeLabel(p, "lbVersionT", QStringLiteral("Version:"), 8, 224);
    MakeGrey(lbVersionT);
    lbVersion = MakeLabel(p, "lbVersion", QStringLiteral("0.0.0.0"), 65, 224);
    MakeGrey(lbVersion);
    p->installEventFilter(this); // the two version labels keep to the bottom-left
}

void MainWindow::BuildActionPageP() {
    QWidget* p = actionPage;
    // The new address and the constant address offer the same boxes, so the texts they share are
    // kept in one place.
    const QString confirmHint = QStringLiteral("Message need to be confirmed");
    const QString notifyText = QStringLiteral("Desktop notification");
    const QString notifyHint = QStringLiteral("Also tell the desktop's notification service");
    actionIntro = MakeLabel(p, "actionIntro", QStringLiteral("Define what to do, on..."), 1, 0);
    newAddressHeading = MakeHeading(p, "newAddressHeading", QStringLiteral("New IP"), 1, 21);
    cbxIpNewMessage = MakeCheck(p, "cbxIpNewMessage", QStringLiteral("Show message"), 1, 38, true);
    cbxIpNewConfirm = MakeCheck(p, "cbxIpNewConfirm", QStringLiteral("Confirm"), 112, 38, false);
    cbxIpNewConfirm->setToolTip(confirmHint);
    cbxIpNewNotify = MakeCheck(p, "cbxIpNewNotify", notifyText, 184, 38, false);
    cbxIpNewNotify->setToolTip(notifyHint);
    cbxIpNewExec = MakeCheck(p, "cbxIpNewExec", QStringLiteral("Execute line"), 1, 58, false);
    edIpNewExec = MakeEdit(p, "edIpNewExec", 112, 56, 225);
    constantAddressHeading =
        MakeHeading(p, "constantAddressHeading", QStringLiteral("Constant IP"), 0, 86);
    constantLimitCaption =
        MakeLabel(p, "constantLimitCaption", QStringLiteral("Constant IP for more than:"), 112, 89);
    udIpFixLimitDays =
        MakeUpDown(p, "udIpFixLimitDays", "edIpFixLimitDays", 0, 109, 21, 0, 99, 1, 4);
    lbIpFixLimitDays = MakeLabel(p, "lbIpFixLimitDays", QStringLiteral("days"), 41, 113);
    // Hours run to 99 and not 23, so a limit such as 36 hours can be entered without splitting it
    // into 1 day and 12 hours.
    udIpFixLimitHours =
        MakeUpDown(p, "udIpFixLimitHours", "edIpFixLimitHours", 80, 109, 21, 0, 99, 1, 0);
    lbIpFixLimitHours = MakeLabel(p, "lbIpFixLimitHours", QStringLiteral("hours"), 121, 113);
    udIpFixLimitMinutes =
        MakeUpDown(p, "udIpFixLimitMinutes", "edIpFixLimitMinutes", 168, 109, 21, 0, 59, 1, 0);
    lbIpFixLimitMinutes = MakeLabel(p, "lbIpFixLimitMinutes", QStringLiteral("minutes"), 209, 113);
    cbxIpFixLimitMessage =
        MakeCheck(p, "cbxIpFixLimitMessage", QStringLiteral("Show message"), 0, 135, true);
    cbxIpFixLimitConfirm =
        MakeCheck(p, "cbxIpFixLimitConfirm", QStringLiteral("Confirm"), 112, 135, false);
    cbxIpFixLimitConfirm->setToolTip(confirmHint);
    cbxIpFixNotify = MakeCheck(p, "cbxIpFixNotify", notifyText, 184, 135, false);
    cbxIpFixNotify->setToolTip(notifyHint);
    cbxIpFixLimitExec =
        MakeCheck(p, "cbxIpFixLimitExec", QStringLiteral("Execute line"), 0, 155, false);
    edIpFixLimitExec = MakeEdit(p, "edIpFixLimitExec", 112, 153, 225);
    manualActionHeading =
        MakeHeading(p, "manualActionHeading", QStringLiteral("Manual action"), 0, 185);
    trayClickCaption =
        MakeLabel(p, "trayClickCaption", QStringLiteral("Left click on the TNA icon"), 112, 187);
    edClickExec = MakeEdit(p, "edClickExec", 0, 209, 337);
    trayClickHint =
        MakeLabel(p, "trayClickHint",
                  QStringLiteral("Use this e.g. to reset your router by script."), 1, 232);
    // Disabled only to look dimmed in the style's own colour, unlike MakeGrey, which fixes the
    // colour.
    trayClickHint->setEnabled(false);
}

// FormCreate hides this page's tab, yet its controls are made with the others, so code that
// reaches them after BuildOptionPagesP finds no null pointers.
void MainWindow::BuildConnectPageP() {
    QWidget* p = routeProbePage;
    routeProbeWarning =
        MakeLabel(p, "routeProbeWarning",
                  QStringLiteral("Do not change this - unless you know what you're doing"), 5, 4);
    hopTimeoutCaption =
        MakeLabel(p, "hopTimeoutCaption", QStringLiteral("hop timeout [ms]"), 27, 34);
    udHopTimeout = MakeUpDown(p, "udHopTimeout", "edHopTimeout", 111, 31, 46, 100, 10000, 100, 400);
    hopMaxCaption = MakeLabel(p, "hopMaxCaption", QStringLiteral("max hops"), 59, 58);
    udHopMax = MakeUpDown(p, "udHopMax", "edHopMax", 111, 55, 46, 1, 255, 100, 5);
    dummyTargetCaption = MakeLabel(p, "dummyTargetCaption", QStringLiteral("dummy target"), 41, 82);
    edDummyTarget = MakeEdit(p, "edDummyTarget", 111, 79, 82, QStringLiteral("8.8.8.8"));
    cbxRouterSubnet =
        MakeCheck(p, "cbxRouterSubnet", QStringLiteral("only check if hop 1 ip is"), 8, 114, false);
    subnetCaption = MakeLabel(p, "subnetCaption", QStringLiteral("subnet IP"), 59, 138);
    edRouterSubnet = MakeEdit(p, "edRouterSubnet", 111, 135, 82, QStringLiteral("192.168.1.*"));
    // Right-aligned: the captions end just left of their edit boxes, whatever the font.
    constexpr int kRightEdge = 105;
    for (QLabel* l : {hopTimeoutCaption, hopMaxCaption, dummyTargetCaption, subnetCaption}) {
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The right edge stays at 105, 6 pixels before the edit boxes at 111, and a long caption
        // grows to the left. The caption at x 27 has 105 - 27 = 78 pixels: a text of 70 keeps that
        // place and is right-aligned in it, a text of 90 starts at 15 instead.
        const int w = qMax(kRightEdge - l->x(), l->sizeHint().width());
        l->setGeometry(kRightEdge - w, l->y(), w, l->sizeHint().height());
    }
}

} // namespace wanolog
