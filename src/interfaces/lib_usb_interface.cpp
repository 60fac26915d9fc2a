/*
 * Carries requests and replies to and from a USB device through ILibUsb, one exchange at a time.
 * _transferMutex is held from the write of a request until its reply is read, so two threads
 * cannot take each other's replies; methods ending in Locked expect their caller to hold it.
 * _heldMutex guards the referenced devices, the open handles and the list of lately closed ones.
 * Where both are needed, _transferMutex is taken first. The library context comes from init() and
 * is given up by close() or reset() once no device or handle is held.
 */
#include "interfaces/lib_usb_interface.h"

#include "core/itf_error.h"
#include "log/logging_categories.h"
#include "protocol/usb/usb_packet.h"

#include <algorithm>
#include <cstring>

namespace tarvesk::itf {

// Every failure of this transport goes to the persistent log.
#define QM_USB_CRITICAL() qCCritical(service::loggerGlog()).noquote() << GLOG_PREFIX
// The same, for a failure whose caller may have asked for quiet (`logged`).
#define QM_USB_FAILURE()                                                                                     \
    for (bool qmLogOnce = logged; qmLogOnce; qmLogOnce = false)                                              \
    QM_USB_CRITICAL()

// A null argument selects the process-wide default at this moment; installing another default
// later does not change this transport.
LibUsbInterface::LibUsbInterface(std::shared_ptr<ILibUsb> libUsb)
    : _libUsb(libUsb ? std::move(libUsb) : defaultLibUsb())
{ }

LibUsbInterface::~LibUsbInterface()
{
    std::lock_guard<std::mutex> locker(_transferMutex);
    if (_context) {
        // Unlike close(), the destructor goes ahead when something is still held and only logs it.
        // One referenced device with one open handle counts as 2 here.
        const int held = heldDeviceCount() + openHandleCount();
        if (held > 0)
            QM_USB_CRITICAL()
                << QStringLiteral("USB library closed while %1 devices still hold it").arg(held);
        _libUsb->exit(_context);
        _context = nullptr;
    }
    _initialised = false;
}

bool LibUsbInterface::init()
{
    std::lock_guard<std::mutex> locker(_transferMutex);
    // A repeated call makes no second context. After a failed attempt the flag is false, so the
    // next call tries again.
    if (_initialised)
        return _context != nullptr;
    qCDebug(service::loggerGlog()).noquote() << QStringLiteral("Initializing libusb...");
    libusb_context* context = nullptr;
    const int result = _libUsb->init(&context);
    if (result != 0) {
        QM_USB_CRITICAL() << QStringLiteral("Could not reinitialize USB library : %1").arg(result);
        _context = nullptr;
        _initialised = false;
        return false;
    }
    _context = context;
    _initialised = true;
    return true;
}

// The caller holds _transferMutex. Returns true when no context is left, which includes the case
// that there was none; `what` only names the operation in the log.
bool LibUsbInterface::exitLocked(const char* what)
{
    if (!_context) {
        _initialised = false;
        return true;
    }
    const int held = heldDeviceCount();
    const int open = openHandleCount();
    // libusb must not be shut down under devices or handles that still belong to the context, so
    // the context stays usable and the caller gets false.
    if (held > 0 || open > 0) {
        qCWarning(service::loggerGlog()).noquote()
            << GLOG_PREFIX
            << QStringLiteral("USB library %1 skipped: %2 devices referenced and %3 handles open")
                   .arg(QLatin1String(what))
                   .arg(held)
                   .arg(open);
        return false;
    }
    _libUsb->exit(_context);
    _context = nullptr;
    _initialised = false;
    return true;
}

bool LibUsbInterface::reset()
{
    {
        // The inner block releases the mutex before init() takes it again; std::mutex is not
        // recursive, so calling init() with it held would deadlock.
        std::lock_guard<std::mutex> locker(_transferMutex);
        if (!exitLocked("reset"))
            return false;
    }
    return init();
}

bool LibUsbInterface::close()
{
    std::lock_guard<std::mutex> locker(_transferMutex);
    return exitLocked("close");
}

bool LibUsbInterface::isInitialised() const
{
    std::lock_guard<std::mutex> locker(_transferMutex);
    return _initialised;
}

libusb_context* LibUsbInterface::getContext() const
{
    // Waits for an exchange under way, since the same mutex guards both.
    std::lock_guard<std::mutex> locker(_transferMutex);
    return _context;
}

libusb_device* LibUsbInterface::referenceDevice(libusb_device* device)
{
    std::lock_guard<std::mutex> locker(_heldMutex);
    libusb_device* result = _libUsb->refDevice(device);
    // Counts references for each device beside libusb's own count, under one lock so that the two
    // stay in step. A null device is passed on but not counted.
    if (device)
        ++_references[device];
    return result;
}

void LibUsbInterface::unreferenceDevice(libusb_device* device)
{
    std::lock_guard<std::mutex> locker(_heldMutex);
    _libUsb->unrefDevice(device);
    auto it = _references.find(device);
    // The entry goes with its last reference: a device referenced twice drops to 1 and stays, then
    // to 0 and is erased. A device that was not counted leaves the map as it is.
    if (it != _references.end() && --it->second <= 0)
        _references.erase(it);
}

// Returns libusb's own result code, not an ITF status.
int LibUsbInterface::tryOpen(libusb_device* device, libusb_device_handle** handle)
{
    std::lock_guard<std::mutex> locker(_heldMutex);
    const int result = _libUsb->open(device, handle);
    if (result == 0 && handle && *handle) {
        _openHandles.insert(*handle);
        // libusb may hand out the address of a handle freed earlier. Left in the closed list, that
        // address would make isClosed() refuse the new handle.
        _closedHandles.erase(
            std::remove(_closedHandles.begin(), _closedHandles.end(), *handle), _closedHandles.end());
    }
    return result;
}

void LibUsbInterface::closeDevice(libusb_device_handle* handle)
{
    // Waits for an exchange under way (a monitor's poll among them) to end:
    // libusb must not close a handle that a transfer still uses.
    std::lock_guard<std::mutex> transfer(_transferMutex);
    std::lock_guard<std::mutex> locker(_heldMutex);
    _libUsb->close(handle);
    _openHandles.erase(handle);
    if (handle) {
        // Remembered so that a thread still holding the old pointer is turned away before libusb
        // sees it. The list is bounded, and the oldest entry is forgotten first.
        _closedHandles.push_back(handle);
        if (_closedHandles.size() > ClosedHandlesKept)
            _closedHandles.pop_front();
    }
}

bool LibUsbInterface::isClosed(libusb_device_handle* handle) const
{
    std::lock_guard<std::mutex> locker(_heldMutex);
    // Compares addresses without following them, so it works on a handle that libusb has already
    // freed. A null or unknown handle counts as not closed.
    return std::find(_closedHandles.begin(), _closedHandles.end(), handle) != _closedHandles.end();
}

int LibUsbInterface::tryClaim(libusb_device_handle* handle)
{
    // The result is libusb's own code, as it is for releaseClaim.
    return _libUsb->claimInterface(handle, InterfaceNumber);
}

int LibUsbInterface::releaseClaim(libusb_device_handle* handle)
{
    // Not while an exchange on the interface is under way.
    std::lock_guard<std::mutex> transfer(_transferMutex);
    return _libUsb->releaseInterface(handle, InterfaceNumber);
}

int LibUsbInterface::heldDeviceCount() const
{
    std::lock_guard<std::mutex> locker(_heldMutex);
    // The number of distinct devices, not of references: one device referenced three times counts
    // as 1.
    return static_cast<int>(_references.size());
}

int LibUsbInterface::openHandleCount() const
{
    std::lock_guard<std::mutex> locker(_heldMutex);
    return static_cast<int>(_openHandles.size());
}

int LibUsbInterface::getReplyLength() const
{
    std::lock_guard<std::mutex> locker(_transferMutex);
    // The length of the last complete reply; a failed or short read leaves it unchanged.
    return _replyLength;
}

int LibUsbInterface::writeLocked(
    libusb_device_handle* handle, const unsigned char* data, int length, int endpoint, FailureLog log)
{
    // Cleared first so that a transfer that fails early does not leave the count of the previous
    // one, which transferLocked reads to judge whether the report went out.
    _transferred = 0;
    // The cast is needed because bulkTransfer takes one pointer type for both directions; an OUT
    // transfer only reads the buffer.
    const int result = _libUsb->bulkTransfer(handle, static_cast<unsigned char>(endpoint),
        const_cast<unsigned char*>(data), length, &_transferred, TransferTimeoutMs);
    const int status = mapUsbResult(handle, result, endpoint, log);
    if (status != core::ITF_OK)
        return status;
    // A success code alone does not prove that the whole buffer went, so the count is checked too.
    if (_transferred != length) {
        // The box got part of a report, which it cannot act on.
        if (log == FailureLog::Logged)
            QM_USB_CRITICAL()
                << QStringLiteral("Libusb: Short write, %1 of %2 bytes").arg(_transferred).arg(length);
        return core::ITF_ERR_TRANSFER;
    }
    return core::ITF_OK;
}

int LibUsbInterface::readLocked(
    libusb_device_handle* handle, int endpoint, proto::UsbPacket* reply, FailureLog log)
{
    _transferred = 0;
    // Bit 7 marks the IN direction: endpoint 2 becomes 0x82, and a value that already has the bit
    // stays the same.
    const int result = _libUsb->bulkTransfer(handle, static_cast<unsigned char>(endpoint | 0x80),
        _replyBuffer, ReportSize, &_transferred, TransferTimeoutMs);
    const int status = mapUsbResult(handle, result, endpoint | 0x80, log);
    if (status != core::ITF_OK)
        return status;
    if (_transferred != ReportSize) {
        // A short report is not padded with the bytes of an earlier one: the
        // caller would take them for a fresh answer.
        if (log == FailureLog::Logged)
            QM_USB_CRITICAL()
                << QStringLiteral("Libusb: Short reply, %1 of %2 bytes").arg(_transferred).arg(ReportSize);
        return core::ITF_ERR_PACKET_LENGTH;
    }
    _replyLength = _transferred;
    // Reached only with a full report, so on failure the caller's packet is left as it was.
    reply->initFromData(_replyBuffer, _replyLength);
    return core::ITF_OK;
}

int LibUsbInterface::transferLocked(libusb_device_handle* handle, const proto::UsbPacket* request,
    proto::UsbPacket* reply, FailureLog log, const SendingHook& sending, const RepliedHook& replied)
{
    // Numbered under _transferMutex, so the numbers rise in the order of the exchanges. A handle
    // refused below uses up a number too, which leaves a gap.
    const quint64 transfer = ++_transfers;
    // Checked with the mutex held: closeDevice needs the same mutex, so the handle cannot be
    // closed between this check and the end of the exchange.
    if (!handle || isClosed(handle))
        return core::ITF_ERR_NO_DEVICE;
    // The report always goes out whole; bytes past the request's own size are zero,
    // never leftovers in the packet's buffer.
    unsigned char report[ReportSize] = {};
    // Relies on both transferPacket overloads having refused requests larger than ReportSize; a
    // larger one would run past the end of the array.
    std::memcpy(report, request->getData(), request->getDataSize());
    // Taken before the write, so it is never later than the report's departure.
    _writeBegan = proto::BusClock::now();
    const int status = writeLocked(handle, report, ReportSize, EndpointOut, log);
    // A report that did not reach the device whole was never acted on: the
    // caller hears of it going out only when it may have (libusb may report a
    // failure after the last byte went).
    if (sending && (status == core::ITF_OK || _transferred == ReportSize))
        sending(transfer);
    if (status != core::ITF_OK)
        return status;
    const int read = readLocked(handle, EndpointIn, reply, log);
    // Called only after a whole reply was read, so a caller may see `sending` without `replied`.
    if (read == core::ITF_OK && replied)
        replied();
    return read;
}

int LibUsbInterface::transferPacket(libusb_device_handle* handle, const proto::UsbPacket* request,
    proto::UsbPacket* reply, FailureLog log, const SendingHook& sending, const RepliedHook& replied)
{
    // A null handle is reported ahead of a bad packet, and without waiting for the mutex.
    if (!handle)
        return core::ITF_ERR_NO_DEVICE;
    if (!request || !reply || request->getDataSize() > ReportSize)
        return core::ITF_ERR_INVALID_PARAM;
    std::lock_guard<std::mutex> locker(_transferMutex);
    return transferLocked(handle, request, reply, log, sending, replied);
}

int LibUsbInterface::transferPacket(const HandleSource& source, const proto::UsbPacket* request,
    proto::UsbPacket* reply, FailureLog log, const SendingHook& sending, const RepliedHook& replied)
{
    if (!request || !reply || request->getDataSize() > ReportSize)
        return core::ITF_ERR_INVALID_PARAM;
    std::lock_guard<std::mutex> locker(_transferMutex);
    // The source is asked only once the mutex is held, so a handle replaced while this thread
    // waited is picked up in its new form. An empty source counts as no device. The source must
    // not take _transferMutex itself.
    return transferLocked(source ? source() : nullptr, request, reply, log, sending, replied);
}

int LibUsbInterface::endpointTransferPacket(libusb_device_handle* handle, const proto::UsbPacket* request,
    proto::UsbPacket* reply, int outEndpoint, int inEndpoint)
{
    if (!handle)
        return core::ITF_ERR_NO_DEVICE;
    if (!request || !reply)
        return core::ITF_ERR_INVALID_PARAM;
    std::lock_guard<std::mutex> locker(_transferMutex);
    if (isClosed(handle))
        return core::ITF_ERR_NO_DEVICE;
    // Unlike transferPacket, this sends the packet at its own size, without padding and without a
    // transfer number or hooks. The mask clears the direction bit: 0x81 becomes 0x01.
    const int status = writeLocked(
        handle, request->getData(), request->getDataSize(), outEndpoint & 0x7F, FailureLog::Logged);
    if (status != core::ITF_OK)
        return status;
    // The reply still has to be a full ReportSize, or the exchange fails with
    // ITF_ERR_PACKET_LENGTH.
    return readLocked(handle, inEndpoint, reply, FailureLog::Logged);
}

int LibUsbInterface::endpointWritePacket(
    libusb_device_handle* handle, const proto::UsbPacket* packet, int endpoint)
{
    if (!handle)
        return core::ITF_ERR_NO_DEVICE;
    if (!packet)
        return core::ITF_ERR_INVALID_PARAM;
    std::lock_guard<std::mutex> locker(_transferMutex);
    if (isClosed(handle))
        return core::ITF_ERR_NO_DEVICE;
    // Write only: a device that answers leaves its reply waiting for a later read.
    return writeLocked(handle, packet->getData(), packet->getDataSize(), endpoint & 0x7F, FailureLog::Logged);
}

// For a libusb result obtained outside the transfer methods: maps it to an ITF status and runs the
// same recovery as they do.
int LibUsbInterface::handleUsbError(libusb_device_handle* handle, int result, int endpoint)
{
    // Its recovery (halt clearing, reset) waits for an exchange under way.
    std::lock_guard<std::mutex> locker(_transferMutex);
    if (isClosed(handle))
        return core::ITF_ERR_NO_DEVICE; // nothing to recover on a handle closed meanwhile
    return mapUsbResult(handle, result, endpoint, FailureLog::Logged);
}

// Turns a libusb result into an ITF status, and on a pipe error also tries to make the endpoint
// usable again. Callers hold _transferMutex, because that recovery would disturb another thread's
// exchange.
int LibUsbInterface::mapUsbResult(libusb_device_handle* handle, int result, int endpoint, FailureLog log)
{
    // QM_USB_FAILURE reads this variable by name. Its loop runs once or not at all, so for a quiet
    // caller the message text is not even built.
    const bool logged = log == FailureLog::Logged;
    switch (result) {
    case LIBUSB_SUCCESS:
        return core::ITF_OK;
    case LIBUSB_ERROR_PIPE: {
        QM_USB_FAILURE() << QStringLiteral("Libusb: Pipe error, trying to clear halt");
        // The halt belongs to one endpoint and direction, which is why readLocked passes the
        // address with bit 7 set.
        const int cleared = _libUsb->clearHalt(handle, static_cast<unsigned char>(endpoint & 0xFF));
        if (cleared == 0) {
            QM_USB_FAILURE() << QStringLiteral("Libusb: Cleared halt");
        } else {
            QM_USB_FAILURE()
                << QStringLiteral("Libusb: Could not clear halt, trying to reset device: %1").arg(cleared);
            // The reset is the last resort, since it affects the whole device and not just the
            // halted endpoint. Its outcome changes the log, not the returned status.
            const int reset = _libUsb->resetDevice(handle);
            if (reset != 0)
                QM_USB_FAILURE() << QStringLiteral("Libusb: Could not reset device: %1").arg(reset);
        }
        // Even a cleared halt lost this exchange; the caller decides whether to send again.
        return core::ITF_ERR_PIPE;
    }
    case LIBUSB_ERROR_OVERFLOW:
        QM_USB_FAILURE() << QStringLiteral("Libusb: Overflow");
        return core::ITF_ERR_OVERFLOW;
    case LIBUSB_ERROR_TIMEOUT:
        QM_USB_FAILURE() << QStringLiteral("Libusb: Timeout");
        return core::ITF_ERR_TIMEOUT;
    case LIBUSB_ERROR_NOT_FOUND:
        QM_USB_FAILURE() << QStringLiteral("Libusb: Not found");
        return core::ITF_ERR_NOT_FOUND;
    case LIBUSB_ERROR_NO_DEVICE:
        QM_USB_FAILURE() << QStringLiteral("Libusb: No device");
        return core::ITF_ERR_NO_DEVICE;
    case LIBUSB_ERROR_ACCESS:
        QM_USB_FAILURE() << QStringLiteral("Libusb: Could not access device");
        return core::ITF_ERR_ACCESS;
    case LIBUSB_ERROR_INVALID_PARAM:
        QM_USB_FAILURE() << QStringLiteral("Libusb: Invalid parameter");
        return core::ITF_ERR_INVALID_PARAM;
    case LIBUSB_ERROR_IO:
        QM_USB_FAILURE() << QStringLiteral("Libusb: IO");
        return core::ITF_ERR_IO;
    // Takes in the libusb codes without a case of their own, such as LIBUSB_ERROR_BUSY or
    // LIBUSB_ERROR_INTERRUPTED.
    default:
        QM_USB_FAILURE() << QStringLiteral("Libusb: Transfer failed");
        return core::ITF_ERR_TRANSFER;
    }
}

bool LibUsbInterface::clearHalt(libusb_device_handle* handle)
{
    // Waits for an exchange under way, as closeDevice does: a halt cleared
    // between another thread's request and its reply could lose that reply.
    std::lock_guard<std::mutex> locker(_transferMutex);
    // A closed handle is given the code of a missing device instead of reaching libusb, so it is
    // logged and reported like a real failure.
    const int result = isClosed(handle) ? LIBUSB_ERROR_NO_DEVICE : _libUsb->clearHalt(handle, 0);
    if (result < 0)
        QM_USB_CRITICAL() << QStringLiteral("Could not clear halt for endpoint: \"%1\"").arg(result);
    return result >= 0;
}

bool LibUsbInterface::resetDevice(libusb_device_handle* handle)
{
    // A reset drops what the device holds of an exchange (the reply waiting on
    // its IN endpoint): between another thread's request and its read, that
    // thread's reply would be lost and its read would find nothing. So it
    // waits for the exchange under way, and the next one starts clean.
    std::lock_guard<std::mutex> locker(_transferMutex);
    // As in clearHalt, a closed handle never reaches libusb and ends in the failure path below.
    const int result = isClosed(handle) ? LIBUSB_ERROR_NO_DEVICE : _libUsb->resetDevice(handle);
    if (result == 0) {
        qCDebug(service::loggerGlog()).noquote() << QStringLiteral("Successfully reset USB device");
        return true;
    }
    QM_USB_CRITICAL() << QStringLiteral("Could not reset USB device: \"%1\"").arg(result);
    return false;
}

#undef QM_USB_FAILURE
#undef QM_USB_CRITICAL

} // namespace tarvesk::itf
