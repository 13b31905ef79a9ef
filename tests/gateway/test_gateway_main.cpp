// Runs the gateway tests with a Qt core application (child processes, JSON).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    // The claims of the programs started here stay in the run's own folder, gone with it.
    QTemporaryDir claims;
    qputenv("VARNO_CLAIM_DIR", claims.path().toLocal8Bit());
    return RUN_ALL_TESTS();
}
