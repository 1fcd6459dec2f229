#include "base/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace spulwerk {

Deliver mainThreadDeliver() {
    // The application is looked up per delivery: tools and tests create one loop after another.
    return Deliver([](Deliver::Work work) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) {
            work();
            return;
        }
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
    });
}

bool isMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

} // namespace spulwerk
