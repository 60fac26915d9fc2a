/*
 * Plays the part of libusb for a set of simulated boxes and records calls that break libusb's
 * rules. Contexts, devices and handles go out as opaque pointers that later calls look up in an
 * index; ended objects are kept and marked dead, so a late use is recognised. A bulk OUT carries a
 * request, which the box answers into the handle's reply buffer, and the next bulk IN collects it.
 * One mutex guards the lists, fault queues and handle states, while planned delays and poll
 * hold-backs are waited for outside it.
 */
#include "sim_lib_usb.h"

#include "protocol/usb/vandrel_commands.h"
#include "sim_logging.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace tarvesk::sim {

namespace {

constexpr int MaxViolations = 200;
constexpr unsigned char EndpointOut = 0x01;
constexpr unsigned char EndpointIn = 0x81;

// One queue entry stands for one failed call, unlike the counted entries of SimFaults.
bool takePlanned(std::deque<int>& queue, int* error)
{
    if (queue.empty())
        return false;
    *error = queue.front();
    queue.pop_front();
    return true;
}

// Pads to two digits, so 1 becomes "0x01" and 129 becomes "0x81".
QString hex(int value)
{
    return QStringLiteral("0x%1").arg(value, 2, 16, QLatin1Char('0'));
}

} // namespace

SimLibUsb::SimLibUsb(SimTiming timing)
    : _timing(timing)
{ }

SimLibUsb::~SimLibUsb() = default;

std::shared_ptr<SimVandrelBox> SimLibUsb::addBox(const SimBoxConfig& config)
{
    auto box = std::make_shared<SimVandrelBox>(config);
    addBox(box);
    return box;
}

void SimLibUsb::addBox(std::shared_ptr<SimVandrelBox> box)
{
    if (!box)
        return;
    // The box takes over the timing given to this object's constructor, before it is listed and
    // can be reached by a call.
    box->setTiming(_timing);
    std::lock_guard<std::mutex> locker(_mutex);
    _boxes.push_back(std::move(box));
}

std::vector<std::shared_ptr<SimVandrelBox>> SimLibUsb::boxes() const
{
    std::lock_guard<std::mutex> locker(_mutex);
    return _boxes;
}

SimBusStats SimLibUsb::busStats() const
{
    SimBusStats total;
    // boxes() copies the list under the lock and lets go, so the boxes are asked without it.
    // busTimeUs is a sum over boxes, not elapsed time: two boxes at 1000 us each give 2000.
    for (const auto& box : boxes()) {
        const SimBusStats stats = box->busStats();
        total.daliFrames += stats.daliFrames;
        total.dmxFrames += stats.dmxFrames;
        total.busTimeUs += stats.busTimeUs;
    }
    return total;
}

void SimLibUsb::failInit(int libusbError, int times)
{
    std::lock_guard<std::mutex> locker(_mutex);
    // A count of 0 or below queues nothing, so -1 does not mean "for ever" here.
    for (int i = 0; i < times; ++i)
        _initFaults.push_back(libusbError);
}

void SimLibUsb::failDeviceList(int libusbError, int times)
{
    std::lock_guard<std::mutex> locker(_mutex);
    for (int i = 0; i < times; ++i)
        _listFaults.push_back(libusbError);
}

QStringList SimLibUsb::violations() const
{
    std::lock_guard<std::mutex> locker(_mutex);
    return _violations;
}

void SimLibUsb::clearViolations()
{
    std::lock_guard<std::mutex> locker(_mutex);
    _violations.clear();
}

int SimLibUsb::contextCount(bool live) const
{
    std::lock_guard<std::mutex> locker(_mutex);
    int count = 0;
    // Ended contexts stay in the list, so false counts those that were exited.
    for (const auto& context : _contexts)
        count += context->live == live ? 1 : 0;
    return count;
}

int SimLibUsb::openHandleCount() const
{
    std::lock_guard<std::mutex> locker(_mutex);
    int count = 0;
    for (const auto& handle : _handles)
        count += handle->live ? 1 : 0;
    return count;
}

