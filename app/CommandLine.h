#pragma once
// The command line, read before the application object exists: --help and --version
// must work without a display, and a mistyped option must not start a tray program.

namespace wanolog {

enum class TCommandLineAction { claRun, claHelp, claVersion, claError };

struct TCommandLine {
    TCommandLineAction eAction = TCommandLineAction::claRun;
    const char* sArgument = nullptr; // the argument in error
    const char* sReason = nullptr;   // what is wrong with it
};

TCommandLine ParseCommandLineF(int argc, char** argv);

// Carries out a help, version or error result and returns the exit status (0, 0, 2);
// a run result is left to the caller (returns -1).
int CommandLineExitF(const TCommandLine& cmd, const char* programName);

} // namespace wanolog
