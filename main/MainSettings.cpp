// Loading every option from the settings file at creation, and writing them all.
#include "main/MainTcpIpLog.h"

#include "platform/IniFile.h"
#include "util/VelMain.h"

#include <QCheckBox>
#include <QLineEdit>

namespace wanolog {

namespace {

// Loading and saving share these section names. Changing one leaves the values in existing files
// unread, and the options fall back to their defaults.
const QString sGeneral = QStringLiteral("General");
const QString sCheck = QStringLiteral("Check");
const QString sAction = QStringLiteral("Action");
const QString sIP = QStringLiteral("IP");

// A date-time that cannot be read leaves the field at 0, whatever went wrong.
TDateTime ReadDateTimeGuardedF(const TIniFile& ini, const QString& section, const QString& key) {
    try {
        // 0 also serves as "no date yet": the clock tick leaves the matching label alone, and an
        // interval check counts as overdue, since any present time lies beyond 0 plus the
        // interval.
        return ini.ReadDateTime(section, key, 0);
    } catch (...) {
        return 0;
    }
}

// The box's present state is the default, so a missing key keeps whatever the control was built
// with. ReadSpin and ReadEdit work the same way.
void ReadCheck(const TIniFile& ini, const QString& section, const QString& key, QCheckBox* c) {
    c->setChecked(ini.ReadBool(section, key, c->isChecked()));
}

// The spin box brings an out-of-range number to the nearer end of its range.
void ReadSpin(const TIniFile& ini, const QString& section, const QString& key, QSpinBox* u) {
    // setValue is not an arrow step, so the two-minute minimum of udCheckIntervalMinutesClick is
    // not applied here. For an interval loaded as 0 h 0 min, the kOneMinute condition in
    // tmClockTimer still keeps checks over a minute apart.
    u->setValue(ini.ReadInteger(section, key, u->value()));
}

void ReadEdit(const TIniFile& ini, const QString& section, const QString& key, QLineEdit* e) {
    e->setText(ini.ReadString(section, key, e->text()));
}

} // namespace

// Needs xIni and all the controls to exist already, since the controls receive the values and also
// supply the defaults. Each key must be spelled as in SaveSettingsP, or the option is lost at the
// next start.
void TfmMain::LoadSettingsP() {
    TIniFile& ini = *xIni;
    ReadCheck(ini, sGeneral, QStringLiteral("Minimize"), cbxMinimize);
    // Trimmed because HttpCliDocData compares this text with the reply by length and character:
    // one stray blank would make an unchanged address look new.
    edIpAddress->setText(
        TrimF(ini.ReadString(sGeneral, QStringLiteral("IpAddress"), edIpAddress->text())));
    xChangedLast = ReadDateTimeGuardedF(ini, sGeneral, QStringLiteral("ChangedLast"));
    // This date has no key of its own, so after a restart the constant period counts from the last
    // change again. With a limit of 7 days and a change 10 days ago, the first check that finds
    // the same address reports it as constant.
    xConstantLast = xChangedLast;
    // Keeps the interval running across a restart: with a last check saved at 10:00 and an
    // interval of 2 hours, a start at 11:00 leaves the next interval check due after 12:00.
    xRunLast = ReadDateTimeGuardedF(ini, sGeneral, QStringLiteral("RunLast"));

    ReadCheck(ini, sCheck, QStringLiteral("CheckDaily"), cbxCheckDaily);
    ReadCheck(ini, sCheck, QStringLiteral("CheckInterval"), cbxCheckInterval);
    ReadCheck(ini, sCheck, QStringLiteral("CheckStartup"), cbxCheckStartup);
    // Hour and minute are stored apart and joined only in tmClockTimer as a fraction of a day: 6 h
    // 30 min gives 6/24 + 30/1440, about 0.271.
    ReadSpin(ini, sCheck, QStringLiteral("CheckDailyHour"), udCheckDailyHour);
    ReadSpin(ini, sCheck, QStringLiteral("CheckDailyMinute"), udCheckDailyMinutes);
    ReadCheck(ini, sCheck, QStringLiteral("CheckNetChange"), cbxCheckNetChange);
    // The key really ends in "Hou", here and in SaveSettingsP; correcting one side alone would
    // lose the saved hours.
    ReadSpin(ini, sCheck, QStringLiteral("CheckIntervalHou"), udCheckIntervalHour);
    ReadSpin(ini, sCheck, QStringLiteral("CheckIntervalMinute"), udCheckIntervalMinutes);

    ReadCheck(ini, sAction, QStringLiteral("IpNewConfirm"), cbxIpNewConfirm);
    ReadCheck(ini, sAction, QStringLiteral("IpNewExec"), cbxIpNewExec);
    ReadCheck(ini, sAction, QStringLiteral("IpNewMessage"), cbxIpNewMessage);
    // The file may replace the wording for this record type; without the key the present text
    // stays. SaveSettingsP does not write it.
    asLogTypeName[hltNew] =
        ini.ReadString(sAction, QStringLiteral("IpNewMessageText"), asLogTypeName[hltNew]);
    // The line has its own key, so the box survives a restart; files from before kept
    // the line in the box's key.
    if (ini.ValueExists(sAction, QStringLiteral("IpNewExecLine")))
        ReadEdit(ini, sAction, QStringLiteral("IpNewExecLine"), edIpNewExec);
    else
        ReadEdit(ini, sAction, QStringLiteral("IpNewExec"), edIpNewExec);
    // HttpCliDocData adds the three parts up in days: 1 day, 12 hours and 0 minutes make 1.5. With
    // all three at 0, any later check that finds the same address is beyond the limit.
    ReadSpin(ini, sAction, QStringLiteral("IpFixLimitDay"), udIpFixLimitDays);
    ReadSpin(ini, sAction, QStringLiteral("IpFixLimitHour"), udIpFixLimitHours);
    ReadSpin(ini, sAction, QStringLiteral("IpFixLimitMinute"), udIpFixLimitMinutes);
    ReadCheck(ini, sAction, QStringLiteral("IpFixLimitConfirm"), cbxIpFixLimitConfirm);
    ReadCheck(ini, sAction, QStringLiteral("IpFixLimitExec"), cbxIpFixLimitExec);
    ReadEdit(ini, sAction, QStringLiteral("IpFixLimitExecLine"), edIpFixLimitExec);
    asLogTypeName[hltSame] =
        ini.ReadString(sAction, QStringLiteral("IpFixLimitMessageText"), asLogTypeName[hltSame]);
    ReadCheck(ini, sAction, QStringLiteral("IpFixLimitMessage"), cbxIpFixLimitMessage);
    ReadEdit(ini, sAction, QStringLiteral("ClickExec"), edClickExec);

    ReadEdit(ini, sIP, QStringLiteral("DummyTarget"), edDummyTarget);
    ReadCheck(ini, sIP, QStringLiteral("RouterSubnet"), cbxRouterSubnet);
    ReadEdit(ini, sIP, QStringLiteral("RouterSubnet"), edRouterSubnet);
    ReadSpin(ini, sIP, QStringLiteral("HopMax"), udHopMax);
    ReadSpin(ini, sIP, QStringLiteral("HopTimeout"), udHopTimeout);

    // A key that is missing and one holding only blanks both end in the default list. The text
    // stays one string here; EchoUrlsF splits it into services when a check starts.
    const QString url = TrimF(ini.ReadString(sGeneral, QStringLiteral("IpEchoUrl"), QString()));
    sIpEchoUrl = url.isEmpty() ? kDefaultIpEchoUrl : url;
}

// Takes the values straight from the controls and date fields, so IpNewP calls it only after
// updating them.
void TfmMain::SaveSettingsP() {
    TIniFile& ini = *xIni;
    ini.WriteBool(sGeneral, QStringLiteral("Minimize"), cbxMinimize->isChecked());
    ini.WriteString(sGeneral, QStringLiteral("IpAddress"), edIpAddress->text());
    ini.WriteDateTime(sGeneral, QStringLiteral("ChangedLast"), xChangedLast);
    // A check that finds the same address does not save, so the date in the file can be older than
    // the last check until something else calls this method.
    ini.WriteDateTime(sGeneral, QStringLiteral("RunLast"), xRunLast);

    ini.WriteBool(sCheck, QStringLiteral("CheckDaily"), cbxCheckDaily->isChecked());
    ini.WriteBool(sCheck, QStringLiteral("CheckInterval"), cbxCheckInterval->isChecked());
    ini.WriteBool(sCheck, QStringLiteral("CheckStartup"), cbxCheckStartup->isChecked());
    ini.WriteInteger(sCheck, QStringLiteral("CheckDailyHour"), udCheckDailyHour->value());
    ini.WriteInteger(sCheck, QStringLiteral("CheckDailyMinute"), udCheckDailyMinutes->value());
    ini.WriteBool(sCheck, QStringLiteral("CheckNetChange"), cbxCheckNetChange->isChecked());
    ini.WriteInteger(sCheck, QStringLiteral("CheckIntervalHou"), udCheckIntervalHour->value());
    ini.WriteInteger(sCheck, QStringLiteral("CheckIntervalMinute"),
                     udCheckIntervalMinutes->value());

    ini.WriteInteger(sAction, QStringLiteral("IpFixLimitDay"), udIpFixLimitDays->value());
    ini.WriteInteger(sAction, QStringLiteral("IpFixLimitHour"), udIpFixLimitHours->value());
    ini.WriteInteger(sAction, QStringLiteral("IpFixLimitMinute"), udIpFixLimitMinutes->value());
    ini.WriteBool(sAction, QStringLiteral("IpFixLimitConfirm"), cbxIpFixLimitConfirm->isChecked());
    ini.WriteBool(sAction, QStringLiteral("IpFixLimitExec"), cbxIpFixLimitExec->isChecked());
    ini.WriteString(sAction, QStringLiteral("IpFixLimitExecLine"), edIpFixLimitExec->text());
    ini.WriteBool(sAction, QStringLiteral("IpFixLimitMessage"), cbxIpFixLimitMessage->isChecked());
    ini.WriteBool(sAction, QStringLiteral("IpNewConfirm"), cbxIpNewConfirm->isChecked());
    ini.WriteBool(sAction, QStringLiteral("IpNewExec"), cbxIpNewExec->isChecked());
    // Once this key exists, LoadSettingsP takes the line from here and no longer from IpNewExec,
    // which is then free to hold the box's state.
    ini.WriteString(sAction, QStringLiteral("IpNewExecLine"), edIpNewExec->text());
    ini.WriteBool(sAction, QStringLiteral("IpNewMessage"), cbxIpNewMessage->isChecked());
    ini.WriteString(sAction, QStringLiteral("ClickExec"), edClickExec->text());

    ini.WriteString(sIP, QStringLiteral("DummyTarget"), edDummyTarget->text());
    ini.WriteBool(sIP, QStringLiteral("RouterSubnet"), cbxRouterSubnet->isChecked());
    ini.WriteString(sIP, QStringLiteral("RouterSubnet"), edRouterSubnet->text());
    ini.WriteInteger(sIP, QStringLiteral("HopMax"), udHopMax->value());
    ini.WriteInteger(sIP, QStringLiteral("HopTimeout"), udHopTimeout->value());
}

} // namespace wanolog