// Callers hold _mutex already; locking it here would deadlock, as std::mutex is not recursive.
void SimLibUsb::violation(const QString& text)
{
    qCCritical(simLog()).noquote() << "libusb misuse:" << text;
    // Past the limit a misuse is still logged; only the stored list stops growing.
    if (_violations.size() < MaxViolations)
        _violations.append(text);
}

// Tells a pointer that was never given out from one whose object has ended. This relies on ended
// objects staying allocated: if they were freed, a new object could get the same address and a
// stale pointer would pass for it. Needs _mutex held, like the two lookups below.
SimLibUsb::Context* SimLibUsb::findContext(libusb_context* context, const char* call)
{
    auto it = _contextIndex.find(context);
    if (it == _contextIndex.end()) {
        violation(QStringLiteral("%1 with an unknown context").arg(QLatin1String(call)));
        return nullptr;
    }
    if (!it->second->live) {
        violation(QStringLiteral("%1 with a context that has ended").arg(QLatin1String(call)));
        return nullptr;
    }
    return it->second;
}

SimLibUsb::Device* SimLibUsb::findDevice(libusb_device* device, const char* call)
{
    auto it = _deviceIndex.find(device);
    if (it == _deviceIndex.end()) {
        violation(QStringLiteral("%1 with an unknown device").arg(QLatin1String(call)));
        return nullptr;
    }
    if (!it->second->live) {
        violation(QStringLiteral("%1 with a device that was released").arg(QLatin1String(call)));
        return nullptr;
    }
    return it->second;
}

SimLibUsb::Handle* SimLibUsb::findHandle(libusb_device_handle* handle, const char* call)
{
    auto it = _handleIndex.find(handle);
    if (it == _handleIndex.end()) {
        violation(QStringLiteral("%1 with an unknown handle").arg(QLatin1String(call)));
        return nullptr;
    }
    if (!it->second->live) {
        violation(QStringLiteral("%1 with a handle that was closed").arg(QLatin1String(call)));
        return nullptr;
    }
    return it->second;
}

// A box plugged in again counts as a new device: if the device holds generation 1 and the box now
// reports 2, the device is gone although the box is plugged.
bool SimLibUsb::isPresent(const Device* device) const
{
    return device->box->isPlugged() && device->box->plugGeneration() == device->generation;
}

// The last reference only marks the device dead; the object stays, so that findDevice() can report
// a later use. The caller must hold _mutex.
void SimLibUsb::release(Device* device)
{
    if (--device->references == 0)
        device->live = false;
}

