#pragma once

#include <stdexcept>
#include <string>

namespace zelvo {

// Raised by the engine for refused options and failed set-up steps; the components
// turn it into LastErrMsg, a -1/false result or a terminate notice.
class FFmpegException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace zelvo
