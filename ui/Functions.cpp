#include "ui/Functions.h"

#include "core/PlayerPage.h"
#include "platform/desktop/DesktopLinks.h"
#include "platform/desktop/MouseFilter.h"
#include "ui/Unit1.h"

#include <cstring>

void OpenStream(std::string_view url) {
    Form1->WebBrowser1->Navigate(FromCp1252(tunelark::PlayerPageAddress(url)));
}

bool MouseProc(tunelark::platform::MouseInput input, QObject* target) {
    namespace tp = tunelark::platform;
    // Runs for every mouse event of the program: only a right press or
    // release is worth a look at the target.
    if (input != tp::MouseInput::RightDown && input != tp::MouseInput::RightUp)
        return false;
    // Swallowed on a browser's document widget, so that no context menu opens.
    return std::strcmp(tp::ClassNameOf(target), tp::BrowserDocumentClass) == 0;
}

void OpenUrl(std::string_view address) {
    // Whether the desktop opened it changes nothing here.
    (void)tunelark::platform::OpenInBrowser(FromCp1252(address));
}
