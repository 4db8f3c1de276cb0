#pragma once
// Starting the user's programs: an executable file that is an ELF binary or a script that
// starts with "#!", named by an absolute path, a file URL or a bare name found on PATH. It
// is started directly, with no arguments and no shell, in this program's own current
// folder, and never waited for. The executable bit alone makes no program: on FAT and NTFS
// mounts every file has it.

#include "platform/core/LineRunner.h"
#include "util/Errors.h"

#include <QProcessEnvironment>
#include <QString>

namespace wanolog {

// An executable file that the kernel can run as a program. A file that cannot be read is
// left to the kernel's judgement.
bool IsProgram(const QString& path);

// The local path a target names: a file URL on this host gives its path, any other file
// URL nothing (empty); a target that is no file URL is itself.
QString LocalPath(const QString& target);

// The absolute path of the program `target` names (a path, a file URL on this host or a
// bare name on PATH); empty when it names no program.
QString ProgramPath(const QString& target);

// A user's line that cannot run; the message is the reason alone, in the user's words.
class ECannotRun : public EError {
public:
    using EError::EError;
};

// Why `target` (a line as ProgramPath reads it) cannot be started as a program: "not found",
// "permission denied", a `#!` line's missing interpreter, a line that holds arguments ...
// Empty when nothing is known against it.
QString CannotRunReason(const QString& target);

// Starts `program` with `extra` on top of this program's environment; false when it could
// not be started.
bool StartProgram(const QString& program, const QProcessEnvironment& extra);

// The user's lines where there is no desktop: programs only. A line that cannot run (no
// program, or one the kernel would refuse) raises ECannotRun with the reason, and nothing
// is started.
class ProgramStarter final : public LineRunner {
public:
    void Run(const QString& line, const QProcessEnvironment& event) override;
};

} // namespace wanolog
