// What a list update costs in memory, measured in the real window on the
// offscreen platform against a loopback list server in another process
// (bench/update_memory.sh starts it): resident memory before and after a
// successful update of a large list, the peak while it runs, and the peak
// while a body over the size cap is read up to the refusal.
//
//   tunelark_update_memory_bench <list address> <over-cap address> <list file> <plain bytes>
//
// Prints one line per figure, in MiB, and the ratios the limits are about.
#include "ui/Messages.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QTest>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long StatusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

// Starts a new peak: VmHWM drops to the present resident size.
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double MiB(long kib) {
    return static_cast<double>(kib) / 1024.0;
}

// Clicks Update and runs the event loop until the update has ended.
bool RunUpdate(TForm1& form) {
    QTest::mouseClick(form.UpdateButton, Qt::LeftButton);
    return QTest::qWaitFor([] { return QApplication::overrideCursor() == nullptr; }, 120000);
}

// Lets the event loop settle so that both readings see the same kind of moment.
void Settle() {
    for (int i = 0; i < 5; ++i) {
        QTest::qWait(40);
    }
}

// The window on the list file, updating from `address`, shown and settled;
// nullptr when it did not show.
std::unique_ptr<TForm1> ShowWindow(const std::string& list, const std::string& address) {
    auto form = std::make_unique<TForm1>(WindowPlaces{{list, list, {}, {}}, address});
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get())) {
        std::fprintf(stderr, "the window did not show\n");
        return nullptr;
    }
    Settle();
    return form;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: %s <list address> <over-cap address> <list file> <plain bytes>\n",
                     argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    const std::string listUrl = argv[1];
    const std::string overCapUrl = argv[2];
    const double plainMiB = std::stod(argv[4]) / (1024.0 * 1024.0);
    const std::string list = argv[3];
    int messages = 0;
    SetMessageBoxHandler([&messages](MessageKind, const QString&, const QString&) { ++messages; });

    // A successful update of the large list.
    std::unique_ptr<TForm1> form = ShowWindow(list, listUrl);
    if (!form) {
        return 1;
    }
    const long before = StatusKiB("VmRSS");
    ResetPeak();
    if (!RunUpdate(*form) || messages != 0 || form->SenderNamen->Count() < 2) {
        std::fprintf(stderr, "the update did not succeed\n");
        return 1;
    }
    const long peak = StatusKiB("VmHWM");
    Settle();
    const long after = StatusKiB("VmRSS");
    std::printf("plain list:                 %8.1f MiB (%d stations)\n", plainMiB,
                form->SenderNamen->Count());
    std::printf("held as text: deciphered %.1f MiB (names and addresses are read from it)\n",
                static_cast<double>(form->DeCryptUpdateLog.Text().size()) / 1048576.0);
    std::printf("RSS before update:          %8.1f MiB\n", MiB(before));
    std::printf("RSS after update:           %8.1f MiB\n", MiB(after));
    std::printf("kept by the update:         %8.1f MiB = %.2f x plain list (limit 3)\n",
                MiB(after - before), MiB(after - before) / plainMiB);
    std::printf("peak during update:         %8.1f MiB above before = %.2f x plain list\n",
                MiB(peak - before), MiB(peak - before) / plainMiB);

    // A body over the cap, delimited by the connection's close, in a window
    // that asks for it (the list it starts with is the one just stored).
    form.reset();
    form = ShowWindow(list, overCapUrl);
    if (!form) {
        return 1;
    }
    const long beforeRefusal = StatusKiB("VmRSS");
    ResetPeak();
    if (!RunUpdate(*form) || messages != 1) {
        std::fprintf(stderr, "the over-cap body was not refused\n");
        return 1;
    }
    const long refusalPeak = StatusKiB("VmHWM");
    const double cap = 64.0;
    std::printf("peak reading an over-cap body: %5.1f MiB above before = %.2f x the %.0f MiB cap "
                "(limit 1)\n",
                MiB(refusalPeak - beforeRefusal), MiB(refusalPeak - beforeRefusal) / cap, cap);
    return 0;
}
