// How a step of a run ends, and the exit status a run's status maps to.
//
// Every failure prints exactly one line to standard output and is handed back
// as a RunStatus; the program's entry turns it into the exit status.
#pragma once

/// How a step of a run ended. Every value but `ok` means the step printed its
/// one line and the run ends now.
enum class RunStatus {
    ok,      // the step completed; as the run's status: a completed run
    failed,  // a file could not be opened, read, written, or is not one the program takes
    refused, // the usage text, or a request the program does not do (a pair of rates, a 2 GiB destination)
};

/// The exit status of a run that ends with `status`: 0, 1 or 255 (-1).
int exit_status(RunStatus status);
