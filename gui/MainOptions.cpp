// The window's side of the watch: its controls bound to the engine's options (one
// function each way), and what it shows of the engine's signals.
#include "gui/MainWindow.h"

#include "platform/core/ProgramStarter.h"
#include "platform/desktop/DesktopOpener.h"
#include "popup/IpPopup.h"
#include "util/AppEvents.h"
#include "util/Errors.h"
#include "util/TextFormats.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace wanolog {

void DesktopLineRunner::Run(const QString& line, const QProcessEnvironment& event) {
    if (desktop->OpenWithEnvironment(line, ShowMode::Normal, event) != OpenResult::Nothing)
        return;
    const QString why = CannotRunReason(line);
    throw ECannotRun(why.isEmpty() ? QStringLiteral("nothing opens it") : why);
}

void MainWindow::OptionsToControls(const WatchOptions& o) {
    // Setting a control reports a change; the options are whole only at the end.
    fBinding = true;
    cbxMinimize->setChecked(o.minimizeAfterFirstCheck);
    cbxCheckStartup->setChecked(o.checkStartup);
    cbxCheckInterval->setChecked(o.checkInterval);
    udCheckIntervalHour->setValue(o.intervalHours);
    udCheckIntervalMinutes->setValue(o.intervalMinutes);
    cbxCheckDaily->setChecked(o.checkDaily);
    udCheckDailyHour->setValue(o.dailyHour);
    udCheckDailyMinutes->setValue(o.dailyMinute);
    cbxCheckNetChange->setChecked(o.checkNetChange);
    cbxAskRouter->setChecked(o.askRouter);
    cbxConfirmChange->setChecked(o.confirmChange);
    cbxWatchIpv6->setChecked(o.watchIpv6);
    udIpv6PrefixLength->setValue(o.ipv6PrefixLength);
    cbxIpNewMessage->setChecked(o.newShowMessage);
    cbxIpNewConfirm->setChecked(o.newConfirm);
    cbxIpNewNotify->setChecked(o.newNotify);
    cbxIpNewExec->setChecked(o.newRunLine);
    edIpNewExec->setText(o.newLine);
    udIpFixLimitDays->setValue(o.constantLimitDays);
    udIpFixLimitHours->setValue(o.constantLimitHours);
    udIpFixLimitMinutes->setValue(o.constantLimitMinutes);
    cbxIpFixLimitMessage->setChecked(o.constantShowMessage);
    cbxIpFixLimitConfirm->setChecked(o.constantConfirm);
    cbxIpFixNotify->setChecked(o.constantNotify);
    cbxIpFixLimitExec->setChecked(o.constantRunLine);
    edIpFixLimitExec->setText(o.constantLine);
    edClickExec->setText(o.clickLine);
    edDummyTarget->setText(o.dummyTarget);
    cbxRouterSubnet->setChecked(o.routerSubnetOnly);
    edRouterSubnet->setText(o.routerSubnet);
    udHopMax->setValue(o.hopMax);
    udHopTimeout->setValue(o.hopTimeout);
    fBinding = false;
    PrefixRowP();
}

WatchOptions MainWindow::ControlsToOptions() const {
    // What no control shows (the echo services, the record names) stays as it is.
    WatchOptions o = engine->Options();
    o.minimizeAfterFirstCheck = cbxMinimize->isChecked();
    o.checkStartup = cbxCheckStartup->isChecked();
    o.checkInterval = cbxCheckInterval->isChecked();
    o.intervalHours = udCheckIntervalHour->value();
    o.intervalMinutes = udCheckIntervalMinutes->value();
    o.checkDaily = cbxCheckDaily->isChecked();
    o.dailyHour = udCheckDailyHour->value();
    o.dailyMinute = udCheckDailyMinutes->value();
    o.checkNetChange = cbxCheckNetChange->isChecked();
    o.askRouter = cbxAskRouter->isChecked();
    o.confirmChange = cbxConfirmChange->isChecked();
    o.watchIpv6 = cbxWatchIpv6->isChecked();
    o.ipv6PrefixLength = udIpv6PrefixLength->value();
    o.newShowMessage = cbxIpNewMessage->isChecked();
    o.newConfirm = cbxIpNewConfirm->isChecked();
    o.newNotify = cbxIpNewNotify->isChecked();
    o.newRunLine = cbxIpNewExec->isChecked();
    o.newLine = edIpNewExec->text();
    o.constantLimitDays = udIpFixLimitDays->value();
    o.constantLimitHours = udIpFixLimitHours->value();
    o.constantLimitMinutes = udIpFixLimitMinutes->value();
    o.constantShowMessage = cbxIpFixLimitMessage->isChecked();
    o.constantConfirm = cbxIpFixLimitConfirm->isChecked();
    o.constantNotify = cbxIpFixNotify->isChecked();
    o.constantRunLine = cbxIpFixLimitExec->isChecked();
    o.constantLine = edIpFixLimitExec->text();
    o.clickLine = edClickExec->text();
    o.dummyTarget = edDummyTarget->text();
    o.routerSubnetOnly = cbxRouterSubnet->isChecked();
    o.routerSubnet = edRouterSubnet->text();
    o.hopMax = udHopMax->value();
    o.hopTimeout = udHopTimeout->value();
    return o;
}

