#include "platform/power_events.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <windows.h>

namespace veldra::platform {

namespace {

// WM_POWERBROADCAST reaches every top-level window; the filter sees it whichever window gets it,
// so one resume may arrive several times, which the link's check takes in its stride.
class PowerBroadcast : public PowerEvents, public QAbstractNativeEventFilter {
public:
    explicit PowerBroadcast(QObject *parent) : PowerEvents(parent) { QCoreApplication::instance()->installNativeEventFilter(this); }
    ~PowerBroadcast() override
    {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        if (msg->message == WM_POWERBROADCAST
            && (msg->wParam == PBT_APMRESUMEAUTOMATIC || msg->wParam == PBT_APMRESUMESUSPEND))
            emit resumed();
        return false;
    }
};

} // namespace

PowerEvents *createPowerEvents(QObject *parent)
{
    return QCoreApplication::instance() ? new PowerBroadcast(parent) : nullptr;
}

} // namespace veldra::platform
