#pragma once

// Where tests leave what a person may want to look at afterwards
// (screenshots): $TUNELARK_TEST_ARTIFACTS, or a folder under the system's
// temporary folder.

#include <QDir>
#include <QString>

namespace tunelark::test {

// The path for a file of that name in the artifacts folder, which is made
// when missing.
inline QString ArtifactPath(const QString& fileName) {
    QString folder = qEnvironmentVariable("TUNELARK_TEST_ARTIFACTS");
    if (folder.isEmpty())
        folder = QDir::tempPath() + QStringLiteral("/tunelark-test-artifacts");
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + fileName;
}

} // namespace tunelark::test
