// The boot, runtime and DXE services tables: thin EFIAPI thunks into the current Platform.
// Every status-returning service first consults fault injection under its own name.
#include <zlib.h>

#include <cstdarg>
#include <cstring>

#include "platform/core/Platform.h"

namespace fwp {
namespace {

// Looked up again on every call, because the tables hold plain function pointers that carry no
// context argument. Nothing here keeps a Platform reference between calls, so whichever Platform
// is current at the moment of the call serves it.
Platform& P() { return Platform::Current(); }
// The name on top of the database's running stack, or "platform" when the stack is empty.
// AllocatePages and AllocatePool charge memory to this name, so the attribution holds only while
// PushRunning and PopRunning stay balanced around calls into an image.
std::string Owner() { return P().Protocols().Running(); }

// Expands to a return from the enclosing function, so it belongs before argument checks and side
// effects: an injected status then leaves the outputs and the platform state untouched. The
// function must return EFI_STATUS. The string is tied to the service by spelling alone, so
// renaming a thunk does not rename its fault.
#define FW_SERVICE_FAULT(name)                                       \
  if (auto fault = P().Faults().TakeServiceFault(name)) return *fault

// ---- task priority ----
EFI_TPL EFIAPI RaiseTPL(EFI_TPL tpl) { return P().Events().RaiseTPL(tpl); }
// Neither priority service consults faults: this one returns nothing, and RaiseTPL returns an
// EFI_TPL, so a status put in its place would be read by the caller as a priority level.
VOID EFIAPI RestoreTPL(EFI_TPL tpl) { P().Events().RestoreTPL(tpl); }

// ---- memory ----
EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType, UINTN pages,
                                EFI_PHYSICAL_ADDRESS* memory) {
  FW_SERVICE_FAULT("AllocatePages");
  // The owner is read before the memory manager runs, so it names the image that is executing at
  // the time of the call, not the one that later uses or frees the pages.
  return P().Memory().AllocatePages(type, memoryType, pages, memory, Owner());
}
EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  FW_SERVICE_FAULT("FreePages");
  return P().Memory().FreePages(memory, pages);
}
EFI_STATUS EFIAPI GetMemoryMap(UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key, UINTN* descriptorSize,
                               UINT32* version) {
  FW_SERVICE_FAULT("GetMemoryMap");
  return P().Memory().GetMemoryMap(size, map, key, descriptorSize, version);
}
EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
  FW_SERVICE_FAULT("AllocatePool");
  // As with pages, the pool block is recorded under the running image. FreePool passes no owner,
  // so a block may be released while another image is running.
  return P().Memory().AllocatePool(type, size, buffer, Owner());
}
EFI_STATUS EFIAPI FreePool(VOID* buffer) {
  FW_SERVICE_FAULT("FreePool");
  return P().Memory().FreePool(buffer);
}

// ---- events ----
EFI_STATUS EFIAPI CreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, VOID* context, EFI_EVENT* event) {
  FW_SERVICE_FAULT("CreateEvent");
  return P().Events().CreateEvent(type, tpl, notify, context, event);
}
EFI_STATUS EFIAPI SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger) {
  FW_SERVICE_FAULT("SetTimer");
  return P().Events().SetTimer(event, type, trigger);
}
EFI_STATUS EFIAPI WaitForEvent(UINTN count, EFI_EVENT* events, UINTN* index) {
  FW_SERVICE_FAULT("WaitForEvent");
  return P().Events().WaitForEvent(count, events, index);
}
EFI_STATUS EFIAPI SignalEvent(EFI_EVENT event) {
  FW_SERVICE_FAULT("SignalEvent");
  return P().Events().SignalEvent(event);
}
EFI_STATUS EFIAPI CloseEvent(EFI_EVENT event) {
  FW_SERVICE_FAULT("CloseEvent");
  return P().Events().CloseEvent(event);
}
EFI_STATUS EFIAPI CheckEvent(EFI_EVENT event) {
  FW_SERVICE_FAULT("CheckEvent");
  return P().Events().CheckEvent(event);
}

