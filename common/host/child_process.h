// Child programs: run one with an argument vector and wait for it.
//
// No shell ever sees the arguments: file names come from CD lists and
// from callers, so a blank, a quote or a ";" in them stays part of the one
// argument.  argv[0] names the program: with a "/" it is used as it is,
// otherwise it is looked up in the directories of PATH (empty entries,
// which would mean the current directory, are skipped; without PATH,
// "/usr/local/bin:/usr/bin:/bin").
//
// Whether the program could be started at all is part of the result, so
// a missing program is a clear outcome (the callers ignore exit codes
// where the system ignores them, but they can tell the sysop that the
// Zmodem sender is not installed).  The child gets standard input, output
// and error as asked, the caller's other descriptors closed, and the
// caller's environment with the extra entries set.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace keld {

// The null device: where a child's input comes from, or its output and
// error go, when nobody may give it any or see them.
inline constexpr char kNullDevice[] = "/dev/null";

struct ProgramRun {
  std::vector<std::string> argv;  // argv[0] the program
  std::string workingDirectory;   // empty: the caller's
  // Standard output: into this file (created or emptied), or onto this
  // descriptor (the caller's line for the Zmodem sender); neither: the
  // caller's.
  std::string outputFile;
  int outputFd = -1;
  // Standard error: into this file, onto this descriptor, or with
  // standard output when errorToOutput is set; none of them: the caller's.
  std::string errorFile;
  int errorFd = -1;
  bool errorToOutput = false;
  // Standard input from this file (kNullDevice: none at all), or from this
  // descriptor; neither: the caller's.
  std::string inputFile;
  int inputFd = -1;
  // "NAME=value" entries added to (or replacing those of) the caller's
  // environment.
  std::vector<std::string> environment;
  // Called every whileRunningMs while the program runs (not at all when
  // empty): a caller that holds a lock for as long as the program runs
  // renews it from here.
  std::function<void()> whileRunning;
  int whileRunningMs = 60000;
  // Asked every stopCheckMs while the program runs (not at all when
  // empty): true ends it.  Such a program runs in a session and process
  // group of its own (so a terminal it shares with the caller does not
  // stop it for job control, and whatever it starts ends with it); ending
  // it sends SIGTERM to that group and, when the program is still there
  // stopGraceMs later, SIGKILL.  The Zmodem sender is ended so when the
  // caller hangs up: the BBS signals the door alone.
  std::function<bool()> stopWhen;
  int stopCheckMs = 100;
  int stopGraceMs = 2000;
  // Ctrl-C and Ctrl-\ typed on a terminal the program shares with the
  // caller (the sysop's shell) reach the caller's process group too: with
  // holdInterrupts, SIGINT and SIGQUIT are held back while the program runs
  // and dropped afterwards (the program itself starts with none blocked).
  bool holdInterrupts = false;
  // A session and process group of its own even without stopWhen (a
  // program started by StartProgram that its caller may have to end, with
  // whatever it started, by SignalProgram).
  bool ownSession = false;
};

struct ProgramResult {
  bool started = false;  // false: not found, not executable, bad directory
  bool exited = false;   // ended by exit (else by a signal)
  int exitCode = -1;     // when exited
  int signal = 0;        // when ended by a signal
  bool stopped = false;  // ended because stopWhen said so
  std::string error;     // why it did not start or could not be waited for
};

// The path PATH gives for a program name ("" when there is none).
std::string FindProgram(const std::string& name);

ProgramResult RunProgram(const ProgramRun& run);

// A program started by StartProgram and not yet reaped.
struct RunningProgram {
  int pid = -1;
  // Readable the moment the program has ended (a pidfd; -1 on a kernel
  // without them: look with ProgramEnded now and then).
  int endFd = -1;
  std::string name;       // argv[0], for messages
  bool ownGroup = false;  // it leads a process group of its own
};

// Starts the program as RunProgram does (descriptors, directory,
// environment, session) and returns at once; `result.started` says
// whether it runs, `error` why not.  The hooks of the run (whileRunning,
// stopWhen) are its caller's to call now.
ProgramResult StartProgram(const ProgramRun& run, RunningProgram& program);
// True once the program has ended, without waiting: it is reaped then,
// and `result` gets how it ended (exited, exitCode, signal, error).
bool ProgramEnded(RunningProgram& program, ProgramResult& result);
// SIGTERM, or SIGKILL with `killNow`, to the program (and to its group,
// when it has one of its own).
void SignalProgram(const RunningProgram& program, bool killNow);

}  // namespace keld
