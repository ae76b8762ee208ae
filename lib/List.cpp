// Circular doubly linked lists; the head is a link like any other.
#include "lib/DriverSupportLib.h"

ListLink* ListInitialize(ListLink* head) {
  head->Next = head;
  head->Prev = head;
  return head;
}

ListLink* ListInsertTail(ListLink* head, ListLink* entry) {
  entry->Next = head;
  entry->Prev = head->Prev;
  head->Prev->Next = entry;
  head->Prev = entry;
  return entry;
}

// The removed link keeps its own pointers, so a walk can still read its successor.
void ListRemove(ListLink* entry) {
  entry->Prev->Next = entry->Next;
  entry->Next->Prev = entry->Prev;
}
