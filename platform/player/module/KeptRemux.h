#pragma once

// The last step of keeping a song: the stream the audio engine wrote (a
// staging file, in the stream's own codec and container) copied packet by
// packet into the kept file, cut to the song's length and tagged, by
// libavformat, which the engine already maps. Nothing is decoded or encoded:
// the packets are the station's own. The container's writer puts the tags
// where the format keeps them (ID3v2 in MP3 and ADTS AAC, with MP3's frame
// count; Vorbis comments in Ogg and FLAC; Matroska's tags).
//
// Runs on the keeping thread, never on the GUI thread.

#include "core/KeptFile.h"
#include "platform/keep/KeptFolder.h"

#include <chrono>
#include <optional>
#include <vector>

namespace tunelark::platform {

struct RemuxResult {
    KeptFolderError error;
    // The length of what was written, from its first packet's start to
    // its last packet's end.
    std::chrono::duration<double> written{};
};

// Reads the staging file `input` (from its start, in `format`'s container)
// and writes into `output` (empty, at its start) the packets of its first
// audio stream that start within `length` of the first one (all of them
// when unset), with `tags` and none of the staging file's own. A staging
// file that cannot be read, or holds no audio, is the engine's failure; a
// failed write gives the system's error.
RemuxResult RemuxKept(int input, int output, const KeptFormat& format,
                      std::optional<std::chrono::duration<double>> length,
                      const std::vector<KeptTag>& tags);

} // namespace tunelark::platform
