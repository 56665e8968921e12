// sd-bus's objects, each released when it goes out of scope: a bus connection
// (flushed, then closed), a message, a slot (a match or a call in flight) and
// an error.
#pragma once

#include <systemd/sd-bus.h>

#include <memory>
#include <string>

namespace qvignition::service {

struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using UniqueBus = std::unique_ptr<sd_bus, BusCloser>;

struct MessageReleaser {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using UniqueMessage = std::unique_ptr<sd_bus_message, MessageReleaser>;

struct SlotReleaser {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using UniqueSlot = std::unique_ptr<sd_bus_slot, SlotReleaser>;

// An sd_bus_error that frees what it holds.
class BusError {
  public:
    BusError() = default;
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    ~BusError() { sd_bus_error_free(&error_); }

    sd_bus_error* Get() { return &error_; }
    bool Is(const char* name) const { return sd_bus_error_has_name(&error_, name); }
    // "org.freedesktop.DBus.Error.AccessDenied: Access denied", or, when the call
    // failed without a D-Bus error, the system's text for `code` (negative errno).
    std::string Describe(int code) const;

  private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

}  // namespace qvignition::service
