// The one processing-mode object of the process.
#pragma once

#include "ocr/segmentation/fvmrxvarne.h"

namespace varne {

class MRXConst final : public IMRXConst {
 public:
  MRXConst();
  // Copying is deleted, so callers hold the object by reference and a change made through one
  // reference is seen through the others.
  MRXConst(const MRXConst&) = delete;
  MRXConst& operator=(const MRXConst&) = delete;
  virtual ~MRXConst() = default;

  const _MRX_MODE* GetDefaultMode() override;
  _MRX_MODE* GetProcMode(_MRX_MODE* out) override;
  int SetProcMode(const _MRX_MODE* mode) override;
  int SetLastModeValue(int value) override;
  void SetFirstModeFlag(char value) override;

  virtual void UpdateLimits();
  virtual void Reserved();
  virtual void SaveMode();
  virtual void RestoreMode();
  virtual void SetResolutionClass(int resolution_class);

  // The derived values, for tests.
  int page_size() const { return page_size_; }
  int area() const { return area_; }
  int size_limit() const { return size_limit_; }
  int size_limit_copy() const { return size_limit_copy_; }
  int grown_size() const { return grown_size_; }
  int step() const { return step_; }
  int cell_count() const { return cell_count_; }
  int cell_total() const { return cell_total_; }

 private:
  // Pairs a current value with a saved one; both start at zero, so a switch never holds an
  // indeterminate character.
  struct Switch {
    char value = 0;
    char saved = 0;
  };
  // The default initialisers give the fields a defined value even where the constructor leaves
  // them out of its initialiser list.
  int page_size_ = 0;
  int area_ = 0;
  int size_limit_ = 0;
  int size_limit_copy_ = 0;
  int grown_size_ = 0;
  int step_ = 0;
  int cell_count_ = 0;
  int cell_total_ = 0;
  _MRX_MODE output_ = {};
  int first_ = 0;
  int saved_first_ = 0;
  int class_ = 0;
  int saved_class_ = 0;
  // Each of the five switches has its own saved slot, so one can be changed without losing the
  // saved value of another.
  Switch switches_[5];
  int last_ = 0;
  int saved_last_ = 0;
  char saved_flag_ = 0;
};

MRXConst& the_const();

}  // namespace varne
