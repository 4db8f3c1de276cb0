#include "popup/IpPopup.h"

#include "util/AppEvents.h"
#include "util/Checked.h"
#include "util/DateTime.h"
#include "util/Errors.h"

#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>

#include <algorithm>

namespace wanolog {

namespace {

constexpr int kMargin = 3;         // pnlMain from each window edge
constexpr int kCaptionHeight = 24; // lbCaption
constexpr int kCloseRightGap = 1;  // btnClose from pnlMain's right edge
constexpr int kMaxOlderItems = 5;

// The popup paints its own colours and fonts. Its own sheet beats any application sheet
// (a parent's sheet wins over the application's whatever the selectors), while a
// palette alone would be overwritten whenever a sheet polishes the widgets.
const char* const kFormSheet =
    "#ipPopup, #pnlMain { background-color: rgb(166, 202, 240); border: none; }"
    "#pnlLabels { background-color: rgb(255, 255, 255); border: none; }"
    "#ipPopup, #ipPopup * { font-family: \"Trebuchet MS\"; font-size: 19px;"
    " font-weight: normal; font-style: normal; }"
    "#ipPopup QLabel { background: transparent; border: none; padding: 0px; margin: 0px; }"
    "#lbCaption, #btnClose { color: rgb(0, 0, 0); }"
    "#btnClose { background: transparent; border: none; }"
    "#btnClose:hover { background-color: rgba(255, 255, 255, 110); }"
    "#btnClose:pressed { background-color: rgba(255, 255, 255, 180); }";

// An older item: its own colour and size, out of any style's hands.
const char* const kOlderItemSheet = "color: rgb(128, 128, 128); font-size: 10pt;";

template <class T> T* NoStyleF(T* w) {
    w->setProperty("nostyle", true);
    return w;
}

} // namespace

IpPopup::IpPopup() : PopupStack(QSize(293, 169)) {
    // Where "Trebuchet MS" is missing, a face of the same line height keeps as many events
    // in the popup as it was drawn for (DejaVu Sans: 1.164 em against 1.161; a desktop's
    // default sans may be much taller); lines are cut at the right edge anyway.
    static const bool fSubstituted = [] {
        QFont::insertSubstitutions(QStringLiteral("Trebuchet MS"),
                                   {QStringLiteral("DejaVu Sans"),
                                    QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")});
        return true;
    }();
    Q_UNUSED(fSubstituted);
    setObjectName(QStringLiteral("ipPopup"));
    setWindowTitle(QString());
    NoStyleF(this);
    setAttribute(Qt::WA_StyledBackground, true);
    setWindowOpacity(211 / 255.0);
    QFont xFont(QStringLiteral("Trebuchet MS"));
    xFont.setPixelSize(19);
    setFont(xFont);

    pnlMain = NoStyleF(new QFrame(this));
    pnlMain->setObjectName(QStringLiteral("pnlMain"));
    pnlMain->setFrameShape(QFrame::NoFrame);

    lbCaption = NoStyleF(new QLabel(QStringLiteral("Wanolog"), pnlMain));
    lbCaption->setObjectName(QStringLiteral("lbCaption"));
    lbCaption->setTextFormat(Qt::PlainText);
    lbCaption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lbCaption->installEventFilter(this);

    pnlLabels = NoStyleF(new QFrame(pnlMain));
    pnlLabels->setObjectName(QStringLiteral("pnlLabels"));
    pnlLabels->setFrameShape(QFrame::NoFrame);

    // Created last, so it is painted over the caption.
    btnClose = NoStyleF(new QToolButton(pnlMain));
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setText(QStringLiteral("X"));
    btnClose->setAutoRaise(true);
    btnClose->setFocusPolicy(Qt::NoFocus);
    connect(btnClose, &QToolButton::clicked, this, Guarded([this] { FlyOutNow(); }));

    setStyleSheet(QString::fromLatin1(kFormSheet));
    LayoutP();
    FormCreate();
}

void IpPopup::FormCreate() {
    SetItemStack(pnlLabels);
    xItemClass = [](QWidget* parent) { return new QLabel(parent); };
    // Room for the frame and about five lines.
    const int iMax = CheckedAdd(
        CheckedAdd(CheckedMul(2, pnlMain->geometry().top()), CheckedMul(5, lbCaption->height())),
        2);
    setMaximumHeight(iMax);
}

void IpPopup::LayoutP() {
    // Anchored by hand: pnlMain fills the window within its margins, the caption and the
    // label panel span pnlMain, the "X" keeps to its top-right corner. No layout object,
    // as one would stop the window from shrinking to the fly-in sliver.
    const int iMainWidth = std::max(0, CheckedSub(width(), 2 * kMargin));
    const int iMainHeight = std::max(0, CheckedSub(height(), 2 * kMargin));
    pnlMain->setGeometry(kMargin, kMargin, iMainWidth, iMainHeight);
    lbCaption->setGeometry(0, 0, iMainWidth, kCaptionHeight);
    btnClose->setGeometry(CheckedSub(iMainWidth, kCloseRightGap + 23), 0, 23, 22);
    pnlLabels->setGeometry(0, kCaptionHeight, iMainWidth,
                           std::max(0, CheckedSub(iMainHeight, kCaptionHeight)));
}

void IpPopup::resizeEvent(QResizeEvent* event) {
    PopupStack::resizeEvent(event);
    RunGuarded([this] { LayoutP(); });
}

void IpPopup::AddIpP(HistoryRecord xHd, bool fShow) {
    while (xList.size() > kMaxOlderItems)
        xList.erase(xList.begin());
    auto xOptions = std::make_unique<IpPopupOptions>();
    xOptions->SetMessage(xHd.DisplayText(KindNames ? KindNames() : DefaultHistoryKindNames()));
    xOptions->xHd = std::move(xHd);
    AddP(std::move(xOptions));
    if (fShow)
        ShowP();
}

void IpPopup::ItemSetupP(QWidget* xWc, PopupStackOptions* xOptions) {
    PopupStack::ItemSetupP(xWc, xOptions);
    auto* lb = qobject_cast<QLabel*>(xWc);
    auto* xIpOptions = dynamic_cast<IpPopupOptions*>(xOptions);
    if (!lb || !xIpOptions)
        throw EError(QStringLiteral("Invalid class typecast"));
    NoStyleF(lb);
    // Texts come from outside: never rich text.
    lb->setTextFormat(Qt::PlainText);
    // One line each, cut at the right edge: a wrapped line would push older events out.
    lb->setWordWrap(false);
    lb->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lb->setText(xIpOptions->Message());
    lb->installEventFilter(this);
    // The new item is not in the list yet: every item there is older.
    for (const auto& xItem : xList) {
        auto* lbOld = qobject_cast<QLabel*>(xItem->xWc.data());
        auto* xOld = dynamic_cast<IpPopupOptions*>(xItem.get());
        if (!lbOld || !xOld)
            throw EError(QStringLiteral("Invalid class typecast"));
        lbOld->setStyleSheet(QString::fromLatin1(kOlderItemSheet));
        lbOld->setText(DateTimeToStr(xOld->xHd.when) + QStringLiteral(": ") + xOld->Message());
    }
}

void IpPopup::CallTrayOkP() {
    if (OnTrayOk)
        OnTrayOk();
}

void IpPopup::FlyOutP() {
    PopupStack::FlyOutP();
    CallTrayOkP();
}

void IpPopup::ClearAndCloseP() {
    PopupStack::ClearAndCloseP();
    CallTrayOkP();
}

bool IpPopup::eventFilter(QObject* watched, QEvent* event) {
    // A left click on the caption or an item label starts the fly-out.
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* lb = qobject_cast<QLabel*>(watched);
        const auto* xMouse = static_cast<QMouseEvent*>(event);
        if (lb && (lb == lbCaption || lb->parentWidget() == pnlLabels) &&
            xMouse->button() == Qt::LeftButton &&
            lb->rect().contains(xMouse->position().toPoint())) {
            RunGuarded([this] { FlyOutNow(); });
            return true;
        }
    }
    return PopupStack::eventFilter(watched, event);
}

} // namespace wanolog
