// SPDX-License-Identifier: GPL-3.0-or-later
// Prints reharm's fundamental, one frame a line, for a partial-track file: the fundamental file reharm
// keeps only while it runs, so that two builds can be compared frame by frame.
// Usage: reharmf0 MQFILE FRMIN FRMAX THRESH
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "analysis/header.h"
#include "base/byte_order.h"
#include "programs/reharm/fundamental_tracking.h"

// Builds from before the library names moved into veska have no such namespace; this opens it.
namespace veska {}
using namespace veska;

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: reharmf0 MQFILE FRMIN FRMAX THRESH\n");
        return 2;
    }
    const int mq = open(argv[1], O_RDONLY);
    char name[] = "/tmp/reharmf0XXXXXX";
    const int temp = mkstemp(name);
    if (mq < 0 || temp < 0) {
        fprintf(stderr, "reharmf0: cannot open %s or a temporary file\n", argv[1]);
        return 1;
    }
    unlink(name);
    TrackingParameters parameters;
    parameters.minFreq = float(atof(argv[2]));
    parameters.maxFreq = float(atof(argv[3]));
    parameters.threshold = float(atof(argv[4]));
    // fcheck talks on stdout; the fundamentals go there after it, so its talk goes to stderr.
    fflush(stdout);
    const int savedOut = dup(1);
    dup2(2, 1);
    const int status = fcheck(mq, parameters, temp, 44100.0f);
    fflush(stdout);
    dup2(savedOut, 1);
    if (status != 0) return 1;
    lseek(temp, 0, SEEK_SET);
    AnalysisHeader header;
    if (readAnalysisHeader(temp, header) != HeaderStatus::Ok) return 1;
    unsigned char bytes[4];
    while (read(temp, bytes, 4) == 4) printf("%.9g\n", double(loadBigFloat(bytes)));
    return 0;
}