// ---- protocols ----
EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* protocol, EFI_INTERFACE_TYPE type,
                                           VOID* interface) {
  FW_SERVICE_FAULT("InstallProtocolInterface");
  // The database has no parameter for the interface type, so another value has to be refused here
  // or it would be lost silently. EFI_NATIVE_INTERFACE is the one type UEFI defines.
  if (type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  return P().Protocols().Install(handle, protocol, interface);
}
EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol, VOID* oldInterface,
                                             VOID* newInterface) {
  FW_SERVICE_FAULT("ReinstallProtocolInterface");
  return P().Protocols().Reinstall(handle, protocol, oldInterface, newInterface);
}
EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol, VOID* interface) {
  FW_SERVICE_FAULT("UninstallProtocolInterface");
  return P().Protocols().Uninstall(handle, protocol, interface);
}
EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface) {
  FW_SERVICE_FAULT("HandleProtocol");
  return P().Protocols().HandleProtocol(handle, protocol, interface);
}
EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID* protocol, EFI_EVENT event, VOID** registration) {
  FW_SERVICE_FAULT("RegisterProtocolNotify");
  return P().Protocols().RegisterProtocolNotify(protocol, event, registration);
}
EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, VOID* key, UINTN* size,
                               EFI_HANDLE* buffer) {
  FW_SERVICE_FAULT("LocateHandle");
  return P().Protocols().LocateHandle(type, protocol, key, size, buffer);
}
EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** path, EFI_HANDLE* device) {
  FW_SERVICE_FAULT("LocateDevicePath");
  return P().Protocols().LocateDevicePath(protocol, path, device);
}
EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_GUID* guid, VOID* table) {
  FW_SERVICE_FAULT("InstallConfigurationTable");
  return P().InstallConfigurationTable(guid, table);
}

// ---- images: the hosted dispatcher loads images itself; drivers cannot ----
EFI_STATUS EFIAPI LoadImage(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*, VOID*, UINTN, EFI_HANDLE*) {
  // The fault lookup still comes first, so a test can make this service fail with a status other
  // than EFI_UNSUPPORTED. The parameters are unnamed because they are not read, and the caller's
  // output handle keeps the value it had.
  FW_SERVICE_FAULT("LoadImage");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI StartImage(EFI_HANDLE, UINTN*, CHAR16**) {
  FW_SERVICE_FAULT("StartImage");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Exit(EFI_HANDLE, EFI_STATUS, UINTN, CHAR16*) {
  FW_SERVICE_FAULT("Exit");
  // Control comes back to the image that called Exit, so its code after the call does run. An
  // image finishes by returning from its entry point.
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE) {
  FW_SERVICE_FAULT("UnloadImage");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ExitBootServices(EFI_HANDLE image, UINTN key) {
  FW_SERVICE_FAULT("ExitBootServices");
  // The key is meant to be the one GetMemoryMap handed out. It is passed on as given, and the
  // Platform rather than the memory manager decides, since leaving boot services concerns more
  // than memory.
  return P().ExitBootServices(image, key);
}

// ---- miscellaneous ----
EFI_STATUS EFIAPI GetNextMonotonicCount(UINT64* count) {
  FW_SERVICE_FAULT("GetNextMonotonicCount");
  return P().GetNextMonotonicCount(count);
}
EFI_STATUS EFIAPI Stall(UINTN microseconds) {
  FW_SERVICE_FAULT("Stall");
  // Waiting goes through the event manager, which also serves SetTimer and WaitForEvent. Whatever
  // the count, the caller sees success; only an injected fault gives another status.
  P().Events().Stall(microseconds);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SetWatchdogTimer(UINTN timeout, UINT64 code, UINTN size, CHAR16* data) {
  FW_SERVICE_FAULT("SetWatchdogTimer");
  return P().SetWatchdogTimer(timeout, code, size, data);
}

// ---- driver model ----
EFI_STATUS EFIAPI ConnectController(EFI_HANDLE controller, EFI_HANDLE* images, EFI_DEVICE_PATH_PROTOCOL* remaining,
                                    BOOLEAN recursive) {
  FW_SERVICE_FAULT("ConnectController");
  return P().Protocols().ConnectController(controller, images, remaining, recursive);
}
EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE controller, EFI_HANDLE image, EFI_HANDLE child) {
  FW_SERVICE_FAULT("DisconnectController");
  return P().Protocols().DisconnectController(controller, image, child);
}
EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface, EFI_HANDLE agent,
                               EFI_HANDLE controller, UINT32 attributes) {
  FW_SERVICE_FAULT("OpenProtocol");
  return P().Protocols().OpenProtocol(handle, protocol, interface, agent, controller, attributes);
}
EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, EFI_HANDLE agent,
                                EFI_HANDLE controller) {
  FW_SERVICE_FAULT("CloseProtocol");
  return P().Protocols().CloseProtocol(handle, protocol, agent, controller);
}
EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID* protocol,
                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries, UINTN* count) {
  FW_SERVICE_FAULT("OpenProtocolInformation");
  return P().Protocols().OpenProtocolInformation(handle, protocol, entries, count);
}
EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID*** buffer, UINTN* count) {
  FW_SERVICE_FAULT("ProtocolsPerHandle");
  return P().Protocols().ProtocolsPerHandle(handle, buffer, count);
}
EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, VOID* key, UINTN* count,
                                     EFI_HANDLE** buffer) {
  FW_SERVICE_FAULT("LocateHandleBuffer");
  return P().Protocols().LocateHandleBuffer(type, protocol, key, count, buffer);
}
EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* protocol, VOID* registration, VOID** interface) {
  FW_SERVICE_FAULT("LocateProtocol");
  return P().Protocols().LocateProtocol(protocol, registration, interface);
}

