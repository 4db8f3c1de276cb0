#pragma once
// Error types that travel to the application-wide handler. Every message is
// user-facing text (it ends up as "Error: <message>" in the history list).

#include <QString>
#include <exception>
#include <string>

namespace wanolog {

class EError : public std::exception {
public:
    explicit EError(QString message) : sMessage(std::move(message)), sUtf8(sMessage.toStdString()) {}
    const QString& Message() const { return sMessage; }
    const char* what() const noexcept override { return sUtf8.c_str(); }

private:
    QString sMessage;
    std::string sUtf8;
};

// A date or time that does not exist (stamp parsing).
class EConvertError : public EError {
public:
    using EError::EError;
};

// Integer arithmetic that left its range.
class EOverflowError : public EError {
public:
    using EError::EError;
};

// A file that could not be opened, read or written.
class EFileError : public EError {
public:
    using EError::EError;
};

// A broken contract, with the source file and line that found it.
class EAssertionFailed : public EError {
public:
    EAssertionFailed(const QString& message, const char* file, int line)
        : EError(QStringLiteral("%1 (%2, line %3)").arg(message, QString::fromUtf8(file)).arg(line)),
          sText(message), sFile(QString::fromUtf8(file)), iLine(line) {}
    const QString& Text() const { return sText; }
    const QString& File() const { return sFile; }
    int Line() const { return iLine; }

private:
    QString sText;
    QString sFile;
    int iLine;
};

// Ends an event handler quietly: the application-wide handler ignores it.
class EAbort : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

} // namespace wanolog
