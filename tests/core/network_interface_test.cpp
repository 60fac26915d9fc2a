/*
 * Pins the texts and numbers by which interfaces and their errors are known, and the ownership
 * rule of the bootloader proxy. Most checks are tables that pair a number with its exact text,
 * including the numbers just outside each known range, so a changed or shifted entry shows up as a
 * mismatch. The conversions are static or free functions without shared state; only the last test
 * creates an interface object.
 */
#include "core/itf_error.h"
#include "core/network_interface.h"

#include <QPointer>

#include <gtest/gtest.h>

using namespace tarvesk::core;

TEST(InterfaceType, TextsBothWays)
{
    struct Case
    {
        int value;
        const char* text;
    };
    // The numbers are not contiguous: after 8 the next known one is 253. The values 9 and 252
    // tested further down are the edges of that gap.
    const Case table[] = {{0, "unknown"}, {1, "usb"}, {2, "dmx"}, {3, "dali"}, {4, "dorvane"}, {5, "scpi"},
        {6, "spi"}, {7, "ble"}, {8, "tcp"}, {253, "default"}, {254, "virtual"}, {255, "all"}};
    for (const Case& c : table) {
        EXPECT_EQ(NetworkInterface::interfaceTypeToString(InterfaceType(c.value)), QLatin1String(c.text));
        // The upper-case input shows that parsing ignores case, while the opposite direction
        // yields lower case.
        EXPECT_EQ(NetworkInterface::interfaceTypeFromString(QString::fromLatin1(c.text).toUpper()), c.value);
    }
    // -1 must not be narrowed to eight bits on the way, as it would become 255 and read "all".
    for (int value : {9, 252, -1, 256})
        EXPECT_EQ(NetworkInterface::interfaceTypeToString(InterfaceType(value)), QStringLiteral("unknown"))
            << value;
    // Parsing wants the whole name: a suffix, a trailing space or an extra digit gives the unknown
    // type instead of the nearest match.
    for (const char* text : {"dorvane_wy", "", "dali ", "usb2"})
        EXPECT_EQ(NetworkInterface::interfaceTypeFromString(QString::fromLatin1(text)), ITF_TYPE_UNKNOWN)
            << text;
    // The family function, unlike the type parser, accepts the suffixed name and reduces it to its
    // lower-case family. A name without a suffix is only lower-cased.
    EXPECT_EQ(
        NetworkInterface::interfaceFamilyFromType(QStringLiteral("Dorvane_WY")), QStringLiteral("dorvane"));
    EXPECT_EQ(NetworkInterface::interfaceFamilyFromType(QStringLiteral("DMX")), QStringLiteral("dmx"));
}

TEST(ItfError, StatusCodeTexts)
{
    struct Case
    {
        int code;
        const char* text;
    };
    // Unknown codes from -300 down to -398 print their distance from -300, so -312 reads 12 and
    // -398 reads 98. Outside that range the code is printed as it is, which is why -399 keeps its
    // full value.
    const Case table[] = {
        {0, "OK"},
        {-1, "Transfer failed."},
        {-12, "Too many retries."},
        {-13, "Unsupported feature."},
        {-14, "Unsupported parameter."},
        {-23, "USB hangup"},
        {-24, "Unknown error code -24"},
        {-25, "Unknown error code -25"},
        {-26, "Packet frame error"},
        {-27, "Uninitialised datastore, unable to write"},
        {-28, "Unknown error code -28"},
        {-49, "Unknown error code -49"},
        {-50, "Firmware error, checksum not correct"},
        {-56, "Firmware error, could not remove page"},
        {-57, "Unknown error code -57"},
        {-60, "Unknown error code -60"},
        {-99, "Unknown error code -99"},
        {-100, "Datapak error, data package doesn't a version file."},
        {-104, "Datapak error, application does not meet minimum version requirement of the data package"},
        {-105, "Unknown error code -105"},
        {-299, "Unknown error code -299"},
        {-300, "Parameter memory range error"},
        {-307, "Wystrel overrun error"},
        {-311, "Dorvane slave : Data not retrieved connected"},
        {-312, "Unknown error code 12"},
        {-320, "Unknown error code 20"},
        {-398, "Unknown error code 98"},
        {-399, "Unknown error code -399"},
        {1, "Unknown error code 1"},
    };
    for (const Case& c : table)
        EXPECT_EQ(itfErrorToString(c.code), QString::fromLatin1(c.text)) << c.code;
    // Followed by what else is known: a full stop ends a text that has none.
    const struct
    {
        int code;
        // Details are appended in order, separated by spaces. An empty list returns the bare text
        // without adding a full stop, and "Transfer failed." does not get a second one.
        QStringList details;
        const char* text;
    } detailed[] = {
        {-26, {}, "Packet frame error"},
        {-26, {"The GUID answer at skip count 1 could not be read (garbled)"},
            "Packet frame error. The GUID answer at skip count 1 could not be read (garbled)"},
        {-1, {"The DALI bus has no supply"}, "Transfer failed. The DALI bus has no supply"},
        {-23, {"a", "b"}, "USB hangup. a b"},
        {-24, {"a"}, "Unknown error code -24. a"},
    };
    for (const auto& c : detailed)
        EXPECT_EQ(itfErrorWithDetails(c.code, c.details).toStdString(), c.text) << c.code;
    EXPECT_EQ(dorvaneErrorToString(4), QStringLiteral("Dorvane master : Invalid nordhune index"));
    EXPECT_EQ(dorvaneErrorToString(-1), QStringLiteral("Unknown error code -1"));
    // The inverse of the distance rule in the table above: code 7 maps to -300 - 7 = -307.
    EXPECT_EQ(dorvaneErrorToItfError(7), -307);
}

TEST(NetworkInterface, CapabilitiesAndBootloaderProxyOwnership)
{
    // QPointer turns null when its object is destroyed, which makes the deletion observable after
    // the inner block ends.
    QPointer<QObject> proxy = new QObject;
    {
        NetworkInterface itf(ITF_TYPE_DMX);
        EXPECT_EQ(itf.getInterfaceTypeString(), QStringLiteral("dmx"));
        EXPECT_EQ(itf.getParentDevice(), nullptr);
        itf.addCapability(ITF_CAP_FACTORY);
        // Adding the same capability twice is accepted and leaves it present.
        itf.addCapability(ITF_CAP_FACTORY);
        EXPECT_TRUE(itf.hasCapability(ITF_CAP_FACTORY));
        EXPECT_FALSE(itf.hasCapability(ITF_CAP_DV2));
        itf.setBootloaderProxyInterface(proxy);
        EXPECT_EQ(itf.getBootloaderProxyInterface(), proxy.data());
    }
    // The interface deletes the proxy it was given when it is destroyed. A caller must therefore
    // not delete the proxy as well, nor hand over an object on the stack.
    EXPECT_TRUE(proxy.isNull());
}
