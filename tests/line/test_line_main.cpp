// varno-line's library in process: a Qt event loop for its MQTT session, the claims and
// logs kept apart.
#include "runtime/log.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir claims;
    ::setenv("VARNO_CLAIM_DIR", claims.path().toUtf8().constData(), 1);
    runtime::log::Install();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
