#pragma once

namespace zelvo {

// Switches the computer off after a batch when the user asked for it. Replaceable so
// that tests never power anything off.
class PowerService {
public:
    virtual ~PowerService() = default;
    // Requests a power-off at once, asking nothing; false when the request failed.
    virtual bool powerOff() = 0;
};

PowerService& power();
// Installs a service (nullptr restores the system one). The caller keeps ownership.
void setPowerService(PowerService* service);

class RecordingPowerService : public PowerService {
public:
    bool powerOff() override
    {
        ++calls;
        return true;
    }
    int calls = 0;
};

class ScopedRecordingPower {
public:
    ScopedRecordingPower() { setPowerService(&service); }
    ~ScopedRecordingPower() { setPowerService(nullptr); }
    ScopedRecordingPower(const ScopedRecordingPower&) = delete;
    ScopedRecordingPower& operator=(const ScopedRecordingPower&) = delete;
    RecordingPowerService service;
};

} // namespace zelvo
