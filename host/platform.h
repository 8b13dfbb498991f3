#pragma once

#include <QtGlobal>

// glibc re-reads /etc/localtime on every local-time conversion while TZ is unset, which makes
// each timestamp in a reply cost microseconds; naming the same zone file makes it read once.
inline void pinLocalTimeZone()
{
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", ":/etc/localtime");
}
