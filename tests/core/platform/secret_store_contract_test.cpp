// One contract for every secret store backend: the file store always, the OS keychain
// when the test runs inside a keyring session (KOVALIN_TEST_KEYCHAIN=1).
#include "core/platform/file_secret_store.h"
#include "core/platform/keychain_secret_store.h"

#include "core/base/error.h"

#include "test_support.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

using namespace kovalin;

namespace {

// Each open() builds a new FileSecretStore on the same path, so two stores from one backend have
// the file in common, not an object in memory.
struct FileBackend {
    test::TempFolders folders;
    test::LogCapture capture;
    std::shared_ptr<SecretStore> open()
    {
        return std::make_shared<FileSecretStore>(folders.paths().secretsFile(), capture.log());
    }
};

struct KeychainBackend {
    // A service of its own per test, so runs never meet each other's entries.
    QString service = QStringLiteral("Kovalin Edu test ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // A null pointer means that this run has no keyring session; SetUp turns it into a skipped
    // test.
    std::shared_ptr<SecretStore> open()
    {
        // Only the presence of the variable counts, so KOVALIN_TEST_KEYCHAIN=0 switches the
        // keychain tests on as well.
        if (!qEnvironmentVariableIsSet("KOVALIN_TEST_KEYCHAIN"))
            return nullptr;
        return std::make_shared<KeychainSecretStore>(service);
    }
};

// GoogleTest builds a new fixture for each test, and with it a new backend, so no test starts with
// the entries of another. When SetUp skips, the test body does not run, which is why the bodies
// use store without checking it for null.
template <typename Backend>
class SecretStoreContract : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = backend.open();
        if (!store)
            GTEST_SKIP() << "runs inside a keyring session only";
    }
    // Declared before store, so the store is released first, while the folders and the log capture
    // it was opened with still exist.
    Backend backend;
    std::shared_ptr<SecretStore> store;
};

using Backends = ::testing::Types<FileBackend, KeychainBackend>;
// Each TYPED_TEST below runs once per backend. The fixture is a template there, so its members
// have to be reached through this->.
TYPED_TEST_SUITE(SecretStoreContract, Backends);

} // namespace

// Absence is not an error: reading yields no value, and removing a key that was never written
// completes without throwing.
TYPED_TEST(SecretStoreContract, absentEntriesReadAsNothing)
{
    EXPECT_FALSE(test::waitFor(this->store->read(QStringLiteral("auth_token"))));
    EXPECT_FALSE(test::waitFor(this->store->containsKey(QStringLiteral("auth_token"))));
    EXPECT_NO_THROW(test::waitFor(this->store->remove(QStringLiteral("auth_token"))));
}

TYPED_TEST(SecretStoreContract, writeReadOverwriteAndRemove)
{
    auto &store = *this->store;
    // Besides token punctuation the value holds ü and €, two and three bytes in UTF-8, so a store
    // that loses the encoding on the way fails here.
    const QString value = QStringLiteral("eyJhbGciOi.J9ü€.x+/=");
    test::waitFor(store.write(QStringLiteral("auth_token"), value));
    EXPECT_EQ(test::waitFor(store.read(QStringLiteral("auth_token"))), value);
    EXPECT_TRUE(test::waitFor(store.containsKey(QStringLiteral("auth_token"))));

    // Overwriting with an empty string keeps the entry: containsKey stays true, unlike after
    // remove.
    test::waitFor(store.write(QStringLiteral("auth_token"), QString()));
    EXPECT_EQ(test::waitFor(store.read(QStringLiteral("auth_token"))), QString());
    EXPECT_TRUE(test::waitFor(store.containsKey(QStringLiteral("auth_token"))));

    // A second key shows that remove takes the named entry only: auth_token goes and
    // encrypt_key_A-1 still reads k1.
    test::waitFor(store.write(QStringLiteral("encrypt_key_A-1"), QStringLiteral("k1")));
    test::waitFor(store.remove(QStringLiteral("auth_token")));
    EXPECT_FALSE(test::waitFor(store.read(QStringLiteral("auth_token"))));
    EXPECT_EQ(test::waitFor(store.read(QStringLiteral("encrypt_key_A-1"))), QStringLiteral("k1"));
}

TYPED_TEST(SecretStoreContract, everyHandleReachesTheSameEntries)
{
    // Opened before the write, so a handle that kept a copy of the entries from its opening would
    // miss the new one. The removal then has to be seen in the other direction.
    auto other = this->backend.open();
    test::waitFor(this->store->write(QStringLiteral("encrypt_iv_B"), QStringLiteral("iv")));
    EXPECT_EQ(test::waitFor(other->read(QStringLiteral("encrypt_iv_B"))), QStringLiteral("iv"));
    test::waitFor(other->remove(QStringLiteral("encrypt_iv_B")));
    EXPECT_FALSE(test::waitFor(this->store->containsKey(QStringLiteral("encrypt_iv_B"))));
}

TEST(SecretStoreSelection, theKeychainWhenItAnswersOtherwiseTheFileAndTheLogSaysWhich)
{
    test::TempFolders folders;
    test::LogCapture capture;
    const bool keyring = qEnvironmentVariableIsSet("KOVALIN_TEST_KEYCHAIN");
    // Has to happen before the first openSecretStore call. With no bus at that path no keychain
    // can answer, so Automatic must fall back to the file.
    if (!keyring) // never reach a real user's session bus from a test
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kovalin-test-bus");
    const auto automatic = test::waitFor(openSecretStore(SecretStoreChoice::Automatic, folders.paths(), capture.log()));
    EXPECT_EQ(automatic->describe(),
              keyring ? QStringLiteral("keychain") : QStringLiteral("file ") + folders.paths().secretsFile());
    // An explicit File choice holds even inside a keyring session, where Automatic would take the
    // keychain.
    const auto file = test::waitFor(openSecretStore(SecretStoreChoice::File, folders.paths(), capture.log()));
    EXPECT_EQ(file->describe(), QStringLiteral("file ") + folders.paths().secretsFile());
    // One line per opened store. This is an ASSERT because the lines are indexed next.
    ASSERT_EQ(capture.lines().size(), 2);
    EXPECT_EQ(capture.lines()[0],
              keyring
                  ? QStringLiteral("Secret store: keychain")
                  : QStringLiteral("Secret store: file %1 (no keychain answered)").arg(folders.paths().secretsFile()));
    EXPECT_EQ(
        capture.lines()[1],
        QStringLiteral("Secret store: file %1 (chosen by KOVALIN_SECRET_STORE)").arg(folders.paths().secretsFile()));
}

TEST(SecretStoreSelection, onlyKnownChoicesAreAccepted)
{
    QProcessEnvironment env;
    EXPECT_EQ(secretStoreChoice(env), SecretStoreChoice::Automatic);
    // The capital letter is accepted, as is the lower-case "file" below.
    env.insert(QStringLiteral("KOVALIN_SECRET_STORE"), QStringLiteral("Keychain"));
    EXPECT_EQ(secretStoreChoice(env), SecretStoreChoice::Keychain);
    env.insert(QStringLiteral("KOVALIN_SECRET_STORE"), QStringLiteral("file"));
    EXPECT_EQ(secretStoreChoice(env), SecretStoreChoice::File);
    // An unknown word throws instead of falling back to Automatic, so a misspelt setting cannot
    // quietly select another store.
    env.insert(QStringLiteral("KOVALIN_SECRET_STORE"), QStringLiteral("plaintext"));
    EXPECT_THROW(secretStoreChoice(env), Error);
}
