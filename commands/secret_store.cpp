/*
 * Keeps named secrets in the platform's keyring or in a plain map. Each keyring call builds a job
 * on its own stack, sets the key and passes it to runJob, which turns the asynchronous job into a
 * blocking call with a yes or no result. The job outlives that wait, so its text or error string
 * is read afterwards.
 */
#include "commands/secret_store.h"

#include <cstdio>

#include <QEventLoop>

#include <qt6keychain/keychain.h>

namespace keychain_store {

// The service name the keyring files the secrets under.
const char* const kService = "Velmoro Lumakorde";

// Starts the job and waits for it; a job may finish within start() when the keyring is absent.
bool runJob(QKeychain::Job& job) {
    // The job sits on the caller's stack and is still read after finishing, so it must not delete
    // itself.
    job.setAutoDelete(false);
    bool done = false;
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    job.start();
    // When finished was raised inside start(), quit() had no running loop to stop, and exec()
    // would wait for a signal already gone.
    if (!done)
        loop.exec();
    return job.error() == QKeychain::NoError;
}

}  // namespace keychain_store

SecretStore::~SecretStore() = default;

bool KeychainSecretStore::read(const QString& key, QString& secret) {
    QKeychain::ReadPasswordJob job(QString::fromLatin1(keychain_store::kService));
    job.setKey(key);
    // A missing entry and an unreachable keyring both end here without a message, unlike failures
    // of write and remove.
    if (!keychain_store::runJob(job))
        return false;
    secret = job.textData();
    return true;
}

bool KeychainSecretStore::write(const QString& key, const QString& secret) {
    QKeychain::WritePasswordJob job(QString::fromLatin1(keychain_store::kService));
    job.setKey(key);
    job.setTextData(secret);
    if (keychain_store::runJob(job))
        return true;
    // The key name only: the secret itself is never printed.
    std::fprintf(stderr, "Can't store %s in the keyring: %s\n", key.toUtf8().constData(),
                 job.errorString().toUtf8().constData());
    return false;
}

bool KeychainSecretStore::remove(const QString& key) {
    QKeychain::DeletePasswordJob job(QString::fromLatin1(keychain_store::kService));
    job.setKey(key);
    // EntryNotFound means the wanted state already holds, so removing an absent key succeeds
    // silently.
    if (keychain_store::runJob(job) || job.error() == QKeychain::EntryNotFound)
        return true;
    std::fprintf(stderr, "Can't remove %s from the keyring: %s\n", key.toUtf8().constData(),
                 job.errorString().toUtf8().constData());
    return false;
}

bool MemorySecretStore::read(const QString& key, QString& secret) {
    const auto found = secrets.find(key);
    if (found == secrets.end())
        return false;
    secret = found->second;
    return true;
}

bool MemorySecretStore::write(const QString& key, const QString& secret) {
    if (refuseWrites)
        return false;
    secrets[key] = secret;
    return true;
}

bool MemorySecretStore::remove(const QString& key) {
    // Erasing an absent key does nothing, and refuseWrites is not consulted.
    secrets.erase(key);
    return true;
}
