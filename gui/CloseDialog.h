#pragma once
// The close dialog: run on in the tray (the default, also Enter and Esc) or exit.

#include <QDialog>

class QLabel;
class QPushButton;

namespace wanolog {

class CloseDialog : public QDialog {
    Q_OBJECT
public:
    explicit CloseDialog(QWidget* parent = nullptr);

    // Shows the dialog modally (created on first use); true exactly when "Exit" was chosen.
    static bool f_CanCloseF();
    // The one dialog of the run, or nullptr before the first close request.
    static CloseDialog* Instance();
    // Destroys the dialog (program end, tests).
    static void DestroyInstanceP();

    QLabel* Label2 = nullptr;
    QLabel* hopTimeoutCaption = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;

    // Esc (the cancel button) and every other way of dismissing: "Run in background".
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
};

} // namespace wanolog
