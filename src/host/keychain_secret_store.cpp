/*
 * Stores secrets through QtKeychain jobs and falls back to a file store. read() and write() ask
 * _keyringUsable() first, then await a job through runJob(); an exception from the keyring is
 * caught there and the same request is completed on the file. _inFile holds the choice: empty
 * before the first request, then false for the keyring or true for the file. Nothing turns true
 * back, so one failed request keeps this object on the file for the rest of its life.
 */
#include "keychain_secret_store.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/lifetime.h"
#include "core/logging.h"

#include <qt6keychain/keychain.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace orvanta {

namespace {

// Filled inside the job's finished signal, because the job deletes itself and can't be asked for
// its result later. `value` stays empty for write and delete jobs.
struct JobOutcome {
    QKeychain::Error error = QKeychain::NoError;
    QString errorText;
    QString value;
};

// Runs one keyring job to its end and gives its outcome; the job deletes itself afterwards.
QCoro::Task<JobOutcome> runJob(Clock& clock, QKeychain::Job* job) {
    Pending<JobOutcome> done;
    done.bound(clock, KeychainSecretStore::kRequestTimeoutMs,
               QStringLiteral("The keyring request"));
    job->setAutoDelete(true);
    QObject::connect(job, &QKeychain::Job::finished, job, [done](QKeychain::Job* finished) {
        JobOutcome outcome{finished->error(), finished->errorString(), {}};
        if (auto* reading = qobject_cast<QKeychain::ReadPasswordJob*>(finished))
            outcome.value = reading->textData();
        done.resolve(std::move(outcome));
    });
    // Started only after the signal is connected, so even a job that finishes at once resolves the
    // wait.
    job->start();
    co_return co_await done;
}

}  // namespace

KeychainSecretStore::KeychainSecretStore(Clock& clock, QString fallbackPath, QString service,
                                         QDBusConnection bus)
    : _clock(clock),
      _service(std::move(service)),
      _bus(std::move(bus)),
      _file(std::move(fallbackPath)) {}

KeychainSecretStore::~KeychainSecretStore() = default;

bool KeychainSecretStore::keptInFile() const {
    return _inFile.value_or(false);
}

void KeychainSecretStore::_useFile(const QString& why) {
    // Several requests may fail one after another; only the first changes the state and logs.
    if (_inFile == true) return;
    _inFile = true;
    qCWarning(lcSettings).noquote()
        << QStringLiteral("No keyring: %1; secrets are kept in %2 (readable by you only)")
               .arg(why, _file.path());
}

bool KeychainSecretStore::_keyringUsable() {
    // Once decided, the bus is not asked again.
    if (_inFile) return !*_inFile;
    const QDBusConnection& bus = _bus;
    if (!bus.isConnected()) {
        _useFile(QStringLiteral("no session bus"));
        return false;
    }
    auto* names = bus.interface();
    const bool running = names && names->isServiceRegistered(kSecretService).value();
    // D-Bus launches an activatable service when it is first called, so a keyring that isn't
    // running yet still counts as usable.
    const bool startable =
        names && names->activatableServiceNames().value().contains(kSecretService);
    if (!running && !startable) {
        _useFile(kSecretService + QStringLiteral(" is not on the session bus"));
        return false;
    }
    _inFile = false;
    return true;
}

QCoro::Task<std::optional<QString>> KeychainSecretStore::_keyringRead(QString keyArg) {
    const QString key = std::move(keyArg);
    auto* job = new QKeychain::ReadPasswordJob(_service);
    job->setKey(key);
    const JobOutcome outcome = co_await runJob(_clock, job);
    // A missing entry is an ordinary answer. Other errors throw, which makes read() leave the
    // keyring.
    if (outcome.error == QKeychain::EntryNotFound) co_return std::nullopt;
    if (outcome.error != QKeychain::NoError)
        throw AppError(QStringLiteral("The keyring: ") + outcome.errorText);
    co_return outcome.value;
}

QCoro::Task<> KeychainSecretStore::_keyringWrite(QString keyArg, QString valueArg) {
    const QString key = std::move(keyArg);
    const QString value = std::move(valueArg);
    QKeychain::Job* job = nullptr;
    // Writing an empty value means deleting the entry.
    if (value.isEmpty()) {
        job = new QKeychain::DeletePasswordJob(_service);
    } else {
        auto* writing = new QKeychain::WritePasswordJob(_service);
        writing->setTextData(value);
        job = writing;
    }
    job->setKey(key);
    const JobOutcome outcome = co_await runJob(_clock, job);
    // Deleting what isn't there has reached its goal. Without this line, clearing a secret that
    // was never set would throw and move the store to the file.
    if (outcome.error == QKeychain::EntryNotFound && value.isEmpty()) co_return;
    if (outcome.error != QKeychain::NoError)
        throw AppError(QStringLiteral("The keyring: ") + outcome.errorText);
}

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(QString keyArg) {
    const QString key = std::move(keyArg);
    if (_keyringUsable()) {
        try {
            auto stored = co_await _keyringRead(key);
            // A secret kept in the file while no keyring ran is still the user's.
            if (!stored) stored = _file.readNow(key);
            co_return stored;
        } catch (const std::exception& e) {
            // The text ends up in the log, hence the masking.
            _useFile(SecretRegistry::mask(errorText(e)));
        }
    }
    co_return _file.readNow(key);
}

QCoro::Task<> KeychainSecretStore::write(QString keyArg, QString valueArg) {
    const QString key = std::move(keyArg);
    const QString value = std::move(valueArg);
    if (_keyringUsable()) {
        try {
            // The keyring has to accept the value before the file's copy is cleared. If this
            // throws, that copy is still there and the last line of the method replaces it with
            // the new value.
            co_await _keyringWrite(key, value);
            // No second copy outside the keyring.
            if (_file.readNow(key)) _file.writeNow(key, QString());
            co_return;
        } catch (const std::exception& e) {
            _useFile(SecretRegistry::mask(errorText(e)));
        }
    }
    _file.writeNow(key, value);
}

}  // namespace orvanta
