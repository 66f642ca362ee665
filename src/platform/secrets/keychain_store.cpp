#include "platform/secrets/keychain_store.h"

#include <chrono>
#include <future>
#include <mutex>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <qt6keychain/keychain.h>

namespace obx {
namespace {

const QString kService = QStringLiteral("OBX");

// Passwords are kept as bytes: windows-1251 text goes in and comes back unchanged.
std::optional<std::string> ReadNow(const QString& key) {
    QKeychain::ReadPasswordJob job(kService);
    job.setAutoDelete(false);
    job.setKey(key);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    if (job.error() == QKeychain::EntryNotFound)
        return std::string();
    if (job.error() != QKeychain::NoError)
        return std::nullopt;
    const QByteArray bytes = job.binaryData();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

bool WriteNow(const QString& key, const std::string& value) {
    QKeychain::WritePasswordJob job(kService);
    job.setAutoDelete(false);
    job.setKey(key);
    job.setBinaryData(QByteArray(value.data(), static_cast<qsizetype>(value.size())));
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    return job.error() == QKeychain::NoError;
}

// qtkeychain queues every job on one object of its own that stays on the thread that
// first used it, and touches the jobs from there: jobs on two threads at once free the
// same memory twice. So every store of the process asks on one thread, started on first
// use and stopped when the application ends.
std::mutex g_workerMutex;
QThread* g_thread = nullptr;
QObject* g_worker = nullptr;

void StopSecretsThread() {
    QThread* thread = nullptr;
    {
        std::lock_guard lock(g_workerMutex);
        thread = g_thread;
        g_thread = nullptr;
        g_worker = nullptr;  // deleted as its thread finishes
    }
    if (thread) {
        thread->quit();
        thread->wait();
        delete thread;
    }
}

QObject* SecretsWorker() {
    std::lock_guard lock(g_workerMutex);
    if (!g_worker && QCoreApplication::instance()) {
        g_thread = new QThread;
        g_thread->setObjectName(QStringLiteral("secrets"));
        g_worker = new QObject;
        g_worker->moveToThread(g_thread);
        QObject::connect(g_thread, &QThread::finished, g_worker, &QObject::deleteLater);
        g_thread->start();
        qAddPostRoutine(StopSecretsThread);
    }
    return g_worker;
}

}  // namespace

struct KeychainStore::Impl {
    int waitMs;

    // Runs f on the secrets thread and waits for it, at most waitMs.
    template <class R, class F>
    std::optional<R> Ask(F f) {
        auto promise = std::make_shared<std::promise<R>>();
        std::future<R> answer = promise->get_future();
        QObject* worker = SecretsWorker();
        if (!worker ||
            !QMetaObject::invokeMethod(
                worker, [promise, f] { promise->set_value(f()); }, Qt::QueuedConnection))
            return std::nullopt;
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
