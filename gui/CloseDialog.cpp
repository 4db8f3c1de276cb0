#include "gui/CloseDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace wanolog {

namespace {
constexpr int kRunInBackground = 1; // modal result OK
constexpr int kExit = 2;            // modal result Cancel
CloseDialog* gInstance = nullptr;
} // namespace

CloseDialog::CloseDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("fmMinimizeClose"));
    setFixedSize(272, 73);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(240, 240, 240)); // button face
    setPalette(pal);
    setAutoFillBackground(true);
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(11);
    setFont(f);

    Label2 = new QLabel(QStringLiteral("This program should always run in background."), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->move(8, 6);
    hopTimeoutCaption = new QLabel(QStringLiteral("What do you want to do?"), this);
    hopTimeoutCaption->setObjectName(QStringLiteral("hopTimeoutCaption"));
    hopTimeoutCaption->move(8, 23);

    Button1 = new QPushButton(QStringLiteral("Run in background"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(35, 43, 121, 25);
    Button1->setDefault(true);
    Button1->setAutoDefault(true);
    connect(Button1, &QPushButton::clicked, this, [this] { done(kRunInBackground); });

    Button2 = new QPushButton(QStringLiteral("Exit"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(163, 43, 75, 25);
    // As on the desktop it came from: Enter presses the button that has the focus.
    Button2->setAutoDefault(true);
    connect(Button2, &QPushButton::clicked, this, [this] { done(kExit); });
    // Under a style sheet the controls do not take the dialog's font by themselves.
    for (QWidget* w : {static_cast<QWidget*>(Label2), static_cast<QWidget*>(hopTimeoutCaption),
                       static_cast<QWidget*>(Button1), static_cast<QWidget*>(Button2)})
        w->setFont(f);
}

// Esc is the cancel button: "Run in background".
void CloseDialog::reject() {
    done(kRunInBackground);
}

// Closing the dialog's window is no choice of "Exit" either.
void CloseDialog::closeEvent(QCloseEvent* event) {
    event->ignore();
    done(kRunInBackground);
}

CloseDialog* CloseDialog::Instance() {
    return gInstance;
}

void CloseDialog::DestroyInstanceP() {
    delete gInstance;
    gInstance = nullptr;
}

bool CloseDialog::f_CanCloseF() {
    if (!gInstance) {
        gInstance = new CloseDialog(nullptr);
        gInstance->setWindowTitle(QApplication::applicationDisplayName());
    }
    if (QScreen* s = QGuiApplication::primaryScreen())
        gInstance->move(s->geometry().center() - gInstance->rect().center());
    gInstance->Button1->setFocus();
    return gInstance->exec() == kExit;
}

} // namespace wanolog
