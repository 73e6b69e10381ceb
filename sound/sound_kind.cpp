// SPDX-License-Identifier: GPL-3.0-or-later
// Sound file kinds by the last three characters of a name.
#include "sound/sound_kind.h"

#include <cstring>
#include <strings.h>

namespace veska {

namespace {
// Finds a sound file's kind by comparing the last three characters of its name, ignoring case,
// with a table of suffixes, and gives the printed name of a kind.
struct KindEntry {
    const char *suffix;
    SoundFileKind kind;
};

constexpr KindEntry kInputTable[] = {
    {".fp", SoundFileKind::FP}, {".sh", SoundFileKind::SH}, {"snd", SoundFileKind::SND},
    {".au", SoundFileKind::AU}, {"wav", SoundFileKind::WAV},
};

// The order differs from the input table, but as no two suffixes are equal, a lookup gives the
// same kind from either.
constexpr KindEntry kOutputTable[] = {
    {".fp", SoundFileKind::FP}, {".sh", SoundFileKind::SH}, {"snd", SoundFileKind::SND},
    {"wav", SoundFileKind::WAV}, {".au", SoundFileKind::AU},
};

template <size_t N>
SoundFileKind kindBySuffix(const char *name, const KindEntry (&table)[N])
{
    const size_t length = std::strlen(name);
    // Keeps last3 from pointing before the start of a short name. Since "snd" and "wav" have no
    // dot, a file called just "wav" matches too.
    if (length < 3) return SoundFileKind::None;
    const char *last3 = name + length - 3;
    for (const KindEntry &entry : table)
        if (strcasecmp(last3, entry.suffix) == 0) return entry.kind;
    return SoundFileKind::None;
}
}  // namespace

SoundFileKind inputKindOfName(const char *name) { return kindBySuffix(name, kInputTable); }

SoundFileKind outputKindOfName(const char *name) { return kindBySuffix(name, kOutputTable); }

const char *soundKindName(SoundFileKind kind)
{
    switch (kind) {
    case SoundFileKind::FP: return ".fp";
    case SoundFileKind::SH: return ".sh";
    case SoundFileKind::SND: return "snd";
    case SoundFileKind::AU: return ".au";
    case SoundFileKind::WAV: return "wav";
    case SoundFileKind::None: break;
    }
    // None has no suffix and yields an empty string, not a null pointer.
    return "";
}

}  // namespace veska
