// The names that ravelo_updater uses from the Ravelo package's updater
// library, libraveloupdater.so, which is outside this repository.
#pragma once

#include <stdexcept>
#include <string>

namespace ravelo {

// The package's exception: a runtime_error that carries its own reason text
// besides the runtime_error message.
class Error : public std::runtime_error {
  public:
    Error(const std::string &what, const std::string &reason) : std::runtime_error(what), reason_(reason) {}
    ~Error() override;  // defined in the library, with the class's type information

    const std::string &reason() const noexcept { return reason_; }

  private:
    std::string reason_;
};

namespace updater {

// Runs the package's available updaters; throws ravelo::Error on failure.
void RunAvailableUpdaters();

}  // namespace updater
}  // namespace ravelo