int SimLibUsb::init(libusb_context** context)
{
    std::lock_guard<std::mutex> locker(_mutex);
    int error = 0;
    // A planned failure comes before the argument check and creates no context.
    if (takePlanned(_initFaults, &error))
        return error;
    if (!context) {
        violation(QStringLiteral("init without a context pointer (the default context is not used)"));
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    _contexts.push_back(std::make_unique<Context>());
    Context* created = _contexts.back().get();
    // The object sits behind a unique_ptr, so the address used as key and given to the caller
    // holds when the vector grows.
    _contextIndex.emplace(created, created);
    *context = reinterpret_cast<libusb_context*>(created);
    return LIBUSB_SUCCESS;
}

void SimLibUsb::exit(libusb_context* context)
{
    std::lock_guard<std::mutex> locker(_mutex);
    Context* found = findContext(context, "exit");
    if (!found)
        return;
    int held = 0;
    int open = 0;
    // Counted before the loops below mark everything dead, since only live objects are counted.
    for (const auto& device : _devices)
        held += (device->live && device->context == found) ? 1 : 0;
    for (const auto& handle : _handles)
        open += (handle->live && handle->device->context == found) ? 1 : 0;
    if (held > 0 || open > 0) {
        violation(
            QStringLiteral("exit while %1 devices are referenced and %2 handles open; they are now invalid")
                .arg(held)
                .arg(open));
    }
    // Later calls with these handles and devices are then recorded as misuse instead of reaching a
    // box. Devices and handles of other contexts are left as they are.
    for (auto& handle : _handles) {
        if (handle->device->context == found)
            handle->live = false;
    }
    for (auto& device : _devices) {
        if (device->context == found)
            device->live = false;
    }
    found->live = false;
}

ssize_t SimLibUsb::getDeviceList(libusb_context* context, libusb_device*** list)
{
    std::lock_guard<std::mutex> locker(_mutex);
    int error = 0;
    if (takePlanned(_listFaults, &error))
        return error;
    Context* found = findContext(context, "get_device_list");
    if (!found || !list)
        return LIBUSB_ERROR_INVALID_PARAM;
    std::vector<Device*> listed;
    for (const auto& box : _boxes) {
        if (!box->isPlugged())
            continue;
        // libusb hands out the same device object while anything still holds it.
        Device* device = nullptr;
        // The context and the generation must match too: another context, or a box plugged in
        // again, gets a device object of its own.
        for (const auto& candidate : _devices) {
            if (candidate->live && candidate->context == found && candidate->box == box
                && candidate->generation == box->plugGeneration()) {
                device = candidate.get();
            }
        }
        if (!device) {
            _devices.push_back(std::make_unique<Device>(Device {found, box, box->plugGeneration()}));
            device = _devices.back().get();
            _deviceIndex.emplace(device, device);
        }
        // Each listing adds a reference, also to a device that is reused, so a device listed twice
        // needs two releases before it ends.
        ++device->references;
        listed.push_back(device);
    }
    // The closing null is what freeDeviceList() walks to. With no box plugged in the array still
    // holds that null, and the caller still has to free it.
    auto** array = new libusb_device*[listed.size() + 1];
    for (size_t i = 0; i < listed.size(); ++i)
        array[i] = toLibUsb(listed[i]);
    array[listed.size()] = nullptr;
    *list = array;
    return static_cast<ssize_t>(listed.size());
}

void SimLibUsb::freeDeviceList(libusb_device** list, int unrefDevices)
{
    if (!list)
        return;
    {
        std::lock_guard<std::mutex> locker(_mutex);
        // With unrefDevices 0 the references stay with the caller, who gives them back through
        // unrefDevice(); the array is deleted either way.
        for (libusb_device** entry = list; unrefDevices && *entry; ++entry) {
            if (Device* device = findDevice(*entry, "free_device_list"))
                release(device);
        }
    }
    delete[] list;
}

int SimLibUsb::getDeviceDescriptor(libusb_device* device, libusb_device_descriptor* descriptor)
{
    std::lock_guard<std::mutex> locker(_mutex);
    Device* found = findDevice(device, "get_device_descriptor");
    if (!found || !descriptor)
        return LIBUSB_ERROR_INVALID_PARAM;
    // Does not ask whether the box is still plugged in, so the descriptor of a pulled box can be
    // read as long as the device is referenced.
    if (const int error = found->box->beginCall(SimCall::GetDescriptor))
        return error;
    found->box->fillDescriptor(descriptor);
    return LIBUSB_SUCCESS;
}

libusb_device* SimLibUsb::refDevice(libusb_device* device)
{
    std::lock_guard<std::mutex> locker(_mutex);
    if (Device* found = findDevice(device, "ref_device"))
        ++found->references;
    return device;
}

void SimLibUsb::unrefDevice(libusb_device* device)
{
    std::lock_guard<std::mutex> locker(_mutex);
    if (Device* found = findDevice(device, "unref_device"))
        release(found);
}

int SimLibUsb::open(libusb_device* device, libusb_device_handle** handle)
{
    std::lock_guard<std::mutex> locker(_mutex);
    Device* found = findDevice(device, "open");
    if (!found || !handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    // A planned error wins over the presence check: a pulled box with an open fault planned
    // reports that fault first. No handle or reference has been made by then.
    if (const int error = found->box->beginCall(SimCall::Open))
        return error;
    if (!isPresent(found))
        return LIBUSB_ERROR_NO_DEVICE;
    _handles.push_back(std::make_unique<Handle>());
    Handle* created = _handles.back().get();
    created->device = found;
    ++found->references; // an open handle keeps its device
    _handleIndex.emplace(created, created);
    *handle = toLibUsb(created);
    return LIBUSB_SUCCESS;
}

void SimLibUsb::close(libusb_device_handle* handle)
{
    std::lock_guard<std::mutex> locker(_mutex);
    Handle* found = findHandle(handle, "close");
    if (!found)
        return;
    // Ending the handle frees the interface for others and gives back the reference taken in
    // open(), which may end the device too.
    found->live = false;
    found->claimed = false;
    release(found->device);
}

int SimLibUsb::kernelDriverActive(libusb_device_handle* handle, int interfaceNumber)
{
    Q_UNUSED(interfaceNumber)
    std::lock_guard<std::mutex> locker(_mutex);
    Handle* found = findHandle(handle, "kernel_driver_active");
    if (!found)
        return LIBUSB_ERROR_NO_DEVICE;
    if (const int result = found->device->box->beginCall(SimCall::KernelDriverActive))
        return result;
    // 0 says that no kernel driver holds the interface, which is so for each simulated box that is
    // present.
    return isPresent(found->device) ? 0 : LIBUSB_ERROR_NO_DEVICE;
}

int SimLibUsb::detachKernelDriver(libusb_device_handle* handle, int interfaceNumber)
{
    Q_UNUSED(interfaceNumber)
    std::lock_guard<std::mutex> locker(_mutex);
    Handle* found = findHandle(handle, "detach_kernel_driver");
    if (!found)
        return LIBUSB_ERROR_NO_DEVICE;
    if (const int error = found->device->box->beginCall(SimCall::DetachKernelDriver))
        return error;
    // Matches kernelDriverActive(): with no driver attached there is nothing to detach, which
    // libusb reports as not found.
    return isPresent(found->device) ? LIBUSB_ERROR_NOT_FOUND : LIBUSB_ERROR_NO_DEVICE;
}

int SimLibUsb::claimInterface(libusb_device_handle* handle, int interfaceNumber)
{
    std::lock_guard<std::mutex> locker(_mutex);
    Handle* found = findHandle(handle, "claim_interface");
    if (!found)
        return LIBUSB_ERROR_NO_DEVICE;
    if (const int error = found->device->box->beginCall(SimCall::Claim))
        return error;
    if (!isPresent(found->device))
        return LIBUSB_ERROR_NO_DEVICE;
    if (interfaceNumber != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    // The claim is exclusive per box, not per device object, so handles from two contexts compete
    // as well. A claim left over from before the box was replugged does not block, and claiming
    // again on the same handle succeeds.
    for (const auto& other : _handles) {
        if (other.get() != found && other->live && other->claimed && other->device->box == found->device->box
            && isPresent(other->device))
            return LIBUSB_ERROR_BUSY;
    }
    found->claimed = true;
    return LIBUSB_SUCCESS;
}

int SimLibUsb::releaseInterface(libusb_device_handle* handle, int interfaceNumber)
{
    Q_UNUSED(interfaceNumber)
    std::lock_guard<std::mutex> locker(_mutex);
    Handle* found = findHandle(handle, "release_interface");
    if (!found)
        return LIBUSB_ERROR_NO_DEVICE;
    if (const int error = found->device->box->beginCall(SimCall::Release))
        return error;
    if (!found->claimed)
        return LIBUSB_ERROR_NOT_FOUND;
    found->claimed = false;
    return isPresent(found->device) ? LIBUSB_SUCCESS : LIBUSB_ERROR_NO_DEVICE;
}

int SimLibUsb::bulkTransfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
    int length, int* transferred, unsigned int timeoutMs)
{
    Q_UNUSED(timeoutMs)
    const bool out = (endpoint & 0x80) == 0;
    // boxOf() takes and releases _mutex itself, so the lock must come after this block. The handle
    // is looked up again below because it may be closed during the sleep.
    if (std::shared_ptr<SimVandrelBox> box = boxOf(handle)) {
        // Outside the stand-in's lock: the caller waits, as on a stalled cable.
        if (const int ms = box->takeCallDelay(out ? SimCall::BulkOut : SimCall::BulkIn); ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    std::lock_guard<std::mutex> locker(_mutex);
    if (transferred)
        *transferred = 0;
    Handle* found = findHandle(handle, "bulk_transfer");
    if (!found)
        return LIBUSB_ERROR_NO_DEVICE;
    SimVandrelBox& box = *found->device->box;
    // The error is held back rather than returned at once: a missing device and an unclaimed
    // interface are reported first, and a failed read must still discard the pending reply.
    const int error = box.beginCall(out ? SimCall::BulkOut : SimCall::BulkIn, hex(endpoint));
    if (!isPresent(found->device))
        return LIBUSB_ERROR_NO_DEVICE;
    if (!found->claimed) {
        violation(QStringLiteral("bulk transfer on an interface that is not claimed"));
        return LIBUSB_ERROR_IO;
    }
    if (!data || length < 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (out) {
        if (endpoint != EndpointOut || length > SimVandrelBox::ReportSize)
            return LIBUSB_ERROR_INVALID_PARAM;
        if (error)
            return error; // the report never reached the box
        // Taken before exchange(), so a failed poll neither reaches the box nor leaves a reply
        // pending.
        if (length > 0 && data[0] == proto::vandrel::VD_CMD_POLL_MONITOR) {
            if (const int pollError = box.takePollError())
                return pollError;
        }
        // The request goes ahead all the same; each handle has one reply buffer, so the new reply
        // overwrites the unread one.
        if (found->replyPending)
            violation(QStringLiteral("request written while the reply to the previous one was unread"));
        box.exchange(data, length, found->reply);
        found->replyPending = true;
        // Kept for the read, where takeReplyError() matches the planned command against it; an
        // empty report counts as command 0.
        found->requestCommand = length > 0 ? data[0] : 0;
        if (transferred)
            *transferred = length;
        return LIBUSB_SUCCESS;
    }
    if (endpoint != EndpointIn)
        return LIBUSB_ERROR_INVALID_PARAM;
    // A planned read error hides the missing request and is returned without a violation.
    // Otherwise the time-out comes back at once, without waiting for timeoutMs.
    if (!found->replyPending) {
        if (!error)
            violation(QStringLiteral("reply read without a request"));
        return error ? error : LIBUSB_ERROR_TIMEOUT;
    }
    // Whatever happens to this read, the reply is gone.
    found->replyPending = false;
    if (error)
        return error;
    if (const int lost = box.takeReplyError(found->requestCommand))
        return lost; // the box acted on the request; its reply is gone
    // -1 stands for a whole reply. With a length of 64 and a planned 10, ten bytes are copied and
    // *transferred becomes 10, while the call itself still succeeds.
    const int shortLength = box.takeShortReply();
    const int count = qMin(length, shortLength >= 0 ? shortLength : SimVandrelBox::ReportSize);
    std::memcpy(data, found->reply, static_cast<size_t>(count));
    if (transferred)
        *transferred = count;
    return LIBUSB_SUCCESS;
}

// The shared pointer keeps the box alive after the lock is released, which callers need while they
// wait. An unknown or closed handle gives null without a violation.
std::shared_ptr<SimVandrelBox> SimLibUsb::boxOf(libusb_device_handle* handle) const
{
    std::lock_guard<std::mutex> locker(_mutex);
    auto it = _handleIndex.find(handle);
    if (it == _handleIndex.end() || !it->second->live)
        return nullptr;
    return it->second->device->box;
}

void SimLibUsb::beforePollPass(libusb_device_handle* handle)
{
    std::shared_ptr<SimVandrelBox> box = boxOf(handle);
    // Outside every lock, the stand-in's and the caller's: request threads go
    // on sending and the box goes on recording meanwhile.
    // A box pulled out meanwhile ends the wait: its next poll finds it gone.
    if (const int holdMs = box ? box->takePollHoldBack() : 0; holdMs > 0) {
        // Slept in steps of 2 ms, so that a pulled box ends the wait early instead of after the
        // whole hold-back.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(holdMs);
        while (box->isPlugged() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int SimLibUsb::controlTransfer(libusb_device_handle* handle, uint8_t requestType, uint8_t request,
    uint16_t value, uint16_t index, unsigned char* data, uint16_t length, unsigned int timeoutMs)
{
    Q_UNUSED(index)
    Q_UNUSED(timeoutMs)
    std::lock_guard<std::mutex> locker(_mutex);
    Handle* found = findHandle(handle, "control_transfer");
    if (!found)
        return LIBUSB_ERROR_NO_DEVICE;
    SimVandrelBox& box = *found->device->box;
    // The high byte of value is the descriptor type and the low byte its index, so 0x0302 is
    // passed on as "0x03 0x02".
    if (const int error
        = box.beginCall(SimCall::Control, hex(value >> 8) + QLatin1Char(' ') + hex(value & 0xFF)))
        return error;
    if (!isPresent(found->device))
        return LIBUSB_ERROR_NO_DEVICE;
    // Only string descriptors are asked for; anything else stalls, as on the box.
    const bool stringDescriptor = requestType == LIBUSB_ENDPOINT_IN
        && request == LIBUSB_REQUEST_GET_DESCRIPTOR && (value >> 8) == LIBUSB_DT_STRING;
    // A pipe error is how libusb reports a control request that the device stalled.
    if (!stringDescriptor || !data)
        return LIBUSB_ERROR_PIPE;
    QByteArray descriptor;
    const int stringIndex = value & 0xFF;
    if (stringIndex == 0) {
        descriptor = QByteArray::fromHex("04030904"); // one language: English (US)
    } else {
        const QString text = box.stringDescriptor(stringIndex);
        // Only a null text means that there is no such string; an empty one still gives a
        // descriptor of two bytes.
        if (text.isNull())
            return LIBUSB_ERROR_PIPE;
        // The total length has to fit the first byte: 126 characters give 2 + 252 = 254, while 127
        // would give 256.
        const QString limited = text.left(126);
        descriptor.append(char(2 + 2 * limited.size()));
        descriptor.append(char(LIBUSB_DT_STRING));
        // Characters go out as UTF-16 with the low byte first, so "A" becomes 41 00.
        for (QChar c : limited) {
            descriptor.append(char(c.unicode() & 0xFF));
            descriptor.append(char(c.unicode() >> 8));
        }
    }
    // A caller that asks for less gets the start of the descriptor, whose first byte still tells
    // the full length.
    const int count = qMin<int>(length, descriptor.size());
    std::memcpy(data, descriptor.constData(), static_cast<size_t>(count));
    return count;
}

int SimLibUsb::clearHalt(libusb_device_handle* handle, unsigned char endpoint)
{
    std::lock_guard<std::mutex> locker(_mutex);
    Handle* found = findHandle(handle, "clear_halt");
    if (!found)
        return LIBUSB_ERROR_NO_DEVICE;
    // Clearing a halt leaves the handle's state alone: an unread reply stays pending.
    if (const int error = found->device->box->beginCall(SimCall::ClearHalt, hex(endpoint)))
        return error;
    return isPresent(found->device) ? LIBUSB_SUCCESS : LIBUSB_ERROR_NO_DEVICE;
}

int SimLibUsb::resetDevice(libusb_device_handle* handle)
{
    std::lock_guard<std::mutex> locker(_mutex);
    Handle* found = findHandle(handle, "reset_device");
    if (!found)
        return LIBUSB_ERROR_NO_DEVICE;
    if (const int error = found->device->box->beginCall(SimCall::ResetDevice))
        return error;
    if (!isPresent(found->device))
        return LIBUSB_ERROR_NO_DEVICE;
    // An unread reply is dropped, so the next request is not recorded as misuse. The handle and
    // its claim outlive the reset.
    found->replyPending = false;
    return LIBUSB_SUCCESS;
}

} // namespace tarvesk::sim
