/*
 * Holds one process-wide title. Set emits changed only when the new value differs, so listeners
 * never see a repeat.
 */
#include "platform/ui/app_title.h"

namespace obx {

AppTitle& AppTitle::Instance() {
    static AppTitle title;
    return title;
}

void AppTitle::Set(const QString& title) {
    AppTitle& t = Instance();
    if (t.title_ == title)
        return;
    t.title_ = title;
    emit t.changed(title);
}

QString AppTitle::Get() {
    return Instance().title_;
}

}  // namespace obx
