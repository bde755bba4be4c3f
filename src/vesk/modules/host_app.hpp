// What the screens reach on the host application besides the framework's
// App operations (size, call_from_thread, switch_screen, exit): the
// configuration object and the host operations table.
//
// The configuration is shared between the UI thread and the setup worker,
// so it is a value behind a lock: readers get a copy, writers replace it
// whole or edit it in place under the lock.
#pragma once
#include <functional>

#include "tui/app.hpp"
#include "vesk/host/config.hpp"
#include "vesk/host/operations.hpp"

namespace vesk::modules {

class HostApp {
 public:
  // A copy of the current configuration object.
  virtual config::VeskConfig vesk_config() const = 0;
  // Replaces the configuration object (later readers see the new one).
  virtual void set_vesk_config(config::VeskConfig config) = 0;
  // Edits the current object in place, atomically with respect to other
  // readers and writers; returns the edited copy.
  virtual config::VeskConfig update_vesk_config(const std::function<void(config::VeskConfig&)>& edit) = 0;

  virtual const host::Operations& operations() const = 0;

  // The framework application this host is.
  virtual tui::App& tui_app() = 0;

 protected:
  ~HostApp() = default;
};

}  // namespace vesk::modules
