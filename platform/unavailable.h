// What a service the platform lacks says: every request refused with one reason, no file
// ever, and news counted as a real one counts it, so the screen shows the refusal.
#pragma once

#include <cstdint>
#include <string>

namespace orv {

// `Service` has a Status with a `news` count and lastFile() and error() as of its last
// status(); the service that derives from this refuses with refuse().
template <class Service>
class Unavailable : public Service {
 public:
  typename Service::Status status() override {
    typename Service::Status s;
    s.news = news_;
    return s;
  }
  const std::string& lastFile() const override { return none_; }
  const std::string& error() const override { return error_; }

 protected:
  bool refuse(const char* reason) {
    error_ = reason;
    ++news_;
    return false;
  }

 private:
  std::string none_, error_;
  std::uint64_t news_ = 0;
};

}  // namespace orv
