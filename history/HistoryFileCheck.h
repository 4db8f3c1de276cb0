#pragma once
// Whether the history file can take a record, looked at before the first one is due (the
// service tells it at start rather than at the first new address).

#include <QString>

namespace wanolog {

// Why a record could not be appended to the file ("Not a regular file", the system's
// words); empty when it can be, or when the file is not there and can be made. Nothing is
// written or created, and a FIFO or device is never opened.
QString HistoryWriteProblem(const QString& fileName);

} // namespace wanolog
