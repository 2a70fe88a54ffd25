#include "ui/Functions.h"

#include "ui/Unit1.h"

void OpenStream(std::string_view) {}

bool MouseProc(unsigned, QObject*) {
    return false;
}

void OpenUrl(std::string_view) {}