// One handler serves every bound control. It doesn't ask which one changed but rebuilds the whole
// option set, so the engine never gets a mix of old and new control values.
void MainWindow::ControlsChanged() {
    // Changes are dropped while OptionsToControls is filling the window, and also as long as no
    // engine is attached.
    if (fBinding || !engine)
        return;
    engine->SetOptions(ControlsToOptions());
    PrefixRowP();
}

// The controls aren't read again here: each change has already reached the engine through
// ControlsChanged.
void MainWindow::SaveSettingsP() {
    engine->Save();
}

void MainWindow::ConnectControlsP() {
    // Every bound control tells the engine of its change.
    for (QCheckBox* c :
         {cbxMinimize, cbxCheckStartup, cbxCheckInterval, cbxCheckDaily, cbxCheckNetChange,
          cbxAskRouter, cbxConfirmChange, cbxWatchIpv6, cbxIpNewMessage, cbxIpNewConfirm,
          cbxIpNewNotify, cbxIpNewExec, cbxIpFixLimitMessage, cbxIpFixLimitConfirm, cbxIpFixNotify,
          cbxIpFixLimitExec, cbxRouterSubnet})
        connect(c, &QCheckBox::toggled, this, Guarded([this](bool) { ControlsChanged(); }));
    for (UpDown* u : {udCheckIntervalHour, udCheckIntervalMinutes, udCheckDailyHour,
                      udCheckDailyMinutes, udIpv6PrefixLength, udIpFixLimitDays, udIpFixLimitHours,
                      udIpFixLimitMinutes, udHopMax, udHopTimeout})
        connect(u, &QSpinBox::valueChanged, this, Guarded([this](int) { ControlsChanged(); }));
    for (QLineEdit* e : {edIpNewExec, edIpFixLimitExec, edClickExec, edDummyTarget, edRouterSubnet})
        connect(e, &QLineEdit::textChanged, this,
                Guarded([this](const QString&) { ControlsChanged(); }));
    connect(btnCheckNow, &QPushButton::clicked, this,
            Guarded([this](bool) { btnCheckNowClick(); }));
    udCheckIntervalHour->OnClick = [this] { udCheckIntervalHourClick(); };
    udCheckIntervalMinutes->OnClick = [this] { udCheckIntervalMinutesClick(); };
}

void MainWindow::ConnectEngineP() {
    connect(engine, &WatchEngine::Ticked, this, Guarded([this] { RefreshTimeLabelsP(); }));
    connect(engine, &WatchEngine::CheckEnded, this, [this] { SetCursorWaitP(false); });
    connect(engine, &WatchEngine::StatusChanged, this,
            Guarded([this](const QString& text) { ShowStatusP(text); }));
    connect(engine, &WatchEngine::AddressChanged, this,
            Guarded([this](const QString& address) { edIpAddress->setText(address); }));
    connect(engine, &WatchEngine::PrefixChanged, this, Guarded([this](const QString& prefix) {
                edIpv6Prefix->setText(prefix);
                edIpv6Prefix->setCursorPosition(0); // a prefix too long for its box shows its start
            }));
    connect(engine, &WatchEngine::ReplyEvaluated, this,
            Guarded([this](bool manual, bool startup) { ReplyEvaluatedP(manual, startup); }));
    connect(engine, &WatchEngine::Event, this, [this](const WatchEvent& event) {
        // After the event's signs: the error shows as any error does, over the blink.
        if (event.kind == WatchEvent::Kind::RecordFailed)
            HandleAppException(event.error);
        else
            RunGuarded([&] { WatchEventP(event); });
    });
    connect(engine, &WatchEngine::AddressKnownChanged, this, Guarded([this](bool known) {
                SetTrayLook(known ? TrayLook::Normal : TrayLook::Error);
            }));
    connect(engine, &WatchEngine::Failed, this,
            [](std::exception_ptr error) { HandleAppException(error); });
}

