/*
 * Starts an environment whose data folder cannot be created and checks that this is logged once,
 * while the other services are still handed back and answer calls.
 */
#include "core/environment.h"

#include "core/base/error.h"

#include "test_support.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace kovalin;

TEST(StartEnvironment, aServiceThatFailsIsLoggedByNameAndTheOthersStillStart)
{
    test::TempFolders folders;
    Paths paths = folders.paths();
    paths.dataDir = folders.path(QStringLiteral("a-file"));
    {
        QFile blocker(paths.dataDir); // a file where the data folder should be
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    test::LogCapture capture;
    EnvironmentOptions options;
    options.paths = paths;
    // With localhost as the probe host, the online check below depends on no outside machine.
    options.settings.probeHost.host = QStringLiteral("localhost");
    options.secretStore = SecretStoreChoice::File;
    const auto env = test::waitFor(startEnvironment(options, capture.log()));
    EXPECT_EQ(capture.count(QStringLiteral("Failed to start data folder: Exception: Cannot create folder")), 1)
        << capture.all().toStdString();
    EXPECT_TRUE(env->secretStore);
    EXPECT_TRUE(env->preferences);
    // ASSERT, because the next line calls through this pointer; the two checks before it can fail
    // without ending the test.
    ASSERT_TRUE(env->connectivity);
    EXPECT_TRUE(test::waitFor(env->connectivity->isOnline()));
    // The stores report their own failures to their callers instead of crashing.
    EXPECT_THROW(test::waitFor(env->secretStore->write(QStringLiteral("auth_token"), QStringLiteral("t"))), Error);
}
