#include "ChromeTestSupport.h"

namespace chrometest {

FormFixture::FormFixture(bool withList) {
    previous_ = SetMessageBoxHandler(
        [this](MessageKind, const QString&, const QString& text) { messages_.push_back(text); });
    SetStationListPath(withList ? std::string() : std::string("/nonexistent/Tunelark.dll"));
    TrayTip.clear(); // as at program start: an earlier window in this process set it
    form_ = std::make_unique<TForm1>();
}

FormFixture::~FormFixture() {
    form_.reset();
    SetStationListPath({});
    SetMessageBoxHandler(previous_);
}

} // namespace chrometest
