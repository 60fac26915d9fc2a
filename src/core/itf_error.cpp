/*
 * Turns numeric status codes into translated text. itfErrorToString hands the range from
 * ITF_ERR_DORVANE_BASE down to ITF_ERR_DORVANE_LAST to dorvaneErrorToString and searches a table
 * for other codes; both fall back to a text that carries the number. itfErrorWithDetails builds on
 * that result to form a longer message. The tables hold source strings only, and the translation
 * is looked up at each call, so the translators installed at that moment decide the language.
 */
#include "core/itf_error.h"

#include <QObject>

namespace tarvesk::core {

namespace {

// Stores the code beside its text because the codes have gaps (-23 is followed by -26, -27 by
// -50), so a position in the table cannot stand for the code.
struct CodeText
{
    int code;
    const char* text;
};

// QT_TRANSLATE_NOOP only marks a string for extraction under the context "QObject". QObject::tr
// searches the same context, so a different context here would leave the text untranslated.
constexpr CodeText kItfErrors[] = {
    {0, QT_TRANSLATE_NOOP("QObject", "OK")},
    {-1, QT_TRANSLATE_NOOP("QObject", "Transfer failed.")},
    {-2, QT_TRANSLATE_NOOP("QObject", "No access, someone else claimed the device.")},
    {-3, QT_TRANSLATE_NOOP("QObject", "No device.")},
    {-4, QT_TRANSLATE_NOOP("QObject", "Not found.")},
    {-5, QT_TRANSLATE_NOOP("QObject", "Overflow.")},
    {-6, QT_TRANSLATE_NOOP("QObject", "Timeout error.")},
    {-7, QT_TRANSLATE_NOOP("QObject", "IO error.")},
    {-8, QT_TRANSLATE_NOOP("QObject", "Invalid parameter.")},
    {-9, QT_TRANSLATE_NOOP("QObject", "Interface is busy.")},
    {-10, QT_TRANSLATE_NOOP("QObject", "Pipe error.")},
    {-11, QT_TRANSLATE_NOOP("QObject", "No reply where one was expected.")},
    {-12, QT_TRANSLATE_NOOP("QObject", "Too many retries.")},
    {-13, QT_TRANSLATE_NOOP("QObject", "Unsupported feature.")},
    {-14, QT_TRANSLATE_NOOP("QObject", "Unsupported parameter.")},
    {-15, QT_TRANSLATE_NOOP("QObject", "Unsupported module.")},
    {-16, QT_TRANSLATE_NOOP("QObject", "Javascript file not found")},
    {-17, QT_TRANSLATE_NOOP("QObject", "Javascript init() function error")},
    {-18, QT_TRANSLATE_NOOP("QObject", "Javascript evaluation error")},
    {-19, QT_TRANSLATE_NOOP("QObject", "Packet length error.")},
    {-20, QT_TRANSLATE_NOOP("QObject", "Packet checksum error.")},
    {-21, QT_TRANSLATE_NOOP("QObject", "Packet not an answer error. Expected flags to indicate answer.")},
    {-22, QT_TRANSLATE_NOOP("QObject", "Packet does not have a startcode corresponding to the packet.")},
    {-23, QT_TRANSLATE_NOOP("QObject", "USB hangup")},
    {-26, QT_TRANSLATE_NOOP("QObject", "Packet frame error")},
    {-27, QT_TRANSLATE_NOOP("QObject", "Uninitialised datastore, unable to write")},
    {-50, QT_TRANSLATE_NOOP("QObject", "Firmware error, checksum not correct")},
    {-51, QT_TRANSLATE_NOOP("QObject", "Firmware error, hex string has not correct length")},
    {-52, QT_TRANSLATE_NOOP("QObject", "Firmware error, could not covert string to hexadecimal")},
    {-53, QT_TRANSLATE_NOOP("QObject", "Firmware error, invalid address range.")},
    {-54, QT_TRANSLATE_NOOP("QObject", "Firmware error, module not found.")},
    {-55, QT_TRANSLATE_NOOP("QObject", "Firmware error, datastore parameter error")},
    {-56, QT_TRANSLATE_NOOP("QObject", "Firmware error, could not remove page")},
    {-100, QT_TRANSLATE_NOOP("QObject", "Datapak error, data package doesn't a version file.")},
    {-101,
        QT_TRANSLATE_NOOP(
            "QObject", "Datapak error, failed parsing the JSON version file of the data package.")},
    {-102, QT_TRANSLATE_NOOP("QObject", "Datapak error, version file of the data package is empty.")},
    {-103, QT_TRANSLATE_NOOP("QObject", "Datapak error, version file of the data package misses a value")},
    {-104,
        QT_TRANSLATE_NOOP("QObject",
            "Datapak error, application does not meet minimum version requirement of the data package")},
};

// The position is the error number: entry 0 is "Parameter memory range error", entry 7 is "Wystrel
// overrun error". Inserting or reordering entries would change the text of the numbers behind
// them.
constexpr const char* kDorvaneErrors[] = {
    QT_TRANSLATE_NOOP("QObject", "Parameter memory range error"),
    QT_TRANSLATE_NOOP("QObject", "Invalid startcode error"),
    QT_TRANSLATE_NOOP("QObject", "Incorrect checksum value"),
    QT_TRANSLATE_NOOP("QObject", "Unsupported command"),
    QT_TRANSLATE_NOOP("QObject", "Dorvane master : Invalid nordhune index"),
    QT_TRANSLATE_NOOP("QObject", "Dorvane master : Invalid SPI command"),
    QT_TRANSLATE_NOOP("QObject", "Parameter number range error"),
    QT_TRANSLATE_NOOP("QObject", "Wystrel overrun error"),
    QT_TRANSLATE_NOOP("QObject", "Dorvane slave : Not connected"),
    QT_TRANSLATE_NOOP("QObject", "Dorvane slave : Command not retrieved"),
    QT_TRANSLATE_NOOP("QObject", "Dorvane slave : No reply received"),
    QT_TRANSLATE_NOOP("QObject", "Dorvane slave : Data not retrieved connected"),
};

QString unknownCode(int code)
{
    return QObject::tr("Unknown error code %1").arg(code);
}

} // namespace

QString dorvaneErrorToString(int error)
{
    // With twelve entries, 0 to 11 have a text; a negative number must not reach the array.
    if (error >= 0 && error < int(std::size(kDorvaneErrors)))
        return QObject::tr(kDorvaneErrors[error]);
    return unknownCode(error);
}

QString itfErrorToString(int code)
{
    // The codes run downwards, so the base is the upper bound. For -307 the index is -300 + 307 =
    // 7, "Wystrel overrun error". For -350 it is 50, past the table, and the message names 50
    // rather than -350.
    if (code <= ITF_ERR_DORVANE_BASE && code >= ITF_ERR_DORVANE_LAST)
        return dorvaneErrorToString(ITF_ERR_DORVANE_BASE - code);
    for (const CodeText& entry : kItfErrors) {
        if (entry.code == code)
            return QObject::tr(entry.text);
    }
    return unknownCode(code);
}

QString itfErrorWithDetails(int code, const QStringList& details)
{
    QString text = itfErrorToString(code);
    if (details.isEmpty())
        return text;
    // The test runs on the translated text. "USB hangup" with the detail "Port 2" becomes "USB
    // hangup. Port 2", while "No device." keeps its single full stop.
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    return (QStringList(text) << details).join(QLatin1Char(' '));
}

void errorInitMetaData() { }

} // namespace tarvesk::core
