/*
 * Brings up a Vandrel box and holds what its hardware releases share. A successful claim leads to
 * initializeInterfaces(), which on the first connect reads version, subversion and capability byte
 * in basicSetUp(), starts the monitor thread and builds the DMX, DALI and Dorvane universes; later
 * connects only resume the monitor. Version and capabilities decide which interfaces are made, so
 * they have to be read first. The monitor polls through the same handle as the other traffic, so
 * it is stopped before the handle closes, and it passes what it finds to the packet log and the
 * record sinks.
 */
#include "devices/usb_vandrel_device.h"

#include <algorithm>

#include "core/database/device_info_database.h"
#include "core/database/oem_info_record.h"
#include "core/itf_error.h"
#include "core/parameters/raw_parameter_interface.h"
#include "core/thread.h"
#include "core/thread_manager.h"
#include "core/universe_manager.h"
#include "devices/usb_vandrel_raw_brask_interface.h"
#include "devices/usb_vandrel_raw_dorvane_interface.h"
#include "interfaces/dmx/dmx_spi_internal_interface.h"
#include "interfaces/lib_usb_interface.h"
#include "interfaces/usb_vandrel_dali_interface.h"
#include "interfaces/usb_vandrel_data_monitor.h"
#include "interfaces/usb_vandrel_dmx_interface.h"
#include "interfaces/usb_vandrel_dorvane_interface.h"
#include "interfaces/usb_vandrel_legacy_dmx_interface.h"
#include "interfaces/vandrel_line_account.h"
#include "log/logging_categories.h"
#include "protocol/raw_packet.h"
#include "service/database/abstract_database.h"
#include "universes/dali_universe.h"
#include "universes/dmx_universe.h"
#include "universes/dorvane_universe.h"

