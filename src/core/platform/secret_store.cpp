/*
 * Picks the backend for secrets from KOVALIN_SECRET_STORE and opens it. The variable is first
 * turned into a choice, which openSecretStore then acts on: only the automatic choice probes the
 * keychain and can fall back to the file store. The backend is logged before it is returned.
 */
#include "core/platform/secret_store.h"

#include "core/base/error.h"
#include "core/base/log_categories.h"
#include "core/platform/file_secret_store.h"
#include "core/platform/keychain_secret_store.h"

namespace kovalin {

namespace {
const QString kKeychainService = QStringLiteral("Kovalin Edu");
// The longest an automatic choice waits for the keychain before it turns to the file store.
constexpr std::chrono::milliseconds kKeychainAnswerTime{3000};
} // namespace

SecretStoreChoice secretStoreChoice(const QProcessEnvironment &env)
{
    // Case and outer spaces do not matter: " Keychain " means keychain, and a value of spaces
    // alone counts as unset.
    const QString value = env.value(QStringLiteral("KOVALIN_SECRET_STORE")).trimmed().toLower();
    if (value.isEmpty())
        return SecretStoreChoice::Automatic;
    if (value == QLatin1String("keychain"))
        return SecretStoreChoice::Keychain;
    if (value == QLatin1String("file"))
        return SecretStoreChoice::File;
    throw Error(QStringLiteral("KOVALIN_SECRET_STORE: must be \"keychain\" or \"file\""));
}

QCoro::Task<std::shared_ptr<SecretStore>> openSecretStore(SecretStoreChoice choice, Paths paths, DebugLog &log)
{
    if (choice != SecretStoreChoice::File) {
        auto keychain = std::make_shared<KeychainSecretStore>(kKeychainService);
        // A forced keychain is not probed, so one that does not work shows only when an entry is
        // used.
        if (choice == SecretStoreChoice::Keychain) {
            log.write(lcPlatform(), QStringLiteral("Secret store: keychain (chosen by KOVALIN_SECRET_STORE)"));
            co_return keychain;
        }
        if (co_await keychain->isAvailable(kKeychainAnswerTime)) {
            log.write(lcPlatform(), QStringLiteral("Secret store: keychain"));
            co_return keychain;
        }
    }
    auto file = std::make_shared<FileSecretStore>(paths.secretsFile(), log);
    log.write(lcPlatform(),
              choice == SecretStoreChoice::File
                  ? QStringLiteral("Secret store: %1 (chosen by KOVALIN_SECRET_STORE)").arg(file->describe())
                  : QStringLiteral("Secret store: %1 (no keychain answered)").arg(file->describe()));
    co_return file;
}

} // namespace kovalin
