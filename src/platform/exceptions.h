#pragma once

#include <stdexcept>
#include <string>

namespace zelvo {

// Raised for an invalid memory access that was caught and turned into an exception;
// the application handler shows nothing for it.
class AccessViolation : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace zelvo
