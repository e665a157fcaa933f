// Test entry point: one QApplication for the whole binary, then GoogleTest.
#include <QApplication>
#include <QDir>
#include <gtest/gtest.h>

#include "player/Application.h"

int main(int argc, char **argv)
{
    // glimagesink and QStandardPaths want a runtime directory.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString dir = QDir::tempPath() + QStringLiteral("/zentara-test-runtime-%1").arg(getuid());
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", dir.toLocal8Bit());
    }
    zentara::ZentaraApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