// Turns the variadic tail of the two multiple-interface services into a list. The arguments (g1,
// i1, g2, i2, NULL) give two pairs, and a NULL in first place gives an empty list. After the call
// the caller may do nothing with its va_list except va_end it.
std::vector<std::pair<const EFI_GUID*, VOID*>> ReadPairs(va_list args) {
  std::vector<std::pair<const EFI_GUID*, VOID*>> pairs;
  for (;;) {
    const EFI_GUID* guid = va_arg(args, const EFI_GUID*);
    // The terminator stands alone, with no interface after it, so the loop must leave before
    // reading another argument. A caller that omits the NULL makes the loop read past its
    // arguments.
    if (guid == nullptr) break;
    // Fetched in a statement of its own: two va_arg calls inside one argument list could run in
    // either order and swap GUID and interface.
    VOID* interface = va_arg(args, VOID*);
    pairs.emplace_back(guid, interface);
  }
  return pairs;
}

EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE* handle, ...) {
  FW_SERVICE_FAULT("InstallMultipleProtocolInterfaces");
  va_list args;
  va_start(args, handle);
  auto pairs = ReadPairs(args);
  va_end(args);
  // The list is complete and the va_list closed before the database is entered. The thunk undoes
  // nothing itself: what happens to earlier pairs when a later one fails is up to InstallMultiple.
  return P().Protocols().InstallMultiple(handle, pairs);
}
// Takes the handle by value, where the install counterpart takes a pointer through which a handle
// can be returned.
EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE handle, ...) {
  FW_SERVICE_FAULT("UninstallMultipleProtocolInterfaces");
  va_list args;
  va_start(args, handle);
  auto pairs = ReadPairs(args);
  va_end(args);
  return P().Protocols().UninstallMultiple(handle, pairs);
}

