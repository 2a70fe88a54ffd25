#include "platform/modules/ModuleLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcModules, "tunelark.modules")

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

EngineModule::EngineModule(const char* name, const char* versionSymbol, int version)
    : name_(name), versionSymbol_(versionSymbol), version_(version) {}

EngineModule::~EngineModule() = default;

QString EngineModule::FilePath() const {
    return QDir(ModuleDirectory()).filePath(LibraryFileName(name_));
}

bool EngineModule::Load() {
    if (state_ != State::NotLoaded) {
        return state_ == State::Loaded;
    }
    const QString path = FilePath();
    // Only the one file beside the executable: no search path, so nothing
    // else of that name can be picked up.
    library_ = std::make_unique<QLibrary>(path);
    qCDebug(lcModules) << "loading" << path;
    if (!QFileInfo::exists(path)) {
        error_ = path + QStringLiteral(": no such file");
    } else if (!library_->load()) {
        error_ = library_->errorString();
        if (!error_.contains(path)) {
            error_ = path + QStringLiteral(": ") + error_;
        }
    } else {
        using VersionFunction = int (*)();
        auto version = reinterpret_cast<VersionFunction>(library_->resolve(versionSymbol_));
        if (!version) {
            error_ = path + QStringLiteral(": not a module of this program");
        } else if (version() != version_) {
            error_ = path + QStringLiteral(": module of another version (%1, wanted %2)")
                                .arg(version())
                                .arg(version_);
        }
    }
    if (!error_.isEmpty()) {
        qCWarning(lcModules).noquote() << error_;
        state_ = State::Failed;
        return false;
    }
    state_ = State::Loaded;
    return true;
}

void* EngineModule::Resolve(const char* symbol) {
    if (state_ != State::Loaded) {
        return nullptr;
    }
    return reinterpret_cast<void*>(library_->resolve(symbol));
}

QString EngineModule::TakeFailureReport(const QString& missing) {
    if (failureReported_) {
        return {};
    }
    failureReported_ = true;
    return Failed() ? error_ : FilePath() + QStringLiteral(": ") + missing;
}

} // namespace tunelark::platform
