// CpuIoRuntime on the target: loaded by another implementation as a runtime driver, its
// protocol moves real memory (a 64-bit element as two dwords, FIFO and fill addressing) and
// real ports: the PCI configuration mechanism at 0xCF8/0xCFC for 32- and 16-bit accesses and
// the second UART's scratch register for byte accesses. The request checks refuse what they
// must without touching anything.
#include "../Check.h"
#include "lib/DriverSupportLib.h"
#include "protocols/CpuIo.h"
#include "protocols/LoadedImage.h"

namespace {

// Legacy PCI configuration mechanism: address port and data port.
constexpr UINT16 kPciConfigAddress = 0xCF8;
constexpr UINT16 kPciConfigData = 0xCFC;
// Bit 31 of the address port turns accesses to the data port into configuration cycles.
constexpr UINT32 kPciConfigEnable = 0x80000000u;
// The second UART's scratch register: eight bits of storage with no side effect.
constexpr UINT16 kCom2Scratch = 0x2F8 + 7;

// The memory types of the loaded image show whether it was loaded as a runtime driver, whose code
// and data have to survive ExitBootServices.
void CheckImage(target::CheckContext& context, EFI_HANDLE image) {
  VOID* found = nullptr;
  EFI_STATUS status = context.BootServices()->HandleProtocol(image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &found);
  if (!context.ExpectStatus(status, EFI_SUCCESS, "loaded-image")) return;
  auto* loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(found);
  context.Expect(loaded->ImageCodeType == EfiRuntimeServicesCode && loaded->ImageDataType == EfiRuntimeServicesData,
                 "runtime-image", "loaded as code type %u, data type %u", loaded->ImageCodeType,
                 loaded->ImageDataType);
}

// Each step depends on the contents left by the one before, so the order matters: the first write
// fills device[0] to device[3], the reads look at those values, and the fill goes to the
// still-zero device[4].
void CheckMemory(target::CheckContext& context, EFI_CPU_IO_PROTOCOL* cpuIo) {
  VOID* pool = nullptr;
  if (!context.ExpectStatus(context.BootServices()->AllocatePool(EfiBootServicesData, 64, &pool), EFI_SUCCESS,
                            "pool")) {
    return;
  }
  auto* device = static_cast<UINT32*>(pool);  // stands in for device memory: plain RAM
  for (UINTN i = 0; i < 16; ++i) device[i] = 0;
  const UINT64 address = reinterpret_cast<UINTN>(device);

  alignas(8) UINT32 words[4] = {0x44332211, 0x88776655, 0xCCBBAA99, 0x00FFEEDD};
  // Two 64-bit elements cover four dwords. The source is aligned to 8 because the protocol is
  // expected to refuse a buffer not aligned to the element size, as the refused requests below
  // show.
  EFI_STATUS status = cpuIo->Mem.Write(cpuIo, EfiCpuIoWidthUint64, address, 2, words);
  context.Expect(status == EFI_SUCCESS && device[0] == 0x44332211 && device[1] == 0x88776655 &&
                     device[2] == 0xCCBBAA99 && device[3] == 0x00FFEEDD,
                 "mem-write-uint64", "%r, %x %x %x %x", status, device[0], device[1], device[2], device[3]);

  alignas(8) UINT32 fifo[3] = {};
  // The FIFO width keeps the address fixed while the buffer advances, so all three elements come
  // from device[1].
  status = cpuIo->Mem.Read(cpuIo, EfiCpuIoWidthFifoUint32, address + 4, 3, fifo);
  context.Expect(status == EFI_SUCCESS && fifo[0] == 0x88776655 && fifo[1] == 0x88776655 && fifo[2] == 0x88776655,
                 "mem-read-fifo", "%r, %x %x %x", status, fifo[0], fifo[1], fifo[2]);

  UINT8 fill = 0xA5;
  // The fill width is the reverse: one source byte is repeated over addresses 16 to 19, which is
  // exactly device[4]. device[5] must still be 0, proving that the count was respected.
  status = cpuIo->Mem.Write(cpuIo, EfiCpuIoWidthFillUint8, address + 16, 4, &fill);
  context.Expect(status == EFI_SUCCESS && device[4] == 0xA5A5A5A5 && device[5] == 0, "mem-write-fill", "%r, %x %x",
                 status, device[4], device[5]);

  alignas(8) UINT16 halves[2] = {};
  // Starts in the middle of device[0]. Memory holds 11 22 33 44 55 66, so the little-endian halves
  // from offset 2 are 0x4433 and 0x6655, the second one from device[1].
  status = cpuIo->Mem.Read(cpuIo, EfiCpuIoWidthUint16, address + 2, 2, halves);
  context.Expect(status == EFI_SUCCESS && halves[0] == 0x4433 && halves[1] == 0x6655, "mem-read-uint16", "%r, %x %x",
                 status, halves[0], halves[1]);

  // Refused requests: nothing may be written.
  status = cpuIo->Mem.Write(cpuIo, EfiCpuIoWidthUint32, 0xFFFFFFFC, 2, words);
  // Two dwords at 0xFFFFFFFC would end at 0x100000004, past 4 GB. The results are joined with &=
  // rather than && so that every request is issued even after one has failed.
  bool refused = status == EFI_UNSUPPORTED;
  refused &= cpuIo->Mem.Write(cpuIo, EfiCpuIoWidthUint8, 0, 0, words) == EFI_UNSUPPORTED;
  // The buffer is 2 bytes off alignment for a 4-byte element; the address and count are valid, so
  // alignment alone must cause the refusal.
  refused &= cpuIo->Mem.Write(cpuIo, EfiCpuIoWidthUint32, address, 1, reinterpret_cast<UINT8*>(words) + 2) ==
             EFI_UNSUPPORTED;
  refused &= cpuIo->Mem.Write(cpuIo, EfiCpuIoWidthMaximum, address, 1, words) == EFI_INVALID_PARAMETER;
  refused &= cpuIo->Mem.Write(cpuIo, EfiCpuIoWidthUint8, address, 1, nullptr) == EFI_INVALID_PARAMETER;
  context.Expect(refused && device[0] == 0x44332211, "mem-refused", "a bad request was accepted or wrote memory");
  context.BootServices()->FreePool(pool);
}

void CheckPorts(target::CheckContext& context, EFI_CPU_IO_PROTOCOL* cpuIo) {
  // Host bridge identity through the configuration mechanism; the address latch is put back.
  const UINT32 savedAddress = PortRead32(kPciConfigAddress);
  UINT32 select = kPciConfigEnable;  // bus 0, device 0, function 0, register 0
  EFI_STATUS write = cpuIo->Io.Write(cpuIo, EfiCpuIoWidthUint32, kPciConfigAddress, 1, &select);
  UINT32 ids = 0;
  EFI_STATUS read = cpuIo->Io.Read(cpuIo, EfiCpuIoWidthUint32, kPciConfigData, 1, &ids);
  UINT16 vendor = 0;
  // A 16-bit read of the same data port returns the low half of the register, the vendor ID, and
  // is compared with the low 16 bits of the expected value.
  EFI_STATUS read16 = cpuIo->Io.Read(cpuIo, EfiCpuIoWidthUint16, kPciConfigData, 1, &vendor);
  // Reads the same register through the memory-mapped configuration window, giving a reference
  // that does not pass through the driver.
  const UINT32 expected = MmioRead32(PcieConfigAddress(0, 0, 0));
  PortWrite32(kPciConfigAddress, savedAddress);
  context.Expect(write == EFI_SUCCESS && read == EFI_SUCCESS && ids == expected, "io-uint32",
                 "%r %r, read %x, the window holds %x", write, read, ids, expected);
  context.Expect(read16 == EFI_SUCCESS && vendor == (expected & 0xFFFF), "io-uint16", "%r, read %x", read16, vendor);

  // Byte accesses on a register that keeps what it is given.
  const UINT8 savedScratch = PortRead8(kCom2Scratch);
  // All four bytes go to the one port, so the scratch register must end up holding the last, 0x5A.
  // Reading it back repeatedly then gives 0x5A each time.
  UINT8 bytes[4] = {0x11, 0x22, 0x33, 0x5A};
  EFI_STATUS fifo = cpuIo->Io.Write(cpuIo, EfiCpuIoWidthFifoUint8, kCom2Scratch, 4, bytes);
  const UINT8 afterFifo = PortRead8(kCom2Scratch);
  UINT8 back[3] = {};
  EFI_STATUS fifoRead = cpuIo->Io.Read(cpuIo, EfiCpuIoWidthFifoUint8, kCom2Scratch, 3, back);
  PortWrite8(kCom2Scratch, savedScratch);
  context.Expect(fifo == EFI_SUCCESS && afterFifo == 0x5A, "io-write-fifo", "%r, scratch holds %x", fifo, afterFifo);
  context.Expect(fifoRead == EFI_SUCCESS && back[0] == 0x5A && back[2] == 0x5A, "io-read-fifo", "%r, %x %x", fifoRead,
                 back[0], back[2]);

  // Refused requests.
  alignas(8) UINT8 buffer[8] = {};
  // Two bytes at port 0xFFFF would run past the end of the 64 KB port space.
  bool refused = cpuIo->Io.Write(cpuIo, EfiCpuIoWidthUint16, 0xFFFF, 1, buffer) == EFI_UNSUPPORTED;
  // A zero count is accepted for ports, unlike the zero-count memory write at address 0 that
  // CheckMemory expects to be refused.
  refused &= cpuIo->Io.Write(cpuIo, EfiCpuIoWidthUint16, 0xFFFE, 0, buffer) == EFI_SUCCESS;
  // Ports have no 64-bit width, so this is an invalid parameter. The next request differs only in
  // its misaligned buffer and must return EFI_UNSUPPORTED, which fixes the precedence: alignment
  // is judged before the missing width.
  refused &= cpuIo->Io.Read(cpuIo, EfiCpuIoWidthUint64, 0x80, 1, buffer) == EFI_INVALID_PARAMETER;
  refused &= cpuIo->Io.Read(cpuIo, EfiCpuIoWidthUint64, 0x80, 1, buffer + 1) == EFI_UNSUPPORTED;
  // Cut to 16 or 32 bits this address would become the valid port 0x80, so the request fails only
  // if the full 64-bit value is checked.
  refused &= cpuIo->Io.Read(cpuIo, EfiCpuIoWidthUint8, 0x100000080ull, 1, buffer) == EFI_UNSUPPORTED;
  // Both the width and the address are out of range here; the expected status shows that the width
  // is judged first.
  refused &= cpuIo->Io.Read(cpuIo, EfiCpuIoWidthMaximum, 0x10000, 1, buffer) == EFI_INVALID_PARAMETER;
  context.Expect(refused, "io-refused", "a port request got the wrong status");
}

// The image and protocol are settled first, since CheckMemory and CheckPorts call through cpuIo
// without testing it.
void RunCpuIoRuntimeCheck(target::CheckContext& context) {
  EFI_HANDLE image = nullptr;
  if (!context.ExpectStatus(context.StartDriver("CpuIoRuntime", &image), EFI_SUCCESS, "start")) return;
  CheckImage(context, image);
  EFI_CPU_IO_PROTOCOL* cpuIo = nullptr;
  EFI_STATUS status = context.BootServices()->LocateProtocol(&EFI_CPU_IO_PROTOCOL_GUID, nullptr,
                                                             reinterpret_cast<VOID**>(&cpuIo));
  if (!context.ExpectStatus(status, EFI_SUCCESS, "protocol")) return;
  CheckMemory(context, cpuIo);
  CheckPorts(context, cpuIo);
}

constinit const target::TargetCheck kCpuIoRuntimeCheck = {
    .Driver = "CpuIoRuntime",
    .Order = target::kOrderProducer,
    .Run = RunCpuIoRuntimeCheck,
};
FW_TARGET_CHECK(kCpuIoRuntimeCheck);

}  // namespace
