#include "platform/quiet/QuietMessages.h"

#include <algorithm>
#include <mutex>

namespace tunelark::platform {
namespace {

// The handler may run on any thread that logs.
std::mutex mutex;
QuietMessages* innermost = nullptr;
// The handler before the first QuietMessages, kept for a message that
// reaches Handle while the last one is being removed.
QtMessageHandler outside = nullptr;

} // namespace

QuietMessages::QuietMessages(std::span<const std::string_view> texts, std::string_view report)
    : texts_(texts), report_(report) {
    std::lock_guard lock(mutex);
    outer_ = innermost;
    innermost = this;
    if (outer_ == nullptr) {
        previous_ = qInstallMessageHandler(&QuietMessages::Handle);
        outside = previous_;
    }
}

QuietMessages::~QuietMessages() {
    std::lock_guard lock(mutex);
    innermost = outer_;
    if (outer_ == nullptr) {
        qInstallMessageHandler(previous_);
    }
}

bool QuietMessages::Drops(QtMsgType type, const char* category, const QString& text) const {
    if (type == QtDebugMsg || type == QtInfoMsg) {
        return !report_.empty() && category != nullptr && report_ == category;
    }
    return type == QtWarningMsg && std::any_of(texts_.begin(), texts_.end(), [&](auto expected) {
               return text ==
                      QLatin1String(expected.data(), static_cast<qsizetype>(expected.size()));
           });
}

void QuietMessages::Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    QtMessageHandler next = nullptr;
    bool dropped = false;
    {
        std::lock_guard lock(mutex);
        next = outside;
        for (const QuietMessages* quiet = innermost; quiet != nullptr; quiet = quiet->outer_) {
            dropped = dropped || quiet->Drops(type, context.category, text);
        }
    }
    // Nothing may be logged from here: Qt would print it past every handler.
    if (!dropped && next != nullptr) {
        next(type, context, text);
    }
}

} // namespace tunelark::platform
