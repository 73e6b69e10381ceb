// SPDX-License-Identifier: GPL-3.0-or-later
// The synthesis programs end with status 1 when they cannot load the analysis or cannot create
// the output: a script driving them must see that nothing was synthesised.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/synth/tone_analysis.h"

namespace {

const struct {
    const char *program;
    std::vector<std::string> params;  // after the two names
} kPrograms[] = {
    {"harmosc", {}},
    {"harmosc1", {"22050", "440", "3", "1", "0.1"}},
    {"harmosc2", {"22050", "440", "3", "1", "1", "0.05", "2", "0.1", "1"}},
    {"harmosc3", {"22050", "440", "3", "1", "0.05", "0.1", "0.15"}},
};

TEST(SynthesisStatus, NoAnalysisAndNoOutputEndWithStatusOne)
{
    for (const auto &p : kPrograms) {
        SCOPED_TRACE(p.program);
        if (!fileExists(programPath(p.program))) continue;
        TempDir dir;
        std::vector<std::string> missing = {dir.file("none.an"), dir.file("out.wav")};
        missing.insert(missing.end(), p.params.begin(), p.params.end());
        const RunResult absent = runProgram(p.program, missing);
        EXPECT_EQ(absent.status, 1);
        EXPECT_NE(absent.stdoutText.find("analysis file " + dir.file("none.an") + " isn't available; try another\n"),
                  std::string::npos) << absent.stdoutText;
        EXPECT_FALSE(fileExists(dir.file("out.wav")));

        const ToneRun uncreatable = runOnTone(p.program, ToneAnalysis{}, {}, "no/out.wav", p.params);
        EXPECT_EQ(uncreatable.run.status, 1);
        EXPECT_NE(uncreatable.run.stdoutText.find(std::string(p.program) + " output file " + uncreatable.out + " cannot be created"),
                  std::string::npos) << uncreatable.run.stdoutText;
    }
}

}  // namespace
