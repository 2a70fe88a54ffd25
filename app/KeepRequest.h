#pragma once

// `tunelark --keep`: the request to the running Tunelark.

#include <cstdio>

namespace tunelark {

// Asks the running Tunelark over the session bus to keep the song playing
// now (its "keep" action), waiting at most a few seconds for the answer;
// gives the exit code: 0 when the song is being kept, 1 with a one-line
// reason on `err` when nothing plays or no Tunelark runs. Needs an
// application object (a QCoreApplication is enough).
int RequestKeep(std::FILE* err = stderr);

} // namespace tunelark
