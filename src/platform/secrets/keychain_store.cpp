#include "platform/secrets/keychain_store.h"

#include <chrono>
#include <future>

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

}  // namespace

struct KeychainStore::Impl {
    int waitMs;
    QThread thread;
    QObject* worker = nullptr;

    // Runs f on the store's thread and waits for it, at most waitMs.
    template <class R, class F>
    std::optional<R> Ask(F f) {
        auto promise = std::make_shared<std::promise<R>>();
        std::future<R> answer = promise->get_future();
        QMetaObject::invokeMethod(
            worker, [promise, f] { promise->set_value(f()); }, Qt::QueuedConnection);
        if (answer.wait_for(std::chrono::milliseconds(waitMs)) != std::future_status::ready)
            return std::nullopt;
        return answer.get();
    }
};

KeychainStore::KeychainStore(int waitMs) : impl_(std::make_unique<Impl>()) {
    impl_->waitMs = waitMs;
    impl_->thread.setObjectName(QStringLiteral("secrets"));
    impl_->worker = new QObject;
    impl_->worker->moveToThread(&impl_->thread);
    QObject::connect(&impl_->thread, &QThread::finished, impl_->worker, &QObject::deleteLater);
    impl_->thread.start();
}

KeychainStore::~KeychainStore() {
    impl_->thread.quit();
    impl_->thread.wait();
}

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
