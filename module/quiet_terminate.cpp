// The C++ runtime's default terminate handler, replaced. The runtime's own one writes the
// demangled type of the exception to standard error before it aborts, and brings the whole
// demangler with it: 44 KB, a third of this DLL, loaded into every process that shows a
// shortcut's icon. The server writes no text of its own besides the fault guard's line, and
// no exception leaves its entry points, so a terminate here only ever aborts.
#include <cstdlib>

namespace __gnu_cxx {

void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
