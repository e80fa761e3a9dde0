#pragma once

#include "core/platform/secret_store.h"

#include <chrono>

namespace kovalin {

// Secrets in the OS keychain (Windows Credential Manager, the Secret Service on Linux).
class KeychainSecretStore final : public SecretStore {
public:
    explicit KeychainSecretStore(QString service);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    QCoro::Task<bool> containsKey(QString key) override;
    QString describe() const override;

    // True when the keychain answers a read within the time given (an absent entry is an
    // answer). Missing backends and a locked keyring nobody unlocks are not.
    QCoro::Task<bool> isAvailable(std::chrono::milliseconds timeout);

private:
    QString m_service;
};

} // namespace kovalin
