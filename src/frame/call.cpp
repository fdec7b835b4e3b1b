/*
 * Marks a thread's entry into native code called from Python and runs a wrapped call so that no
 * C++ exception crosses back into the interpreter. guarded_call first makes a FrameEntry, which
 * checks and raises the attach count, then runs the wrapper through run_guarded. It turns the
 * outcome into either a new reference or a raised Python exception with a null return.
 * error_from_current_exception maps an exception in flight to a PyErr: internal faults and unknown
 * exceptions become panic errors, StopRequest hands back its own exception, and bad_alloc aborts.
 */
#include "frame/call.hpp"

#include <exception>
#include <new>

#include <unistd.h>

#include "frame/error.hpp"
#include "frame/fault.hpp"

namespace pelm {

FrameEntry::FrameEntry() noexcept {
    // A negative count forbids attaching: -1 singles out a running __traverse__, and any other
    // negative value gets the general message.
    if (ATTACH_COUNT < 0) {
        fatal_fault(ATTACH_COUNT == -1
                        ? "Attaching a thread to the interpreter is prohibited while a __traverse__ "
                          "implementation is running."
                        : "Attaching a thread to the interpreter is currently prohibited.");
    }
    ATTACH_COUNT += 1;
    // The constructor is noexcept, so a throw from draining is caught here and handed to
    // uncaught_fault_at_boundary instead of escaping.
    try {
        drain_pending_releases_if_any();
    } catch (...) {
        uncaught_fault_at_boundary();
    }
}

// Called inside a catch block: turns the exception in flight into the error
// that the guard raises.
PyErr error_from_current_exception() noexcept {
    try {
        // Rethrowing lets the clauses below dispatch on the exception's dynamic type; with no
        // exception in flight, the rethrow calls std::terminate.
        throw;
    } catch (InternalFault& caught) {
        return panic_error(OwnedText(caught.message()));
    } catch (StopRequest& stop) {
        return PyErr::from_exception(stop.take());
    } catch (const std::bad_alloc&) {
        // Allocations of pelm's own containers abort with their size before
        // any exception; this one came from a library.
        static constexpr char text[] = "memory allocation failed\n";
        ssize_t ignored = write(2, text, sizeof text - 1);
        (void)ignored;
        std::abort();
    } catch (const std::exception& other) {
        try {
            // fault turns the message into an InternalFault, which is caught at once so it is
            // reported like any other fault.
            fault(other.what());
        } catch (InternalFault& caught) {
            return panic_error(OwnedText(caught.message()));
        }
    } catch (...) {
        try {
            fault("native code raised an unknown exception");
        } catch (InternalFault& caught) {
            return panic_error(OwnedText(caught.message()));
        }
    }
}

PyObject* guarded_call(Wrapper wrapper, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) noexcept {
    FrameEntry entry;
    CallOutcome outcome = run_guarded<OwnedRef>([&] { return wrapper(args, nargs, kwnames); });
    try {
        // On success, ownership of the result passes to the interpreter. On failure, the error is
        // set and null is returned, as the C calling convention requires.
        if (outcome.ok()) return std::move(outcome).value().release();
        raise_in_interpreter(outcome.take_error());
        return nullptr;
    } catch (...) {
        uncaught_fault_at_boundary();
    }
}

}  // namespace pelm
