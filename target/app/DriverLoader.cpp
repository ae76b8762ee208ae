// Loading driver images from the boot disk.
#include "DriverLoader.h"

#include "Console.h"
#include "lib/DriverModelLib.h"
#include "protocols/LoadedImage.h"
#include "protocols/SimpleFileSystem.h"

namespace target {
namespace {

// Includes the terminator, so the longest accepted name has 47 characters.
constexpr UINTN kMaxName = 48;     // characters of a deliverable name
constexpr UINTN kMaxStarted = 32;  // images started in one run
constexpr UINTN kMaxImageSize = 4 * 1024 * 1024;

// One start attempt, kept whether it succeeded or not. Handle is null when the image did not stay
// loaded.
struct StartedImage {
  char Name[kMaxName];
  EFI_STATUS Status;
  EFI_HANDLE Handle;
};

constinit EFI_HANDLE gAppImage = nullptr;
// Null until DriverLoaderInitialize has opened the volume; OpenImage reports EFI_NOT_READY while
// it is.
constinit EFI_FILE_PROTOCOL* gRoot = nullptr;
// Points at the path installed on the volume's handle. It is borrowed, so FilePath copies it and
// nothing here frees it.
constinit EFI_DEVICE_PATH_PROTOCOL* gVolumePath = nullptr;
constinit StartedImage gStarted[kMaxStarted] = {};
constinit UINTN gStartedCount = 0;

// The comparison is case-sensitive. The final test is true only when both names end at the same
// index, so a prefix does not match.
bool NameEqual(const char* a, const char* b) {
  UINTN i = 0;
  for (; a[i] != 0 && b[i] != 0; ++i) {
    if (a[i] != b[i]) return false;
  }
  return a[i] == b[i];
}

UINTN NameLength(const char* s) {
  UINTN n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// "\fw\<name>.efi" as CHAR16; false when the name is empty or too long.
bool ImagePath(const char* name, CHAR16* path, UINTN capacity) {
  UINTN length = NameLength(name);
  if (length == 0 || length >= kMaxName) return false;
  // Format returns the number of characters kept, at most capacity - 1. A result that fills the
  // buffer may have been cut, so it is refused rather than opening a different file.
  return Format(path, capacity, "\\fw\\%s.efi", name) < capacity - 1;
}

EFI_STATUS OpenImage(const char* name, EFI_FILE_PROTOCOL** file) {
  if (gRoot == nullptr) return EFI_NOT_READY;
  CHAR16 path[kMaxName + 16];
  if (!ImagePath(name, path, sizeof(path) / sizeof(path[0]))) return EFI_INVALID_PARAMETER;
  return gRoot->Open(gRoot, file, path, EFI_FILE_MODE_READ, 0);
}

// Reads the whole file into a pool buffer the caller frees.
EFI_STATUS ReadImage(EFI_FILE_PROTOCOL* file, VOID** buffer, UINTN* size) {
  EFI_BOOT_SERVICES* bs = TheBootServices;
  UINTN infoSize = 0;
  // The first call passes no buffer and is expected to fail with EFI_BUFFER_TOO_SMALL, leaving the
  // needed size in infoSize. The size varies because EFI_FILE_INFO ends with the file name.
  EFI_STATUS status = file->GetInfo(file, &EFI_FILE_INFO_ID, &infoSize, nullptr);
  // Success without a buffer makes no sense here and is turned into an error, so the caller never
  // sees EFI_SUCCESS without data.
  if (status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(status) ? status : EFI_DEVICE_ERROR;
  // Guarantees that the FileSize field read below lies inside the allocation.
  if (infoSize < sizeof(EFI_FILE_INFO)) return EFI_DEVICE_ERROR;
  auto* info = static_cast<EFI_FILE_INFO*>(PoolAllocate(infoSize));
  if (info == nullptr) return EFI_OUT_OF_RESOURCES;
  status = file->GetInfo(file, &EFI_FILE_INFO_ID, &infoSize, info);
  UINT64 fileSize = info->FileSize;
  bs->FreePool(info);
  if (EFI_ERROR(status)) return status;
  // The limit is checked on the 64-bit size, before the cast to UINTN, which is 32 bits wide on
  // IA32 and could otherwise drop the upper half.
  if (fileSize == 0 || fileSize > kMaxImageSize) return EFI_LOAD_ERROR;

  *size = static_cast<UINTN>(fileSize);
  *buffer = PoolAllocate(*size);
  if (*buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  // Read takes the wanted byte count and replaces it with the count delivered, so the wanted size
  // is kept apart for the comparison.
  UINTN read = *size;
  status = file->Read(file, &read, *buffer);
  if (!EFI_ERROR(status) && read != *size) status = EFI_DEVICE_ERROR;  // a short read
  // On failure the buffer is released here, so the caller frees it only after success.
  if (EFI_ERROR(status)) {
    bs->FreePool(*buffer);
    *buffer = nullptr;
  }
  return status;
}

// The volume's device path followed by a file path node for `path`; pool memory, caller frees.
EFI_DEVICE_PATH_PROTOCOL* FilePath(const CHAR16* path) {
  UINTN volumeSize = LibDevicePathSize(gVolumePath);
  // Keeps the subtraction below from wrapping around.
  if (volumeSize < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return nullptr;
  volumeSize -= sizeof(EFI_DEVICE_PATH_PROTOCOL);  // without its end node
  UINTN pathBytes = WideStrSize(path);
  UINTN nodeSize = sizeof(EFI_DEVICE_PATH_PROTOCOL) + pathBytes;
  auto* bytes = static_cast<UINT8*>(PoolAllocate(volumeSize + nodeSize + sizeof(EFI_DEVICE_PATH_PROTOCOL)));
  if (bytes == nullptr) return nullptr;
  MemoryCopy(bytes, gVolumePath, volumeSize);
  // The new node overwrites the position of the old end node. Its length is stored low byte first:
  // 0x74 bytes become 0x74, 0x00.
  auto* node = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(bytes + volumeSize);
  *node = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, {static_cast<UINT8>(nodeSize), static_cast<UINT8>(nodeSize >> 8)}};
  MemoryCopy(node + 1, path, pathBytes);
  auto* end = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(bytes + volumeSize + nodeSize);
  *end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}};
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(bytes);
}

EFI_STATUS LoadAndStart(const char* name, EFI_HANDLE* handle) {
  EFI_BOOT_SERVICES* bs = TheBootServices;
  *handle = nullptr;
  EFI_FILE_PROTOCOL* file = nullptr;
  EFI_STATUS status = OpenImage(name, &file);
  if (EFI_ERROR(status)) return status;
  VOID* buffer = nullptr;
  UINTN size = 0;
  status = ReadImage(file, &buffer, &size);
  // Closed before the status is looked at, so a failed read does not leave the file open.
  file->Close(file);
  if (EFI_ERROR(status)) return status;

  CHAR16 path[kMaxName + 16];
  // The result needs no check: OpenImage already built the same path from this name in a buffer of
  // the same size.
  ImagePath(name, path, sizeof(path) / sizeof(path[0]));
  EFI_DEVICE_PATH_PROTOCOL* filePath = FilePath(path);
  EFI_HANDLE image = nullptr;
  // The image comes from the buffer, so the call is made even if filePath could not be allocated.
  // The application is passed as the parent image.
  status = bs->LoadImage(FALSE, gAppImage, filePath, buffer, size, &image);
  // LoadImage places the image in memory of its own, so the file copy can go before the driver
  // starts.
  bs->FreePool(buffer);
  if (filePath != nullptr) bs->FreePool(filePath);
  if (EFI_ERROR(status)) return status;

  UINTN exitDataSize = 0;
  CHAR16* exitData = nullptr;
  status = bs->StartImage(image, &exitDataSize, &exitData);
  // Exit data is pool memory that the firmware hands over to the caller of StartImage.
  if (exitData != nullptr) bs->FreePool(exitData);
  // A driver whose entry point fails is unloaded by the firmware; its handle is gone.
  if (!EFI_ERROR(status)) *handle = image;
  return status;
}

}  // namespace

// Goes from the application's image to the device it was loaded from, then takes that device's
// path and file system. gRoot is set last, so after an earlier failure the other functions still
// find no volume.
EFI_STATUS DriverLoaderInitialize(EFI_HANDLE appImage) {
  gAppImage = appImage;
  EFI_BOOT_SERVICES* bs = TheBootServices;
  EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
  EFI_STATUS status = bs->HandleProtocol(appImage, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<VOID**>(&loaded));
  if (EFI_ERROR(status)) return status;
  status = bs->HandleProtocol(loaded->DeviceHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                              reinterpret_cast<VOID**>(&gVolumePath));
  if (EFI_ERROR(status)) return status;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* volume = nullptr;
  status = bs->HandleProtocol(loaded->DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                              reinterpret_cast<VOID**>(&volume));
  if (EFI_ERROR(status)) return status;
  return volume->OpenVolume(volume, &gRoot);
}

// Any failure to open counts as absent, including a name that is too long or a loader that is not
// initialized.
bool DriverImagePresent(const char* name) {
  EFI_FILE_PROTOCOL* file = nullptr;
  if (EFI_ERROR(OpenImage(name, &file))) return false;
  file->Close(file);
  return true;
}

EFI_STATUS DriverStart(const char* name, EFI_HANDLE* handle) {
  EFI_HANDLE ignored = nullptr;
  if (handle == nullptr) handle = &ignored;
  // Searched before the limits are checked, so an image already started is still answered when the
  // table is full.
  for (UINTN i = 0; i < gStartedCount; ++i) {
    if (NameEqual(gStarted[i].Name, name)) {
      *handle = gStarted[i].Handle;
      return gStarted[i].Status;
    }
  }
  if (NameLength(name) >= kMaxName) return EFI_INVALID_PARAMETER;
  // A full table refuses the start, because an image that could not be recorded might be started a
  // second time later.
  if (gStartedCount == kMaxStarted) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS status = LoadAndStart(name, handle);
  // Failures are recorded too: a name that gave EFI_NOT_FOUND gives it again without another look
  // at the disk.
  StartedImage& record = gStarted[gStartedCount++];
  MemoryCopy(record.Name, name, NameLength(name) + 1);
  record.Status = status;
  record.Handle = *handle;
  Print("TARGET INFO started %s.efi: %r\n", name, status);
  return status;
}

}  // namespace target
