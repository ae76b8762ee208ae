/*
 * Keeps the database of handles and the protocol interfaces installed on them, and runs the EFI
 * driver model on top of it. A handle is the address of a HandleRecord; the record holds protocol
 * entries, and an entry lists who has it open. Those open records decide whether OpenProtocol
 * grants access, which drivers DisconnectController stops, which children ConnectController
 * recurses into and whether Uninstall may proceed. Driver callbacks can change the database in the
 * middle of an operation, so several methods copy lists first or look records up again afterwards.
 * Installs also feed the notify registrations, which ForgetEvent prunes.
 */
#include "platform/core/Protocols.h"

#include <algorithm>
#include <cstring>

#include "platform/core/DevicePathUtil.h"
#include "protocols/DriverModel.h"

namespace fwp {

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof(EFI_GUID)) == 0; }

ProtocolDatabase::ProtocolDatabase(MemoryManager& memory, EventManager& events) : memory_(memory), events_(events) {}
ProtocolDatabase::~ProtocolDatabase() = default;

// Finds the record by comparing addresses, without dereferencing the handle, so a pointer that is
// not in the database simply finds no match. Null and unknown handles both give null, and callers
// test for just that.
HandleRecord* ProtocolDatabase::Lookup(EFI_HANDLE handle) const {
  if (handle == nullptr) return nullptr;
  for (auto& h : handles_) {
    if (h.get() == handle) return h.get();
  }
  return nullptr;
}

uint64_t ProtocolDatabase::HandleNumber(EFI_HANDLE handle) const {
  const HandleRecord* h = Lookup(handle);
  return h == nullptr ? 0 : h->serial;
}

std::vector<EFI_HANDLE> ProtocolDatabase::Handles() const {
  std::vector<EFI_HANDLE> out;
  for (auto& h : handles_) out.push_back(h.get());
  return out;
}

std::vector<EFI_HANDLE> ProtocolDatabase::HandlesWith(const EFI_GUID& protocol) const {
  std::vector<EFI_HANDLE> out;
  for (auto& h : handles_) {
    if (Find(h.get(), protocol) != nullptr) out.push_back(h.get());
  }
  return out;
}

// Dereferences h at once, so callers pass a record that is known to be live. A handle has at most
// one entry per GUID because Install refuses a second.
ProtocolEntry* ProtocolDatabase::Find(HandleRecord* h, const EFI_GUID& guid) const {
  for (auto& p : h->protocols) {
    if (SameGuid(p->guid, guid)) return p.get();
  }
  return nullptr;
}

// Queues the entry on each matching registration and signals afterwards. Signalling waits until
// the loop is over because a notify function may register or close events, which changes
// registrations_ while it is being walked.
void ProtocolDatabase::NotifyInstalled(EFI_HANDLE handle, ProtocolEntry* entry) {
  std::vector<EFI_EVENT> toSignal;
  for (auto& r : registrations_) {
    if (SameGuid(r->guid, entry->guid)) {
      r->fresh.emplace_back(handle, entry);
      toSignal.push_back(r->event);
    }
  }
  for (EFI_EVENT e : toSignal) events_.SignalEvent(e);
}

EFI_STATUS ProtocolDatabase::Install(EFI_HANDLE* handle, const EFI_GUID* protocol, VOID* interface) {
  if (handle == nullptr || protocol == nullptr) return EFI_INVALID_PARAMETER;
  HandleRecord* h = nullptr;
  if (*handle != nullptr) {
    h = Lookup(*handle);
    if (h == nullptr) return EFI_INVALID_PARAMETER;
    if (Find(h, *protocol) != nullptr) return EFI_INVALID_PARAMETER;
  } else {
    auto record = std::make_unique<HandleRecord>();
    // The arguments are checked before this point, so a rejected call leaves no empty handle
    // behind.
    record->serial = ++handleSerial_;
    h = record.get();
    handles_.push_back(std::move(record));
  }
  auto entry = std::make_unique<ProtocolEntry>();
  entry->guid = *protocol;
  entry->interface = interface;
  entry->installedBy = Running();
  ProtocolEntry* raw = entry.get();
  h->protocols.push_back(std::move(entry));
  *handle = h;
  installLog_.push_back({Running(), h, *protocol, interface, true, h->serial});
  NotifyInstalled(h, raw);
  return EFI_SUCCESS;
}

