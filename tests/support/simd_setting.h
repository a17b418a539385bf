// Sets KORVATUNE_SIMD for what a test runs (the programs it starts, the players it makes) and
// puts the variable back as it was when the test ends.
#pragma once

#include <cstdlib>
#include <string>

class SimdSetting {
 public:
  SimdSetting() {
    const char* value = std::getenv("KORVATUNE_SIMD");
    had_value_ = value != nullptr;
    if (had_value_) saved_ = value;
  }
  ~SimdSetting() {
    if (had_value_) {
      setenv("KORVATUNE_SIMD", saved_.c_str(), 1);
    } else {
      unsetenv("KORVATUNE_SIMD");
    }
  }
  SimdSetting(const SimdSetting&) = delete;
  SimdSetting& operator=(const SimdSetting&) = delete;
  void set(const char* value) const { setenv("KORVATUNE_SIMD", value, 1); }

 private:
  bool had_value_ = false;
  std::string saved_;
};
