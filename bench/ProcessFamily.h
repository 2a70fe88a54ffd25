#pragma once

// What a process and the processes it started cost: resident memory and CPU
// time read from /proc, for the benchmarks. The browser engine runs its
// renderer and helpers as child processes, so a page's cost is the
// family's, not the main process's alone.

#include <QByteArray>
#include <QList>
#include <QString>

namespace bench {

// A process and all its descendants, the process first.
QList<qint64> Family(qint64 pid);

// kB of a field of /proc/<pid>/status ("VmRSS:", "VmHWM:"); 0 when gone.
long long StatusKb(qint64 pid, const QByteArray& field);

struct Memory {
    long long mainRssKb = 0;
    long long totalRssKb = 0; // the process and all its descendants
    long long totalPssKb = 0; // the same, shared pages split between sharers
    int processes = 0;
};
Memory MeasureMemory(qint64 pid);

// CPU time (user + system, all threads) of one process, in seconds; -1 when
// it is gone.
double CpuSeconds(qint64 pid);
// The same summed over the process and its descendants alive now.
double FamilyCpuSeconds(qint64 pid);
// CPU time of the threads of one process that play sound: the audio
// engine's (named "mpv/...") and the sound server client's main loop
// ("threaded-ml").
double AudioThreadsCpuSeconds(qint64 pid);

} // namespace bench
