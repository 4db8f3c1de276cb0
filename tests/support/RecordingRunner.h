#pragma once
// A command runner that records the lines it was asked to run instead of running them.

#include "platform/core/LineRunner.h"

#include <QList>
#include <QProcessEnvironment>
#include <QStringList>

namespace wanolog::test {

class RecordingRunner final : public LineRunner {
public:
    QStringList lines;
    QList<QProcessEnvironment> events; // the variables of each line, in step

    void Run(const QString& line, const QProcessEnvironment& event) override {
        lines << line;
        events << event;
    }
};

} // namespace wanolog::test
