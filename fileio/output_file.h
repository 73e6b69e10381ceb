// SPDX-License-Identifier: GPL-3.0-or-later
// Output files that appear whole or not at all.
//
// A regular output is written under a temporary name in the target's folder and renamed onto the
// target only once it was written completely and closed without error. Until then the target is
// never opened, so an error exit, a full disk, Ctrl-C or a kill leaves any earlier file of that name
// as it was. The temporaries a process holds are removed when it exits without publishing them and
// when SIGINT, SIGTERM or SIGHUP end it; those a killed run left behind are removed by the next run
// on the same target. What the target is decides, never its name: a target that exists and is not a
// regular file (/dev/null, a FIFO, a terminal), or a descriptor named through /proc or /dev/stdout,
// is written directly. A replaced file's permission bits, and its owner and group where the process
// may give them, pass to the new file; other hard links to it keep the earlier contents.
//
// The rename is not preceded by fsync: a published file survives any failure of the process, and
// the file system orders the data before the rename on the usual mounts; a power loss is not
// guarded against at the cost of a disk flush per output.
#pragma once

#include <initializer_list>
#include <string>

namespace veska {

enum class OutputMode {
    Replace,    // an existing target is replaced by the new file
    NoReplace,  // an existing target (even one that appears during the run) is never replaced
};

struct OutputFile {
    int fd = -1;
    std::string target;
    std::string temporary;  // empty when the target is written directly
    OutputMode mode = OutputMode::Replace;
    int slot = -1;          // the entry among the held temporaries
};

// Creates the output for reading and writing, mode 0666 before the umask. Returns false with errno
// set (EEXIST for an existing target in NoReplace mode) and nothing created.
bool openOutput(OutputFile &output, const char *target, OutputMode mode = OutputMode::Replace);

// Closes the file and puts it under the target's name. Returns false with errno set when the close or
// the rename failed (EEXIST: a NoReplace target appeared meanwhile); the temporary is gone then and
// the target untouched.
bool publishOutput(OutputFile &output);

// Closes and removes an unpublished output; the target stays as it was.
void abandonOutput(OutputFile &output);

// True when the output name leads to a regular file that is the input (device and inode), by any
// path: the same name, ./name, a symbolic or a hard link. Devices and FIFOs are never taken for
// inputs, as writing them destroys nothing stored.
bool outputIsInput(const char *output, const char *input);
bool outputIsInputDescriptor(const char *output, int inputFd);

// "<output> is also an input of this run: not overwritten\n" on standard output, status 1.
[[noreturn]] void refuseOutputAsInput(const char *output);

// Ends the run through refuseOutputAsInput when output is one of the inputs. Null inputs are skipped.
void refuseOutputNamingInput(const char *output, std::initializer_list<const char *> inputs);

}  // namespace veska
