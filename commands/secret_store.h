// The per-user protected storage for secrets (the remembered upload tokens): an interface, the
// platform's keyring behind it, and an in-memory store for runs without a keyring. A secret never
// goes to the settings file, the console or a message.
#pragma once

#include <map>

#include <QString>

class SecretStore {
public:
    virtual ~SecretStore();
    // The secret stored under the key; false, leaving secret alone, when there is none or the
    // store cannot be read.
    virtual bool read(const QString& key, QString& secret) = 0;
    // False when the store refused it; whatever was stored under the key before then stays.
    virtual bool write(const QString& key, const QString& secret) = 0;
    // Forgets the secret under the key; true when none is stored any more.
    virtual bool remove(const QString& key) = 0;
};

// The platform's keyring through its secret service, under the program's own service name. Each
// call waits for the keyring on the calling thread's event loop; GUI thread only.
class KeychainSecretStore : public SecretStore {
public:
    bool read(const QString& key, QString& secret) override;
    bool write(const QString& key, const QString& secret) override;
    bool remove(const QString& key) override;
};

// Secrets held in memory for the run; writes can be made to fail, as a locked keyring does.
class MemorySecretStore : public SecretStore {
public:
    bool read(const QString& key, QString& secret) override;
    bool write(const QString& key, const QString& secret) override;
    bool remove(const QString& key) override;

    std::map<QString, QString> secrets;
    bool refuseWrites = false;
};
