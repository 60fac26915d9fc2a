#pragma once

#include "core/json_text_guard.h"

#include <QString>
#include <QtGlobal>

namespace tarvesk::service {

// What one JSON-RPC text may cost the service while it is parsed and turned
// into the values the methods read (the framework's parsed document and the
// RpcValue trees beside it, the text itself included): at most BodyMultiple
// times the text, and never less than BodyMultiple times SmallText, so that
// a small request (a few thousand numbers, or arrays nested as deep as the
// strict check allows) is never refused.
//
// The cost is told from the counts of the strict JSON check, before anything
// is built: each value costs a node in the framework's document and an
// RpcValue with its place in its array or object, each array, object, string
// and member somewhat more (their own blocks), and each byte of text at most
// a few bytes as strings in the document and in the values. A text
// whose cost would pass the bound is refused unread, so that one request of
// millions of small numbers can neither take a gigabyte nor hold the other
// large requests behind it for seconds.
class RpcConversionBound
{
public:
    static constexpr qint64 BodyMultiple = 16;
    static constexpr qint64 SmallText = 64 * 1024;
    // Measured on a Release build (bench/README.md, large_array_bench), with room to spare.
    static constexpr qint64 BytesPerValue = 96;
    static constexpr qint64 BytesPerContainer = 96;
    static constexpr qint64 BytesPerString = 64;
    static constexpr qint64 BytesPerMember = 192;
    static constexpr qint64 BytesPerTextByte = 6;

    // The most a text of this many bytes may cost.
    static qint64 limit(qint64 textBytes);
    // What a text of this many bytes with these counts costs at most.
    static qint64 estimate(qint64 textBytes, const core::JsonTextCounts& counts);
    // Empty when the text is inside the bound, else why it is refused.
    static QString refusal(qint64 textBytes, const core::JsonTextCounts& counts);
};

} // namespace tarvesk::service
