#pragma once

#include <QString>
#include <QStringList>

// The home directory of this test process: a fresh empty folder that
// nothing may write to.
QString TestHome();
// Every file and folder below TestHome(), relative to it.
QStringList FilesUnderTestHome();
