// Stopping long work on request: the host installs a check (Python: a pending Ctrl-C), and
// loops over pages, rows or elements call `check_interrupt` now and then.
#pragma once

#include <memory>

#include "support/core/errors.hpp"

namespace qavo::support {

/// Raised by `check_interrupt` when the host asks the work to stop (the Python binding
/// raises the host's own KeyboardInterrupt in its place).
QAVO_DEFINE_ERROR(Interrupted, Error, KeyboardInterrupt);

/// A request to stop raised by the host's own code that the library called back (Python's
/// KeyboardInterrupt, SystemExit, GeneratorExit). It is deliberately not an std::exception, so
/// that no stage takes it for a failed step: it passes every stage and reaches the host as it
/// was raised. `payload` keeps the host's error object.
class HostInterruption {
public:
    explicit HostInterruption(std::shared_ptr<const void> payload) : payload_(std::move(payload)) {}
    const std::shared_ptr<const void>& payload() const noexcept { return payload_; }

private:
    std::shared_ptr<const void> payload_;
};

/// Inside a `catch (...)` block: raises the exception being handled again when it is a request
/// to stop (a `HostInterruption` or `Interrupted`), which no stage may log or report as a failure
/// of its own; returns otherwise.
void rethrow_interruption();

/// A check that answers true when the work in progress should stop. It is called from any
/// thread, often, so it must be cheap and must not throw.
using InterruptCheck = bool (*)();

/// Installs `check` (nullptr removes it). Without one, `check_interrupt` never stops work.
void set_interrupt_check(InterruptCheck check);

/// Raises Interrupted when the installed check asks to stop.
void check_interrupt();

/// True when the installed check asks to stop (for code that must not throw, such as a
/// callback inside a C library, which then unwinds in its own way).
bool interrupt_requested();

/// What a request to stop does to a store write under way: with `stop` true (a Python host,
/// whose Ctrl-C must leave the store as it was and raise at once), the write stops before it
/// commits and is undone; false, the default (a host that finishes the writes under way and
/// then stops), it is finished.
void set_writes_stop_on_interrupt(bool stop);

/// Inside a write that has not committed: raises Interrupted when the installed check asks to
/// stop and writes stop on request (see `set_writes_stop_on_interrupt`).
void check_interrupt_in_write();

}  // namespace qavo::support
