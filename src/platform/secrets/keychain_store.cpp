#include "platform/secrets/keychain_store.h"

#include <chrono>
#include <future>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <qt6keychain/keychain.h>

namespace obx {
namespace {

const QString kService = QStringLiteral("OBX");

// Passwords are kept as bytes: windows-1251 text goes in and comes back unchanged.
//
// A job lives on the heap and goes only after the events queued for it at its end have run:
// the library's job queue still refers to it then, so neither a job on the stack nor one
// deleting itself at `finished` survives.
template <class JobT, class Done>
void RunJob(JobT* job, Done done) {
    job->setAutoDelete(false);
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job*) {
        done(*job);
        loop.quit();
    });
    job->start();
    loop.exec();
    QCoreApplication::sendPostedEvents();
    job->deleteLater();
}

std::optional<std::string> ReadNow(const QString& key) {
    auto* job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(key);
    std::optional<std::string> result;
    RunJob(job, [&](QKeychain::ReadPasswordJob& j) {
        if (j.error() == QKeychain::EntryNotFound) {
            result = std::string();
        } else if (j.error() == QKeychain::NoError) {
            const QByteArray bytes = j.binaryData();
            result = std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
        }
    });
    return result;
}

bool WriteNow(const QString& key, const std::string& value) {
    auto* job = new QKeychain::WritePasswordJob(kService);
    job->setKey(key);
    job->setBinaryData(QByteArray(value.data(), static_cast<qsizetype>(value.size())));
    bool ok = false;
    RunJob(job, [&](QKeychain::WritePasswordJob& j) { ok = j.error() == QKeychain::NoError; });
    return ok;
}

}  // namespace

// The library keeps one job queue for the process, tied to the thread that first used it:
// every store asks on the same thread, which lives as long as the process (a queue left on
// a finished thread would handle its jobs' ends on objects already gone).
QObject* SecretsWorker() {
    static QObject* worker = [] {
        auto* thread = new QThread;  // never stopped, never freed
        thread->setObjectName(QStringLiteral("secrets"));
        auto* w = new QObject;
        w->moveToThread(thread);
        thread->start();
        return w;
    }();
    return worker;
}

struct KeychainStore::Impl {
    int waitMs;

    // Runs f on the secrets thread and waits for it, at most waitMs.
    template <class R, class F>
    std::optional<R> Ask(F f) {
        auto promise = std::make_shared<std::promise<R>>();
        std::future<R> answer = promise->get_future();
        QMetaObject::invokeMethod(
            SecretsWorker(), [promise, f] { promise->set_value(f()); }, Qt::QueuedConnection);
        if (answer.wait_for(std::chrono::milliseconds(waitMs)) != std::future_status::ready)
            return std::nullopt;
        return answer.get();
    }
};

KeychainStore::KeychainStore(int waitMs) : impl_(std::make_unique<Impl>()) {
    impl_->waitMs = waitMs;
}

KeychainStore::~KeychainStore() = default;

std::optional<std::string> KeychainStore::Read(const std::string& name) {
    const QString key = QString::fromLatin1(name.c_str());
    auto answer = impl_->Ask<std::optional<std::string>>([key] { return ReadNow(key); });
    return answer ? *answer : std::nullopt;
}

bool KeychainStore::Write(const std::string& name, const std::string& value) {
    const QString key = QString::fromLatin1(name.c_str());
    return impl_->Ask<bool>([key, value] { return WriteNow(key, value); }).value_or(false);
}

}  // namespace obx
