// The module's own set-up: the error translator, the end of the program, and the bridge that
// hands the library's log records to Python's logging.
#include "module_setup.hpp"
#include "declared.hpp"
#include "error_translator.hpp"
#include "gil.hpp"

#include <string>

#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"

namespace qavo::binding {

namespace {

int g_logging_sink = 0;

}  // namespace

void set_module(py::handle cls, const char* module_path) { cls.attr("__module__") = module_path; }

void set_up_module(py::module_& m) {
    g_main_thread_ident = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    py::module_::import("atexit").attr("register")(py::cpp_function([] {
        on_program_exit();
        // The stores' connections close, folding each file's log, while the interpreter still
        // stands: objects that hold them may never be freed as it finalises.
        run_released([] { platform::qavo_datastore::SQLiteDataStore::close_all(); });
    }));
    set_up_declarations(m);
    init_error_translator(m);

    // Every record goes to Python's logging under the same logger name.
    if (g_logging_sink == 0) {
        g_logging_sink = platform::qavo_core::LoggerManager::add_sink(
            [](const platform::qavo_core::LogRecord& r) {
                // A record of a thread still working while the program ends is dropped.
                if (!Py_IsInitialized() || must_not_take_gil()) return;
                qavo::binding::GilAcquire gil;
                try {
                    py::object logger = py::module_::import("logging").attr("getLogger")(r.logger);
                    if (!logger.attr("isEnabledFor")(static_cast<int>(r.level)).cast<bool>()) return;
                    std::string msg = r.message;
                    if (!r.traceback.empty()) msg += "\n" + r.traceback;
                    logger.attr("log")(static_cast<int>(r.level), "%s", msg);
                } catch (py::error_already_set& e) {
                    // A Ctrl-C that Python's handler raised here belongs to the caller: it is
                    // noted again, to be raised when the interpreter next checks.
                    if (e.matches(PyExc_KeyboardInterrupt)) PyErr_SetInterrupt();
                    else e.discard_as_unraisable("qavo_vodoziv logging");
                }
            },
            platform::qavo_core::LogLevel::Debug);
    }
    qavo::binding::Module(m).def("_log", [](const std::string& name, int level, const std::string& message) {
        platform::qavo_core::LoggerManager().get_logger(name)->log(
            static_cast<platform::qavo_core::LogLevel>(level), message);
    });
}

}  // namespace qavo::binding
