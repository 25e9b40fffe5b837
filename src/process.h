// The program's model of the process table: one object per process, a
// private copy of the entry the snapshot gave for it, and the list of them
// that a rebuild renews.
#pragma once

#include "platform/processapi.h"
#include "vcl/stdctrls.h"

class procObject {
 public:
  explicit procObject(const PROCESSENTRY32& entry);
  ~procObject();
  procObject(const procObject&) = delete;
  procObject& operator=(const procObject&) = delete;

  static procObject* Create(const PROCESSENTRY32& entry) { return new procObject(entry); }
  void SetEntry(const PROCESSENTRY32& entry);
  PROCESSENTRY32 GetEntry() const { return entry_; }
  LONG GetBasePriority() const { return entry_.pcPriClassBase; }
  // Gives the process the class; tells the user itself when the system refuses.
  void SetPriority(DWORD priorityClass);

  // How many objects exist now, for checks that none is leaked.
  static int Instances();

 private:
  PROCESSENTRY32 entry_;
};

static_assert(sizeof(procObject) == sizeof(PROCESSENTRY32), "a procObject holds its entry and nothing else");

// The process object of a line, or null when there is no such line or it carries none.
procObject* processOfLine(const vcl::TListBox* list, int line);

// Deletes every line's process object and empties the list.
void clearProcessList(vcl::TListBox* list);

// Rebuilds the list from a new snapshot, one line per process in snapshot
// order, repainted once. The process selected before stays selected where it
// is still listed, recognised by the system as that very process; otherwise
// the old position decides. Tells the user when the table could not be read
// whole. Returns false when the new list holds no process.
bool rebuildProcessList(vcl::TListBox* list);
