// SPDX-License-Identifier: GPL-3.0-or-later
// What every program does before its own work: --help and --version, and the check that standard
// output really received what the program printed.
#pragma once

namespace veska {

// Prints a program's usage text to standard output; gets the name to show in it.
using UsagePrinter = void (*)(const char *program);

// What a program's --help says besides its usage. The example is the README's for the program, so
// that the manual pages made from --help show the same commands.
struct ProgramHelp {
    const char *name;         // as --help, --version and the manual page show it
    const char *description;  // what the program does, in a few lines
    const char *example;      // one command line a user can try
};

// The first call of every main. When the first argument is exactly "--help" it prints the usage text,
// what the program does and an example, and ends the process with status 0; for "--version" it prints
// "<name> (VESKA) <version>" and ends with 0. Any other arguments are left to the program. It then
// arranges that a failed write or close of standard output, seen when the process ends, is reported
// and turns the exit status into 1.
void startProgram(int argc, char **argv, const ProgramHelp &help, UsagePrinter printUsage);
// The same for a usage text that is one printf format with the program's name as its only argument.
void startProgram(int argc, char **argv, const ProgramHelp &help, const char *usageFormat);
// The same for a program that only asks questions and so has no usage text of its own.
void startProgram(int argc, char **argv, const ProgramHelp &help);

// The usage text on standard output after a wrong command line, status 1.
[[noreturn]] void usageExit(UsagePrinter printUsage, const char *program);

// The version of the suite, as the build gives it.
const char *veskaVersion();

}  // namespace veska