void MainWindow::RefreshTimeLabelsP() {
    const Moment now = engine->Now();
    const WatchState& st = engine->State();
    // The moment in the regional format and how long ago it was.
    const auto since = [now](Moment x) {
        return DateTimeToStr(DayCountOf(x)) + QStringLiteral(" (") + DurationText(now - x) +
               QLatin1Char(')');
    };
    if (st.changedLast > kNever)
        lbIpActiveDate->setText(since(st.changedLast));
    if (st.runLast > kNever)
        lbRunLast->setText(since(st.runLast));
    if (st.prefix6ChangedLast > kNever)
        lbIpv6PrefixDate->setText(QStringLiteral("since ") + since(st.prefix6ChangedLast));
}

void MainWindow::ShowStatusP(const QString& sText) {
    edStat->setText(sText);
    // A status wider than the line (both watches) shows its start, not its end.
    edStat->setCursorPosition(0);
    SetTrayTip(sText);
}

void MainWindow::ReplyEvaluatedP(bool fManual, bool fStartupCheck) {
    if (fManual) {
        // The user asked: the answer is shown.
        SetPageP(mainPage);
    } else if (engine->Options().minimizeAfterFirstCheck && fStartupCheck && !fMinimizedOnce) {
        tmMini->stop();
        tmMini->setInterval(5000);
        tmMini->start();
    }
}

void MainWindow::WatchEventP(const WatchEvent& event) {
    if (event.Counted())
        return;
    if (!event.HasRecord()) {
        HistoryPrependP(event.Text());
        return;
    }
    // The list first: a record the file refuses, or the settings, is still seen here.
    HistoryPrependP(event.record);
    if (event.reacted)
        AddressEventP(event);
}

void MainWindow::AddressEventP(const WatchEvent& event) {
    BlinkStartP();
    if (event.showMessage) {
        ipPopupWindow->SetFlyOut(!event.confirm);
        ipPopupWindow->AddIpP(event.record, true);
    }
    NotifyEventP(event);
}

void MainWindow::btnCheckNowClick() {
    // The cursor must change before CheckNow: a check that ends within the call would otherwise
    // clear it first, and it would then stay on.
    SetCursorWaitP(true);
    engine->CheckNow();
    // No check could start (a missing helper fails at once): no wait to show.
    if (!engine->CheckRunning())
        SetCursorWaitP(false);
}

void MainWindow::btnTestLogClick() {
    std::uniform_int_distribution<int> octet(0, 254);
    engine->SimulateNewAddress(QStringLiteral("127.0.0.") + QString::number(octet(xRandom)));
}

// The interval arrows never step below two minutes at 0 h; typed values stay as typed.
void MainWindow::udCheckIntervalHourClick() {
    // Stepping from 1 h 0 min down to 0 h 0 min gives 0 h 2 min, while 1 h 30 min becomes 0 h 30
    // min untouched.
    if (udCheckIntervalHour->value() == 0 && udCheckIntervalMinutes->value() == 0)
        udCheckIntervalMinutes->setValue(2);
}

void MainWindow::udCheckIntervalMinutesClick() {
    // At 0 h, a value of 1 becomes 2, and 3 is the lowest value that passes without the abort.
    // With 1 h or more, any minute value is accepted.
    if (udCheckIntervalHour->value() == 0 && udCheckIntervalMinutes->value() < 3) {
        udCheckIntervalMinutes->setValue(2);
        // Thrown only after the value is set, so the correction stands although the exception goes
        // on to whoever called OnClick.
        throw EAbort();
    }
}

} // namespace wanolog