// Installs all pairs or rolls back. Raising to TPL_NOTIFY holds back event notifications at or
// below that level until the set is complete or undone. Work goes through a local copy, so the
// caller's handle is written only on success.
EFI_STATUS ProtocolDatabase::InstallMultiple(EFI_HANDLE* handle,
                                             const std::vector<std::pair<const EFI_GUID*, VOID*>>& pairs) {
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  EFI_TPL old = events_.RaiseTPL(TPL_NOTIFY);
  EFI_HANDLE working = *handle;
  size_t done = 0;
  EFI_STATUS status = EFI_SUCCESS;
  for (; done < pairs.size(); ++done) {
    status = Install(&working, pairs[done].first, pairs[done].second);
    if (EFI_ERROR(status)) break;
  }
  if (EFI_ERROR(status)) {
    // done is the index of the pair that failed. If the third of three fails, done is 2 and pairs
    // 1 and 0 are removed, newest first; a handle created by this call disappears with its last
    // protocol.
    for (size_t i = done; i-- > 0;) Uninstall(working, pairs[i].first, pairs[i].second);
  } else {
    *handle = working;
  }
  events_.RestoreTPL(old);
  return status;
}

EFI_STATUS ProtocolDatabase::DisconnectUsers(EFI_HANDLE handle, ProtocolEntry* entry) {
  HandleRecord* h = Lookup(handle);
  // Stop every driver that manages the handle through this protocol.
  bool again = true;
  while (again) {
    again = false;
    for (const OpenRecord& open : entry->opens) {
      if ((open.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
        // The agent is copied out and the scan restarted after the call, because stopping a driver
        // edits entry->opens and can free the record that open refers to.
        EFI_HANDLE agent = open.agent;
        if (EFI_ERROR(DisconnectController(handle, agent, nullptr))) return EFI_ACCESS_DENIED;
        again = true;
        break;
      }
    }
    if (Lookup(handle) != h || Find(h, entry->guid) != entry) return EFI_SUCCESS;
  }
  // EFI does not require these opens to be closed, so they are dropped instead of being counted as
  // users.
  std::erase_if(entry->opens, [](const OpenRecord& open) {
    return (open.attributes & (EFI_OPEN_PROTOCOL_GET_PROTOCOL | EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL |
                               EFI_OPEN_PROTOCOL_TEST_PROTOCOL)) != 0;
  });
  // What is left, such as an exclusive or child-controller open, blocks the change. Drivers
  // stopped above get a chance to reconnect before the refusal is returned.
  if (!entry->opens.empty()) {
    ConnectController(handle, nullptr, nullptr, TRUE);
    return EFI_ACCESS_DENIED;
  }
  return EFI_SUCCESS;
}

// Notify queues hold raw entry pointers, so they are purged before the entry is freed; otherwise
// LocateProtocol could read a dead entry. The log line also comes first, because it reads the
// entry's GUID and interface.
EFI_STATUS ProtocolDatabase::RemoveEntry(HandleRecord* h, ProtocolEntry* entry) {
  for (auto& r : registrations_) {
    std::erase_if(r->fresh, [entry](const auto& pair) { return pair.second == entry; });
  }
  installLog_.push_back({Running(), h, entry->guid, entry->interface, false, h->serial});
  std::erase_if(h->protocols, [entry](const auto& p) { return p.get() == entry; });
  return EFI_SUCCESS;
}

// A handle lives only as long as it carries a protocol. Once the record is erased, h and the
// caller's copies of the handle are dead pointers, so nothing may use h after this call without a
// new Lookup.
void ProtocolDatabase::DeleteHandleIfEmpty(HandleRecord* h) {
  if (!h->protocols.empty()) return;
  std::erase_if(handles_, [h](const auto& p) { return p.get() == h; });
}

EFI_STATUS ProtocolDatabase::Uninstall(EFI_HANDLE handle, const EFI_GUID* protocol, VOID* interface) {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  HandleRecord* h = Lookup(handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  ProtocolEntry* entry = Find(h, *protocol);
  if (entry == nullptr || entry->interface != interface) return EFI_NOT_FOUND;
  EFI_STATUS status = DisconnectUsers(handle, entry);
  if (EFI_ERROR(status)) return status;
  // A driver's Stop may have uninstalled this very protocol, or the whole handle. Lookup is tested
  // first so that h is not touched once its record is gone.
  if (Lookup(handle) != h || Find(h, *protocol) != entry) return EFI_NOT_FOUND;
  RemoveEntry(h, entry);
  DeleteHandleIfEmpty(h);
  return EFI_SUCCESS;
}

// Removes all pairs or puts them back. A failure at index 2 leaves done at 2, so pairs 0 and 1 are
// installed again. Whatever the cause, the caller then gets EFI_INVALID_PARAMETER.
EFI_STATUS ProtocolDatabase::UninstallMultiple(EFI_HANDLE handle,
                                               const std::vector<std::pair<const EFI_GUID*, VOID*>>& pairs) {
  EFI_TPL old = events_.RaiseTPL(TPL_NOTIFY);
  size_t done = 0;
  EFI_STATUS status = EFI_SUCCESS;
  for (; done < pairs.size(); ++done) {
    status = Uninstall(handle, pairs[done].first, pairs[done].second);
    if (EFI_ERROR(status)) break;
  }
  if (EFI_ERROR(status)) {
    // Put back what was removed; a handle deleted on the way is recreated.
    EFI_HANDLE working = Lookup(handle) != nullptr ? handle : nullptr;
    for (size_t i = 0; i < done; ++i) Install(&working, pairs[i].first, pairs[i].second);
    status = EFI_INVALID_PARAMETER;
  }
  events_.RestoreTPL(old);
  return status;
}

EFI_STATUS ProtocolDatabase::Reinstall(EFI_HANDLE handle, const EFI_GUID* protocol, VOID* oldInterface,
                                       VOID* newInterface) {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  HandleRecord* h = Lookup(handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  ProtocolEntry* entry = Find(h, *protocol);
  if (entry == nullptr || entry->interface != oldInterface) return EFI_NOT_FOUND;
  EFI_STATUS status = DisconnectUsers(handle, entry);
  if (EFI_ERROR(status)) return status;
  // The pointer is swapped inside the existing entry, so the handle does not become empty and
  // keeps its identity. Registrations are told as for a new install, and then drivers get the
  // chance to bind to the new interface.
  entry->interface = newInterface;
  installLog_.push_back({Running(), h, *protocol, newInterface, true, h->serial});
  NotifyInstalled(h, entry);
  ConnectController(handle, nullptr, nullptr, TRUE);
  return EFI_SUCCESS;
}

// Unlike OpenProtocol this leaves no open record, so the use does not show in
// OpenProtocolInformation and does not hold up a later Uninstall.
EFI_STATUS ProtocolDatabase::HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface) {
  if (protocol == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  HandleRecord* h = Lookup(handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  ProtocolEntry* entry = Find(h, *protocol);
  if (entry == nullptr) {
    *interface = nullptr;
    return EFI_UNSUPPORTED;
  }
  *interface = entry->interface;
  return EFI_SUCCESS;
}

// The registration value handed out is the address of the record, and the locate calls only
// compare it. Instances installed before this call are not queued; later installs and reinstalls
// are.
EFI_STATUS ProtocolDatabase::RegisterProtocolNotify(const EFI_GUID* protocol, EFI_EVENT event, VOID** registration) {
  if (protocol == nullptr || registration == nullptr || events_.Lookup(event) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto r = std::make_unique<NotifyRegistration>();
  r->guid = *protocol;
  r->event = event;
  *registration = r.get();
  registrations_.push_back(std::move(r));
  return EFI_SUCCESS;
}

void ProtocolDatabase::ForgetEvent(EFI_EVENT event) {
  std::erase_if(registrations_, [event](const auto& r) { return r->event == event; });
}

// An empty result with EFI_SUCCESS means nothing was found, which both callers turn into
// EFI_NOT_FOUND. A ByRegisterNotify search returns just the oldest queued handle and leaves it
// queued; the callers remove it once it has been delivered.
std::vector<EFI_HANDLE> ProtocolDatabase::Search(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, VOID* key,
                                                 EFI_STATUS* status) {
  *status = EFI_SUCCESS;
  switch (type) {
    case AllHandles:
      return Handles();
    case ByProtocol:
      if (protocol == nullptr) {
        *status = EFI_INVALID_PARAMETER;
        return {};
      }
      return HandlesWith(*protocol);
    case ByRegisterNotify: {
      for (auto& r : registrations_) {
        if (r.get() == key) {
          if (r->fresh.empty()) return {};
          return {r->fresh.front().first};
        }
      }
      *status = EFI_INVALID_PARAMETER;
      return {};
    }
  }
  *status = EFI_INVALID_PARAMETER;
  return {};
}

EFI_STATUS ProtocolDatabase::LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, VOID* key,
                                          UINTN* bufferSize, EFI_HANDLE* buffer) {
  if (bufferSize == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status;
  std::vector<EFI_HANDLE> found = Search(type, protocol, key, &status);
  if (EFI_ERROR(status)) return status;
  if (found.empty()) return EFI_NOT_FOUND;
  UINTN needed = static_cast<UINTN>(found.size() * sizeof(EFI_HANDLE));
  // The size is checked before the buffer pointer, so a call with size 0 and a null buffer reports
  // the space needed. Three handles of 8 bytes each give 24.
  if (*bufferSize < needed) {
    *bufferSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::copy(found.begin(), found.end(), buffer);
  *bufferSize = needed;
  // Dequeued only now, so a caller that got EFI_BUFFER_TOO_SMALL finds the same handle on its
  // retry.
  if (type == ByRegisterNotify) {
    for (auto& r : registrations_) {
      if (r.get() == key && !r->fresh.empty()) r->fresh.erase(r->fresh.begin());
    }
  }
  return EFI_SUCCESS;
}

// Runs the same search as LocateHandle, but the array comes from pool and is the caller's to free.
// Both outputs are cleared up front, so later failures leave a count of 0 and a null buffer.
EFI_STATUS ProtocolDatabase::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, VOID* key,
                                                UINTN* count, EFI_HANDLE** buffer) {
  if (count == nullptr || buffer == nullptr) return EFI_INVALID_PARAMETER;
  *count = 0;
  *buffer = nullptr;
  EFI_STATUS status;
  std::vector<EFI_HANDLE> found = Search(type, protocol, key, &status);
  if (EFI_ERROR(status)) return status;
  if (found.empty()) return EFI_NOT_FOUND;
  VOID* out = nullptr;
  status = memory_.AllocatePool(EfiBootServicesData, static_cast<UINTN>(found.size() * sizeof(EFI_HANDLE)), &out,
                                Running());
  if (EFI_ERROR(status)) return status;
  std::copy(found.begin(), found.end(), static_cast<EFI_HANDLE*>(out));
  *buffer = static_cast<EFI_HANDLE*>(out);
  *count = static_cast<UINTN>(found.size());
  if (type == ByRegisterNotify) {
    for (auto& r : registrations_) {
      if (r.get() == key && !r->fresh.empty()) r->fresh.erase(r->fresh.begin());
    }
  }
  return EFI_SUCCESS;
}

// With a registration, the oldest queued instance is returned and dequeued; protocol is not
// compared, though it must still be non-null. An unknown registration gives EFI_NOT_FOUND here,
// not EFI_INVALID_PARAMETER as in Search. Without one, the earliest created handle that has the
// protocol wins.
EFI_STATUS ProtocolDatabase::LocateProtocol(const EFI_GUID* protocol, VOID* registration, VOID** interface) {
  if (protocol == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  *interface = nullptr;
  if (registration != nullptr) {
    for (auto& r : registrations_) {
      if (r.get() != registration) continue;
      if (r->fresh.empty()) return EFI_NOT_FOUND;
      *interface = r->fresh.front().second->interface;
      r->fresh.erase(r->fresh.begin());
      return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
  }
  for (auto& h : handles_) {
    if (ProtocolEntry* entry = Find(h.get(), *protocol)) {
      *interface = entry->interface;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Picks the handle whose device path is the longest prefix of the wanted one. If paths of 12 and
// 18 bytes both match a 30-byte path, the second wins and *devicePath advances 18 bytes within the
// caller's own buffer, to the unmatched rest.
EFI_STATUS ProtocolDatabase::LocateDevicePath(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** devicePath,
                                              EFI_HANDLE* device) {
  if (protocol == nullptr || devicePath == nullptr || *devicePath == nullptr || device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const uint8_t* wanted = reinterpret_cast<const uint8_t*>(*devicePath);
  size_t wantedBytes = DevicePathBytes(*devicePath);
  size_t best = 0;
  EFI_HANDLE bestHandle = nullptr;
  for (auto& h : handles_) {
    if (Find(h.get(), *protocol) == nullptr) continue;
    ProtocolEntry* path = Find(h.get(), EFI_DEVICE_PATH_PROTOCOL_GUID);
    if (path == nullptr) continue;
    auto* dp = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(path->interface);
    size_t bytes = DevicePathBytes(dp);
    if (bytes > wantedBytes || std::memcmp(dp, wanted, bytes) != 0) continue;
    // The match must end on a node boundary of the wanted path.
    if (!IsNodeBoundary(*devicePath, bytes)) continue;
    // The null test admits a match of length 0; among equal lengths the earlier handle stays.
    if (bestHandle == nullptr || bytes > best) {
      best = bytes;
      bestHandle = h.get();
    }
  }
  if (bestHandle == nullptr) return EFI_NOT_FOUND;
  *device = bestHandle;
  *devicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<uint8_t*>(wanted + best));
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::OpenProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface,
                                          EFI_HANDLE agent, EFI_HANDLE controller, UINT32 attributes) {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  if (attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL && interface == nullptr) return EFI_INVALID_PARAMETER;
  HandleRecord* h = Lookup(handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  // The whole attribute value is compared, so a combination other than BY_DRIVER with EXCLUSIVE is
  // refused by the default case. Driver and child opens need a live agent and controller, because
  // connecting and disconnecting later use them as handles.
  switch (attributes) {
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (Lookup(agent) == nullptr || Lookup(controller) == nullptr) return EFI_INVALID_PARAMETER;
      break;
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (Lookup(agent) == nullptr) return EFI_INVALID_PARAMETER;
      break;
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      if (Lookup(agent) == nullptr || Lookup(controller) == nullptr || handle == controller) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }

  ProtocolEntry* entry = Find(h, *protocol);
  // Sets the output by status: the interface on success and EFI_ALREADY_STARTED, null on
  // EFI_UNSUPPORTED, untouched on EFI_ACCESS_DENIED. entry is read only in the first case, since
  // it can be null or already removed in the others.
  auto done = [&](EFI_STATUS status) {
    if (attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
      if (!EFI_ERROR(status) || status == EFI_ALREADY_STARTED) {
        *interface = entry->interface;
      } else if (status == EFI_UNSUPPORTED) {
        *interface = nullptr;
      }
    }
    return status;
  };
  if (entry == nullptr) return done(EFI_UNSUPPORTED);

  bool byDriver = false;
  bool exclusive = false;
  // Looks for an identical earlier open and notes which kinds exist. A second identical
  // GET_PROTOCOL open raises openCount to 2 without a new record, and a repeated BY_DRIVER open
  // gives EFI_ALREADY_STARTED. A repeated plain EXCLUSIVE open is only noted here and refused
  // below.
  for (OpenRecord& open : entry->opens) {
    bool exact = open.agent == agent && open.attributes == attributes && open.controller == controller;
    if ((open.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
      byDriver = true;
      if (exact) return done(EFI_ALREADY_STARTED);
    }
    if ((open.attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0) {
      exclusive = true;
    } else if (exact) {
      ++open.openCount;
      return done(EFI_SUCCESS);
    }
  }

  switch (attributes) {
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
      if (exclusive || byDriver) return done(EFI_ACCESS_DENIED);
      break;
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (exclusive) return done(EFI_ACCESS_DENIED);
      if (byDriver) {
        // An exclusive open takes the protocol away from the drivers that manage it.
        for (bool again = true; again;) {
          again = false;
          for (const OpenRecord& open : entry->opens) {
            if ((open.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
              EFI_HANDLE owner = open.agent;
              if (EFI_ERROR(DisconnectController(handle, owner, nullptr))) return done(EFI_ACCESS_DENIED);
              again = true;
              break;
            }
          }
          // Stop may have removed the protocol or the handle; giving up here keeps the next scan
          // from reading a freed entry.
          if (Lookup(handle) != h || Find(h, *protocol) != entry) return done(EFI_ACCESS_DENIED);
        }
      }
      break;
    default:
      break;
  }

  if (attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    entry->opens.push_back({agent, controller, attributes, 1});
  }
  return done(EFI_SUCCESS);
}

EFI_STATUS ProtocolDatabase::CloseProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, EFI_HANDLE agent,
                                           EFI_HANDLE controller) {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  HandleRecord* h = Lookup(handle);
  if (h == nullptr || Lookup(agent) == nullptr) return EFI_INVALID_PARAMETER;
  if (controller != nullptr && Lookup(controller) == nullptr) return EFI_INVALID_PARAMETER;
  ProtocolEntry* entry = Find(h, *protocol);
  if (entry == nullptr) return EFI_NOT_FOUND;
  // One close drops all records of this agent and controller, whatever their attributes or
  // openCount: three identical GET_PROTOCOL opens, counted in one record, end with a single close.
  // A null controller matches only records opened with null.
  size_t removed = std::erase_if(entry->opens, [&](const OpenRecord& open) {
    return open.agent == agent && open.controller == controller;
  });
  return removed == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID* protocol,
                                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries, UINTN* count) {
  if (protocol == nullptr || entries == nullptr || count == nullptr) return EFI_INVALID_PARAMETER;
  HandleRecord* h = Lookup(handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  ProtocolEntry* entry = Find(h, *protocol);
  if (entry == nullptr) return EFI_NOT_FOUND;
  size_t n = entry->opens.size();
  VOID* out = nullptr;
  // With no opens, room for one entry is still allocated, so the caller gets a buffer to free
  // along with a count of 0.
  UINTN bytes = static_cast<UINTN>((n == 0 ? 1 : n) * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY));
  EFI_STATUS status = memory_.AllocatePool(EfiBootServicesData, bytes, &out, Running());
  if (EFI_ERROR(status)) return EFI_OUT_OF_RESOURCES;
  auto* info = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY*>(out);
  for (size_t i = 0; i < n; ++i) {
    const OpenRecord& open = entry->opens[i];
    info[i] = {open.agent, open.controller, open.attributes, open.openCount};
  }
  *entries = info;
  *count = static_cast<UINTN>(n);
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID*** buffer, UINTN* count) {
  if (buffer == nullptr || count == nullptr) return EFI_INVALID_PARAMETER;
  HandleRecord* h = Lookup(handle);
  if (h == nullptr || h->protocols.empty()) return EFI_INVALID_PARAMETER;
  VOID* out = nullptr;
  EFI_STATUS status = memory_.AllocatePool(
      EfiBootServicesData, static_cast<UINTN>(h->protocols.size() * sizeof(EFI_GUID*)), &out, Running());
  if (EFI_ERROR(status)) return EFI_OUT_OF_RESOURCES;
  auto** guids = static_cast<EFI_GUID**>(out);
  // The array is the caller's to free, but its elements point at the GUIDs inside live entries and
  // become invalid when those protocols are uninstalled.
  for (size_t i = 0; i < h->protocols.size(); ++i) guids[i] = &h->protocols[i]->guid;
  *buffer = guids;
  *count = static_cast<UINTN>(h->protocols.size());
  return EFI_SUCCESS;
}

std::vector<std::pair<EFI_HANDLE, EFI_DRIVER_BINDING_PROTOCOL*>> ProtocolDatabase::DriverBindings() const {
  std::vector<std::pair<EFI_HANDLE, EFI_DRIVER_BINDING_PROTOCOL*>> out;
  for (auto& h : handles_) {
    if (ProtocolEntry* e = Find(h.get(), EFI_DRIVER_BINDING_PROTOCOL_GUID)) {
      out.emplace_back(h.get(), static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(e->interface));
    }
  }
  return out;
}

EFI_STATUS ProtocolDatabase::ConnectController(EFI_HANDLE controller, EFI_HANDLE* driverImages,
                                               EFI_DEVICE_PATH_PROTOCOL* remaining, BOOLEAN recursive) {
  if (Lookup(controller) == nullptr) return EFI_INVALID_PARAMETER;
  // Candidates: the bindings on the handles the caller names, in its order, then all others by
  // descending Version (installation order among equals).
  std::vector<EFI_DRIVER_BINDING_PROTOCOL*> sorted;
  auto all = DriverBindings();
  if (driverImages != nullptr) {
    for (EFI_HANDLE* image = driverImages; *image != nullptr; ++image) {
      for (auto& [h, binding] : all) {
        if (h == *image || binding->ImageHandle == *image) sorted.push_back(binding);
      }
    }
  }
  std::vector<EFI_DRIVER_BINDING_PROTOCOL*> rest;
  for (auto& [h, binding] : all) {
    if (std::find(sorted.begin(), sorted.end(), binding) == sorted.end()) rest.push_back(binding);
  }
  // Versions 0x10, 0x20, 0x10 become 0x20 and then the two 0x10 in their old order, which is why
  // the sort must be stable. Drivers named by the caller stay ahead whatever their version.
  std::stable_sort(rest.begin(), rest.end(), [](auto* a, auto* b) { return a->Version > b->Version; });
  sorted.insert(sorted.end(), rest.begin(), rest.end());

  bool oneStarted = false;
  // After a binding accepts the controller, the scan restarts from the top, because the started
  // driver may have added protocols that an earlier binding was waiting for. It ends when a full
  // pass finds no taker or the controller is gone.
  for (bool found = true; found;) {
    found = false;
    for (auto& binding : sorted) {
      if (binding == nullptr) continue;
      if (Lookup(controller) == nullptr) break;
      // Makes the driver the running party, so that protocols it installs during Supported and
      // Start are logged under it.
      PushRunning(imageNamer_ ? imageNamer_(binding->ImageHandle) : Running());
      EFI_STATUS status = binding->Supported(binding, controller, remaining);
      if (!EFI_ERROR(status)) {
        EFI_DRIVER_BINDING_PROTOCOL* chosen = binding;
        // binding is a reference into sorted, so this clears the slot and keeps it from being
        // tried again, even if Start fails.
        binding = nullptr;
        found = true;
        status = chosen->Start(chosen, controller, remaining);
        if (!EFI_ERROR(status)) oneStarted = true;
      }
      PopRunning();
      if (found) break;
    }
  }

  if (recursive && Lookup(controller) != nullptr) {
    // Children are copied out before recursing, since connecting one can change the open lists.
    // Their results are ignored: the return value reflects only drivers started on this
    // controller.
    std::vector<EFI_HANDLE> children;
    for (auto& p : Lookup(controller)->protocols) {
      for (const OpenRecord& open : p->opens) {
        if ((open.attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0 &&
            std::find(children.begin(), children.end(), open.controller) == children.end()) {
          children.push_back(open.controller);
        }
      }
    }
    for (EFI_HANDLE child : children) ConnectController(child, nullptr, nullptr, TRUE);
  }
  return oneStarted ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS ProtocolDatabase::DisconnectController(EFI_HANDLE controller, EFI_HANDLE driverImage, EFI_HANDLE child) {
  HandleRecord* h = Lookup(controller);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  if (driverImage != nullptr && Lookup(driverImage) == nullptr) return EFI_INVALID_PARAMETER;
  if (child != nullptr && Lookup(child) == nullptr) return EFI_INVALID_PARAMETER;

  // The distinct drivers are collected first, because a Stop call edits the open records read
  // here. A null driverImage selects all of them, and finding none counts as success.
  std::vector<EFI_HANDLE> agents;
  for (auto& p : h->protocols) {
    for (const OpenRecord& open : p->opens) {
      if ((open.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 && (driverImage == nullptr || open.agent == driverImage) &&
          std::find(agents.begin(), agents.end(), open.agent) == agents.end()) {
        agents.push_back(open.agent);
      }
    }
  }
  if (agents.empty()) return EFI_SUCCESS;

  size_t stopped = 0;
  for (EFI_HANDLE agent : agents) {
    // An earlier Stop may have deleted the controller, so its record is fetched again for each
    // driver.
    HandleRecord* current = Lookup(controller);
    if (current == nullptr) break;
    VOID* found = nullptr;
    if (EFI_ERROR(HandleProtocol(agent, &EFI_DRIVER_BINDING_PROTOCOL_GUID, &found))) continue;
    auto* binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(found);
    std::vector<EFI_HANDLE> children;
    bool childValid = false;
    for (auto& p : current->protocols) {
      for (const OpenRecord& open : p->opens) {
        if (open.agent == agent && (open.attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0 &&
            std::find(children.begin(), children.end(), open.controller) == children.end()) {
          children.push_back(open.controller);
          if (open.controller == child) childValid = true;
        }
      }
    }
    if (child != nullptr && !childValid) continue;
    PushRunning(imageNamer_ ? imageNamer_(binding->ImageHandle) : Running());
    EFI_STATUS status = EFI_SUCCESS;
    size_t toStop = 0;
    if (!children.empty()) {
      if (child != nullptr) {
        toStop = 1;
        status = binding->Stop(binding, controller, 1, &child);
      } else {
        toStop = children.size();
        status = binding->Stop(binding, controller, static_cast<UINTN>(toStop), children.data());
      }
    }
    // The driver itself is stopped, with a count of 0, only when no children remain to serve. If
    // one of three children was named, toStop is 1 and the driver keeps running; if it was the
    // only child, both numbers are 1 and the driver stops too.
    if (!EFI_ERROR(status) && (child == nullptr || children.size() == toStop)) {
      status = binding->Stop(binding, controller, 0, nullptr);
    }
    PopRunning();
    if (!EFI_ERROR(status)) ++stopped;
  }
  return stopped > 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

}  // namespace fwp
