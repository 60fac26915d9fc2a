/*
 * Decides whether a text is strict JSON and gives the reason if it is not. The shorter
 * jsonTextFault overloads lead to the one with four parameters, which resets the outputs, looks
 * for NUL bytes and runs a StrictJsonScanner. The scanner moves one pointer, _p, through the
 * bytes: scan alternates between reading a value and handling what follows it, and value, member
 * and string move _p past what they accept. On a refusal they return false with _error, _duplicate
 * or _controlCharacter set, which fault turns into text.
 */
#include "core/json_text_guard.h"

#include <QJsonParseError>
#include <QSet>

#include <vector>

namespace tarvesk::core {

namespace {

// The nesting the framework's parser accepts: deeper text is refused here,
// so that it never reaches the parser.
constexpr std::size_t maxDepth = 1024;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The result -1 marks a character that is no hex digit; hex4 tests for a negative value.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Puts groups of six bits behind a lead byte whose high bits tell the length. U+20AC takes the
// third branch: 0xE0 | 0x2, 0x80 | 0x02 and 0x80 | 0x2C give the bytes E2 82 AC.
void appendUtf8(QByteArray* out, uint codePoint)
{
    if (codePoint < 0x80) {
        out->append(char(codePoint));
    } else if (codePoint < 0x800) {
        out->append(char(0xC0 | (codePoint >> 6)));
        out->append(char(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out->append(char(0xE0 | (codePoint >> 12)));
        out->append(char(0x80 | ((codePoint >> 6) & 0x3F)));
        out->append(char(0x80 | (codePoint & 0x3F)));
    } else {
        out->append(char(0xF0 | (codePoint >> 18)));
        out->append(char(0x80 | ((codePoint >> 12) & 0x3F)));
        out->append(char(0x80 | ((codePoint >> 6) & 0x3F)));
        out->append(char(0x80 | (codePoint & 0x3F)));
    }
}

// Walks the text once, without recursion: the open arrays and objects are
// kept on a stack of their own, each object with the keys it has seen.
class StrictJsonScanner
{
public:
    // Keeps pointers into text, which must outlive the scanner and stay unchanged. A null topKey
    // turns the capture off. The scan consumes the text, so a scanner serves for one call of
    // fault.
    StrictJsonScanner(const QByteArray& text, const QByteArray& topKey)
        : _p(text.constData())
        , _end(text.constData() + text.size())
        , _topKey(topKey)
    { }

    // Empty when the text is strict JSON.
    QString fault()
    {
        if (scan())
            return QString();
        // The two flags are tested first because they are set without a call to fail: _error is
        // then still NoError, and its text would report that nothing went wrong.
        if (_duplicate)
            return QStringLiteral("Duplicate key \"%1\" in a JSON object").arg(QString::fromUtf8(_key));
        if (_controlCharacter)
            return QStringLiteral("Unescaped control character in a JSON string");
        QJsonParseError error;
        error.error = _error;
        return error.errorString();
    }

    // Filled as soon as the captured member ends, even if the text turns out to be faulty later,
    // so it counts only when fault returns an empty text.
    QByteArray topValue;
    JsonTextCounts counts;

private:
    // An open array or object. For an array, keys stays empty.
    struct Container
    {
        bool object;
        QSet<QByteArray> keys; // decoded, as UTF-8
    };

    // Has two states: with expectValue a value must start at _p, without it a value has just
    // ended. In [1,[]] the outer bracket opens, 1 is read, and the comma asks for another value.
    // The inner pair is opened and closed within value, the last bracket pops the stack, and the
    // empty stack leads to the check that nothing but blanks follows.
    bool scan()
    {
        // The length is tested before the three bytes are read. The casts matter where char is
        // signed, as such a char would not compare equal to 0xEF.
        if (_end - _p >= 3 && uchar(_p[0]) == 0xEF && uchar(_p[1]) == 0xBB && uchar(_p[2]) == 0xBF)
            _p += 3;
        bool expectValue = true;
        while (true) {
            if (expectValue) {
                if (!value())
                    return false;
                // An array or object just opened wants its first value.
                expectValue = _opened;
                continue;
            }
            if (_stack.empty()) {
                skipSpace();
                return _p == _end || fail(QJsonParseError::GarbageAtEnd);
            }
            // A stack of one means that the top object's member is complete, with any containers
            // inside it already closed. The copy must come before skipSpace, or blanks behind the
            // value would be included: in {"a": [1] , "b": 2} the key "a" yields [1].
            if (_capturing && _stack.size() == 1) {
                topValue = QByteArray(_captureStart, int(_p - _captureStart));
                _capturing = false;
            }
            skipSpace();
            const bool object = _stack.back().object;
            const char close = object ? '}' : ']';
            if (_p < _end && *_p == close) {
                // The closed container is itself a finished value, so the loop goes on with
                // expectValue still false and looks at what follows it in its parent.
                ++_p;
                _stack.pop_back();
                continue;
            }
            if (_p == _end || *_p != ',') {
                if (object)
                    return fail(QJsonParseError::UnterminatedObject);
                return fail(
                    _p == _end ? QJsonParseError::UnterminatedArray : QJsonParseError::MissingValueSeparator);
            }
            ++_p;
            skipSpace();
            if (_p < _end && *_p == close)
                return fail(QJsonParseError::MissingObject); // a trailing comma
            // Reads the key and the colon here, so that value starts at the value itself in
            // objects as in arrays.
            if (object && !member())
                return false;
            expectValue = true;
        }
    }

    // Reads one value. An array or object is only opened (with its first
    // key read); _opened then tells that its values follow.
    bool value()
    {
        // Cleared for each value because only open sets it. A scalar or an empty container leaves
        // it false, and scan then looks for a comma, a closing bracket or the end.
        _opened = false;
        ++counts.values;
        skipSpace();
        if (_p == _end) {
            if (_stack.empty())
                return fail(QJsonParseError::IllegalValue);
            return fail(_stack.back().object ? QJsonParseError::UnterminatedObject
                                             : QJsonParseError::UnterminatedArray);
        }
        switch (*_p) {
        case '{':
        case '[':
            return open(*_p == '{');
        case '"':
            ++counts.strings;
            // String values are checked but not decoded; only keys are needed in decoded form, for
            // the comparison.
            return string(nullptr);
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }

    bool open(bool object)
    {
        // Tested before the push, so 1024 open containers are accepted and one more is refused.
        if (_stack.size() == maxDepth)
            return fail(QJsonParseError::DeepNesting);
        ++_p;
        ++counts.containers;
        _stack.push_back(Container {object, {}});
        skipSpace();
        // An empty container is closed at once, since scan would otherwise demand a value before
        // the closing bracket.
        if (_p < _end && *_p == (object ? '}' : ']')) {
            ++_p;
            _stack.pop_back();
            return true;
        }
        _opened = true;
        return !object || member();
    }

    // Reads a key and its colon, up to the value.
    bool member()
    {
        if (_p == _end || *_p != '"')
            return fail(QJsonParseError::UnterminatedObject);
        QByteArray key;
        if (!string(&key))
            return false;
        ++counts.members;
        QSet<QByteArray>& keys = _stack.back().keys;
        if (keys.contains(key)) {
            _duplicate = true;
            _key = key;
            return false;
        }
        keys.insert(key);
        skipSpace();
        if (_p == _end || *_p != ':')
            return fail(QJsonParseError::MissingNameSeparator);
        ++_p;
        skipSpace();
        // Only the members of a top object are read with one container on the stack; in [{"a":1}]
        // the object is the second. The blanks are skipped already, so the capture starts at the
        // value's first byte.
        if (_stack.size() == 1 && !_topKey.isNull() && key == _topKey) {
            _capturing = true;
            _captureStart = _p;
        }
        return true;
    }

    // Compares up to the end of word and does not look further. In "truex" it accepts "true" and
    // leaves the "x" to scan, which refuses it.
    bool literal(const char* word)
    {
        for (const char* w = word; *w; ++w, ++_p) {
            if (_p == _end || *_p != *w)
                return fail(QJsonParseError::IllegalValue);
        }
        return true;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?; like the framework,
    // anything else where a value should start counts as a bad number.
    bool number()
    {
        // Reading *_p needs no check here, because value has already handled the end of the text.
        if (*_p == '-')
            ++_p;
        if (_p == _end || !isDigit(*_p))
            return fail(QJsonParseError::IllegalNumber);
        // A leading zero is the whole integer part: in "012" the number ends after 0, and scan
        // refuses the 1 that follows.
        if (*_p == '0')
            ++_p;
        else
            skipDigits();
        if (_p < _end && *_p == '.') {
            ++_p;
            if (!skipDigits())
                return fail(QJsonParseError::IllegalNumber);
        }
        if (_p < _end && (*_p == 'e' || *_p == 'E')) {
            ++_p;
            if (_p < _end && (*_p == '+' || *_p == '-'))
                ++_p;
            if (!skipDigits())
                return fail(QJsonParseError::IllegalNumber);
        }
        // Inside an array or object the text cannot end with a number.
        return _p < _end || _stack.empty() || fail(QJsonParseError::TerminationByNumber);
    }

    // False when no digit stands at _p, which is how number refuses "1." and "1e+".
    bool skipDigits()
    {
        const char* start = _p;
        while (_p < _end && isDigit(*_p))
            ++_p;
        return _p != start;
    }

    // Reads a string from its opening quote; decodes it into out when given.
    bool string(QByteArray* out)
    {
        ++_p;
        const char* run = _p; // start of the bytes not yet copied to out
        while (true) {
            if (_p == _end)
                return fail(QJsonParseError::UnterminatedString);
            const uchar c = uchar(*_p);
            if (c == '"') {
                if (out)
                    out->append(run, int(_p - run));
                ++_p;
                return true;
            }
            // QJsonParseError has no code for this case, so a flag of its own carries it to fault.
            if (c < 0x20) {
                _controlCharacter = true;
                return false;
            }
            if (c == '\\') {
                // Plain bytes are copied in runs: the run ends before the backslash, escape
                // appends the decoded character, and the next run starts behind the escape.
                if (out)
                    out->append(run, int(_p - run));
                ++_p;
                if (!escape(out))
                    return false;
                run = _p;
            } else if (c < 0x80) {
                ++_p;
            } else if (!utf8Sequence()) {
                return fail(QJsonParseError::IllegalUTF8String);
            }
        }
    }

    // Reads an escape after its backslash.
    bool escape(QByteArray* out)
    {
        if (_p == _end)
            return fail(QJsonParseError::UnterminatedString);
        char decoded;
        // Moves past the letter in every case, so unicodeEscape finds _p at the first hex digit.
        switch (*_p++) {
        case '"':
            decoded = '"';
            break;
        case '\\':
            decoded = '\\';
            break;
        case '/':
            decoded = '/';
            break;
        case 'b':
            decoded = '\b';
            break;
        case 'f':
            decoded = '\f';
            break;
        case 'n':
            decoded = '\n';
            break;
        case 'r':
            decoded = '\r';
            break;
        case 't':
            decoded = '\t';
            break;
        case 'u':
            return unicodeEscape(out);
        default:
            return fail(QJsonParseError::IllegalEscapeSequence);
        }
        if (out)
            out->append(decoded);
        return true;
    }

    // Reads the four hex digits after "\u", and the low half that must
    // follow a high surrogate.
    bool unicodeEscape(QByteArray* out)
    {
        uint unit = 0;
        // A low half in first place has no high half before it and is refused.
        if (!hex4(&unit) || (unit >= 0xDC00 && unit <= 0xDFFF))
            return fail(QJsonParseError::IllegalEscapeSequence);
        uint codePoint = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            uint low = 0;
            if (_end - _p < 2 || _p[0] != '\\' || _p[1] != 'u')
                return fail(QJsonParseError::IllegalEscapeSequence);
            _p += 2;
            if (!hex4(&low) || low < 0xDC00 || low > 0xDFFF)
                return fail(QJsonParseError::IllegalEscapeSequence);
            codePoint = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out)
            appendUtf8(out, codePoint);
        return true;
    }

    // Shifts the digits into *unit, which must be 0 on entry. _p moves only when all four are
    // valid.
    bool hex4(uint* unit)
    {
        if (_end - _p < 4)
            return false;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexValue(_p[i]);
            if (digit < 0)
                return false;
            *unit = (*unit << 4) | uint(digit);
        }
        _p += 4;
        return true;
    }

    // One multi-byte UTF-8 sequence: no overlong form, no surrogate, nothing
    // beyond U+10FFFF.
    bool utf8Sequence()
    {
        const uchar lead = uchar(*_p);
        int length;
        uint codePoint;
        uint least;
        // The bytes 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only begin overlong
        // forms, and leads above 0xF4 would go beyond U+10FFFF.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            codePoint = lead & 0x1F;
            least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            codePoint = lead & 0x0F;
            least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            codePoint = lead & 0x07;
            least = 0x10000;
        } else {
            return false;
        }
        if (_end - _p < length)
            return false;
        for (int i = 1; i < length; ++i) {
            const uchar next = uchar(_p[i]);
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // The lead byte alone does not settle these: E0 80 80 gives 0, below the least 0x800; ED
        // A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
        if (codePoint < least || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        _p += length;
        return true;
    }

    void skipSpace()
    {
        while (_p < _end && (*_p == ' ' || *_p == '\t' || *_p == '\n' || *_p == '\r'))
            ++_p;
    }

    // Returns false so that a caller can record the error and leave in one statement.
    bool fail(QJsonParseError::ParseError error)
    {
        _error = error;
        return false;
    }

    const char* _p;
    const char* const _end;
    const QByteArray _topKey;
    std::vector<Container> _stack;
    bool _opened = false;
    bool _capturing = false;
    // Points into the text and has a meaning only while _capturing is set.
    const char* _captureStart = nullptr;
    QJsonParseError::ParseError _error = QJsonParseError::NoError;
    bool _duplicate = false;
    // The repeated key in decoded form, kept for the message.
    QByteArray _key;
    bool _controlCharacter = false;
};

} // namespace

QString jsonTextFault(const QByteArray& utf8)
{
    return jsonTextFault(utf8, QString(), nullptr);
}

QString jsonTextFault(const QByteArray& utf8, const QString& topKey, QByteArray* topValue)
{
    return jsonTextFault(utf8, topKey, topValue, nullptr);
}

QString jsonTextFault(
    const QByteArray& utf8, const QString& topKey, QByteArray* topValue, JsonTextCounts* counts)
{
    // The outputs are reset before the first return, so a text refused for a NUL leaves zero
    // counts and no value from an earlier call.
    if (counts)
        *counts = JsonTextCounts();
    if (topValue)
        topValue->clear();
    // The grammar refuses a raw NUL too; it is named on its own because it
    // means binary data rather than a slip in the JSON.
    if (utf8.contains('\0'))
        return QStringLiteral("NUL character in the JSON text");
    StrictJsonScanner scanner(utf8, topKey.isNull() ? QByteArray() : topKey.toUtf8());
    const QString fault = scanner.fault();
    if (fault.isEmpty() && topValue)
        *topValue = scanner.topValue;
    // Unlike topValue, the counts are handed out for a refused text as well.
    if (counts)
        *counts = scanner.counts;
    return fault;
}

} // namespace tarvesk::core