// Starts zlib's crc32 at 0, which gives the standard CRC-32 that UEFI table headers use: the nine
// ASCII bytes "123456789" yield 0xCBF43926. The sum is complete before it is stored, so crc may
// point into the data itself, as it does for a table header whose CRC field the caller has zeroed
// first.
EFI_STATUS EFIAPI CalculateCrc32(const VOID* data, UINTN size, UINT32* crc) {
  FW_SERVICE_FAULT("CalculateCrc32");
  // An empty buffer is refused rather than given the CRC of nothing, and *crc is left unwritten on
  // this path.
  if (data == nullptr || size == 0 || crc == nullptr) return EFI_INVALID_PARAMETER;
  *crc = static_cast<UINT32>(crc32(0, static_cast<const Bytef*>(data), static_cast<uInt>(size)));
  return EFI_SUCCESS;
}
VOID EFIAPI CopyMem(VOID* destination, const VOID* source, UINTN length) {
  // Uses memmove because UEFI lets source and destination overlap, which memcpy does not. The
  // length test keeps null pointers out of memmove, where they are undefined even for zero bytes.
  if (length != 0) std::memmove(destination, source, length);
}
VOID EFIAPI SetMem(VOID* buffer, UINTN size, UINT8 value) {
  // The UEFI order is size then value, while memset wants value then size. Swapping them would
  // still compile.
  if (size != 0) std::memset(buffer, value, size);
}

