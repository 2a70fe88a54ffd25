/*
 * Adds up memory and CPU time over a process tree by reading text files under /proc. Family finds
 * the members through the parent ids in their stat files, and the measuring functions then read
 * each member's files in turn. Processes may end between these steps, so a file that cannot be
 * opened gives 0 or an empty list instead of stopping the sum.
 */
#include "ProcessFamily.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace bench {
namespace {

// kB of one /proc/<pid>/ file's field ("VmRSS:", "Pss:").
long long ProcField(const QString& file, const QByteArray& field) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // "VmRSS:   1234 kB" becomes "1234 kB", then "1234". The colon belongs in `field`, so that
        // a longer name with the same beginning does not match.
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// The fields of /proc/<pid>/stat after the command name, which may hold
// blanks and parentheses: state is the first, ppid the second.
QList<QByteArray> StatFieldsOf(const QString& file, QByteArray* name = nullptr) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stat = f.readAll();
    const qsizetype open = stat.indexOf('(');
    const qsizetype close = stat.lastIndexOf(')');
    if (open < 0 || close < open)
        return {};
    if (name != nullptr)
        *name = stat.mid(open + 1, close - open - 1);
    // Skips the parenthesis and the blank after it: "42 (a) b) S 1 ..." gives the name "a) b" and
    // the fields "S", "1" and so on.
    return stat.mid(close + 2).split(' ');
}

QList<QByteArray> StatFields(qint64 pid) {
    return StatFieldsOf(QStringLiteral("/proc/%1/stat").arg(pid));
}

// utime and stime (the 14th and 15th fields of the whole line), in seconds.
double Seconds(const QList<QByteArray>& fields) {
    // The list lacks pid and name and counts from 0, so field 14 of the line is index 11.
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

} // namespace

// Entries come sorted as text, so a child can be met before its parent. With 500 starting 999 and
// 999 starting 1000, the first pass sees "1000" too early and adds 999; the second adds 1000.
QList<qint64> Family(qint64 pid) {
    QList<qint64> family{pid};
    // Children are started after their parents: a few passes find them all.
    for (int pass = 0; pass < 4; ++pass) {
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const qint64 id = entry.toLongLong(&number);
            if (number && !family.contains(id) &&
                family.contains(StatFields(id).value(1).toLongLong()))
                family.append(id);
        }
    }
    return family;
}

long long StatusKb(qint64 pid, const QByteArray& field) {
    return ProcField(QStringLiteral("/proc/%1/status").arg(pid), field);
}

Memory MeasureMemory(qint64 pid) {
    Memory m;
    for (const qint64 id : Family(pid)) {
        const QString dir = QStringLiteral("/proc/%1").arg(id);
        // A process that has ended since Family ran adds 0 kB here but is still counted.
        const long long rss = ProcField(dir + QStringLiteral("/status"), "VmRSS:");
        if (id == pid)
            m.mainRssKb = rss;
        m.totalRssKb += rss;
        m.totalPssKb += ProcField(dir + QStringLiteral("/smaps_rollup"), "Pss:");
        ++m.processes;
    }
    return m;
}

double CpuSeconds(qint64 pid) {
    const QList<QByteArray> fields = StatFields(pid);
    // Index 12 is the highest that Seconds reads; a shorter list would silently count as 0.
    if (fields.size() < 13)
        return -1;
    return Seconds(fields);
}

double FamilyCpuSeconds(qint64 pid) {
    double total = 0;
    for (const qint64 id : Family(pid)) {
        // Leaves out the -1 of a member that has ended.
        const double cpu = CpuSeconds(id);
        if (cpu > 0)
            total += cpu;
    }
    return total;
}

double AudioThreadsCpuSeconds(qint64 pid) {
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    double total = 0;
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QByteArray name;
        const QList<QByteArray> fields = StatFieldsOf(tasks + '/' + task + "/stat", &name);
        if (fields.size() >= 13 && (name.startsWith("mpv/") || name == "threaded-ml"))
            total += Seconds(fields);
    }
    return total;
}

} // namespace bench
