/*
 * Turns each keychain operation into a coroutine around one QtKeychain job. A method makes a job
 * for the service and key, starts it, suspends until it finishes and then reads its error. A
 * missing entry is an ordinary result for reading and removing; other errors are thrown as Error,
 * except by the availability check, which turns them into false. Nothing is cached, so each call
 * asks the keychain anew.
 */
#include "core/platform/keychain_secret_store.h"

#include "core/base/error.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

#include <memory>

namespace kovalin {

namespace {

// Deletion waits for the event loop, since the coroutine may be resumed from within the job's own
// finished signal.
struct LaterDeleter {
    void operator()(QObject *object) const { object->deleteLater(); }
};
template <typename Job>
using JobPtr = std::unique_ptr<Job, LaterDeleter>;

template <typename Job>
JobPtr<Job> makeJob(const QString &service, const QString &key)
{
    JobPtr<Job> job(new Job(service));
    // By default a job deletes itself after finishing, but its error and text are read after that
    // point, and JobPtr already owns it.
    job->setAutoDelete(false);
    job->setKey(key);
    return job;
}

// Waits for the job; nullopt when it did not finish in time.
QCoro::Task<bool> runJob(QKeychain::Job *job, std::chrono::milliseconds timeout = std::chrono::milliseconds(-1))
{
    job->start();
    // A negative timeout waits without limit; an empty result means the time ran out first.
    const auto finished = co_await qCoro(job, &QKeychain::Job::finished, timeout);
    co_return finished.has_value();
}

[[noreturn]] void fail(const char *what, const QKeychain::Job &job)
{
    throw Error(QStringLiteral("Secret store %1 failed: %2").arg(QString::fromLatin1(what), job.errorString()));
}

} // namespace

KeychainSecretStore::KeychainSecretStore(QString service) : m_service(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(QString key)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service, key);
    co_await runJob(job.get());
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        fail("read", *job);
    co_return job->textData();
}

QCoro::Task<> KeychainSecretStore::write(QString key, QString value)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(m_service, key);
    job->setTextData(value);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError)
        fail("write", *job);
}

QCoro::Task<> KeychainSecretStore::remove(QString key)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_service, key);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail("delete", *job);
}

QCoro::Task<bool> KeychainSecretStore::containsKey(QString key)
{
    co_return (co_await read(key)).has_value();
}

QString KeychainSecretStore::describe() const
{
    return QStringLiteral("keychain");
}

QCoro::Task<bool> KeychainSecretStore::isAvailable(std::chrono::milliseconds timeout)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service, QStringLiteral("kovalin_availability_check"));
    // A job that ran out of time has no outcome yet, so its error is not looked at.
    if (!co_await runJob(job.get(), timeout))
        co_return false;
    co_return job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound;
}

} // namespace kovalin
