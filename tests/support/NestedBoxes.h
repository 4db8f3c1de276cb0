#pragma once
// Counts the modal windows that run an event loop of their own while the test is inside a
// call, closing each so the call can return: a program that opens no nested loop leaves
// the count at 0.

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace wanolog::test {

class NestedBoxes {
public:
    NestedBoxes() {
        xPoll.setInterval(20);
        QObject::connect(&xPoll, &QTimer::timeout, [this] {
            if (QWidget* w = QApplication::activeModalWidget(); w && w->isVisible()) {
                ++iSeen;
                w->close();
            }
        });
        xPoll.start();
    }
    // Call right after the call under test returns, before the test's own event processing.
    int Seen() {
        xPoll.stop();
        return iSeen;
    }

private:
    QTimer xPoll;
    int iSeen = 0;
};

} // namespace wanolog::test
