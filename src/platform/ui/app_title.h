#pragma once

#include <QObject>
#include <QString>

namespace obx {

// The application's title: "OBX", or "OBX" and the purpose of the window in front
// ("OBX EventLog", "OBX ERROR"). The tray icon shows it as its tooltip.
class AppTitle final : public QObject {
    Q_OBJECT
public:
    static AppTitle& Instance();
    static void Set(const QString& title);
    static void Restore() { Set(QStringLiteral("OBX")); }
    static QString Get();

signals:
    void changed(const QString& title);

private:
    QString title_ = QStringLiteral("OBX");
};

}  // namespace obx
