#pragma once

#include "core/base/debug_log.h"
#include "core/config/paths.h"

#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>

#include <memory>
#include <optional>

namespace kovalin {

// The per-user store of secrets (auth token, book keys): text entries by name. Every
// handle in a process shares one instance, so all of them reach the same entries.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Removing an absent entry is not an error.
    virtual QCoro::Task<> remove(QString key) = 0;
    virtual QCoro::Task<bool> containsKey(QString key) = 0;

    // Which backend this is, for the log and `kovalin-cli settings`; never a secret.
    virtual QString describe() const = 0;
};

enum class SecretStoreChoice { Automatic, Keychain, File };

// KOVALIN_SECRET_STORE: "keychain", "file", or unset for automatic. Throws Error otherwise.
SecretStoreChoice secretStoreChoice(const QProcessEnvironment &env);

// Opens the store: the OS keychain when it answers (or when forced), the file store
// otherwise; logs which one is in use.
QCoro::Task<std::shared_ptr<SecretStore>> openSecretStore(SecretStoreChoice choice, Paths paths, DebugLog &log);

} // namespace kovalin
