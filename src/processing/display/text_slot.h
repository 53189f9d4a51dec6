#pragma once

namespace quillon {

// A short text kept twice: the stored copy the system works with and the
// copy typed most recently; the owner accepts the typed one when they
// differ. At most 32 characters each.
class TextSlot {
 public:
  virtual ~TextSlot() = default;
  virtual bool differs() const;
  virtual void set(bool stored, const char* text);

  char stored[33] = {};
  char typed[33] = {};
};

}  // namespace quillon
