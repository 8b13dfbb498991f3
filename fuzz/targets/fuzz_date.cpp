// The date reader, and the display texts made from what it reads.
#include "core/format.h"
#include "fuzz_common.h"

#include <cstdlib>

using namespace veldra;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::pinClock();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    const auto parsed = json::parseIsoDate(text);
    if (parsed) {
        if (!parsed->isValid())
            std::abort();
        // A date read back from its own UTC form is the same instant.
        const QDateTime utc = parsed->toUTC();
        if (utc.date().year() >= 1 && utc.date().year() <= 9999) {
            const auto again = json::parseIsoDate(utc.toString(Qt::ISODateWithMs));
            if (!again || again->toMSecsSinceEpoch() != parsed->toMSecsSinceEpoch())
                std::abort();
        }
        (void)Fmt::relative(parsed);
        (void)Fmt::deadline(parsed);
        (void)Fmt::dayHeading(*parsed);
        (void)Fmt::time(*parsed);
    }
    // The same text as a reply's value, read from its bytes, reads alike. A local time in the hour
    // a clock goes back names two instants, and the C library may pick either from one call to
    // the next: there, the same clock reading is what must agree.
    const auto fromReply = json::date(QJsonValue(text));
    if (bool(fromReply) != bool(parsed))
        std::abort();
    if (parsed
        && (fromReply->timeSpec() != parsed->timeSpec()
            || (*fromReply != *parsed
                && (fromReply->date() != parsed->date() || fromReply->time() != parsed->time()))))
        std::abort();
    // Numbers in its place.
    bool isNumber = false;
    const double number = text.toDouble(&isNumber);
    if (isNumber)
        (void)json::date(QJsonValue(number));
    return 0;
}
