#include "ChromeTestSupport.h"

namespace chrometest {

FormFixture::FormFixture(bool withList) {
    previous_ = SetMessageBoxHandler(
        [this](MessageKind, const QString&, const QString& text) { messages_.push_back(text); });
    const std::string list = withList ? std::string(TUNELARK_TEST_BIN_DIR) + "/Tunelark.dll"
                                      : std::string("/nonexistent/Tunelark.dll");
    TrayTip.clear(); // as at program start: an earlier window in this process set it
    form_ = std::make_unique<TForm1>(
        WindowPlaces{{list, list, {}, {}}, "http://127.0.0.1:9/progs/Tunelark.txt"});
}

FormFixture::~FormFixture() {
    form_.reset();
    SetMessageBoxHandler(previous_);
}

} // namespace chrometest
