#include "platform/modules/ModuleLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QLoggingCategory>

#include <thread>

Q_LOGGING_CATEGORY(lcModules, "tunelark.modules", QtInfoMsg)

namespace tunelark::platform {
namespace {

QString& DirectoryOverride() {
    static QString folder;
    return folder;
}

QString LibraryFileName(const char* name) {
#if defined(Q_OS_WIN)
    return QString::fromLatin1(name) + QStringLiteral(".dll");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("lib") + QString::fromLatin1(name) + QStringLiteral(".dylib");
#else
    return QStringLiteral("lib") + QString::fromLatin1(name) + QStringLiteral(".so");
#endif
}

} // namespace

QString ModuleDirectory() {
    if (!DirectoryOverride().isEmpty()) {
        return DirectoryOverride();
    }
    return QCoreApplication::applicationDirPath();
}

void SetModuleDirectory(const QString& folder) {
    DirectoryOverride() = folder;
}

EngineModule::EngineModule(const char* name, const char* entrySymbol, const char* interfaceId)
    : name_(name), entrySymbol_(entrySymbol), interfaceId_(interfaceId) {}

EngineModule::~EngineModule() = default;

QString EngineModule::FilePath() const {
    return QDir(ModuleDirectory()).filePath(LibraryFileName(name_));
}

const void* EngineModule::Entry() {
    if (state_ != State::NotLoaded) {
        return entry_;
    }
    const QString path = FilePath();
    // Only the one file beside the executable: no search path, so nothing
    // else of that name can be picked up.
    library_ = std::make_unique<QLibrary>(path);
    qCDebug(lcModules) << "loading" << path;
    const void* entry = nullptr;
    if (!QFileInfo::exists(path)) {
        error_ = path + QStringLiteral(": no such file");
    } else if (!library_->load()) {
        error_ = library_->errorString();
        if (!error_.contains(path)) {
            error_ = path + QStringLiteral(": ") + error_;
        }
    } else if (entry = reinterpret_cast<const void*>(library_->resolve(entrySymbol_)); !entry) {
        error_ = path + QStringLiteral(": not a module of this program");
    } else {
        // Only the first member is read before the ids match.
        const char* speaks = *static_cast<const char* const*>(entry);
        if (!speaks || qstrcmp(speaks, interfaceId_) != 0) {
            error_ = path + QStringLiteral(": module of another build (interface %1, wanted %2)")
                                .arg(QString::fromLatin1(speaks ? speaks : "none"),
                                     QString::fromLatin1(interfaceId_));
        }
    }
    if (!error_.isEmpty()) {
        qCWarning(lcModules).noquote() << error_;
        // Nothing of a refused module has been called: it goes again.
        if (library_->isLoaded()) {
            library_->unload();
        }
        state_ = State::Failed;
        return nullptr;
    }
    state_ = State::Loaded;
    entry_ = entry;
    return entry_;
}

void EngineModule::StartPreload(QObject* context, std::function<void()> mapped) {
    if (state_ == State::Failed) {
        return;
    }
    if (mapped) {
        whenPreloaded_.emplace_back(context, std::move(mapped));
    }
    if (state_ == State::Loaded || preload_ == Mapping::Done) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [this] { Preloaded(); }, Qt::QueuedConnection);
        return;
    }
    if (preload_ == Mapping::Running) {
        return;
    }
    preload_ = Mapping::Running;
    // A library that QLibrary loaded stays mapped until someone unloads it,
    // so the handle may go with the thread. A file that does not load is
    // left to Entry(), which says why. The module object lives for the run,
    // so the thread may name it whenever it ends.
    std::thread([this, path = FilePath()] {
        QLibrary(path).load();
        if (QCoreApplication* application = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                application, [this] { Preloaded(); }, Qt::QueuedConnection);
        }
    }).detach();
}

void EngineModule::Preloaded() {
    preload_ = Mapping::Done;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> waiting;
    waiting.swap(whenPreloaded_);
    if (state_ == State::Failed) {
        return;
    }
    for (auto& [context, mapped] : waiting) {
        if (context) {
            mapped();
        }
    }
}

void EngineModule::ReportFailure(const FailureHandler& onFailure, const QString& missing) {
    if (failureReported_ || !onFailure) {
        return;
    }
    failureReported_ = true;
    onFailure(Failed() ? error_ : FilePath() + QStringLiteral(": ") + missing);
}

} // namespace tunelark::platform
