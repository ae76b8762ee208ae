// Device-path helpers of the serial terminal: building and taking apart multi-instance paths.
// Every path returned is a new pool allocation owned by the caller; inputs are never changed.
#pragma once

#include "lib/DriverSupportLib.h"

// A copy of exactly the path's size; null for a null or empty path, or when the pool is out.
EFI_DEVICE_PATH_PROTOCOL* DuplicatePath(const EFI_DEVICE_PATH_PROTOCOL* path);
// `first` without its final end node, then `second`; either may be null.
EFI_DEVICE_PATH_PROTOCOL* AppendPath(const EFI_DEVICE_PATH_PROTOCOL* first, const EFI_DEVICE_PATH_PROTOCOL* second);
// The path with `node` (its Length bytes) inserted before its end node; a null path gives the
// node and an end node alone.
EFI_DEVICE_PATH_PROTOCOL* AppendPathNode(const EFI_DEVICE_PATH_PROTOCOL* path, const EFI_DEVICE_PATH_PROTOCOL* node);
// `path` with `instance` added as its last instance.
EFI_DEVICE_PATH_PROTOCOL* AppendPathInstance(const EFI_DEVICE_PATH_PROTOCOL* path,
                                             const EFI_DEVICE_PATH_PROTOCOL* instance);
// A copy of the instance at *cursor, closed by an end-of-entire-path node; *size (if given) is
// its size in the source, end node included. The cursor moves to the next instance, or to null
// after the last. A null cursor gives null and size 0. When the copy cannot be allocated the
// result is null and the cursor stays where it was, so a caller can tell the two apart.
EFI_DEVICE_PATH_PROTOCOL* NextPathInstance(const EFI_DEVICE_PATH_PROTOCOL** cursor, UINTN* size);

// The size of `path` when it is a well-formed path lying within `limit` bytes: every node at
// least a header long and inside the limit, ended by an end-of-entire-path node. 0 otherwise.
UINTN BoundedPathSize(const VOID* path, UINTN limit);
