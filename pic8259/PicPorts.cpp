// Port access of the 8259 driver, all through the CPU I/O protocol.
#include "Pic8259.h"

void WritePicPort(UINT16 port, UINT8 value) {
  // CPU I/O takes a pointer to the data, so the value goes out from a local byte.
  UINT8 byte = value;
  ThePic.CpuIo->Io.Write(ThePic.CpuIo, EfiCpuIoWidthUint8, port, 1, &byte);
}

UINT8 ReadPicPort(UINT16 port) {
  // A read that stores nothing yields 0 rather than an indeterminate byte.
  UINT8 byte = 0;
  ThePic.CpuIo->Io.Read(ThePic.CpuIo, EfiCpuIoWidthUint8, port, 1, &byte);
  return byte;
}

// Each cast keeps one controller's half: mask 0x8FB8 sends 0xB8 to the master and 0x8F to the
// slave.
void WriteMaskAndEdgeLevel(UINT16 mask, UINT16 edgeLevel) {
  WritePicPort(PIC_MASTER_DATA, static_cast<UINT8>(mask));
  WritePicPort(PIC_SLAVE_DATA, static_cast<UINT8>(mask >> 8));
  WritePicPort(PIC_MASTER_EDGE_LEVEL, static_cast<UINT8>(edgeLevel));
  WritePicPort(PIC_SLAVE_EDGE_LEVEL, static_cast<UINT8>(edgeLevel >> 8));
}

void ReadMaskAndEdgeLevel(UINT16* mask, UINT16* edgeLevel) {
  UINT16 high = ReadPicPort(PIC_SLAVE_DATA);
  UINT16 low = ReadPicPort(PIC_MASTER_DATA);
  *mask = static_cast<UINT16>((high << 8) | low);
  high = ReadPicPort(PIC_SLAVE_EDGE_LEVEL);
  low = ReadPicPort(PIC_MASTER_EDGE_LEVEL);
  *edgeLevel = static_cast<UINT16>((high << 8) | low);
}
