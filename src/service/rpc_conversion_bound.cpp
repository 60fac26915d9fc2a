/*
 * Decides from counts alone whether a JSON text would cost too much memory: refusal() sets
 * estimate() against limit() and words the answer.
 */
#include "service/rpc_conversion_bound.h"

#include <algorithm>

namespace tarvesk::service {

qint64 RpcConversionBound::limit(qint64 textBytes)
{
    // Up to 64 KiB of text the limit stays at 16 * 64 KiB = 1 MiB.
    return BodyMultiple * std::max(textBytes, SmallText);
}

qint64 RpcConversionBound::estimate(qint64 textBytes, const core::JsonTextCounts& counts)
{
    // A 1 MiB text with 524288 values and nothing else counted comes to 6 + 48 = 54 MiB, past its
    // 16 MiB limit.
    return BytesPerTextByte * textBytes + BytesPerValue * counts.values
        + BytesPerContainer * counts.containers + BytesPerString * counts.strings
        + BytesPerMember * counts.members;
}

QString RpcConversionBound::refusal(qint64 textBytes, const core::JsonTextCounts& counts)
{
    const qint64 cost = estimate(textBytes, counts);
    const qint64 most = limit(textBytes);
    if (cost <= most)
        return QString();
    const double mib = 1024.0 * 1024.0;
    return QStringLiteral("Request too large to read: its %1 JSON values would take about %2 MiB of memory, "
                          "more than the %3 MiB a request may take (%4 times its %5 bytes, at least %6 KiB); "
                          "send them in smaller requests")
        .arg(counts.values)
        .arg(double(cost) / mib, 0, 'f', 1)
        .arg(double(most) / mib, 0, 'f', 1)
        .arg(BodyMultiple)
        .arg(textBytes)
        .arg(BodyMultiple * SmallText / 1024);
}

} // namespace tarvesk::service
