#pragma once

#include "core/platform/json_file_store.h"
#include "core/platform/secret_store.h"

namespace kovalin {

// Secrets in an owner-only JSON file, for machines without a keyring.
class FileSecretStore final : public SecretStore {
public:
    FileSecretStore(QString path, DebugLog &log);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    QCoro::Task<bool> containsKey(QString key) override;
    QString describe() const override;

private:
    JsonFileStore m_file;
};

} // namespace kovalin