// ---- runtime services ----
EFI_STATUS EFIAPI GetTime(EFI_TIME* time, EFI_TIME_CAPABILITIES* capabilities) {
  FW_SERVICE_FAULT("GetTime");
  if (time == nullptr) return EFI_INVALID_PARAMETER;
  *time = P().CurrentTime();
  // In the order of the UEFI structure: a resolution of 1 count per second, an accuracy of
  // 50000000 in units of 1e-6 parts per million, so 50 ppm, and FALSE for clearing the part below
  // the resolution when the time is set. The structure is optional, so null just skips it.
  if (capabilities != nullptr) *capabilities = {1, 50000000, FALSE};
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SetTime(EFI_TIME* time) {
  FW_SERVICE_FAULT("SetTime");
  if (time == nullptr) return EFI_INVALID_PARAMETER;
  P().SetTime(*time);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetWakeupTime(BOOLEAN*, BOOLEAN*, EFI_TIME*) {
  FW_SERVICE_FAULT("GetWakeupTime");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetWakeupTime(BOOLEAN, EFI_TIME*) {
  FW_SERVICE_FAULT("SetWakeupTime");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetVirtualAddressMap(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR*) {
  FW_SERVICE_FAULT("SetVirtualAddressMap");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ConvertPointer(UINTN, VOID** address) {
  FW_SERVICE_FAULT("ConvertPointer");
  // *address is left as it is. That agrees with SetVirtualAddressMap, which accepts no map, so a
  // pointer has one value throughout.
  return address == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;  // identity mapping
}
EFI_STATUS EFIAPI GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* size, VOID* data) {
  FW_SERVICE_FAULT("GetVariable");
  // The size is both input and output: the store writes the needed size along with
  // EFI_BUFFER_TOO_SMALL, so callers can ask first and fetch second. An injected fault returns
  // before that and leaves *size as the caller set it.
  return P().Variables().Get(name, guid, attributes, size, data);
}
EFI_STATUS EFIAPI GetNextVariableName(UINTN* size, CHAR16* name, EFI_GUID* guid) {
  FW_SERVICE_FAULT("GetNextVariableName");
  // Name and GUID carry the position of the enumeration, so the caller must hand back the previous
  // result unchanged; an empty name starts over.
  return P().Variables().GetNextName(size, name, guid);
}
EFI_STATUS EFIAPI SetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN size,
                              const VOID* data) {
  FW_SERVICE_FAULT("SetVariable");
  // Deletion also arrives here, as a size of 0 or attributes of 0; the store tells the cases
  // apart.
  return P().Variables().Set(name, guid, attributes, size, data);
}
EFI_STATUS EFIAPI GetNextHighMonotonicCount(UINT32* count) {
  FW_SERVICE_FAULT("GetNextHighMonotonicCount");
  return P().GetNextHighMonotonicCount(count);
}
VOID EFIAPI ResetSystem(EFI_RESET_TYPE type, EFI_STATUS status, UINTN size, CHAR16* data) {
  // There is no status to return, so no fault is consulted. Whether control comes back to the
  // caller is decided inside Platform::ResetSystem.
  P().ResetSystem(type, status, size, data);
}

// ---- DXE services: the GCD memory space; the rest is not offered ----
EFI_STATUS EFIAPI AddMemorySpace(EFI_GCD_MEMORY_TYPE type, EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64) {
  FW_SERVICE_FAULT("AddMemorySpace");
  // The fourth argument, the capabilities in the PI specification, is accepted but not handed on:
  // the space is described by type, base and length.
  return P().Gcd().Add(type, base, length);
}
EFI_STATUS EFIAPI AllocateMemorySpace(EFI_GCD_ALLOCATE_TYPE allocateType, EFI_GCD_MEMORY_TYPE type, UINTN alignment,
                                      UINT64 length, EFI_PHYSICAL_ADDRESS* base, EFI_HANDLE image,
                                      EFI_HANDLE device) {
  FW_SERVICE_FAULT("AllocateMemorySpace");
  // The alignment is passed on without conversion. The PI specification defines it as a power of
  // two, so 12 means 4 KiB, unlike a byte count.
  return P().Gcd().Allocate(allocateType, type, alignment, length, base, image, device);
}
EFI_STATUS EFIAPI FreeMemorySpace(EFI_PHYSICAL_ADDRESS base, UINT64 length) {
  FW_SERVICE_FAULT("FreeMemorySpace");
  return P().Gcd().Free(base, length);
}
EFI_STATUS EFIAPI GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS base, EFI_GCD_MEMORY_SPACE_DESCRIPTOR* d) {
  FW_SERVICE_FAULT("GetMemorySpaceDescriptor");
  return P().Gcd().Describe(base, d);
}
// From here on the DXE stubs return a constant: they consult no faults, touch no Platform state
// and leave output parameters unwritten.
EFI_STATUS EFIAPI RemoveMemorySpace(EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetMemorySpaceAttributes(EFI_PHYSICAL_ADDRESS, UINT64, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetMemorySpaceMap(UINTN*, EFI_GCD_MEMORY_SPACE_DESCRIPTOR**) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI AddIoSpace(EFI_GCD_IO_TYPE, EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI AllocateIoSpace(EFI_GCD_ALLOCATE_TYPE, EFI_GCD_IO_TYPE, UINTN, UINT64, EFI_PHYSICAL_ADDRESS*,
                                  EFI_HANDLE, EFI_HANDLE) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FreeIoSpace(EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI RemoveIoSpace(EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetIoSpaceDescriptor(EFI_PHYSICAL_ADDRESS, EFI_GCD_IO_SPACE_DESCRIPTOR*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetIoSpaceMap(UINTN*, EFI_GCD_IO_SPACE_DESCRIPTOR**) { return EFI_UNSUPPORTED; }
// EFI_NOT_FOUND is the PI answer for "no driver was dispatched", so a caller that repeats Dispatch
// until it fails stops after the first call. Schedule and Trust use the same status, which there
// means that no such driver file is known.
EFI_STATUS EFIAPI Dispatch() { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI Schedule(EFI_HANDLE, const EFI_GUID*) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI Trust(EFI_HANDLE, const EFI_GUID*) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI ProcessFirmwareVolume(const VOID*, UINTN, EFI_HANDLE*) { return EFI_UNSUPPORTED; }

}  // namespace

// Sets the service pointers and leaves the table header alone, so a header CRC has to be computed
// after this call, as it covers the pointers. Assigning by member name lets the compiler check
// each thunk's signature and calling convention against the table.
void InstallBootServiceThunks(EFI_BOOT_SERVICES& t) {
  t.RaiseTPL = RaiseTPL;
  t.RestoreTPL = RestoreTPL;
  t.AllocatePages = AllocatePages;
  t.FreePages = FreePages;
  t.GetMemoryMap = GetMemoryMap;
  t.AllocatePool = AllocatePool;
  t.FreePool = FreePool;
  t.CreateEvent = CreateEvent;
  t.SetTimer = SetTimer;
  t.WaitForEvent = WaitForEvent;
  t.SignalEvent = SignalEvent;
  t.CloseEvent = CloseEvent;
  t.CheckEvent = CheckEvent;
  t.InstallProtocolInterface = InstallProtocolInterface;
  t.ReinstallProtocolInterface = ReinstallProtocolInterface;
  t.UninstallProtocolInterface = UninstallProtocolInterface;
  t.HandleProtocol = HandleProtocol;
  // UEFI keeps this slot between HandleProtocol and RegisterProtocolNotify and wants it null.
  // Setting it here means the caller need not have cleared the table.
  t.Reserved = nullptr;
  t.RegisterProtocolNotify = RegisterProtocolNotify;
  t.LocateHandle = LocateHandle;
  t.LocateDevicePath = LocateDevicePath;
  t.InstallConfigurationTable = InstallConfigurationTable;
  t.LoadImage = LoadImage;
  t.StartImage = StartImage;
  t.Exit = Exit;
  t.UnloadImage = UnloadImage;
  t.ExitBootServices = ExitBootServices;
  t.GetNextMonotonicCount = GetNextMonotonicCount;
  t.Stall = Stall;
  t.SetWatchdogTimer = SetWatchdogTimer;
  t.ConnectController = ConnectController;
  t.DisconnectController = DisconnectController;
  t.OpenProtocol = OpenProtocol;
  t.CloseProtocol = CloseProtocol;
  t.OpenProtocolInformation = OpenProtocolInformation;
  t.ProtocolsPerHandle = ProtocolsPerHandle;
  t.LocateHandleBuffer = LocateHandleBuffer;
  t.LocateProtocol = LocateProtocol;
  t.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  t.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;
  t.CalculateCrc32 = CalculateCrc32;
  t.CopyMem = CopyMem;
  t.SetMem = SetMem;
}

// Members not assigned here, the header among them, keep what the caller put there, so the table
// should be initialized before this call.
void InstallRuntimeServiceThunks(EFI_RUNTIME_SERVICES& t) {
  t.GetTime = GetTime;
  t.SetTime = SetTime;
  t.GetWakeupTime = GetWakeupTime;
  t.SetWakeupTime = SetWakeupTime;
  t.SetVirtualAddressMap = SetVirtualAddressMap;
  t.ConvertPointer = ConvertPointer;
  t.GetVariable = GetVariable;
  t.GetNextVariableName = GetNextVariableName;
  t.SetVariable = SetVariable;
  t.GetNextHighMonotonicCount = GetNextHighMonotonicCount;
  t.ResetSystem = ResetSystem;
}

// Services that are not offered still get a stub, so a driver that calls one receives a status
// instead of jumping through a null pointer.
void InstallDxeServiceThunks(EFI_DXE_SERVICES& t) {
  t.AddMemorySpace = AddMemorySpace;
  t.AllocateMemorySpace = AllocateMemorySpace;
  t.FreeMemorySpace = FreeMemorySpace;
  t.RemoveMemorySpace = RemoveMemorySpace;
  t.GetMemorySpaceDescriptor = GetMemorySpaceDescriptor;
  t.SetMemorySpaceAttributes = SetMemorySpaceAttributes;
  t.GetMemorySpaceMap = GetMemorySpaceMap;
  t.AddIoSpace = AddIoSpace;
  t.AllocateIoSpace = AllocateIoSpace;
  t.FreeIoSpace = FreeIoSpace;
  t.RemoveIoSpace = RemoveIoSpace;
  t.GetIoSpaceDescriptor = GetIoSpaceDescriptor;
  t.GetIoSpaceMap = GetIoSpaceMap;
  t.Dispatch = Dispatch;
  t.Schedule = Schedule;
  t.Trust = Trust;
  t.ProcessFirmwareVolume = ProcessFirmwareVolume;
}

}  // namespace fwp
