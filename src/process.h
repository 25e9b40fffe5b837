// The program's model of one process: a private copy of the entry the
// snapshot gave for it.
#pragma once

#include "platform/processapi.h"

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
