#pragma once

// What the window-level chrome tests share: access to the window's private
// tray message handler and tray icon, and a window with or without its
// station list.

#include "platform/desktop/TrayIcon.h"
#include "ui/Messages.h"
#include "ui/Unit1.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

struct TForm1TestAccess {
    static void TrayMessage(TForm1& form, tunelark::platform::MouseInput mouse) {
        form.TrayMessage(mouse);
    }
    static tunelark::platform::TrayIcon& Tray(TForm1& form) { return *form.TrayIconData; }
};

namespace chrometest {

// A window built as the program builds it: with the station list beside the
// test program, or, withList false, with none (start-up then ends early; the
// message it shows is recorded, not shown).
class FormFixture {
  public:
    explicit FormFixture(bool withList = true);
    ~FormFixture();
    FormFixture(const FormFixture&) = delete;
    FormFixture& operator=(const FormFixture&) = delete;

    TForm1& Form() { return *form_; }
    // Destroys the window early (runs FormDestroy).
    void Destroy() { form_.reset(); }
    const std::vector<QString>& Messages() const { return messages_; }

  private:
    std::vector<QString> messages_;
    MessageBoxHandler previous_;
    std::unique_ptr<TForm1> form_;
};

} // namespace chrometest