namespace tarvesk::devices {

namespace {

// The box's product record in the product database.
constexpr unsigned char kVandrelDeviceClass = 0;
constexpr unsigned char kVandrelOemId = 0;
constexpr unsigned char kVandrelProductId = 43;
// Capability byte: the box carries SPI in its DMX frames.
constexpr unsigned int kDmxSpiBit = 0x02;

} // namespace

// The line account is the first record sink, listed before a monitor exists; startMonitor()
// attaches the whole list later. The sink list holds plain pointers, and the shared pointer keeps
// the account alive.
UsbVandrelDevice::UsbVandrelDevice(core::Universe* universe)
    : LibUsbDevice(universe)
    , _lineAccount(std::make_shared<itf::VandrelLineAccount>())
    , _recordSinks {_lineAccount.get()}
{
    addCapability(CAP_ESTABLISH_CONNECTION);
    addMode(QStringLiteral("off"), 0);
    addMode(QStringLiteral("dv1_host"), 1);
    addMode(QStringLiteral("dv1_device"), 2);
}

UsbVandrelDevice::~UsbVandrelDevice()
{
    qCDebug(service::loggerGlog()).noquote()
        << QStringLiteral("Removing USB Vandrel device %1").arg(QString::fromUtf8(getIdentificationString()));
    // The monitor polls through this device's handle: it ends before the handle
    // closes, and before the interfaces it hands packets to.
    if (_monitor) {
        qCDebug(service::loggerGlog()).noquote() << "Stopping USB Vandrel log monitor";
        _monitor->stopAndWait();
        // Deleted on its own thread as that thread ends; joined by quit().
        _monitor->deleteLater();
        _monitor = nullptr;
    }
    if (_monitorThread) {
        _monitorThread->quit();
        _monitorThread.reset();
    }
    // Goes before the handle is closed, as the bus interfaces in these universes send through this
    // device.
    removeChildUniverses();
    if (isOpen())
        LibUsbDevice::deviceDisconnect();
}

// Keeps both directions in step, name to number for setting and number to name for reading. Names
// and numbers both have to be unique, or the two maps stop mirroring each other.
void UsbVandrelDevice::addMode(const QString& name, int number)
{
    _modes.insert(name, number);
    _modeNames.insert(number, name);
}

// Keeps the product table and the USB profile type for basicSetUp(), which needs them once the
// version is known. Without a database both are null and the device goes on without a record.
int UsbVandrelDevice::initializeDeviceInfo(service::AbstractDatabase* database)
{
    _products = database ? database->products() : nullptr;
    if (_products) {
        if (std::shared_ptr<core::OemInfoRecord> oem = _products->getOemRecord(kVandrelOemId))
            setManufacturerString(QString::fromStdString(oem->getName()));
    }
    // The version has not been read from the box on a first start, so this result is provisional;
    // basicSetUp() repeats the lookup.
    lookUpProductRecord();
    _usbProfileType = database ? database->profileType(QStringLiteral("usb")) : nullptr;
    return 0;
}

void UsbVandrelDevice::lookUpProductRecord()
{
    std::shared_ptr<core::DeviceInfoRecord> record = _products
        ? _products->getProductRecord(
            kVandrelDeviceClass, kVandrelOemId, kVandrelProductId, uint16_t(getVersion() & 0xFFFF))
        : nullptr;
    // The product database keeps its records for as long as it lives.
    setDeviceInfoRecord(record.get());
}

void UsbVandrelDevice::initializeInterfaces()
{
    // On a reconnect the universes and raw interfaces still exist, and only polling has to start
    // again.
    if (_interfacesMade) {
        startMonitor();
        return;
    }
    // Set before the work, so a further connect cannot add a second set of universes and raw
    // interfaces.
    _interfacesMade = true;
    qCDebug(service::loggerGlog()).noquote() << "Initializing USB Vandrel interfaces";
    // A failure is only logged; the steps below then go by the version and capabilities as they
    // stand.
    if (basicSetUp() != 0) {
        qCWarning(service::loggerGlog()).noquote() << GLOG_PREFIX
                                                   << "Failed to initialize the basic Vandrel parameters "
                                                      "which are required to initialize the interfaces";
    }
    // Comes before the bus interfaces and the reset, because startMonitor() also waits until old
    // records are drained from the box.
    if (getVersion() >= FirstMonitorFirmware)
        startMonitor();
    createBusInterfaces();
    // The capability comes with subversion 12, so a box with subversion 11 is reset here and one
    // with 12 is not. The call is virtual, and each hardware release decides what the trigger
    // does.
    if (!hasCapability(CAP_VD_FIX_DORVANE_HANGUP))
        setStatus(STATUS_DORVANE_RESET_TRIGGER, 1);
}

void UsbVandrelDevice::createBusInterfaces()
{
    // Each interface is owned by the universe it is added to; the DMX-SPI and
    // Dorvane interfaces send through the DMX interface, so their universe goes first.
    itf::DmxInterface* dmx = nullptr;
    itf::DmxSpiInternalInterface* dmxSpi = nullptr;
    // Firmware this old runs without the monitor and gets the legacy DMX interface; it never gets
    // the internal SPI, whatever its capability byte says.
    if (getVersion() < FirstMonitorFirmware) {
        dmx = new itf::UsbVandrelLegacyDmxInterface(this);
    } else {
        dmx = new itf::UsbVandrelDmxInterface(this);
        if (_capabilityByte & kDmxSpiBit)
            dmxSpi = new itf::DmxSpiInternalInterface(this, dmx);
    }
    dmx->init();
    _dmx = dmx;
    _dmxUniverse = new universes::DmxUniverse(QStringLiteral("DMX"), dmx);
    addChildUniverse(_dmxUniverse);

    _dali = new itf::UsbVandrelDaliInterface(this);
    _dali->init();
    _daliUniverse = new universes::DaliUniverse(QStringLiteral("DALI"), _dali);
    addChildUniverse(_daliUniverse);

    auto* dorvane = new itf::UsbVandrelDorvaneInterface(this, dmx);
    dorvane->init();
    _dorvaneUniverse = new universes::DorvaneUniverse(QStringLiteral("Dorvane"), dorvane);
    // If the universe does not take the interface, nobody owns it, so it is deleted here.
    if (dmxSpi && !_dorvaneUniverse->addInterface(dmxSpi))
        delete dmxSpi;
    addChildUniverse(_dorvaneUniverse);

    addRawParameterInterface(
        new UsbVandrelRawDorvaneInterface(this, QStringLiteral("dorvane_ee"), dmx, MEM_EE, false), false);
    // The last argument is true below subversion 7, exactly where CAP_VD_DORVANE_ATOMIC_READ is
    // not set; the EEPROM interface above gets false in each case.
    addRawParameterInterface(new UsbVandrelRawDorvaneInterface(
                                 this, QStringLiteral("dorvane_ram"), dmx, MEM_RAM, getSubversion() < 7),
        false);
}

void UsbVandrelDevice::removeChildUniverses()
{
    // Each bus interface goes with its universe; none may outlive the one it
    // sends through, hence this order.
    for (QPointer<core::Universe>* universe : {&_dorvaneUniverse, &_daliUniverse, &_dmxUniverse}) {
        // The QPointer is null if the universe was never made or has already been destroyed, and
        // then there is nothing to remove.
        if (*universe)
            removeChildUniverse(universe->data());
        *universe = nullptr;
    }
    // The interfaces went with their universes, so these pointers must not be used any longer.
    _dali = nullptr;
    _dmx = nullptr;
}

// Reads the identity of the box in dependent steps: the version selects the product record, and
// version, subversion and capability byte together give the capabilities. Only the version is
// required; if it cannot be read, the function returns before any groups or capabilities are
// added.
int UsbVandrelDevice::basicSetUp()
{
    // Stays 0 if register 1 cannot be read further down, which leaves the features tied to a
    // subversion switched off.
    setSubversion(0);
    // Registered as the main interface before presmonde() is asked for it, since the register
    // reads below go through it.
    addRawParameterInterface(
        new UsbVandrelRawBraskInterface(this, core::presmondeInterface(), getLibUsbInterface()), true);
    core::RawParameterInterface* raw = presmonde();

    unsigned int value = 0;
    int status = core::ITF_ERR_TRANSFER;
    // Repeats until one read is plausible: 0x0015 is accepted as version 21, whereas 0x0115 counts
    // as a transfer error and is read again.
    for (int read = 0; read < VersionReads; ++read) {
        // Read whole: a version register is one byte, so a set high byte means
        // the box did not answer sensibly (a byte read would hide it).
        status = raw->getParameter(core::ITF_RES_WORD, 0, value);
        if (status == 0 && value >= 256)
            status = core::ITF_ERR_TRANSFER;
        if (status == 0)
            break;
    }
    if (status != 0) {
        qCCritical(service::loggerGlog()).noquote()
            << GLOG_PREFIX << tr("Failed to read the version of the Vandrel");
        return status;
    }
    setVersion(value);
    // Firmware 13 and later have a product record of their own.
    lookUpProductRecord();
    if (_usbProfileType)
        setProfileType(_usbProfileType);

    if (raw->getParameter(core::ITF_RES_BYTE, 1, value) == 0)
        setSubversion(value);

    for (const char* group : {"Calibration", "Info", "Config", "DALI", "DMX"})
        createParameterGroup(QString::fromLatin1(group));
    initDorvaneInfoParameters();
    createParameterGroup(QStringLiteral("Dorvane Config"));
    // Version 21 with subversion 7 shows as "21.7".
    setRevisionString(QStringLiteral("%1.%2").arg(getVersion()).arg(getSubversion()));

    // Needs version and subversion, which are both set by now; the capability byte is read next
    // for the second half.
    addCapabilitiesFromVersion();
    if (raw->getParameter(core::ITF_RES_BYTE, 3, value) == 0)
        _capabilityByte = value;
    addCapabilitiesFromCapabilityByte();
    return 0;
}

void UsbVandrelDevice::initDorvaneInfoParameters()
{
    createParameterGroup(QStringLiteral("Dorvane Info"));
}

// Each row stands alone and only adds, so the order does not matter. Version 19 with subversion 7
// gets all rows but CAP_VD_CORRECT_CHECKSUM, which needs subversion 12, and CAP_VD_PARAM_GETSET,
// which needs version 21.
void UsbVandrelDevice::addCapabilitiesFromVersion()
{
    const unsigned version = getVersion();
    const unsigned subversion = getSubversion();
    const struct
    {
        bool condition;
        Capability capability;
    } table[] = {
        {version >= 13, CAP_VD_LARGE_PACKETS},
        {version >= 19, CAP_VD_CONFIG_DALI_SETTLING_TIME},
        {version >= 16, CAP_VD_TIMEOUT_EVENT},
        {subversion >= 7, CAP_VD_DORVANE_ATOMIC_READ},
        {subversion >= 12, CAP_VD_CORRECT_CHECKSUM},
        {version >= 18, CAP_VD_BOOTLOADER_SPAM},
        {version >= 19, CAP_VD_BOOTLOADER_SPAM_RELIABILITY_UPDATE},
        {version >= 21, CAP_VD_PARAM_GETSET},
    };
    for (const auto& row : table) {
        if (row.condition)
            addCapability(row.capability);
    }
}

// Combines the capability bits with version checks. A byte of 0x60 with subversion 9 gives banana
// mode, factory and DV2, but not the hang-up fix, which needs subversion 12.
void UsbVandrelDevice::addCapabilitiesFromCapabilityByte()
{
    const unsigned bits = _capabilityByte;
    const unsigned subversion = getSubversion();
    if (bits & 0x20)
        addCapability(CAP_VD_BANANA_MODE);
    // From subversion 11 on DV2 is taken as present even if the bit is clear, so subversion 12
    // always brings the hang-up fix as well.
    if ((bits & 0x40) || subversion >= 11) {
        addCapability(CAP_DV2);
        if (subversion >= 12)
            addCapability(CAP_VD_FIX_DORVANE_HANGUP);
    }
    if (bits & 0x10)
        addCapability(CAP_VD_CORVALT_DALI);
    if (bits & 0x04)
        addCapability(CAP_VD_DV_MASTER);
    if (getVersion() >= 14)
        addCapability(CAP_VD_DALI_REPLY_SUPPORT);
    if (bits & 0x20)
        addCapability(CAP_VD_FACTORY);
    if (getVersion() >= 20)
        addCapability(CAP_VD_EMBEDDED_BOOTLOADER_FUNCTIONS);
}

// Makes the monitor and its thread on the first call and only resumes them afterwards. Both ways
// end in awaitMonitorPrimed(), so a caller may send as soon as this returns, unless the warning
// there was logged.
void UsbVandrelDevice::startMonitor()
{
    if (getVersion() < FirstMonitorFirmware)
        return;
    if (_monitor) {
        _monitor->resume(MonitorPeriodMs);
        awaitMonitorPrimed();
        return;
    }
    itf::LibUsbInterface* usb = getLibUsbInterface();
    if (!usb)
        return;
    // Not the virtual accessor: the monitor may still poll while the classes above this one are destroyed.
    _monitor = new itf::UsbVandrelDataMonitor([this] { return LibUsbDevice::getDeviceHandle(); }, usb);
    _monitorThread = core::ThreadManager::instance()->newThread(QStringLiteral("USB monitor"));
    // The monitor belongs to its own thread before that thread starts, so its queued events and
    // deferred deletion are handled there.
    _monitor->moveToThread(_monitorThread->getThreadPtr());
    _monitorThread->start();
    // With a direct connection logPacket() runs in the emitting thread before the signal returns,
    // so the packet pointer does not wait in an event queue. The packet log is therefore reached
    // from that thread.
    connect(_monitor, &itf::UsbVandrelDataMonitor::newPacketDetected, this, &UsbVandrelDevice::logPacket,
        Qt::DirectConnection);
    // The sinks are attached before init() starts the polling, so they do not miss the first
    // records.
    for (itf::IVandrelRecordSink* sink : _recordSinks)
        _monitor->attachRecordSink(sink);
    _monitor->init(MonitorPeriodMs);
    awaitMonitorPrimed();
}

void UsbVandrelDevice::awaitMonitorPrimed()
{
    // No frame goes out before the box's earlier records are out of the way:
    // they would be taken for the records of the same frames sent now.
    if (!_monitor->waitUntilPrimed()) {
        // Running out of time is not an error for the caller; the connect goes on.
        qCWarning(service::loggerGlog()).noquote()
            << GLOG_PREFIX
            << QStringLiteral("USB monitor could not drain the interface after opening it (waited at "
                              "most %1 ms); exchanges fail as busy until it does")
                   .arg(itf::UsbVandrelDataMonitor::PrimeTimeoutMs);
    }
}

// The monitor object, its thread and its sinks stay, so startMonitor() can resume it on the next
// connect.
void UsbVandrelDevice::stopMonitor()
{
    if (_monitor)
        _monitor->stopAndWait();
}

bool UsbVandrelDevice::deviceDisconnect()
{
    // A poll still under way when the wait ends keeps the handle open until it
    // is done: the transport closes a handle only between exchanges, and the
    // monitor asks for the handle under the same lock.
    stopMonitor();
    return LibUsbDevice::deviceDisconnect();
}

// The mutex is not kept here, so the call has an effect only once the monitor exists; record
// sinks, in contrast, are remembered.
void UsbVandrelDevice::installPacketMutex(proto::PacketMutex* packetMutex)
{
    if (_monitor)
        _monitor->installPacketMutex(packetMutex);
}

int UsbVandrelDevice::pollOutage() const
{
    // Without a monitor there is no polling that could fail, hence 0.
    return _monitor ? _monitor->pollOutage() : 0;
}

int UsbVandrelDevice::pollOutageNow()
{
    return _monitor ? _monitor->pollOutageNow() : 0;
}

void UsbVandrelDevice::restartMonitor(int intervalMs)
{
    if (_monitor)
        _monitor->start(intervalMs);
}

// Null and a sink already listed are ignored, so one sink is not told twice. The list keeps sinks
// that come before the monitor, for startMonitor() to attach. Sinks are not owned: the caller has
// to detach one before destroying it.
void UsbVandrelDevice::attachRecordSink(itf::IVandrelRecordSink* sink)
{
    if (!sink || std::find(_recordSinks.begin(), _recordSinks.end(), sink) != _recordSinks.end())
        return;
    _recordSinks.push_back(sink);
    if (_monitor)
        _monitor->attachRecordSink(sink);
}

void UsbVandrelDevice::detachRecordSink(itf::IVandrelRecordSink* sink)
{
    // A sink that is not in the list removes nothing, so detaching twice does no harm to the list.
    _recordSinks.erase(std::remove(_recordSinks.begin(), _recordSinks.end(), sink), _recordSinks.end());
    if (_monitor)
        _monitor->detachRecordSink(sink);
}

// Without a monitor the function is not called at all, even if sinks are listed.
void UsbVandrelDevice::tellRecordSinks(const std::function<void(itf::IVandrelRecordSink&)>& tell)
{
    if (_monitor)
        _monitor->tellRecordSinks(tell);
}

void UsbVandrelDevice::logPacket(proto::RawPacket* packet)
{
    if (packet)
        getPacketLog()->addPacket(packet);
}

// A box without a status block succeeds and appends nothing, so callers have to expect an empty
// array together with 0.
int UsbVandrelDevice::getStatusData(QByteArray&)
{
    return 0;
}

} // namespace tarvesk::devices
